// explain.h - why a call failed, in a technician's words, from what the tool
// saw of it: the exchange its relay carried, the answer of a reader to the
// tool's own question "who answers on 255?", or the routes themselves.
// The library's result code stays as it was; this is the tool's word on top.
#ifndef VELNOR_CLI_SESSION_EXPLAIN_H
#define VELNOR_CLI_SESSION_EXPLAIN_H

#include <string>
#include <vector>

#include "core/output.h"
#include "session/session.h"
#include "trace/relay.h"

namespace velnor_cli {

// The reader took the connection, or the request, and said nothing: worth
// asking it on 255 who it is.
bool WasSilent(const Exchange& failed);

// What the exchange of a failed call shows. `probe`, when given, is the
// tool's own question to 255 after a silent exchange; `mac` the machine
// number the call addressed.
Cause CauseFromExchange(const Exchange& failed, const Exchange* probe, int mac);

// A serial or USB link, where the tool sees no bytes: after the call to
// `mac` failed with `code`, the library's GetMacNo (asking 255) gave
// `who_code` and, on success, `who_mac`.
Cause CauseFromWhoAnswers(const std::string& path, int mac, int code, int who_code, int who_mac);

// Nothing reaches `mac`: no route for it and no serial or USB link open.
Cause CauseUnreached(int mac, const std::vector<Route>& routes);

}  // namespace velnor_cli

#endif  // VELNOR_CLI_SESSION_EXPLAIN_H
