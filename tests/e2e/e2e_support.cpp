#include "e2e_support.h"

#include <cstdlib>

#include "environment.h"

namespace velnor::e2e {

std::string RefusingAddress() {
  const std::string address = support::RefusingAddress();
  if (address.empty()) ADD_FAILURE() << "VELNOR_SIM_REFUSING is not set: run under velnor-sim --refusing auto";
  return address;
}

Reader::Reader(Link link, size_t networkIndex) : link_(link) {
  switch (link) {
    case Link::kSerial:
      endpoint_ = support::SerialReaderName();
      macNo_ = kSerialMacNo;
      break;
    case Link::kNetwork:
      address_ = endpoint_ = NetworkAddress(networkIndex);
      macNo_ = kFirstNetworkMacNo + static_cast<int>(networkIndex);
      break;
    case Link::kUsb:
      endpoint_ = "usb";
      macNo_ = kUsbMacNo;
      break;
  }
}

int Reader::Connect() const {
  switch (link_) {
    case Link::kSerial:
      return OpenComm(SerialPortNumber());
    case Link::kUsb:
      return OpenComm(1000);
    case Link::kNetwork: {
      const int result = AddIPList(macNo_, address_.c_str());
      return result != VELNOR_OK ? result : AddIPList(255, address_.c_str());
    }
  }
  return -1;
}

std::string Reader::Control(const std::string& verb, const std::string& args) const {
  const std::string line = verb + " " + endpoint_ + (args.empty() ? "" : " " + args);
  return link_ == Link::kUsb ? StandIn(line) : Simulator(line);
}

std::string Reader::Query(const std::string& verb, const std::string& args) const {
  const std::string reply = Control(verb, args);
  EXPECT_EQ(reply.rfind("ok", 0), 0u) << verb << " " << args << ": " << reply;
  return reply.size() > 3 ? reply.substr(3) : "";
}

std::vector<std::string> Reader::Requests() const {
  std::vector<std::string> requests = support::Words(Query("log"));
  if (requests.empty()) {
    ADD_FAILURE() << "no count in the log reply";
    return requests;
  }
  const size_t count = std::strtoul(requests.front().c_str(), nullptr, 10);
  requests.erase(requests.begin());
  EXPECT_EQ(requests.size(), count);
  return requests;
}

int Reader::ControlByte() const {
  const std::string state = Query("get", "state");
  const size_t at = state.find("ctrl=");
  return at == std::string::npos ? -1 : std::stoi(state.substr(at + 5, 2), nullptr, 16);
}

void ReaderTest::SetUp() {
  StopComm();
  InitIPList();
  if (reader.link() == Link::kUsb) {
    ASSERT_EQ(StandIn("usb log clear").rfind("ok", 0), 0u) << "stand-in missing";
  }
  ASSERT_EQ(reader.Control("reset"), "ok") << LinkName(reader.link());
  ASSERT_EQ(reader.Connect(), VELNOR_OK);
}

void ReaderTest::TearDown() {
  StopComm();
  InitIPList();
}

}  // namespace velnor::e2e
