// session.h - one run of the tool against the library: opens the link, puts
// the tool's relays on the routes, and makes each library call so that it is
// traced and, when it fails, explained. The commands report through it.
#ifndef VELNOR_CLI_SESSION_SESSION_H
#define VELNOR_CLI_SESSION_SESSION_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/output.h"
#include "trace/relay.h"

namespace velnor_cli {

struct Route {
  int mac;
  std::string address;
};

struct LinkOptions {
  int port = 0;        // serial port COMn; 0: none
  std::string device;  // Linux: the device --port named by its path
  bool usb = false;
  std::vector<Route> routes;
  bool trace = false;
  // How long a reader may still answer after the library gave up, to tell a
  // late reply from none; 0 in sweeps, where time counts.
  int late_reply_ms = kNetworkLimitMs;
};

// The serial port number a device path gets (--port /dev/ttyUSB0): the tool
// names the device to the library through VELNOR_COM<n> for this n.
constexpr int kDevicePathPort = 999;

// How long the relays may take to see the end of an exchange whose call has
// returned: the library has closed its side by then.
constexpr int kSettleMs = 500;

class Session {
 public:
  Session(LinkOptions link, Output& out);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens the serial or USB link and registers the routes. 0, or the
  // failure's code after reporting it.
  int Open();

  // Routes `route.mac` to the reader through a relay of the tool's. 0, or
  // the library's code after reporting it.
  int AddRoute(const Route& route);

  // Whether a request for `mac` goes anywhere: a route, or an open serial or
  // USB link (the library would return 2 at once, having sent nothing).
  bool Reaches(int mac) const;
  // Reports a command whose machine number nothing reaches; returns 2.
  int FailUnreached(const std::string& command, int mac);

  // Runs one library call addressed to `mac` (255 for get-mac): shows its
  // trace and, when it fails for want of a good reply, finds out why.
  // `explain` false: a failure is expected and its cause not wanted (scan).
  int Call(int mac, const std::function<int()>& call, bool explain = true);
  // How long the last call's reply took, -1 when the tool could not see it.
  double reply_ms() const { return reply_ms_; }
  // Why the last call failed, when the tool found out.
  const Cause& cause() const { return cause_; }

  void Success(const std::string& command, const Json& fields, const std::string& text);
  // Reports a failure with the cause of the last call, if one was found.
  int Fail(FailureReport failure);

  Output& out() { return out_; }
  const LinkOptions& link() const { return link_; }
  // How a request for `mac` travels, in words: "127.0.0.2:5010", "COM3", "USB".
  std::string Path(int mac) const;
  // The reader's address when `mac` is routed; empty otherwise.
  std::string RouteOf(int mac) const;
  // A serial or USB link is open; the tool relays the serial port.
  bool link_open() const { return link_open_; }
  bool serial_traced() const { return serial_traced_; }
  RelayService& relays() { return *relays_; }
  // The control byte the library holds (see switches.h).
  uint8_t& control() { return control_; }

 private:
  int OpenSerialOrUsb();
  // Reports that the serial or USB link could not be opened, and why.
  int FailToOpen(const std::string& name, int port, int code);
  void ShowTrace(const std::vector<Exchange>& exchanges);

  LinkOptions link_;
  Output& out_;
  std::unique_ptr<RelayService> relays_;
  std::map<int, std::string> routed_;  // machine number -> the reader's address
  bool link_open_ = false;
  bool serial_traced_ = false;
  Cause cause_;
  int cause_code_ = 0;
  double reply_ms_ = -1;
  uint8_t control_ = 0;
};

}  // namespace velnor_cli

#endif  // VELNOR_CLI_SESSION_SESSION_H
