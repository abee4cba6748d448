// explain.h - why a call failed, in a technician's words, from what the tool
// saw of it: the exchange its relay carried, the reader's answer to the
// tool's own question "who answers on 255?", or the routes themselves. Every
// diagnosis the tool makes is made here. The library's result code stays as
// it was; this is the tool's word on top.
#ifndef VELNOR_CLI_SESSION_EXPLAIN_H
#define VELNOR_CLI_SESSION_EXPLAIN_H

#include <vector>

#include "core/output.h"
#include "session/session.h"
#include "trace/relay.h"

namespace velnor_cli {

// The codes worth a question: no reply, or a bad one.
bool ExplainsCode(int code);

// Why the call to `mac` in `session` failed with `code`, from `exchanges`,
// the call's exchanges. Asks the reader (or whoever answers on the line)
// when what the relays saw does not tell; the tool's own questions are added
// to *exchanges, for the trace.
Cause Explain(Session& session, int mac, int code, std::vector<Exchange>* exchanges);

// Nothing reaches `mac`: no route for it and no serial or USB link open.
Cause CauseUnreached(int mac, const std::vector<Route>& routes);

}  // namespace velnor_cli

#endif  // VELNOR_CLI_SESSION_EXPLAIN_H
