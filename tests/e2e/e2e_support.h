// What the end-to-end tests share: the simulated readers behind each link and
// the ways to script them. The same tests run natively and, as a Windows
// program, under Wine; the environment says where the readers are
// (simulated_readers.h). The USB reader is the stand-in vendor library,
// loaded beside the library.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documented_bounds.h"
#include "links.h"
#include "simulated_readers.h"
#include "usb_standin_client.h"
#include "velnor.h"

namespace velnor::e2e {

using support::Link;
using support::LinkName;

// Where the readers are, the simulator's control line (simulated_readers.h)
// and the USB stand-in's (usb_standin_client.h).
using support::NetworkAddress;
using support::SerialPortNumber;
using support::Simulator;
using support::StandIn;
// An address where nothing listens: every connection there is refused. Fails
// the test when the simulator has none.
std::string RefusingAddress();
// Machine numbers the simulated readers answer to.
constexpr int kSerialMacNo = 1;
constexpr int kUsbMacNo = 1;
constexpr int kFirstNetworkMacNo = 20;  // the i-th network reader answers to 20 + i

// One simulated reader and the link that reaches it.
class Reader {
 public:
  explicit Reader(Link link, size_t networkIndex = 0);

  Link link() const { return link_; }
  int macNo() const { return macNo_; }
  const std::string& endpoint() const { return endpoint_; }

  // Opens the serial or USB link, or registers the network route (also for
  // machine number 255, so GetMacNo reaches this reader).
  int Connect() const;
  // "VERB EP ARGS" to whoever plays this reader.
  std::string Control(const std::string& verb, const std::string& args = "") const;
  // The value of "ok VALUE", failing the test on "err".
  std::string Query(const std::string& verb, const std::string& args = "") const;
  // Requests the reader received since its log was cleared, as hex texts.
  std::vector<std::string> Requests() const;
  // Its control byte as it last received it.
  int ControlByte() const;

 private:
  Link link_;
  std::string endpoint_;
  std::string address_;
  int macNo_;
};

using bounds::Seconds;

// Runs `exchange`, one exchange over `link` that may spend its whole budget
// of `polls` polls, expects it to keep the documented bound (naming `what`)
// and returns its result. The network waits up to its receive limit; a USB
// reply may take one poll more to complete. `latePolls`: the budget of the
// serial call just before, when that one ended without a whole reply; a
// serial exchange first waits up to that long for its late reply.
template <typename Exchange>
int ExpectWithinBound(Link link, int polls, Exchange&& exchange, const std::string& what = "", int latePolls = 0) {
  switch (link) {
    case Link::kNetwork:
      return bounds::ExpectWithinNetworkWaits(1, exchange, what);
    case Link::kUsb:
      return bounds::ExpectWithinPollBudget(polls + 1, exchange, what);
    default:
      return bounds::ExpectWithinPollBudget(latePolls + polls, exchange, what);
  }
}

// Resets the library and the reader before each test and closes the link
// after it.
class ReaderTest : public ::testing::TestWithParam<Link> {
 protected:
  void SetUp() override;
  void TearDown() override;
  Reader reader{GetParam()};
};

}  // namespace velnor::e2e
