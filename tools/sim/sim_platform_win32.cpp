// sim_platform_win32.cpp - the simulator's OS seam on Windows: Winsock and
// WSAPoll.
#include "sim_platform.h"

// winsock2.h must come before windows.h, which would otherwise pull in the
// old winsock.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <chrono>

namespace velnor {
namespace sim {

const Descriptor kNoDescriptor = static_cast<Descriptor>(INVALID_SOCKET);

namespace {

SOCKET S(Descriptor d) { return static_cast<SOCKET>(d); }

std::string ErrorText(int code) {
  char text[256] = {0};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) text[--n] = '\0';
  return n > 0 ? std::string(text) : "error " + std::to_string(code);
}

}  // namespace

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string LastErrorText() { return ErrorText(static_cast<int>(GetLastError())); }

// Sockets are inheritable by default; a program started with --exec must not
// keep the simulator's ports open after the simulator ends.
bool MakeNonBlockingAndPrivate(Descriptor d) {
  u_long on = 1;
  return ioctlsocket(S(d), FIONBIO, &on) == 0 &&
         SetHandleInformation(reinterpret_cast<HANDLE>(S(d)), HANDLE_FLAG_INHERIT, 0);
}

bool StartNetworking(std::string* error) {
  WSADATA data;
  int rc = WSAStartup(MAKEWORD(2, 2), &data);
  if (rc != 0) {
    *error = "WSAStartup: " + ErrorText(rc);
    return false;
  }
  return true;
}

int WaitForAny(std::vector<WaitItem>& items, int timeoutMs) {
  std::vector<WSAPOLLFD> fds(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    fds[i].fd = S(items[i].descriptor);
    fds[i].events = static_cast<SHORT>(((items[i].want & kReadable) ? POLLRDNORM : 0) |
                                       ((items[i].want & kWritable) ? POLLWRNORM : 0));
    fds[i].revents = 0;
  }
  if (fds.empty()) {  // WSAPoll refuses an empty set
    Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    return 0;
  }
  int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
  for (size_t i = 0; i < items.size(); ++i) {
    SHORT r = n > 0 ? fds[i].revents : 0;
    items[i].got = static_cast<short>(((r & POLLRDNORM) ? kReadable : 0) | ((r & POLLWRNORM) ? kWritable : 0) |
                                      ((r & (POLLERR | POLLHUP | POLLNVAL)) ? kBroken : 0));
  }
  return n > 0 ? n : 0;
}

namespace {

// Says why taking ADDRESS:port failed; `code` is the Winsock error.
void PortFailure(const char* what, const std::string& address, int port, int code, std::string* error, bool* inUse) {
  const bool held = code == WSAEADDRINUSE;
  if (inUse != nullptr) *inUse = held;
  *error = std::string(what) + " " + address + ":" + std::to_string(port) + ": " +
           (held ? "another program holds that address and port (" + ErrorText(code) + ")" : ErrorText(code));
}

// A non-blocking socket bound to ADDRESS:*port in 127.0.0.0/8, with
// SO_EXCLUSIVEADDRUSE when `exclusive`. Never SO_REUSEADDR: on Windows it
// lets a socket bind a port in use.
SOCKET BindLoopback(const char* what, const std::string& address, int* port, bool exclusive, std::string* error,
                    bool* inUse) {
  if (inUse != nullptr) *inUse = false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(*port));
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    *error = "not an IPv4 address: " + address;
    return INVALID_SOCKET;
  }
  if ((ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
    *error = "only loopback addresses (127.x.y.z) are served: " + address;
    return INVALID_SOCKET;
  }
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    *error = "socket: " + ErrorText(WSAGetLastError());
    return INVALID_SOCKET;
  }
  BOOL on = TRUE;
  if (!MakeNonBlockingAndPrivate(static_cast<Descriptor>(s)) ||
      (exclusive &&
       setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) != 0) ||
      bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    PortFailure(what, address, *port, WSAGetLastError(), error, inUse);
    closesocket(s);
    return INVALID_SOCKET;
  }
  int len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return s;
}

}  // namespace

Descriptor ListenOnLoopback(const std::string& address, int* port, int backlog, std::string* error, bool* inUse) {
  const int asked = *port;
  // Not SO_EXCLUSIVEADDRUSE: it keeps the port from being bound again while
  // connections of the last run linger.
  SOCKET s = BindLoopback("cannot listen on", address, port, false, error, inUse);
  if (s != INVALID_SOCKET && listen(s, backlog) != 0) {
    PortFailure("cannot listen on", address, asked, WSAGetLastError(), error, inUse);
    closesocket(s);
    return kNoDescriptor;
  }
  return static_cast<Descriptor>(s);
}

Descriptor HoldLoopbackPort(const std::string& address, int port, std::string* error, bool* inUse) {
  // Exclusive: not even a socket with SO_REUSEADDR may bind the port while
  // it is held. It has no connections to linger.
  return static_cast<Descriptor>(BindLoopback("cannot hold", address, &port, true, error, inUse));
}

Descriptor StartConnection(const std::string& address, int port, std::string* error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    *error = "not an IPv4 address: " + address;
    return kNoDescriptor;
  }
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET || !MakeNonBlockingAndPrivate(static_cast<Descriptor>(s))) {
    *error = "socket: " + ErrorText(WSAGetLastError());
    if (s != INVALID_SOCKET) closesocket(s);
    return kNoDescriptor;
  }
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
    *error = "cannot connect to " + address + ":" + std::to_string(port) + ": " + ErrorText(WSAGetLastError());
    closesocket(s);
    return kNoDescriptor;
  }
  return static_cast<Descriptor>(s);
}

bool ConnectionMade(Descriptor socket, std::string* error) {
  int code = 0;
  int size = sizeof code;
  if (getsockopt(S(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size) != 0) {
    code = WSAGetLastError();
  }
  if (code != 0) *error = ErrorText(code);
  return code == 0;
}

Descriptor AcceptConnection(Descriptor listener) {
  for (;;) {
    SOCKET s = accept(S(listener), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      MakeNonBlockingAndPrivate(static_cast<Descriptor>(s));
      BOOL one = TRUE;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      return static_cast<Descriptor>(s);
    }
    // WSAEWOULDBLOCK, or a connection reset while it waited: none to take now.
    if (WSAGetLastError() != WSAECONNRESET) return kNoDescriptor;
  }
}

long SendSome(Descriptor socket, const void* data, size_t len) {
  int chunk = len > 0x40000000u ? 0x40000000 : static_cast<int>(len);
  int n = send(S(socket), static_cast<const char*>(data), chunk, 0);
  if (n >= 0) return n;
  return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kFailed;
}

long ReceiveSome(Descriptor socket, void* into, size_t len) {
  int chunk = len > 0x40000000u ? 0x40000000 : static_cast<int>(len);
  int n = recv(S(socket), static_cast<char*>(into), chunk, 0);
  if (n >= 0) return n;
  return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kFailed;
}

void CloseSocket(Descriptor socket) { closesocket(S(socket)); }

void ResetSocket(Descriptor socket) {
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  setsockopt(S(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  closesocket(S(socket));
}

void EndSending(Descriptor socket) { shutdown(S(socket), SD_SEND); }

}  // namespace sim
}  // namespace velnor
