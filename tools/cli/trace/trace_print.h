// trace_print.h - an exchange as the trace shows it: lines for standard
// error (or the monitor's standard output), and an entry of a JSON "trace".
#ifndef VELNOR_CLI_TRACE_TRACE_PRINT_H
#define VELNOR_CLI_TRACE_TRACE_PRINT_H

#include <string>
#include <vector>

#include "core/output.h"
#include "trace/relay.h"

namespace velnor_cli {

// "trace 10:42:07.512 tcp 127.0.0.2:5010 > machine 20: version | 10 14 56",
// then the reply or what became of the exchange.
std::vector<std::string> TraceLines(const Exchange& exchange);
Json TraceEntry(const Exchange& exchange);

}  // namespace velnor_cli

#endif  // VELNOR_CLI_TRACE_TRACE_PRINT_H
