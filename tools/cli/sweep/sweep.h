// sweep.h - many network readers at once. The library serves one call at a
// time in a process, so the readers are spread over worker processes, each
// with a library (and relays) of its own; the parent hands out readers,
// gathers each one's result and prints them in the order given.
#ifndef VELNOR_CLI_SWEEP_SWEEP_H
#define VELNOR_CLI_SWEEP_SWEEP_H

#include "commands/command_table.h"

namespace velnor_cli {

// Workers started when --workers is not given (fewer for fewer readers).
constexpr int kDefaultWorkers = 32;

// The command chain of the line on every reader of --readers.
int RunOnReaders(const Invocation& invocation, Output& out);

// A worker process (velnor --worker): one job a line on standard input, one
// result a line on standard output, until its input ends.
int RunWorker(const Invocation& invocation);

}  // namespace velnor_cli

#endif  // VELNOR_CLI_SWEEP_SWEEP_H
