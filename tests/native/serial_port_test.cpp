// The Linux serial port as a host program uses it: a pseudo-terminal whose
// other end this test plays, opened by an unprivileged user, and requests
// written by a host whose signals interrupt system calls.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frames.h"
#include "velnor.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// A pseudo-terminal: the test holds the reader's end (the master) open for
// as long as it lives, as the simulator or a serial-over-network bridge does.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) device_ = ptsname(master_);
    // Anyone may open it, so permissions are not what keeps a second open out.
    if (!device_.empty()) chmod(device_.c_str(), 0666);
  }
  ~PseudoTerminal() {
    if (master_ >= 0) close(master_);
  }
  int master() const { return master_; }
  const std::string& device() const { return device_; }

 private:
  int master_ = -1;
  std::string device_;
};

// Runs `body` in a child process as an unprivileged user (dropping root when
// the test runs as root, as CI does); returns what it reported, "" on success.
std::string RunUnprivileged(const std::function<std::string()>& body) {
  int report[2];
  if (pipe(report) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    std::string failure;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0)) {
      failure = "cannot drop root";
    } else {
      failure = body();
    }
    (void)!write(report[1], failure.data(), failure.size());
    _exit(0);
  }
  close(report[1]);
  std::string failure;
  char buffer[256];
  ssize_t got;
  while ((got = read(report[0], buffer, sizeof buffer)) > 0) failure.append(buffer, static_cast<size_t>(got));
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "child did not finish: " + failure;
  return failure;
}

// Opens the device as another program would; the descriptor, or -errno.
int OpenAsAnotherProgram(const std::string& device) {
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  return fd >= 0 ? fd : -errno;
}

TEST(SerialPortTest, ExclusiveOpenEndsWithTheLink) {
  PseudoTerminal pty;
  ASSERT_FALSE(pty.device().empty());
  setenv("VELNOR_COM7", pty.device().c_str(), 1);
  const std::string failure = RunUnprivileged([&]() -> std::string {
    if (geteuid() == 0) return "still root";
    if (OpenComm(7) != VELNOR_OK) return "first OpenComm failed";
    const int second = OpenAsAnotherProgram(pty.device());
    if (second >= 0) return "the port was not held exclusively";
    // Opening the port that is open closes it and opens it again.
    if (OpenComm(7) != VELNOR_OK) return "OpenComm of the open port failed";
    StopComm();
    const int after = OpenAsAnotherProgram(pty.device());
    if (after < 0) return "after StopComm another program cannot open the port: " + std::string(strerror(-after));
    const bool locked = flock(after, LOCK_EX | LOCK_NB) == 0;
    close(after);
    if (!locked) return "after StopComm the port is still locked";
    if (OpenComm(7) != VELNOR_OK) return "OpenComm after StopComm failed";
    StopComm();
    return "";
  });
  unsetenv("VELNOR_COM7");
  EXPECT_EQ(failure, "");
}

TEST(SerialPortTest, PortHeldByAnotherProgramIsLeftAsItWas) {
  PseudoTerminal pty;
  ASSERT_FALSE(pty.device().empty());
  // Another program holds the port by its lock alone.
  const int other = OpenAsAnotherProgram(pty.device());
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  setenv("VELNOR_COM7", pty.device().c_str(), 1);
  EXPECT_EQ(OpenComm(7), VELNOR_ERR_ARGUMENT);
  int exclusive = -1;
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "the failed open left the port in exclusive mode";
  close(other);
  unsetenv("VELNOR_COM7");
}

// The port's writes, as the library makes them, pass through here (the test
// program exports `write`, so it takes the library's calls). While a plan is
// armed, the next request is first interrupted by a signal and then taken
// one byte at a time, as a port may; everything else goes straight through.
std::atomic<bool> interruptNextRequest{false};
std::atomic<int> requestWriteCalls{0};

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  using WriteFn = ssize_t (*)(int, const void*, size_t);
  static const WriteFn realWrite = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
  if (fd <= 2 || !interruptNextRequest) return realWrite(fd, data, size);
  if (requestWriteCalls++ == 0) {
    errno = EINTR;
    return -1;
  }
  return realWrite(fd, data, size > 1 ? 1 : size);
}

// Reads what reaches the reader's end until `count` bytes are in or a
// generous second has passed.
std::vector<uint8_t> ReadAtReader(int master, size_t count) {
  std::vector<uint8_t> got;
  for (int wait = 0; got.size() < count && wait < 1000; ++wait) {
    uint8_t buffer[64];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      got.insert(got.end(), buffer, buffer + n);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return got;
}

TEST(SerialPortTest, InterruptedAndPartialWritesStillSendTheWholeRequest) {
  PseudoTerminal pty;
  ASSERT_FALSE(pty.device().empty());
  fcntl(pty.master(), F_SETFL, fcntl(pty.master(), F_GETFL) | O_NONBLOCK);
  setenv("VELNOR_COM7", pty.device().c_str(), 1);
  ASSERT_EQ(OpenComm(7), VELNOR_OK);

  requestWriteCalls = 0;
  interruptNextRequest = true;
  const unsigned char data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  // Nobody answers: only the request matters here.
  EXPECT_EQ(WriteBlock(9, 17, data), VELNOR_ERR_NO_REPLY);
  interruptNextRequest = false;
  EXPECT_GE(requestWriteCalls, 1 + 8) << "one interrupted call, then one byte per call";

  const std::vector<uint8_t> expected = velnor::support::Request(9, 'W', {17, 0xDE, 0xAD, 0xBE, 0xEF});
  EXPECT_EQ(ReadAtReader(pty.master(), expected.size()), expected);
  StopComm();
  unsetenv("VELNOR_COM7");
}

}  // namespace
