#include "sweep/sweep.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "child_process.h"
#include "interrupt.h"
#include "sweep/readers.h"
#include "text.h"

namespace velnor_cli {

namespace {

using velnor::tools::ChildProcess;
using velnor::tools::ShieldThreadFromBrokenPipes;
using Clock = std::chrono::steady_clock;

// How often the parent looks for Ctrl-C while it waits for results.
constexpr auto kWaitStep = std::chrono::milliseconds(100);

// One job per reader: `kind` "sweep" or "chain", and what more it takes.
std::vector<Json> ReaderJobs(const std::vector<Reader>& readers, const Json& kind) {
  std::vector<Json> jobs;
  for (size_t i = 0; i < readers.size(); ++i) {
    Json job = {{"id", i}, {"address", readers[i].address}, {"label", readers[i].label}};
    if (readers[i].mac >= 0) job["mac"] = readers[i].mac;
    job.update(kind);
    jobs.push_back(job);
  }
  return jobs;
}

std::string ReaderName(const Json& object) {
  const std::string label = object.value("label", "");
  return object.value("address", "") + (label.empty() ? "" : " " + label);
}

std::vector<std::string> WorkerArgs(const Invocation& invocation) {
  std::vector<std::string> args = {"--worker"};
  if (invocation.link.trace) args.push_back("--trace");
  if (invocation.force) args.push_back("--force");
  return args;
}

// Hands the jobs to worker processes and gives each result, in the order of
// the jobs, to `print` as soon as it and those before it are in. Returns
// false when Ctrl-C stopped it; *done counts the results printed.
bool RunJobs(const std::vector<Json>& jobs, const Invocation& invocation, Output& out,
             const std::function<void(size_t, const Json&)>& print, size_t* done) {
  const size_t wanted = static_cast<size_t>(invocation.workers > 0 ? invocation.workers : kDefaultWorkers);
  const size_t count = std::min(wanted, jobs.size());

  std::mutex mutex;
  std::condition_variable arrived;
  std::map<size_t, Json> results;
  std::vector<ChildProcess*> running;  // for Ctrl-C
  std::string start_error;
  size_t next = 0;
  bool stop = false;
  size_t live = count;  // threads still handing out jobs
  std::vector<std::thread> threads;
  // Each thread starts its worker and hands it jobs at once: the first
  // readers are under way while later workers start.
  for (size_t i = 0; i < count; ++i) {
    threads.emplace_back([&] {
      ShieldThreadFromBrokenPipes();
      std::string error;
      std::unique_ptr<ChildProcess> worker = ChildProcess::StartWorker(WorkerArgs(invocation), &error);
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (worker) {
          running.push_back(worker.get());
        } else {
          start_error = error;
        }
      }
      for (;;) {
        size_t index = 0;
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (!worker || stop || next >= jobs.size()) {
            --live;
            arrived.notify_all();
            break;
          }
          index = next++;
        }
        std::string line;
        Json result;
        if (!worker->WriteLine(JsonLine(jobs[index])) || !worker->ReadLine(&line)) {
          result = {{"lost", true}};  // the worker ended (killed, or failed)
        } else {
          result = Json::parse(line, nullptr, false);
          if (result.is_discarded()) result = {{"lost", true}};
        }
        const bool lost = result.value("lost", false);
        {
          std::lock_guard<std::mutex> lock(mutex);
          results[index] = std::move(result);
          if (lost) {
            --live;
            arrived.notify_all();
            break;
          }
        }
        arrived.notify_all();
      }
      if (worker) {
        std::lock_guard<std::mutex> lock(mutex);
        running.erase(std::find(running.begin(), running.end(), worker.get()));
      }
      if (worker) worker->Finish();
    });
  }

  // Ends the workers and waits for their threads, however the loop below
  // ends (a failed write to standard output throws).
  struct Joiner {
    std::mutex& mutex;
    bool& stop;
    std::vector<ChildProcess*>& running;
    std::vector<std::thread>& threads;
    bool kill = true;
    ~Joiner() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        if (kill) {
          for (ChildProcess* worker : running) worker->Kill();
        }
      }
      for (auto& thread : threads) thread.join();
    }
  } joiner{mutex, stop, running, threads};

  bool interrupted = false;
  *done = 0;
  while (*done < jobs.size()) {
    Json result;
    {
      std::unique_lock<std::mutex> lock(mutex);
      arrived.wait_for(lock, kWaitStep, [&] { return results.count(*done) != 0 || live == 0; });
      if (Interrupted()) {
        interrupted = true;
        break;
      }
      // With every worker gone, the readers left get no result.
      if (results.count(*done) == 0 && live == 0) results[*done] = {{"lost", true}, {"error", start_error}};
      if (results.count(*done) == 0) continue;
      result = std::move(results[*done]);
      results.erase(*done);
    }
    if (result.value("lost", false)) {
      const std::string error = result.value("error", "");
      out.ProgressEnd();
      out.Message(error.empty() ? "velnor: a worker process ended before its reader was done"
                                : "velnor: cannot start a worker process: " + error);
    }
    print(*done, result);
    ++*done;
    out.Progress("readers: " + std::to_string(*done) + " of " + std::to_string(jobs.size()) + " done");
  }
  out.ProgressEnd();
  joiner.kill = interrupted;  // done: the workers end as their input closes
  return !interrupted;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// One reader of a sweep in a line.
std::string SweepLine(const Json& object) {
  std::string line = ReaderName(object) + ": ";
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

}  // namespace

int RunSweep(const Invocation& invocation, const Args& args) {
  std::vector<std::string> targets = invocation.readers;
  targets.insert(targets.end(), args.begin(), args.end());
  const std::vector<Reader> readers = ReadersFrom(targets);
  const std::vector<Json> jobs = ReaderJobs(readers, {{"kind", "sweep"}});
  Output out(invocation.json ? Output::Mode::kJson : Output::Mode::kText);
  const auto start = Clock::now();
  std::map<std::string, int> causes;
  int answered = 0;
  int first_failure = 0;
  size_t done = 0;
  const bool finished = RunJobs(
      jobs, invocation, out,
      [&](size_t index, const Json& result) {
        Json object = result.contains("objects") && !result["objects"].empty()
                          ? result["objects"][0]
                          : Json{{"command", "sweep"},
                                 {"address", readers[index].address},
                                 {"ok", false},
                                 {"result", 1},
                                 {"meaning", "the worker process ended"}};
        if (object.value("ok", false)) {
          ++answered;
        } else {
          ++causes[object.value("cause", "other")];
          if (first_failure == 0) first_failure = object.value("result", 1);
        }
        out.Object(object);
        out.Text(SweepLine(object));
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

int RunOnReaders(const Invocation& invocation, Output& out) {
  const std::vector<Reader> readers = ReadersFrom(invocation.readers);
  // Every argument is checked (and a lock confirmed) once, before any
  // worker starts; '@' stands for a machine number.
  Args checked = invocation.words;
  for (std::string& word : checked) {
    if (word == "@") word = "1";
  }
  ParseChain(checked, invocation);
  const std::vector<Json> jobs = ReaderJobs(readers, {{"kind", "chain"}, {"words", invocation.words}});
  int first_failure = 0;
  int failed = 0;
  size_t done = 0;
  const bool finished = RunJobs(
      jobs, invocation, out,
      [&](size_t index, const Json& result) {
        const Json reader = {{"address", readers[index].address}, {"label", readers[index].label}};
        const std::string name = ReaderName(reader);
        const int status = result.value("status", 1);
        if (status != 0) {
          ++failed;
          if (first_failure == 0) first_failure = status;
        }
        if (result.value("lost", false)) return;
        for (const Json& object : result["objects"]) {
          Json tagged = {{"address", readers[index].address}};
          if (!readers[index].label.empty()) tagged["label"] = readers[index].label;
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

}  // namespace velnor_cli
