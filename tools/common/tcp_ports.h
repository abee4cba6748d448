// TCP ports of the tools, on Asio: listening on a port, holding one without
// listening, a free loopback address for "auto", and the connections they
// take.
#pragma once

#include <asio.hpp>
#include <functional>
#include <string>

namespace velnor::tools {

using Tcp = asio::ip::tcp;

// Listens on ADDRESS:*port, ADDRESS an IPv4 address; port 0 picks a free
// one, and *port then says which. False with *error when it cannot, and
// *inUse (when given) true when that is because another socket holds the
// port. On Linux a port whose connections of an earlier run linger can be
// taken at once; on no platform one that another socket listens on or holds.
bool Listen(Tcp::acceptor& acceptor, const std::string& address, int* port, int backlog, std::string* error,
            bool* inUse = nullptr);

// Binds ADDRESS:port without listening: every connection there is refused,
// and no other socket can bind the port while it is held, whatever its
// options. Failures as for Listen.
bool HoldPort(Tcp::socket& socket, const std::string& address, int port, std::string* error, bool* inUse = nullptr);

// False with *error for an address outside 127.0.0.0/8 ("auto" passes), for
// programs that serve loopback addresses only.
bool CheckLoopback(const std::string& address, std::string* error);

// Takes a port of `address` (Listen or HoldPort) as `take` says; false with
// *error and *inUse as they do.
using PortTaker = std::function<bool(const std::string& address, std::string* error, bool* inUse)>;

// Runs `take` on *address, or, when *address is "auto", on free loopback
// addresses (auto_address.h) until one is taken; *address then says which.
bool TakeAddress(std::string* address, const PortTaker& take, std::string* error);

// A connection taken or made: Nagle's delay off, so that every piece goes
// out when it is sent.
void PrepareConnection(Tcp::socket& socket);

// Closes with a reset instead of an orderly close.
void ResetConnection(Tcp::socket& socket);

// Splits "ADDR:PORT" (a port of 0 to 65535); false when malformed.
bool SplitHostPort(const std::string& text, std::string* host, int* port);

}  // namespace velnor::tools
