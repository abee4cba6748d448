// End-to-end tests of velnor-sim: a reader on a pty and one on TCP port 5010
// of a free loopback address, driven through the control port; the choice of
// free addresses and their hold. The program's path comes from
// VELNOR_SIM_BIN.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "control_connection.h"
#include "environment.h"
#include "hex_text.h"
#include "reader_model.h"

namespace velnor {
namespace sim {
namespace {

using tools::FromHex;
using tools::ToHex;

constexpr int kTcpPort = 5010;
constexpr int kTcpMac = 5;
constexpr int kHangGuardMs = 10000;  // only catches a hang

int64_t Now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

Bytes Hex(const std::string& text) {
  Bytes out;
  EXPECT_TRUE(FromHex(text, &out)) << text;
  return out;
}

std::string SimBinary() {
  const char* bin = std::getenv("VELNOR_SIM_BIN");
  return bin ? bin : "";
}

// Starts velnor-sim with the given arguments; its stdout (and with
// `errorsToo` its stderr) goes to *outFd when that is given. Extra
// environment entries are set in the child only.
pid_t Spawn(const std::vector<std::string>& args, int* outFd, const std::map<std::string, std::string>& env = {},
            bool errorsToo = false) {
  int fds[2] = {-1, -1};
  if (outFd && pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (outFd) {
      dup2(fds[1], STDOUT_FILENO);
      if (errorsToo) dup2(fds[1], STDERR_FILENO);
      close(fds[0]);
      close(fds[1]);
    }
    for (const auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
    std::vector<char*> argv;
    std::string bin = SimBinary();
    argv.push_back(const_cast<char*>(bin.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (outFd) {
    close(fds[1]);
    *outFd = fds[0];
  }
  return pid;
}

// Exit status as a shell reports it; -1 when the process hung.
int Wait(pid_t pid) {
  int64_t end = Now() + kHangGuardMs;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// What a simulator's output holds until it ends or says "velnor-sim: ready".
std::string ReadBanner(int fd) {
  std::string text;
  int64_t end = Now() + kHangGuardMs;
  while (text.find("velnor-sim: ready") == std::string::npos && Now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// The "export NAME=VALUE" lines of a banner.
std::map<std::string, std::string> Exports(const std::string& banner) {
  std::map<std::string, std::string> exports;
  size_t pos = 0;
  while ((pos = banner.find("export ", pos)) != std::string::npos) {
    size_t eq = banner.find('=', pos);
    size_t nl = banner.find('\n', pos);
    exports[banner.substr(pos + 7, eq - pos - 7)] = banner.substr(eq + 1, nl - eq - 1);
    pos = nl;
  }
  return exports;
}

// Reads until `quietMs` pass without new bytes after the first one, or
// `waitMs` pass with nothing at all; the way the host library takes a reply.
Bytes ReadReply(int fd, int waitMs, int quietMs = 60) {
  Bytes got;
  int64_t end = Now() + waitMs;
  for (;;) {
    int timeout = got.empty() ? static_cast<int>(end - Now()) : quietMs;
    if (timeout <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout) <= 0) break;
    uint8_t buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

struct TcpResult {
  bool connected = false;
  Bytes data;
  bool eof = false;    // the reader closed the connection in order
  bool reset = false;  // the reader reset the connection
};

// The network reader of the suite's simulator, on a free address it picked.
std::string tcpAddress;

// A connection to port 5010 of `address`; -1 with errno when it fails.
int ConnectReader(const std::string& address = tcpAddress) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kTcpPort);
  inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

TcpResult TcpExchange(const Bytes& request, int waitMs, const std::string& address = tcpAddress) {
  TcpResult r;
  int fd = ConnectReader(address);
  if (fd < 0) return r;
  r.connected = true;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
    r.reset = errno == ECONNRESET || errno == EPIPE;
  }
  int64_t end = Now() + waitMs;
  for (;;) {
    int timeout = r.data.empty() ? static_cast<int>(end - Now()) : 60;
    if (timeout <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout) <= 0) break;
    uint8_t buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0) r.reset = errno == ECONNRESET;
    if (n == 0 && !r.reset) r.eof = true;
    if (n <= 0) break;
    r.data.insert(r.data.end(), buf, buf + n);
  }
  close(fd);
  return r;
}

// One simulator for the whole suite, reset before each test.
class SimTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(SimBinary().empty()) << "VELNOR_SIM_BIN is not set";
    int out = -1;
    pid_ = Spawn({"--serial", "com9", "--tcp", "auto,mac=" + std::to_string(kTcpMac)}, &out);
    ASSERT_GT(pid_, 0);
    // Banner lines up to "ready" carry the addresses.
    const std::string text = ReadBanner(out);
    ASSERT_NE(text.find("velnor-sim: ready"), std::string::npos) << text;
    exports_ = Exports(text);
    ASSERT_TRUE(exports_.count("VELNOR_COM9")) << text;
    ASSERT_TRUE(exports_.count("VELNOR_SIM_CONTROL")) << text;
    tcpAddress = exports_["VELNOR_SIM_TCP"];
    ASSERT_NE(tcpAddress, "") << text;
    serial_ = open(exports_["VELNOR_COM9"].c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(serial_, 0) << std::strerror(errno);
  }

  static void TearDownTestSuite() {
    if (serial_ >= 0) close(serial_);
    serial_ = -1;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      EXPECT_EQ(Wait(pid_), 0) << "simulator did not stop cleanly";
      pid_ = -1;
    }
  }

  void SetUp() override {
    ASSERT_TRUE(control_.Connect(exports_["VELNOR_SIM_CONTROL"]));
    ASSERT_TRUE(control_.Ok("reset com9"));
    ASSERT_TRUE(control_.Ok("reset " + tcpAddress));
  }

  Bytes SerialExchange(const Bytes& request, int waitMs) {
    tcflush(serial_, TCIOFLUSH);
    EXPECT_EQ(write(serial_, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    return ReadReply(serial_, waitMs);
  }

  // Answers from either reader; silence is waited for only briefly.
  Bytes Exchange(bool tcp, const Bytes& request, bool expectReply = true) {
    int wait = expectReply ? kHangGuardMs : 500;
    return tcp ? TcpExchange(request, wait).data : SerialExchange(request, wait);
  }

  static pid_t pid_;
  static int serial_;
  static std::map<std::string, std::string> exports_;
  sim::ControlConnection control_;
};

pid_t SimTest::pid_ = -1;
int SimTest::serial_ = -1;
std::map<std::string, std::string> SimTest::exports_;

// Each reader answers a run of requests exactly as a fresh model does.
TEST_F(SimTest, RepliesMatchTheReaderModel) {
  for (bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "serial");
    ReaderModel mirror;
    mirror.state().mac = tcp ? kTcpMac : 1;
    const std::string mac = tcp ? "05" : "01";
    const std::vector<std::string> requests = {
        "10" + mac + "56",
        "10" + mac + "4D",
        "10FF41",
        "10" + mac + "4212",
        "10" + mac + "530102",
        "10" + mac + "5704A1B2C3D4",
        "10" + mac + "5204",
        "10" + mac + "4C04",
        "10" + mac + "570411111111",
        "10" + mac + "5204",
        "10" + mac + "54",
        "106356",
        "10" + mac + "6142",
        "104256",
    };
    for (const std::string& req : requests) {
      Bytes expected = mirror.Handle(Hex(req)).bytes;
      EXPECT_EQ(ToHex(Exchange(tcp, Hex(req), !expected.empty())), ToHex(expected)) << req;
    }
  }
}

TEST_F(SimTest, ControlPortShapesReplies) {
  const struct {
    const char* fault;
    Bytes (*expect)(const Bytes& normal);
  } cases[] = {
      {"silence", [](const Bytes&) { return Bytes(); }},
      {"malformed",
       [](const Bytes& n) {
         Bytes b = n;
         b[0] ^= 0xFF;
         return b;
       }},
      {"wrong-mac 0x22",
       [](const Bytes& n) {
         Bytes b = n;
         b[1] = 0x22;
         return b;
       }},
      {"short", [](const Bytes& n) { return Bytes(n.begin(), n.begin() + 2); }},
      {"long 300",
       [](const Bytes& n) {
         Bytes b = n;
         b.resize(300, 0xA5);
         return b;
       }},
      {"raw 0AFCFF8500",
       [](const Bytes&) {
         return Bytes{0x0A, 0xFC, 0xFF, 0x85, 0x00};
       }},
  };
  for (bool tcp : {false, true}) {
    const std::string ep = tcp ? tcpAddress : "com9";
    const Bytes request = Hex(tcp ? "100556" : "100156");
    const Bytes normal = Exchange(tcp, request);
    ASSERT_FALSE(normal.empty());
    for (const auto& c : cases) {
      SCOPED_TRACE(ep + " " + c.fault);
      ASSERT_EQ(control_.Command("fault " + ep + " " + c.fault), "ok");
      Bytes expected = c.expect(normal);
      EXPECT_EQ(ToHex(Exchange(tcp, request, !expected.empty())), ToHex(expected));
      EXPECT_EQ(ToHex(Exchange(tcp, request)), ToHex(normal)) << "fault used up";
    }
  }
}

TEST_F(SimTest, ControlPortSetsStateAndShowsLog) {
  ASSERT_TRUE(control_.Ok("tags com9 clear"));
  ASSERT_TRUE(control_.Ok("tags com9 add 1122334455667788"));
  ASSERT_TRUE(control_.Ok("block com9 0 7 0BADBEEF"));
  ASSERT_TRUE(control_.Ok("log com9 clear"));
  EXPECT_EQ(ToHex(SerialExchange(Hex("10014D"), kHangGuardMs)), "1001081122334455667788");
  EXPECT_EQ(ToHex(SerialExchange(Hex("10015207"), kHangGuardMs)), "100105000BADBEEF");
  EXPECT_EQ(ToHex(SerialExchange(Hex("1001570799999999"), kHangGuardMs)), "10010444070000");
  EXPECT_EQ(control_.Command("get com9 block 0 7"), "ok 99999999 unlocked");
  EXPECT_EQ(control_.Command("log com9"), "ok 3 10014D 10015207 1001570799999999");
  EXPECT_EQ(control_.Command("log " + tcpAddress + ":5010"), "ok 0");
  EXPECT_EQ(control_.Command("get com7 state"), "err unknown endpoint com7");
}

TEST_F(SimTest, TcpConnectionFaults) {
  const Bytes request = Hex("100556");
  const struct {
    const char* fault;
    bool eof, reset, requestLogged;
  } cases[] = {{"refuse", false, true, false},
               {"close", true, false, false},
               {"reset", false, true, true},
               {"no-read", false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_TRUE(control_.Ok("log " + tcpAddress + " clear"));
    ASSERT_TRUE(control_.Ok("fault " + tcpAddress + " " + c.fault));
    TcpResult r = TcpExchange(request, 500);
    EXPECT_TRUE(r.connected);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(r.eof, c.eof);
    EXPECT_EQ(r.reset, c.reset);
    EXPECT_EQ(control_.Command("log " + tcpAddress), c.requestLogged ? "ok 1 " + ToHex(request) : std::string("ok 0"));
  }
}

TEST_F(SimTest, StuckConnectionDoesNotBlockOthers) {
  ASSERT_TRUE(control_.Ok("fault " + tcpAddress + " no-read"));
  int stuck = ConnectReader();
  ASSERT_GE(stuck, 0);
  send(stuck, "\x10\x05\x56", 3, MSG_NOSIGNAL);
  EXPECT_FALSE(TcpExchange(Hex("100556"), kHangGuardMs).data.empty());
  EXPECT_FALSE(SerialExchange(Hex("100156"), kHangGuardMs).empty());
  close(stuck);
}

TEST_F(SimTest, SplitReplyArrivesInPieces) {
  ASSERT_TRUE(control_.Ok("fault " + tcpAddress + " split 2 500"));
  int fd = ConnectReader();
  ASSERT_GE(fd, 0);
  send(fd, "\x10\x05\x56", 3, MSG_NOSIGNAL);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, kHangGuardMs), 1);
  uint8_t buf[512];
  ssize_t first = recv(fd, buf, sizeof buf, 0);
  Bytes rest = ReadReply(fd, kHangGuardMs, 700);
  close(fd);
  // 17 bytes of version reply: the first piece carries 9 of them.
  EXPECT_EQ(first, 9);
  EXPECT_EQ(rest.size(), 8u);
}

// "output com9": what the host could have seen of the serial reader's
// output. Each check holds however the simulator and this test are
// scheduled: stillness is only ever bounded from the side this test controls.
TEST_F(SimTest, OutputReportsHowLongTheWaitingCountStoodStill) {
  auto still = [this](const std::string& reply) {
    const size_t at = reply.find(" still=");
    EXPECT_NE(at, std::string::npos) << reply;
    return at == std::string::npos ? -1 : std::stoi(reply.substr(at + 7));
  };
  tcflush(serial_, TCIOFLUSH);
  ASSERT_TRUE(control_.Ok("output com9 clear"));
  EXPECT_EQ(control_.Command("output com9"), "ok idle still=0") << "nothing waited since the clear";

  // A reply left unread stands still at least as long as it sat visible here.
  ASSERT_EQ(write(serial_, "\x10\x01\x56", 3), 3);
  pollfd p{serial_, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, kHangGuardMs), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string unread = control_.Command("output com9");
  EXPECT_EQ(unread.rfind("ok idle still=", 0), 0u) << unread;
  EXPECT_GE(still(unread), 50) << unread;

  // A clear counts from itself on, even while the same bytes still wait.
  const int64_t beforeClear = Now();
  ASSERT_TRUE(control_.Ok("output com9 clear"));
  const std::string cleared = control_.Command("output com9");
  EXPECT_LE(still(cleared), Now() - beforeClear + 1) << cleared;

  // A reply not yet due is reported as still going out.
  ASSERT_TRUE(control_.Ok("fault com9 delay 5000"));
  ASSERT_TRUE(control_.Ok("log com9 clear"));
  tcflush(serial_, TCIOFLUSH);
  ASSERT_EQ(write(serial_, "\x10\x01\x56", 3), 3);
  for (int64_t end = Now() + kHangGuardMs; control_.Command("log com9") == "ok 0" && Now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(control_.Command("log com9"), "ok 1 100156");
  EXPECT_EQ(control_.Command("output com9").rfind("ok sending still=", 0), 0u);
  // A new request ends the delayed reply, so nothing of it reaches later tests.
  EXPECT_FALSE(SerialExchange(Hex("100156"), kHangGuardMs).empty());

  EXPECT_EQ(control_.Command("output com9 now"), "err usage: output EP [clear]");
  EXPECT_EQ(control_.Command("output " + tcpAddress), "err output is watched on serial endpoints only");
  EXPECT_EQ(control_.Command("output com7"), "err unknown endpoint com7");
}

TEST(SimProgram, ExecPassesEnvironmentAndExitStatus) {
  ASSERT_FALSE(SimBinary().empty()) << "VELNOR_SIM_BIN is not set";
  char dir[] = "/tmp/velnor-sim-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string prefix = dir;
  ASSERT_EQ(mkdir((prefix + "/dosdevices").c_str(), 0755), 0);
  const std::string link = prefix + "/dosdevices/com4";
  const std::string check =
      "[ -c \"$VELNOR_COM4\" ] && [ -n \"$VELNOR_SIM_CONTROL\" ] && "
      "[ \"$(readlink \"$WINEPREFIX/dosdevices/com4\")\" = \"$VELNOR_COM4\" ] || exit 99; ";
  const struct {
    const char* script;
    int status;
  } cases[] = {{"exit 0", 0}, {"exit 7", 7}, {"kill -TERM $$", 128 + SIGTERM}};
  for (const auto& c : cases) {
    pid_t pid =
        Spawn({"-q", "--serial", "com4", "--", "sh", "-c", check + c.script}, nullptr, {{"WINEPREFIX", prefix}});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Wait(pid), c.status) << c.script;
    struct stat st;
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "link left behind";
  }
  rmdir((prefix + "/dosdevices").c_str());
  rmdir(prefix.c_str());
}

// Readers and refusing ports given "auto" take free addresses of their own,
// which the banner and "list" report, and which no other simulator can take
// while this one runs.
TEST(SimProgram, AutoAddressesAreReportedAndHeld) {
  ASSERT_FALSE(SimBinary().empty()) << "VELNOR_SIM_BIN is not set";
  int out = -1;
  const pid_t pid = Spawn({"--tcp", "auto,mac=7", "--tcp", "auto,mac=8", "--refusing", "auto"}, &out);
  ASSERT_GT(pid, 0);
  const std::string banner = ReadBanner(out);
  std::map<std::string, std::string> exports = Exports(banner);
  const std::vector<std::string> readers = support::Split(exports["VELNOR_SIM_TCP"], ',');
  const std::string refusing = exports["VELNOR_SIM_REFUSING"];
  ASSERT_EQ(readers.size(), 2u) << banner;
  ASSERT_NE(refusing, "") << banner;
  EXPECT_NE(readers[0], readers[1]);
  EXPECT_NE(banner.find("velnor-sim: refusing " + refusing + ":5010"), std::string::npos) << banner;

  for (size_t i = 0; i < readers.size(); ++i) {
    SCOPED_TRACE(readers[i]);
    ReaderModel mirror;
    mirror.state().mac = 7 + static_cast<int>(i);
    EXPECT_EQ(ToHex(TcpExchange(Hex("10FF41"), kHangGuardMs, readers[i]).data),
              ToHex(mirror.Handle(Hex("10FF41")).bytes));
  }
  sim::ControlConnection control;
  ASSERT_TRUE(control.Connect(exports["VELNOR_SIM_CONTROL"]));
  EXPECT_EQ(control.Command("list"), "ok " + readers[0] + ":5010 " + readers[1] + ":5010");
  errno = 0;
  EXPECT_EQ(ConnectReader(refusing), -1);
  EXPECT_EQ(errno, ECONNREFUSED) << "nothing listens on " << refusing;

  for (const std::string& address : {readers[0], readers[1], refusing}) {
    for (const char* option : {"--tcp", "--refusing"}) {
      SCOPED_TRACE(std::string(option) + " " + address);
      int said = -1;
      const pid_t other = Spawn({"--tcp", "auto", option, address}, &said, {}, true);
      ASSERT_GT(other, 0);
      const std::string text = ReadBanner(said);
      EXPECT_EQ(Wait(other), 1) << text;
      EXPECT_NE(text.find(address + ":5010: another program holds that address and port"), std::string::npos) << text;
    }
  }
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 0);
}

TEST(SimProgram, RejectsBadCommandLines) {
  ASSERT_FALSE(SimBinary().empty()) << "VELNOR_SIM_BIN is not set";
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--tcp", "10.1.2.3"},
      {"--tcp", "localhost"},
      {"--serial", "com/1"},
      {"--serial", "com1,mac=300"},
      {"--serial", "com1,colour=red"},
      {"--serial", "com1", "--control", "192.168.0.1:0"},
      {"--serial", "com1", "--serial", "COM1"},
      {"--serial", "com1", "--refusing"},
      {"--serial", "com1", "--refusing", "10.1.2.3"},
      {"--bogus"},
  };
  for (const auto& args : cases) {
    pid_t pid = Spawn(args, nullptr);
    ASSERT_GT(pid, 0);
    int status = Wait(pid);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_GT(status, 0) << joined;
    EXPECT_LT(status, 127) << joined;
  }
}

}  // namespace
}  // namespace sim
}  // namespace velnor
