// Ctrl-C. The first one asks the run to stop once the library call under way
// has returned, so the link is closed as usual and the tool can say how far
// it got (exit status 130); a second one ends the tool at once.
#ifndef VELNOR_CLI_CORE_INTERRUPT_H
#define VELNOR_CLI_CORE_INTERRUPT_H

namespace velnor_cli {

void CatchInterrupts();
bool Interrupted();

}  // namespace velnor_cli

#endif  // VELNOR_CLI_CORE_INTERRUPT_H
