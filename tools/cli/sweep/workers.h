// workers.h - many readers at once. The library serves one call at a time in
// a process, so the readers are spread over worker processes, each with a
// library (and relays) of its own: the parent hands out one job a line, one
// per reader, and gathers each one's result line, printed in the order
// given; a worker serves the jobs it is given one at a time.
#ifndef VELNOR_CLI_SWEEP_WORKERS_H
#define VELNOR_CLI_SWEEP_WORKERS_H

#include <functional>
#include <string>
#include <vector>

#include "core/output.h"
#include "sweep/readers.h"

namespace velnor_cli {

// Workers started when the run names no number (fewer for fewer readers).
constexpr int kDefaultWorkers = 32;

// The reader as the fields of a JSON object: "address", and "label" when it
// has one.
Json ReaderFields(const Reader& reader);

// One job per reader: its "id", ReaderFields, its "mac" when known, and what
// `kind` adds; and the reader a worker finds in a job.
std::vector<Json> ReaderJobs(const std::vector<Reader>& readers, const Json& kind);
Reader ReaderOf(const Json& job);

// The parent's side: starts `workers` processes (0: kDefaultWorkers, never
// more than there are jobs), this program with `args`, and gives each result
// to `print` in the order of the jobs, as soon as it and those before it are
// in; a job whose worker ended gets {"lost": true}. Returns false when Ctrl-C
// stopped it; *done counts the results printed.
bool RunJobs(const std::vector<Json>& jobs, const std::vector<std::string>& args, int workers, Output& out,
             const std::function<void(size_t, const Json&)>& print, size_t* done);

// The worker's side: one job a line on standard input, `serve`'s result a
// line on standard output, until the input ends.
int ServeJobs(const std::function<Json(const Json& job)>& serve);

}  // namespace velnor_cli

#endif  // VELNOR_CLI_SWEEP_WORKERS_H
