// sim_platform_posix.cpp - the simulator's OS seam on Linux: BSD sockets and
// poll().
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "sim_platform.h"

namespace velnor {
namespace sim {

const Descriptor kNoDescriptor = -1;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string LastErrorText() { return std::strerror(errno); }

bool StartNetworking(std::string*) { return true; }

bool MakeNonBlockingAndPrivate(Descriptor d) {
  int fl = fcntl(d, F_GETFL, 0);
  int fdFlags = fcntl(d, F_GETFD, 0);
  return fl >= 0 && fdFlags >= 0 && fcntl(d, F_SETFL, fl | O_NONBLOCK) == 0 &&
         fcntl(d, F_SETFD, fdFlags | FD_CLOEXEC) == 0;
}

int WaitForAny(std::vector<WaitItem>& items, int timeoutMs) {
  std::vector<pollfd> fds(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    fds[i].fd = items[i].descriptor;
    fds[i].events =
        static_cast<short>(((items[i].want & kReadable) ? POLLIN : 0) | ((items[i].want & kWritable) ? POLLOUT : 0));
  }
  int n = poll(fds.data(), fds.size(), timeoutMs);
  for (size_t i = 0; i < items.size(); ++i) {
    short r = n > 0 ? fds[i].revents : 0;
    items[i].got = static_cast<short>(((r & POLLIN) ? kReadable : 0) | ((r & POLLOUT) ? kWritable : 0) |
                                      ((r & (POLLERR | POLLHUP | POLLNVAL)) ? kBroken : 0));
  }
  return n > 0 ? n : 0;
}

namespace {

// Says why taking ADDRESS:port failed; `code` is the errno.
void PortFailure(const char* what, const std::string& address, int port, int code, std::string* error, bool* inUse) {
  const bool held = code == EADDRINUSE;
  if (inUse != nullptr) *inUse = held;
  *error = std::string(what) + " " + address + ":" + std::to_string(port) + ": " +
           (held ? "another program holds that address and port (" + std::string(std::strerror(code)) + ")"
                 : std::string(std::strerror(code)));
}

// A non-blocking socket bound to ADDRESS:*port in 127.0.0.0/8. With `reuse`
// (SO_REUSEADDR) a port whose connections of an earlier run linger in
// TIME_WAIT can be bound at once; Linux still refuses the bind, or the
// listen after it, while another socket listens there, or holds the port
// without that option.
int BindLoopback(const char* what, const std::string& address, int* port, bool reuse, std::string* error, bool* inUse) {
  if (inUse != nullptr) *inUse = false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(*port));
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    *error = "not an IPv4 address: " + address;
    return -1;
  }
  if ((ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
    *error = "only loopback addresses (127.x.y.z) are served: " + address;
    return -1;
  }
  int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  int one = 1;
  if (reuse) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    PortFailure(what, address, *port, errno, error, inUse);
    close(s);
    return -1;
  }
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return s;
}

}  // namespace

Descriptor ListenOnLoopback(const std::string& address, int* port, int backlog, std::string* error, bool* inUse) {
  const int asked = *port;
  int s = BindLoopback("cannot listen on", address, port, true, error, inUse);
  if (s >= 0 && listen(s, backlog) != 0) {
    PortFailure("cannot listen on", address, asked, errno, error, inUse);
    close(s);
    return kNoDescriptor;
  }
  return s;
}

Descriptor HoldLoopbackPort(const std::string& address, int port, std::string* error, bool* inUse) {
  // Without SO_REUSEADDR: Linux lets two sockets that both have it share a
  // port that neither listens on.
  return BindLoopback("cannot hold", address, &port, false, error, inUse);
}

Descriptor StartConnection(const std::string& address, int port, std::string* error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    *error = "not an IPv4 address: " + address;
    return kNoDescriptor;
  }
  int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return kNoDescriptor;
  }
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    *error = "cannot connect to " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    close(s);
    return kNoDescriptor;
  }
  return s;
}

bool ConnectionMade(Descriptor socket, std::string* error) {
  int code = 0;
  socklen_t size = sizeof code;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &code, &size) != 0) code = errno;
  if (code != 0) *error = std::strerror(code);
  return code == 0;
}

Descriptor AcceptConnection(Descriptor listener) {
  for (;;) {
    int s = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s >= 0) {
      int one = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return s;
    }
    // EAGAIN, or a connection that died in the queue: none to take now.
    if (errno != EINTR && errno != ECONNABORTED) return kNoDescriptor;
  }
}

long SendSome(Descriptor socket, const void* data, size_t len) {
  for (;;) {
    ssize_t n = send(socket, data, len, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
  }
}

long ReceiveSome(Descriptor socket, void* into, size_t len) {
  for (;;) {
    ssize_t n = recv(socket, into, len, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
  }
}

void CloseSocket(Descriptor socket) { close(socket); }

void ResetSocket(Descriptor socket) {
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(socket);
}

void EndSending(Descriptor socket) { shutdown(socket, SHUT_WR); }

}  // namespace sim
}  // namespace velnor
