// POSIX implementation of the OS seam (Linux build).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/call_queue.h"
#include "link/line_settings_posix.h"
#include "link/os.h"

namespace velnor {

namespace {

// Serial ports carry their descriptor in the handle, offset by one so that
// descriptor 0 is not mistaken for "no port".
int Fd(SerialPort port) { return static_cast<int>(reinterpret_cast<intptr_t>(port)) - 1; }
SerialPort Port(int fd) { return reinterpret_cast<SerialPort>(static_cast<intptr_t>(fd) + 1); }

// "COM<n>" is the device named by VELNOR_COM<n> when that is set, else
// /dev/ttyS<n-1>.
bool DevicePath(const char* name, char* path, size_t size) {
  if (std::strncmp(name, "COM", 3) != 0) return false;
  char variable[32];
  std::snprintf(variable, sizeof variable, "VELNOR_%s", name);
  const char* configured = std::getenv(variable);
  if (configured != nullptr && configured[0] != '\0') {
    return std::snprintf(path, size, "%s", configured) < static_cast<int>(size);
  }
  const long number = std::strtol(name + 3, nullptr, 10);
  std::snprintf(path, size, "/dev/ttyS%ld", number - 1);
  return true;
}

// How long a request waits for room in a full output queue; eight bytes at
// 19200 baud take about 4 ms.
constexpr int kWriteRoomWaitMs = 1000;

// How a call waits for its turn (link/call_queue.h).
struct PthreadTurns {
  struct Slot {
    pthread_cond_t turn = PTHREAD_COND_INITIALIZER;
  };
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  Slot slots[kTurnSlots];

  void Lock() { pthread_mutex_lock(&mutex); }
  void Unlock() { pthread_mutex_unlock(&mutex); }
  void Sleep(uint32_t slot) { pthread_cond_wait(&slots[slot].turn, &mutex); }
  void Wake(uint32_t slot) { pthread_cond_broadcast(&slots[slot].turn); }
};

class PosixOs final : public Os {
 public:
  // Calls are no cancellation points: a thread cancelled inside one (its
  // sleeps and reads are cancellation points) or while it waits for its turn
  // would leave the lock held, or its turn never taken, and every later call
  // waiting. A cancellation waits until the call has ended.
  bool LockCalls() override {
    int cancelState = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    calls_.Enter();
    holderCancelState_ = cancelState;
    return true;
  }

  bool TryLockCalls() override {
    int cancelState = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    if (!calls_.TryEnter()) {
      pthread_setcancelstate(cancelState, nullptr);
      return false;
    }
    holderCancelState_ = cancelState;
    return true;
  }

  void UnlockCalls() override {
    const int cancelState = holderCancelState_;
    calls_.Leave();
    pthread_setcancelstate(cancelState, nullptr);
  }

  // In a child process made by fork(): the child has only the thread that
  // forked, so a call that another thread of the parent was running, or
  // waiting for, never ends here.
  void ForgetCallsOfOtherThreads() { calls_.Forget(); }

  // nanosleep keeps to the 10 ms of a poll as it is.
  void HoldPollClock() override {}
  void ReleasePollClock() override {}

  void SleepMs(int ms) override {
    timespec wait{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }

  uint64_t MonotonicMs() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  }

  SerialPort SerialOpen(const char* name) override {
    char path[4096];
    if (!DevicePath(name, path, sizeof path)) return nullptr;
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // Exclusive like the unshared Windows open: the lock refuses other
    // cooperating programs, root too; TIOCEXCL then refuses every later open
    // (except by root). The lock comes first, so that a port another program
    // holds is left exactly as it was.
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
      close(fd);
      return nullptr;
    }
    return Port(fd);
  }

  bool SerialSetLine(SerialPort port) override {
    termios line{};
    if (tcgetattr(Fd(port), &line) != 0) return false;
    SetReaderLine(&line);
    return tcsetattr(Fd(port), TCSANOW, &line) == 0;
  }

  void SerialClose(SerialPort port) override {
    if (port == nullptr) return;
    // The exclusive flag belongs to the terminal, not to this descriptor: on a
    // pseudo-terminal it would outlive the close and keep every other program
    // (and this one, reopening) out until the other end closes.
    ioctl(Fd(port), TIOCNXCL);
    flock(Fd(port), LOCK_UN);
    close(Fd(port));
  }

  void SerialPurge(SerialPort port) override { tcflush(Fd(port), TCIOFLUSH); }

  void SerialStartWrite(SerialPort port, const uint8_t* data, int length) override {
    // The whole request goes out even when a signal interrupts the write (a
    // host whose handlers do not restart system calls) or the port takes it
    // in parts.
    int sent = 0;
    while (sent < length) {
      const ssize_t wrote = write(Fd(port), data + sent, static_cast<size_t>(length - sent));
      if (wrote > 0) {
        sent += static_cast<int>(wrote);
      } else if (wrote < 0 && errno == EINTR) {
        continue;
      } else if (wrote < 0 && errno == EAGAIN) {
        pollfd wait{Fd(port), POLLOUT, 0};
        if (PollFor(wait, kWriteRoomWaitMs) <= 0) return;
      } else {
        return;  // a write the port refuses leaves nothing to answer
      }
    }
  }

  int SerialQueuedBytes(SerialPort port) override {
    int waiting = 0;
    if (ioctl(Fd(port), FIONREAD, &waiting) != 0) return 0;
    return waiting;
  }

  int SerialRead(SerialPort port, uint8_t* into, int count) override {
    const ssize_t got = read(Fd(port), into, static_cast<size_t>(count));
    return got > 0 ? static_cast<int>(got) : 0;
  }

  DynamicLibrary LoadVendorLibrary() override { return dlopen("libSiUSBXp.so", RTLD_NOW | RTLD_LOCAL); }

  void* FindFunction(DynamicLibrary library, const char* name) override { return dlsym(library, name); }

  void FreeVendorLibrary(DynamicLibrary library) override { dlclose(library); }

  bool NetStart() override { return true; }
  void NetStop() override {}

  uint32_t ParseIPv4(const char* text) override { return inet_addr(text); }

  Socket SocketOpen() override {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? kNoSocket : fd;
  }

  bool SocketSetTimeout(Socket socket, SocketTimeout which, int ms) override {
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    const int option = which == SocketTimeout::kSend ? SO_SNDTIMEO : SO_RCVTIMEO;
    return setsockopt(static_cast<int>(socket), SOL_SOCKET, option, &limit, sizeof limit) == 0;
  }

  bool SocketSetBlocking(Socket socket, bool blocking) override {
    int nonBlocking = blocking ? 0 : 1;
    return ioctl(static_cast<int>(socket), FIONBIO, &nonBlocking) == 0;
  }

  void SocketConnect(Socket socket, uint32_t address, uint16_t port) override {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    (void)connect(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  }

  bool SocketWaitConnected(Socket socket, int ms) override {
    // poll rather than select: a host process may hand us descriptors above
    // FD_SETSIZE.
    pollfd wait{static_cast<int>(socket), POLLOUT, 0};
    if (PollFor(wait, ms) <= 0 || (wait.revents & POLLOUT) == 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
    return error == 0;
  }

  int SocketSend(Socket socket, const uint8_t* data, int length) override {
    // MSG_NOSIGNAL: a reader that reset the connection must not kill the host
    // with SIGPIPE.
    const ssize_t sent = send(static_cast<int>(socket), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    return sent < 0 ? -1 : static_cast<int>(sent);
  }

  int SocketReceive(Socket socket, uint8_t* into, int capacity, int ms) override {
    pollfd wait{static_cast<int>(socket), POLLIN, 0};
    if (PollFor(wait, ms) <= 0) return -1;
    const ssize_t got = recv(static_cast<int>(socket), into, static_cast<size_t>(capacity), 0);
    return got < 0 ? -1 : static_cast<int>(got);
  }

  void SocketClose(Socket socket) override { close(static_cast<int>(socket)); }

 private:
  // poll that resumes after signals within the same overall limit.
  int PollFor(pollfd& wait, int ms) {
    const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(ms > 0 ? ms : 0);
    for (;;) {
      const uint64_t now = MonotonicMs();
      const int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
      const int ready = poll(&wait, 1, left);
      if (ready >= 0 || errno != EINTR) return ready;
    }
  }

  CallQueue<PthreadTurns> calls_;
  int holderCancelState_ = 0;  // the holder's own, given back with the lock
};

PosixOs platformOs;

// Registered when the library is loaded; the C library drops it again when
// the library is unloaded.
__attribute__((constructor)) void ForgetCallsInForkedChildren() {
  pthread_atfork(nullptr, nullptr, [] { platformOs.ForgetCallsOfOtherThreads(); });
}

}  // namespace

Os& PlatformOs() { return platformOs; }

}  // namespace velnor
