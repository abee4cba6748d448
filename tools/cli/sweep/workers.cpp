#include "sweep/workers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "child_process.h"
#include "core/interrupt.h"

namespace velnor_cli {

namespace {

using velnor::tools::ChildProcess;
using velnor::tools::ShieldThreadFromBrokenPipes;

// How often the parent looks for Ctrl-C while it waits for results.
constexpr auto kWaitStep = std::chrono::milliseconds(100);

}  // namespace

Json ReaderFields(const Reader& reader) {
  Json fields = {{"address", reader.address}};
  if (!reader.label.empty()) fields["label"] = reader.label;
  return fields;
}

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

Reader ReaderOf(const Json& job) {
  return Reader{job.value("address", ""), job.value("mac", -1), job.value("label", "")};
}

bool RunJobs(const std::vector<Json>& jobs, const std::vector<std::string>& args, int workers, Output& out,
             const std::function<void(size_t, const Json&)>& print, size_t* done) {
  const size_t count = std::min(static_cast<size_t>(workers > 0 ? workers : kDefaultWorkers), jobs.size());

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
      std::unique_ptr<ChildProcess> worker = ChildProcess::StartWorker(args, &error);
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

int ServeJobs(const std::function<Json(const Json& job)>& serve) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::string line;
  while (std::getline(std::cin, line)) {
    const Json job = Json::parse(line, nullptr, false);
    if (job.is_discarded() || !job.is_object()) return kUsageExit;
    Json result = serve(job);
    result["id"] = job.value("id", 0);
    WriteStdout(JsonLine(result) + "\n");
  }
  return 0;
}

}  // namespace velnor_cli
