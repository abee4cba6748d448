// TCP ports on Asio, with the options each platform needs for them.
#include "tcp_ports.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

#include "auto_address.h"

namespace velnor::tools {

namespace {

// Keeps a socket from the programs this one starts (a command run by the
// simulator must not hold its ports after it ends).
template <typename Socket>
void KeepFromChildren(Socket& socket) {
#ifdef _WIN32
  SetHandleInformation(reinterpret_cast<HANDLE>(socket.native_handle()), HANDLE_FLAG_INHERIT, 0);
#else
  const int flags = fcntl(socket.native_handle(), F_GETFD, 0);
  if (flags >= 0) fcntl(socket.native_handle(), F_SETFD, flags | FD_CLOEXEC);
#endif
}

// Says why taking ADDRESS:port failed.
void PortFailure(const char* what, const std::string& address, int port, const asio::error_code& code,
                 std::string* error, bool* inUse) {
  const bool held = code == asio::error::address_in_use;
  if (inUse != nullptr) *inUse = held;
  *error = std::string(what) + " " + address + ":" + std::to_string(port) + ": " +
           (held ? "another program holds that address and port (" + code.message() + ")" : code.message());
}

// A socket of `Socket` (an acceptor or a plain socket) opened and bound to
// ADDRESS:*port, kept from children; *port says which port.
template <typename Socket>
bool Bind(const char* what, Socket& socket, const std::string& address, int* port, bool listening, std::string* error,
          bool* inUse) {
  if (inUse != nullptr) *inUse = false;
  asio::error_code code;
  const asio::ip::address_v4 ip = asio::ip::make_address_v4(address, code);
  if (code) {
    *error = "not an IPv4 address: " + address;
    return false;
  }
  socket.open(Tcp::v4(), code);
  if (code) {
    *error = "socket: " + code.message();
    return false;
  }
  KeepFromChildren(socket);
#ifdef _WIN32
  // Never SO_REUSEADDR, which on Windows lets a socket bind a port in use. A
  // held port is exclusive: not even a socket with that option may bind it;
  // a listening one is not, since that keeps the port from being bound
  // again while connections of the last run linger.
  if (!listening) socket.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), code);
#else
  // Linux lets two sockets that both have SO_REUSEADDR share a port that
  // neither listens on, so a held port goes without; a listening one takes
  // it, so that connections of an earlier run lingering in TIME_WAIT do not
  // keep the port. Linux still refuses the bind, or the listen after it,
  // while another socket listens there or holds it.
  if (listening) socket.set_option(asio::socket_base::reuse_address(true), code);
#endif
  if (!code) socket.bind(Tcp::endpoint(ip, static_cast<unsigned short>(*port)), code);
  if (code) {
    PortFailure(what, address, *port, code, error, inUse);
    socket.close(code);
    return false;
  }
  *port = socket.local_endpoint(code).port();
  return true;
}

}  // namespace

bool Listen(Tcp::acceptor& acceptor, const std::string& address, int* port, int backlog, std::string* error,
            bool* inUse) {
  const int asked = *port;
  if (!Bind("cannot listen on", acceptor, address, port, true, error, inUse)) return false;
  asio::error_code code;
  acceptor.listen(backlog, code);
  if (code) {
    PortFailure("cannot listen on", address, asked, code, error, inUse);
    acceptor.close(code);
    return false;
  }
  return true;
}

bool HoldPort(Tcp::socket& socket, const std::string& address, int port, std::string* error, bool* inUse) {
  return Bind("cannot hold", socket, address, &port, false, error, inUse);
}

bool CheckLoopback(const std::string& address, std::string* error) {
  if (address == kAutoAddress) return true;
  asio::error_code code;
  const asio::ip::address_v4 ip = asio::ip::make_address_v4(address, code);
  if (code) {
    *error = "not an IPv4 address: " + address;
    return false;
  }
  if (ip.to_bytes()[0] != 127) {
    *error = "only loopback addresses (127.x.y.z) are served: " + address;
    return false;
  }
  return true;
}

bool TakeAddress(std::string* address, const PortTaker& take, std::string* error) {
  if (*address != kAutoAddress) return take(*address, error, nullptr);
  return TakeAutoAddress(
      RandomAutoStart(),
      [&](const std::string& candidate, std::string* why) {
        bool inUse = false;
        if (take(candidate, why, &inUse)) return Attempt::kTaken;
        return inUse ? Attempt::kInUse : Attempt::kFailed;
      },
      address, error);
}

void PrepareConnection(Tcp::socket& socket) {
  KeepFromChildren(socket);
  asio::error_code ignored;
  socket.set_option(Tcp::no_delay(true), ignored);
}

void ResetConnection(Tcp::socket& socket) {
  asio::error_code ignored;
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

bool SplitHostPort(const std::string& text, std::string* host, int* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  const std::string digits = text.substr(colon + 1);
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const int value = std::stoi(digits);
  if (value > 65535) return false;
  *host = text.substr(0, colon);
  *port = value;
  return true;
}

}  // namespace velnor::tools
