// Hosts that use threads and processes in ways that must neither hang nor
// crash the library: on Linux a process forked, or threads cancelled, while
// a call is in progress, and a process that ends while another thread
// changes the routes; on Windows a DLL whose DllMain calls the library while
// another thread opens and closes the USB link, and one that calls it as the
// process ends, after the end has killed a thread inside a call.
//
// Each case runs in a process of its own: this program again, with only a
// DISABLED_ test of the Alone suite (which runs only when asked for by
// name). A generous bound stops a process that hangs.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "e2e_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace velnor::e2e {
namespace {

// What RunAlone and WaitWithin give for a process that did not end in time
// (it is killed), or that could not be started.
constexpr int kDidNotEnd = -1;
constexpr int kNotStarted = -2;

// The bound on a process of its own, whose work takes a few seconds: it
// catches only a hang.
double AloneBoundS() { return 120 * bounds::BoundScale(); }

#if defined(_WIN32)
// Runs this program again with only `test` and returns its exit status.
int RunAlone(const std::string& test, double seconds) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return kNotStarted;
  std::string line = "\"" + std::string(path) + "\" --gtest_also_run_disabled_tests --gtest_filter=" + test;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(path, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return kNotStarted;
  }
  CloseHandle(process.hThread);
  int status = kDidNotEnd;
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(seconds * 1000)) == WAIT_OBJECT_0) {
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code)) status = static_cast<int>(code);
  } else {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  CloseHandle(process.hProcess);
  return status;
}
#else
// The exit status of `child` (128 + the signal that ended it), or kDidNotEnd.
int WaitWithin(pid_t child, double seconds) {
  const double giveUp = Seconds() + seconds;
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (ended < 0) return kNotStarted;
    if (Seconds() > giveUp) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return kDidNotEnd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int RunAlone(const std::string& test, double seconds) {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return kNotStarted;
  path[length] = '\0';
  const std::string filter = "--gtest_filter=" + test;
  const pid_t child = fork();
  if (child < 0) return kNotStarted;
  if (child == 0) {
    execl(path, path, "--gtest_also_run_disabled_tests", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return WaitWithin(child, seconds);
}
#endif

::testing::AssertionResult EndsCleanly(const std::string& test) {
  // The process of its own opens the link itself.
  StopComm();
  const int status = RunAlone("Alone.DISABLED_" + test, AloneBoundS());
  if (status == 0) return ::testing::AssertionSuccess();
  if (status == kDidNotEnd)
    return ::testing::AssertionFailure() << test << " did not end within " << AloneBoundS() << " s";
  return ::testing::AssertionFailure() << test << " ended with status " << status;
}

// The serial reader, silent, with the link to it open: every call to it
// waits out its whole budget.
Reader SilentSerialReader() {
  StopComm();
  InitIPList();
  Reader reader(Link::kSerial);
  EXPECT_EQ(reader.Control("reset"), "ok");
  EXPECT_EQ(reader.Control("fault", "silence count=all"), "ok");
  EXPECT_EQ(reader.Connect(), VELNOR_OK);
  return reader;
}

// Waits until `reader` has received a request: a thread that calls it in a
// loop is then inside its calls. False if none came within half the bound of
// the process, which then still reports it.
bool RequestReached(const Reader& reader) {
  const double giveUp = Seconds() + AloneBoundS() / 2;
  while (reader.Requests().empty()) {
    if (Seconds() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Reads from the silent reader until `stop`.
void ReadUntil(const std::atomic<bool>* stop) {
  while (!*stop) {
    int status = 0;
    unsigned char data[4];
    ReadBlock(kSerialMacNo, 5, &status, data);
  }
}

#if !defined(_WIN32)
// A child forked while another thread of its parent is inside a call has
// only the forking thread: the lock that thread held in the parent must not
// hold up the child's calls.
TEST(Alone, DISABLED_ForkWhileAnotherThreadIsInACall) {
  const Reader serial = SilentSerialReader();
  const Reader network(Link::kNetwork);
  ASSERT_EQ(network.Control("reset"), "ok");
  ASSERT_EQ(network.Connect(), VELNOR_OK);

  std::atomic<bool> stop{false};
  std::thread worker(ReadUntil, &stop);
  ASSERT_TRUE(RequestReached(serial));
  const pid_t child = fork();
  if (child == 0) {
    char version[128];
    _exit(ReadVersion(network.macNo(), version) == VELNOR_OK ? 0 : 1);
  }
  // Within the bound of this process, so that the child is stopped first.
  const int status = WaitWithin(child, AloneBoundS() / 2);
  stop = true;
  worker.join();
  EXPECT_EQ(status, 0) << (status == kDidNotEnd ? "the child's call did not end" : "the child's call failed");
}

TEST(ThreadMisuse, ForkWhileAnotherThreadIsInACall) { EXPECT_TRUE(EndsCleanly("ForkWhileAnotherThreadIsInACall")); }

// Reads from the silent reader until cancelled; the calls are no
// cancellation points, so the cancellation takes effect between them.
void* ReadUntilCancelled(void*) {
  for (;;) {
    int status = 0;
    unsigned char data[4];
    ReadBlock(kSerialMacNo, 5, &status, data);
    pthread_testcancel();
  }
  return nullptr;
}

// Two threads call in a loop, so that one is inside a call and the other
// most likely waits for it, and both are cancelled: neither may leave the
// lock held, and the calls after them go on.
TEST(Alone, DISABLED_CancelThreadsInsideAndWaitingForACall) {
  const Reader serial = SilentSerialReader();
  pthread_t threads[2];
  for (pthread_t& thread : threads) ASSERT_EQ(pthread_create(&thread, nullptr, ReadUntilCancelled, nullptr), 0);
  ASSERT_TRUE(RequestReached(serial));
  for (pthread_t thread : threads) pthread_cancel(thread);
  for (pthread_t thread : threads) {
    void* result = nullptr;
    pthread_join(thread, &result);
    EXPECT_EQ(result, PTHREAD_CANCELED);
  }
  ASSERT_EQ(serial.Control("faults", "clear"), "ok");
  ASSERT_EQ(serial.Control("block", "0 5 05050505"), "ok");
  int status = -1;
  unsigned char data[4] = {};
  EXPECT_EQ(ReadBlock(kSerialMacNo, 5, &status, data), VELNOR_OK);
  EXPECT_EQ(data[0], 5);
}

TEST(ThreadMisuse, CancelThreadsInsideAndWaitingForACall) {
  EXPECT_TRUE(EndsCleanly("CancelThreadsInsideAndWaitingForACall"));
}

// The process ends (exit, which runs the library's unload) while another
// thread refills the route list: the unload must not free a route text
// that the other thread frees or writes. Many processes, since each end
// meets the other thread at a moment of its own.
TEST(Alone, DISABLED_ExitWhileRoutesChange) {
  constexpr int kExits = 100;
  int failed = 0;
  int firstStatus = 0;
  for (int i = 0; i < kExits; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      std::atomic<int> refills{0};
      std::thread routes([&refills] {
        for (;;) {
          InitIPList();
          for (int macNo = 1; macNo <= 128; ++macNo) AddIPList(macNo, "127.0.0.1");
          ++refills;
        }
      });
      while (refills == 0) std::this_thread::yield();
      std::exit(0);
    }
    const int status = WaitWithin(child, 10 * bounds::BoundScale());
    if (status != 0 && failed++ == 0) firstStatus = status;
  }
  EXPECT_EQ(failed, 0) << "of " << kExits << " exits; the first ended with status " << firstStatus;
}

TEST(ThreadMisuse, ExitWhileRoutesChange) { EXPECT_TRUE(EndsCleanly("ExitWhileRoutesChange")); }
#else
// A plug-in whose DllMain calls the library: GetMacNo when it is loaded,
// StopComm when it is unloaded or the process ends
// (tests/e2e/dllmain_plugin.c, built beside this program).
constexpr const char* kPlugIn = "velnor_dllmain_plugin.dll";

// One thread loads and frees the plug-in, and so calls the library while it
// holds the system's loader lock, while this one opens and closes the USB
// link, which loads and frees the vendor library.
TEST(Alone, DISABLED_DllMainCallsWhileUsbOpensAndCloses) {
  constexpr int kLoads = 40;
  std::atomic<bool> loading{true};
  std::atomic<int> notLoaded{0};
  std::thread plugIns([&] {
    for (int i = 0; i < kLoads; ++i) {
      HMODULE plugIn = LoadLibraryA(kPlugIn);
      if (plugIn == nullptr) {
        ++notLoaded;
        break;
      }
      FreeLibrary(plugIn);
    }
    loading = false;
  });
  int churns = 0;
  while (loading || churns < kLoads) {
    OpenComm(1000);
    StopComm();
    ++churns;
  }
  plugIns.join();
  EXPECT_EQ(notLoaded, 0) << kPlugIn << " was not found beside the program";
}

TEST(ThreadMisuse, DllMainCallsWhileUsbOpensAndCloses) {
  EXPECT_TRUE(EndsCleanly("DllMainCallsWhileUsbOpensAndCloses"));
}

// The process ends while a worker is inside a call: the end kills it with
// the lock held, then the plug-in's DLL_PROCESS_DETACH calls StopComm. The
// process must still end, with its own exit status.
TEST(Alone, DISABLED_ExitWhileAWorkerIsInACall) {
  // Loaded first, so that its GetMacNo reaches no reader.
  ASSERT_NE(LoadLibraryA(kPlugIn), nullptr) << kPlugIn << " was not found beside the program";
  const Reader serial = SilentSerialReader();
  static std::atomic<bool> stop{false};
  std::thread(ReadUntil, &stop).detach();  // the end of the process kills it
  ASSERT_TRUE(RequestReached(serial));
  std::exit(0);
}

TEST(ThreadMisuse, ExitWhileAWorkerIsInACall) { EXPECT_TRUE(EndsCleanly("ExitWhileAWorkerIsInACall")); }
#endif

}  // namespace
}  // namespace velnor::e2e
