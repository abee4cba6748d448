// Where a test's simulated readers are, and one control line to the
// simulator that plays them. Natively and as Windows programs under Wine the
// environment says it:
//   VELNOR_TEST_COM            the serial port number of the simulator's serial
//                              reader (3 when unset)
//   VELNOR_TEST_SERIAL_READER  the simulator's name for that reader, where it
//                              is not comN (velnor-sim.exe on the other port of
//                              a null-modem pair names it after its own port)
//   VELNOR_TEST_TCP_MACS       the machine numbers of its network readers, in
//                              the order of their addresses, comma-separated
//   VELNOR_SIM_TCP             the loopback addresses of its network readers,
//                              comma-separated (set by velnor-sim)
//   VELNOR_SIM_REFUSING        an address where connections are refused (set
//                              by velnor-sim --refusing)
//   VELNOR_SIM_CONTROL         the simulator's control address (set by
//                              velnor-sim)
// velnor_add_simulator_test (cmake/VelnorTesting.cmake) sets the first and the
// third from its readers; the runs that start the simulator themselves (the
// emulated PC's tests/windows/vm/guest-suites.sh, tests/sim/serial_wine_test.py)
// set them as they start it.
#pragma once

#include <cstddef>
#include <string>

namespace velnor::support {

int SerialPortNumber();
// The name the simulator's control commands give the serial reader.
std::string SerialReaderName();
// The i-th network reader's address and machine number; "" and 0 past the
// last.
std::string NetworkAddress(size_t i = 0);
int NetworkMacNo(size_t i = 0);
// An address where nothing listens, "" when there is none.
std::string RefusingAddress();

// Sends one control line to the simulator; its reply line ("ok ..." or
// "err ...", also when there is no simulator to reach).
std::string Simulator(const std::string& line);

}  // namespace velnor::support
