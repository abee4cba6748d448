#include "core/interrupt.h"

#include <atomic>
#include <csignal>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "core/output.h"

namespace velnor_cli {

namespace {

std::atomic<int> interrupts{0};
const char kAgain[] = "\nvelnor: interrupted again; stopping at once\n";

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (interrupts.fetch_add(1) > 0) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kAgain, sizeof kAgain - 1, &written, nullptr);
    ExitProcess(kInterruptedExit);
  }
  return TRUE;
}
#else
void OnSignal(int) {
  if (interrupts.fetch_add(1) > 0) {
    const ssize_t ignored = write(STDERR_FILENO, kAgain, sizeof kAgain - 1);
    (void)ignored;
    _exit(kInterruptedExit);
  }
}
#endif

}  // namespace

void CatchInterrupts() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // the library's waits go on; the run stops after the call
  sigaction(SIGINT, &action, nullptr);
#endif
}

bool Interrupted() { return interrupts.load() > 0; }

}  // namespace velnor_cli
