// Many network readers at once: 'sweep', which finds each reader's machine
// number, version and reply time or why it does not answer, and --readers,
// which runs the line's commands on every reader. Each reader is served by a
// worker process (sweep/workers.h); this file holds both sides of the job.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "commands/command_table.h"
#include "core/text.h"
#include "link/frame.h"
#include "sweep/readers.h"
#include "sweep/workers.h"
#include "velnor.h"

namespace velnor_cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWhoAnswers = velnor::kGetMacNoAddress;

// The worker processes: this program with --worker, the line's --trace and
// the commands' own options.
std::vector<std::string> WorkerArgs(const Invocation& invocation) {
  std::vector<std::string> args = {"--worker"};
  if (invocation.link.trace) args.push_back("--trace");
  for (const GivenOption& given : invocation.options) {
    args.push_back(given.option->name + (given.option->value ? "=" + given.value : ""));
  }
  return args;
}

std::string ReaderName(const Reader& reader) {
  return reader.address + (reader.label.empty() ? "" : " " + reader.label);
}

// A worker's link to one reader: 255 routed to it, and the first answer
// decides (time counts).
LinkOptions ReaderLink(const Reader& reader, const Invocation& invocation) {
  LinkOptions link;
  link.trace = invocation.link.trace;
  link.late_reply_ms = 0;
  link.routes = {{kWhoAnswers, reader.address}};
  return link;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// One reader of a sweep in a line.
std::string SweepLine(const std::string& name, const Json& object) {
  std::string line = name + ": ";
  if (!object.value("ok", false)) {
    const std::string why = object.value("why", "");
    return line + (why.empty() ? object.value("meaning", "") : why) + " (result " +
           std::to_string(object.value("result", 0)) + ")\n";
  }
  char reply[32];
  std::snprintf(reply, sizeof reply, "%.1f ms", object.value("reply_ms", -1.0));
  line += "machine " + std::to_string(object.value("mac", -1));
  if (object.contains("version")) line += ", \"" + object["version"].get<std::string>() + "\"";
  if (object.contains("version_result")) {
    line += ", version: result " + std::to_string(object.value("version_result", 0));
    if (object.contains("version_why")) line += " (" + object.value("version_why", "") + ")";
  }
  line += ", reply " + std::string(reply);
  if (object.contains("expected_mac")) {
    line += "; the readers file says machine " + std::to_string(object.value("expected_mac", -1));
    if (object.contains("use_route")) line += ": use --route " + object.value("use_route", "");
  }
  return line + "\n";
}

// Each line of `text` led by the reader's name.
std::string Prefixed(const std::string& name, const std::string& text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    out += name + ": " + text.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

int Sweep(const std::vector<Reader>& readers, const Invocation& invocation, Output& out) {
  const std::vector<Json> jobs = ReaderJobs(readers, {{"kind", "sweep"}});
  const auto start = Clock::now();
  std::map<std::string, int> causes;
  int answered = 0;
  int first_failure = 0;
  size_t done = 0;
  const bool finished = RunJobs(
      jobs, WorkerArgs(invocation), invocation.workers, out,
      [&](size_t index, const Json& result) {
        const Json object = result.contains("objects") && !result["objects"].empty()
                                ? result["objects"][0]
                                : FailureObject(FailureReport("sweep", 1).Meaning("the worker process ended"),
                                                {{"address", readers[index].address}});
        if (object.value("ok", false)) {
          ++answered;
        } else {
          ++causes[object.value("cause", "other")];
          if (first_failure == 0) first_failure = object.value("result", 1);
        }
        out.Object(object);
        out.Text(SweepLine(ReaderName(readers[index]), object));
      },
      &done);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Json summary = {{"command", "sweep-summary"},
                  {"readers", readers.size()},
                  {"done", done},
                  {"answered", answered},
                  {"failed", done - static_cast<size_t>(answered)},
                  {"causes", causes},
                  {"seconds", std::round(seconds * 100) / 100}};
  if (!finished) summary["interrupted"] = true;
  std::string text = std::to_string(done) + " of " + std::to_string(readers.size()) + " readers in " +
                     Seconds(seconds) + ": " + std::to_string(answered) + " answered";
  for (const auto& cause : causes) text += ", " + std::to_string(cause.second) + " " + cause.first;
  out.Object(summary);
  out.Text(text + "\n");
  if (!finished) {
    out.Message("velnor: sweep interrupted (Ctrl-C) after " + std::to_string(done) + " of " +
                std::to_string(readers.size()) + " readers");
    return kInterruptedExit;
  }
  return first_failure;
}

// A sweep's job in the worker: the reader's machine number (asked on 255),
// its version and reply time, or why it does not answer.
Json SweepJob(const Reader& reader, const Invocation& invocation, Output& out) {
  Session session(ReaderLink(reader, invocation), out);
  const Json fields = ReaderFields(reader);
  int status = session.Open();
  if (status != 0) {
    return Json{{"status", status}, {"objects", Json::array({FailureObject(FailureReport("sweep", status), fields)})}};
  }
  int mac = -1;
  status = session.Call(kWhoAnswers, [&] { return GetMacNo(&mac); });
  const Json who_trace = out.TakeTrace();
  if (status != 0) {
    Json object = FailureObject(FailureReport("sweep", status).Because(session.cause()), fields);
    if (!who_trace.is_null()) object["trace"] = who_trace;
    return Json{{"status", status}, {"objects", Json::array({object})}};
  }
  Json object = {{"command", "sweep"}};
  object.update(fields);
  object["ok"] = true;
  object["result"] = 0;
  object["mac"] = mac;
  object["reply_ms"] = session.reply_ms();
  if (reader.mac >= 0 && reader.mac != mac) {
    object["expected_mac"] = reader.mac;
    if (mac != 0) object["use_route"] = std::to_string(mac) + "=" + reader.address;
  }
  Json trace = who_trace.is_null() ? Json::array() : who_trace;
  // Machine number 0 cannot be routed: its version stays unasked.
  if (mac != 0 && session.AddRoute({mac, reader.address}) == 0) {
    char text[256] = {};
    const int r = session.Call(mac, [&] { return ReadVersion(mac, text); });
    if (r == 0) {
      object["version"] = Latin1ToUtf8(text);
    } else {
      object["version_result"] = r;
      if (!session.cause().kind.empty()) object["version_why"] = session.cause().words;
    }
    const Json more = out.TakeTrace();
    if (!more.is_null()) trace.insert(trace.end(), more.begin(), more.end());
  }
  if (!trace.empty()) object["trace"] = trace;
  return Json{{"status", 0}, {"objects", Json::array({object})}};
}

// The line's commands on one reader, in the worker: every machine number
// they address is routed to the reader; '@' is the reader's own, from its
// line or asked on 255 first.
Json ChainJob(const Reader& reader, Args words, const Invocation& invocation, Output& out) {
  int status = 0;
  int mac = reader.mac;
  if (std::find(words.begin(), words.end(), "@") != words.end() && mac < 0) {
    Session session(ReaderLink(reader, invocation), out);
    status = session.Open();
    if (status == 0) status = session.Call(kWhoAnswers, [&] { return GetMacNo(&mac); });
    if (status != 0) {
      session.Fail(FailureReport("get-mac", status).Detail("asked for the reader's machine number ('@')"));
    }
  }
  if (status == 0) {
    for (std::string& word : words) {
      if (word == "@") word = std::to_string(mac);
    }
    Invocation on_reader = invocation;
    on_reader.readers.clear();
    on_reader.words = words;
    on_reader.link.routes.clear();
    try {
      std::set<int> macs;
      Context parsed(on_reader, out);
      for (const Step& step : ParseChain(words, parsed)) macs.insert(step.macs.begin(), step.macs.end());
      for (const int m : macs) on_reader.link.routes.push_back({m, reader.address});
      status = RunLine(on_reader, out);
    } catch (const UsageError& e) {
      out.Message("velnor: " + e.message);
      status = kUsageExit;
    }
  }
  Output::Captured captured = out.TakeCaptured();
  return Json{
      {"status", status}, {"objects", captured.objects}, {"text", captured.text}, {"messages", captured.messages}};
}

}  // namespace

Step SweepCommand(Context& context) {
  std::vector<std::string> targets = context.invocation().readers;
  targets.insert(targets.end(), context.args().begin(), context.args().end());
  const std::vector<Reader> readers = ReadersFrom(targets);
  return {{}, [readers](Context& c) { return Sweep(readers, c.invocation(), c.out()); }};
}

int RunOnReaders(const Invocation& invocation, Output& out) {
  const std::vector<Reader> readers = ReadersFrom(invocation.readers);
  // Every argument is checked (and a lock confirmed) once, before any
  // worker starts; '@' stands for a machine number.
  Args checked = invocation.words;
  for (std::string& word : checked) {
    if (word == "@") word = "1";
  }
  Context context(invocation, out);
  ParseChain(checked, context);
  const std::vector<Json> jobs = ReaderJobs(readers, {{"kind", "chain"}, {"words", invocation.words}});
  std::vector<std::string> args = WorkerArgs(invocation);
  args.push_back("--yes");  // a lock is confirmed here, once for every reader
  int first_failure = 0;
  int failed = 0;
  size_t done = 0;
  const bool finished = RunJobs(
      jobs, args, invocation.workers, out,
      [&](size_t index, const Json& result) {
        const std::string name = ReaderName(readers[index]);
        const int status = result.value("status", 1);
        if (status != 0) {
          ++failed;
          if (first_failure == 0) first_failure = status;
        }
        if (result.value("lost", false)) return;
        for (const Json& object : result["objects"]) {
          Json tagged = ReaderFields(readers[index]);
          tagged.update(object);
          out.Object(tagged);
        }
        out.Text(Prefixed(name, result.value("text", "")));
        const std::string messages = result.value("messages", "");
        size_t start = 0;
        while (start < messages.size()) {
          const size_t end = messages.find('\n', start);
          std::string line = messages.substr(start, end - start);
          if (line.compare(0, 8, "velnor: ") == 0) line = line.substr(8);
          out.Message("velnor: " + name + ": " + line);
          start = end == std::string::npos ? messages.size() : end + 1;
        }
      },
      &done);
  out.Message("velnor: " + std::to_string(done) + " of " + std::to_string(readers.size()) + " readers done, " +
              std::to_string(failed) + " failed" + (finished ? "" : "; interrupted (Ctrl-C)"));
  return finished ? first_failure : kInterruptedExit;
}

int RunWorker(const Invocation& invocation, Output& out) {
  return ServeJobs([&](const Json& job) {
    out.TakeCaptured();  // nothing of the job before reaches this one
    const Reader reader = ReaderOf(job);
    if (job.value("kind", "") == "sweep") return SweepJob(reader, invocation, out);
    return ChainJob(reader, job.value("words", Args()), invocation, out);
  });
}

}  // namespace velnor_cli
