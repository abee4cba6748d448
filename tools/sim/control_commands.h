// control_commands.h - the per-reader part of the simulator's text control
// protocol (see README.md), kept free of sockets so any front end can use it.
#ifndef VELNOR_SIM_CONTROL_COMMANDS_H
#define VELNOR_SIM_CONTROL_COMMANDS_H

#include <string>

#include "reader_model.h"

namespace velnor {
namespace sim {

// Runs one command against a reader. `verb` is the first word of the control
// line, `args` what follows the endpoint name. The result is the reply line
// without its newline: "ok ..." or "err ...".
std::string RunReaderCommand(ReaderModel& reader, const std::string& verb, const std::string& args);

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_CONTROL_COMMANDS_H
