// sim_platform.h - what the simulator needs from the operating system:
// sockets on loopback addresses, waiting on descriptors, the clock.
// sim_platform_posix.cpp and sim_platform_win32.cpp implement it; nothing
// else in the simulator includes a socket header.
#ifndef VELNOR_SIM_SIM_PLATFORM_H
#define VELNOR_SIM_SIM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velnor {
namespace sim {

// A socket, or on Linux any descriptor (the serial endpoint waits on a pty).
#ifdef _WIN32
using Descriptor = uintptr_t;  // SOCKET, without pulling in winsock2.h
#else
using Descriptor = int;
#endif
extern const Descriptor kNoDescriptor;

int64_t NowMs();  // monotonic clock

// The system's text for the calling thread's last error (errno, or
// GetLastError on Windows), for messages.
std::string LastErrorText();

// Starts the socket layer (Winsock); false with *error when it cannot.
bool StartNetworking(std::string* error);

// Wait flags: asked for in `want`, reported in `got`. kBroken is only ever
// reported (error, hang-up or a descriptor that is not open).
enum : short { kReadable = 1, kWritable = 2, kBroken = 4 };

struct WaitItem {
  Descriptor descriptor;
  short want;
  short got;
};

// Waits up to timeoutMs (-1: no limit) until one of the items is ready and
// fills in `got`. Returns the number of ready items, 0 on time-out.
int WaitForAny(std::vector<WaitItem>& items, int timeoutMs);

// A non-blocking TCP socket listening on ADDRESS:*port, which must be in
// 127.0.0.0/8; port 0 picks a free one and *port says which. kNoDescriptor
// with *error on failure, and *inUse (when given) true when the failure is
// that another socket holds the port. The socket is not inherited by
// programs the simulator starts.
Descriptor ListenOnLoopback(const std::string& address, int* port, int backlog, std::string* error,
                            bool* inUse = nullptr);

// A TCP socket bound to ADDRESS:port (127.0.0.0/8) that never listens: every
// connection there is refused, and no other socket can bind the port while
// it is held, whatever its options. Failures as for ListenOnLoopback.
Descriptor HoldLoopbackPort(const std::string& address, int port, std::string* error, bool* inUse);

// A TCP connection to the IPv4 ADDRESS:port, started without waiting
// (non-blocking, not inherited): wait until it is writable, then ask
// ConnectionMade. kNoDescriptor with *error when it cannot be started.
Descriptor StartConnection(const std::string& address, int port, std::string* error);
// Whether a connection StartConnection began has been made; *error says why
// not.
bool ConnectionMade(Descriptor socket, std::string* error);

// Makes a descriptor non-blocking and keeps it from programs the simulator
// starts; false when it cannot.
bool MakeNonBlockingAndPrivate(Descriptor d);

// Takes one waiting connection, non-blocking and with Nagle's delay off;
// kNoDescriptor when none is waiting.
Descriptor AcceptConnection(Descriptor listener);

// What one transfer call did.
constexpr long kWouldBlock = -1;  // nothing now; wait and try again
constexpr long kFailed = -2;      // the connection is broken

// Sends what the socket takes now: the count sent, kWouldBlock or kFailed.
// Never raises SIGPIPE.
long SendSome(Descriptor socket, const void* data, size_t len);
// Receives up to len bytes: the count, 0 when the peer closed in order,
// kWouldBlock or kFailed.
long ReceiveSome(Descriptor socket, void* into, size_t len);

void CloseSocket(Descriptor socket);
// Closes with a reset instead of an orderly close.
void ResetSocket(Descriptor socket);
// Sends the orderly close (FIN) and keeps the socket open for reading.
void EndSending(Descriptor socket);

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_SIM_PLATFORM_H
