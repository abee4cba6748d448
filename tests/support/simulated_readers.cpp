#include "simulated_readers.h"

#include <cstdlib>
#include <vector>

#include "control_connection.h"
#include "environment.h"

namespace velnor::support {

namespace {

std::string Listed(const char* variable, size_t i) {
  const std::vector<std::string> entries = Split(Environment(variable), ',');
  return i < entries.size() ? entries[i] : "";
}

}  // namespace

int SerialPortNumber() { return std::atoi(Environment("VELNOR_TEST_COM", "3").c_str()); }

std::string SerialReaderName() {
  return Environment("VELNOR_TEST_SERIAL_READER", ("com" + std::to_string(SerialPortNumber())).c_str());
}

std::string NetworkAddress(size_t i) { return Listed("VELNOR_SIM_TCP", i); }

int NetworkMacNo(size_t i) { return std::atoi(Listed("VELNOR_TEST_TCP_MACS", i).c_str()); }

std::string RefusingAddress() { return Listed("VELNOR_SIM_REFUSING", 0); }

std::string Simulator(const std::string& line) {
  static sim::ControlConnection control;
  if (!control.Connected() && !sim::ControlConnection::FromEnvironment(control)) {
    return "err no simulator at VELNOR_SIM_CONTROL";
  }
  return control.Command(line);
}

}  // namespace velnor::support
