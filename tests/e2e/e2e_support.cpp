#include "e2e_support.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "sim_control.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "usb_standin.h"

namespace velnor::e2e {

namespace {

std::string Environment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

sim::SimControl& SimulatorConnection() {
  static sim::SimControl control;
  if (!control.Connected()) sim::SimControl::FromEnvironment(control);
  return control;
}

// The stand-in module, loaded once and kept: its device state then lives
// across the library's own loads and unloads.
StandInControlFn StandInEntry() {
  static StandInControlFn entry = [] {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA("SiUSBXp.dll");
    return module ? reinterpret_cast<StandInControlFn>(reinterpret_cast<void*>(GetProcAddress(module, "VelnorStandIn_Control"))) : nullptr;
#else
    void* module = dlopen("libSiUSBXp.so", RTLD_NOW);
    return module ? reinterpret_cast<StandInControlFn>(dlsym(module, "VelnorStandIn_Control")) : nullptr;
#endif
  }();
  return entry;
}

}  // namespace

std::string LinkName(Link link) {
  switch (link) {
    case Link::kSerial: return "Serial";
    case Link::kNetwork: return "Network";
    case Link::kUsb: return "Usb";
  }
  return "?";
}

int SerialPortNumber() { return std::atoi(Environment("VELNOR_E2E_COM", "3").c_str()); }

std::string NetworkAddress(size_t i) {
  std::vector<std::string> addresses;
  std::stringstream list(Environment("VELNOR_E2E_TCP", "127.0.0.2"));
  for (std::string address; std::getline(list, address, ',');) addresses.push_back(address);
  return i < addresses.size() ? addresses[i] : "";
}

std::string Simulator(const std::string& line) { return SimulatorConnection().Command(line); }

std::string StandIn(const std::string& line) {
  const StandInControlFn entry = StandInEntry();
  if (entry == nullptr) return "err stand-in not loaded";
  char reply[4096];
  entry(line.c_str(), reply, sizeof reply);
  return reply;
}

Reader::Reader(Link link, size_t networkIndex) : link_(link) {
  switch (link) {
    case Link::kSerial:
      endpoint_ = "com" + std::to_string(SerialPortNumber());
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
    case Link::kSerial: return OpenComm(SerialPortNumber());
    case Link::kUsb: return OpenComm(1000);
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
  std::stringstream log(Query("log"));
  size_t count = 0;
  log >> count;
  std::vector<std::string> requests;
  for (std::string request; log >> request;) requests.push_back(request);
  EXPECT_EQ(requests.size(), count);
  return requests;
}

int Reader::ControlByte() const {
  const std::string state = Query("get", "state");
  const size_t at = state.find("ctrl=");
  return at == std::string::npos ? -1 : std::stoi(state.substr(at + 5, 2), nullptr, 16);
}

double Seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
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
