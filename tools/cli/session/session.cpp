#include "session/session.h"

#include <cmath>
#include <cstdlib>

#include "auto_address.h"
#include "session/explain.h"
#include "session/link_check.h"
#include "trace/trace_print.h"
#include "velnor.h"

namespace velnor_cli {

namespace {

constexpr int kUsbPort = 1000;  // OpenComm opens the USB reader from 1000 on

void SetEnvironment(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

}  // namespace

Session::Session(LinkOptions link, Output& out) : link_(std::move(link)), out_(out) {}

Session::~Session() {
  StopComm();
  if (relays_) relays_->Stop();
}

int Session::OpenSerialOrUsb() {
  const int port = link_.usb ? kUsbPort : link_.port;
  const std::string name = link_.usb              ? "open USB"
                           : link_.device.empty() ? "open COM" + std::to_string(port)
                                                  : "open " + link_.device;
  if (!link_.device.empty()) SetEnvironment("VELNOR_COM" + std::to_string(port), link_.device);
  if (link_.trace && !link_.usb) {
#ifdef _WIN32
    out_.Message("velnor: note: serial ports are not traced on Windows (see 'Trace' in docs/CLI.md)");
#else
    // The library opens a pseudo-terminal of the tool's; the tool holds the
    // port and relays.
    std::string pty;
    std::string error;
    if (!relays_->AddSerial(SerialDevicePath(port), &pty, &error)) return FailToOpen(name, port, VELNOR_ERR_ARGUMENT);
    SetEnvironment("VELNOR_COM" + std::to_string(port), pty);
    serial_traced_ = true;
#endif
  } else if (link_.trace) {
    out_.Message("velnor: note: the USB link is not traced: the vendor's library talks to the device");
  }
  const int r = OpenComm(port);
  if (r == VELNOR_OK) {
    link_open_ = true;
    return VELNOR_OK;
  }
  return FailToOpen(name, port, r);
}

int Session::FailToOpen(const std::string& name, int port, int code) {
  // The library says only "1"; the tool looks for the reason itself.
  const LinkProblem problem = link_.usb ? CheckUsb() : CheckSerialPort(port, link_.device);
  Json fields;
  if (link_.usb) {
    fields["usb"] = true;
  } else {
    fields["port"] = link_.device.empty() ? Json(port) : Json(link_.device);
  }
  fields["device"] = problem.device;
  fields["reason"] = problem.reason;
  return Fail(FailureReport(name, code, fields).Meaning(problem.words));
}

int Session::Open() {
  relays_ = std::make_unique<RelayService>();
  relays_->set_late_reply_ms(link_.late_reply_ms);
  // The open comes first because OpenComm clears the routes' share of the
  // library's readiness.
  if (link_.port != 0 || link_.usb) {
    const int r = OpenSerialOrUsb();
    if (r != VELNOR_OK) return r;
  }
  if (!link_.routes.empty()) InitIPList();
  for (const Route& route : link_.routes) {
    const int r = AddRoute(route);
    if (r != VELNOR_OK) return r;
  }
  return VELNOR_OK;
}

int Session::AddRoute(const Route& route) {
  if (routed_.count(route.mac) != 0) return VELNOR_OK;
  // The library connects to the tool's relay, which connects to the reader
  // and sees every byte and every refusal.
  std::string relay;
  std::string error;
  if (!relays_->AddTcp(velnor::tools::kAutoAddress, route.address, &relay, &error)) {
    out_.Message("velnor: note: cannot watch the exchanges with " + route.address + " (" + error +
                 "); its failures are not explained");
    relay = route.address;
  }
  const int r = AddIPList(route.mac, relay.c_str());
  if (r != VELNOR_OK) {
    return Fail(FailureReport("route " + std::to_string(route.mac) + "=" + route.address, r,
                              Json{{"mac", route.mac}, {"address", route.address}})
                    .Meaning(VelnorRouteText(r)));
  }
  routed_[route.mac] = route.address;
  return VELNOR_OK;
}

bool Session::Reaches(int mac) const { return link_open_ || routed_.count(mac & 0xFF) != 0; }

int Session::FailUnreached(const std::string& command, int mac) {
  cause_ = CauseUnreached(mac, link_.routes);
  cause_code_ = VELNOR_ERR_NO_REPLY;
  return Fail(FailureReport(command, VELNOR_ERR_NO_REPLY, Json{{"mac", mac}}));
}

std::string Session::RouteOf(int mac) const {
  const auto route = routed_.find(mac & 0xFF);
  return route == routed_.end() ? "" : route->second;
}

std::string Session::Path(int mac) const {
  const std::string address = RouteOf(mac);
  if (!address.empty()) return address + ":" + std::to_string(kReaderPort);
  if (link_.usb) return "USB";
  if (!link_.device.empty()) return link_.device;
  return "COM" + std::to_string(link_.port);
}

int Session::Call(int mac, const std::function<int()>& call, bool explain) {
  cause_ = Cause();
  cause_code_ = 0;
  reply_ms_ = -1;
  const int r = call();
  explain = explain && ExplainsCode(r);
  relays_->Settle(explain ? link_.late_reply_ms + kSettleMs : kSettleMs);
  std::vector<Exchange> exchanges = relays_->Take();
  for (const Exchange& e : exchanges) {
    if (!e.probe && e.reply_last_ms >= 0 && e.request_ms >= 0) {
      reply_ms_ = std::round((e.reply_last_ms - e.request_ms) * 10) / 10;
    }
  }
  if (explain) {
    cause_ = Explain(*this, mac, r, &exchanges);
    cause_code_ = r;
  }
  ShowTrace(exchanges);
  return r;
}

void Session::ShowTrace(const std::vector<Exchange>& exchanges) {
  if (!link_.trace || exchanges.empty()) return;
  Json entries = Json::array();
  for (const Exchange& e : exchanges) {
    if (out_.mode() != Output::Mode::kJson) {
      for (const std::string& line : TraceLines(e)) out_.Message(line);
    }
    entries.push_back(TraceEntry(e));
  }
  out_.AttachTrace(entries);
}

void Session::Success(const std::string& command, const Json& fields, const std::string& text) {
  out_.Success(command, fields, text);
}

int Session::Fail(FailureReport failure) {
  if (failure.cause.kind.empty() && cause_code_ == failure.code) failure.cause = cause_;
  cause_ = Cause();
  cause_code_ = 0;
  return out_.Fail(failure);
}

}  // namespace velnor_cli
