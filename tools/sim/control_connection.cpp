// The control protocol's client side, over BSD sockets or Winsock.
#include "control_connection.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace velnor {
namespace sim {

namespace {

#ifdef _WIN32
const uintptr_t kNoSocket = static_cast<uintptr_t>(INVALID_SOCKET);
void CloseSocket(uintptr_t s) { closesocket(static_cast<SOCKET>(s)); }
bool SetBlocking(uintptr_t s, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  return ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &nonBlocking) == 0;
}
// Waits until the socket is readable (or writable); false on time-out.
bool WaitSocket(uintptr_t s, bool forWrite, int timeoutMs) {
  fd_set set, errors;
  FD_ZERO(&set);
  FD_ZERO(&errors);
  FD_SET(static_cast<SOCKET>(s), &set);
  FD_SET(static_cast<SOCKET>(s), &errors);
  timeval tv;
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  int n = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &errors, &tv);
  return n > 0 && FD_ISSET(static_cast<SOCKET>(s), &set);
}
#else
const int kNoSocket = -1;
void CloseSocket(int s) { ::close(s); }
bool SetBlocking(int s, bool blocking) {
  int flags = fcntl(s, F_GETFL, 0);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(s, F_SETFL, flags) == 0;
}
bool WaitSocket(int s, bool forWrite, int timeoutMs) {
  pollfd p{};
  p.fd = s;
  p.events = forWrite ? POLLOUT : POLLIN;
  int n;
  do {
    n = poll(&p, 1, timeoutMs);
  } while (n < 0 && errno == EINTR);
  return n > 0 && (p.revents & (forWrite ? POLLOUT : POLLIN | POLLHUP | POLLERR));
}
#endif

std::string ErrorText(int err) {
#ifdef _WIN32
  return "Winsock error " + std::to_string(err);
#else
  return std::strerror(err);
#endif
}

// A reply line may be this long at most (a busy reader's log is far less);
// a longer one is taken for a port that is not the simulator's.
constexpr size_t kMaxReplyLine = 64 * 1024 * 1024;

bool SplitHostPort(const std::string& hostPort, std::string* host, unsigned* port) {
  size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  *host = hostPort.substr(0, colon);
  std::string digits = hostPort.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  *port = value;
  return true;
}

}  // namespace

ControlConnection::ControlConnection() : sock_(kNoSocket) {}

ControlConnection::~ControlConnection() {
  Close();
#ifdef _WIN32
  if (wsaStarted_) WSACleanup();
#endif
}

bool ControlConnection::Connected() const { return sock_ != kNoSocket; }

void ControlConnection::Close() {
  if (sock_ != kNoSocket) CloseSocket(sock_);
  sock_ = kNoSocket;
  pending_.clear();
}

bool ControlConnection::FromEnvironment(ControlConnection& control) {
  const char* value = std::getenv("VELNOR_SIM_CONTROL");
  return value && *value && control.Connect(value);
}

bool ControlConnection::Connect(const std::string& hostPort, std::string* error) {
  Close();
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  std::string host;
  unsigned port = 0;
  if (!SplitHostPort(hostPort, &host, &port)) {
    why = "the control address must be ADDR:PORT, not '" + hostPort + "'";
    return false;
  }
#ifdef _WIN32
  if (!wsaStarted_) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
      why = "cannot start Winsock";
      return false;
    }
    wsaStarted_ = true;
  }
#endif
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<unsigned short>(port));
  addr.sin_addr.s_addr = inet_addr(host.c_str());
  if (addr.sin_addr.s_addr == INADDR_NONE) {
    why = "'" + host + "' is not an IPv4 address";
    return false;
  }

  Socket s = static_cast<Socket>(socket(AF_INET, SOCK_STREAM, 0));
  if (s == kNoSocket) {
    why = "cannot make a socket";
    return false;
  }
  // Connect without blocking longer than the time-out.
  bool ok = SetBlocking(s, false);
  if (ok) {
    int rc = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && !WaitSocket(s, true, timeoutMs_)) {
      why = "no answer from " + hostPort;
      ok = false;
    }
  }
  if (ok) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0 || err != 0) {
      why = "cannot connect to " + hostPort + (err != 0 ? ": " + ErrorText(err) : "");
      ok = false;
    }
  }
  if (ok) ok = SetBlocking(s, true);
  if (!ok) {
    if (why.empty()) why = "cannot connect to " + hostPort;
    CloseSocket(s);
    return false;
  }
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  sock_ = s;
  return true;
}

bool ControlConnection::ReadLine(std::string* line) {
  for (;;) {
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      *line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
    if (pending_.size() > kMaxReplyLine) return false;
    if (!WaitSocket(sock_, false, timeoutMs_)) return false;
    char buf[4096];
    int n = static_cast<int>(recv(sock_, buf, sizeof buf, 0));
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

bool ControlConnection::Ask(const std::string& line, std::string* reply) {
  if (sock_ == kNoSocket) return false;
  std::string out = line + "\n";
  size_t sent = 0;
  while (sent < out.size()) {
#ifdef _WIN32
    int n = send(sock_, out.data() + sent, static_cast<int>(out.size() - sent), 0);
#else
    int n = static_cast<int>(send(sock_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL));
#endif
    if (n <= 0) {
      Close();
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  if (!ReadLine(reply)) {
    Close();
    return false;
  }
  return true;
}

std::string ControlConnection::Command(const std::string& line) {
  if (sock_ == kNoSocket) return "err io not connected";
  std::string reply;
  return Ask(line, &reply) ? reply : "err io no reply";
}

bool ControlConnection::Ok(const std::string& line) {
  std::string reply = Command(line);
  return reply == "ok" || reply.compare(0, 3, "ok ") == 0;
}

bool ControlConnection::Query(const std::string& line, std::string* value) {
  std::string reply = Command(line);
  if (reply == "ok") {
    value->clear();
    return true;
  }
  if (reply.compare(0, 3, "ok ") != 0) return false;
  *value = reply.substr(3);
  return true;
}

}  // namespace sim
}  // namespace velnor
