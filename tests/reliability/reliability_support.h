// What the reliability tests share: where the simulated readers are, how to
// script them and the USB stand-in, and how to measure the process's
// resources. The programs run natively and, as Windows programs, under Wine;
// the environment says where the readers are (simulated_readers.h): a serial
// one and a network one. The USB reader is the stand-in vendor library, found
// as the library finds it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "documented_bounds.h"
#include "simulated_readers.h"
#include "usb_standin_client.h"
#include "velnor.h"

namespace velnor::reliability {

// Machine numbers of the serial reader (set on the simulator's command line
// in CMakeLists.txt) and of the USB stand-in; the network reader's is
// NetworkMacNo().
constexpr int kSerialMacNo = 3;
constexpr int kUsbMacNo = 1;
constexpr int kUsbPort = 1000;

// Where the readers are, and one control line to the simulator.
using support::NetworkAddress;
using support::NetworkMacNo;
using support::SerialPortNumber;
using support::SerialReaderName;
using support::Simulator;
// The USB stand-in's control entry, and whether it is loaded now.
using support::StandIn;
using support::VendorLibraryLoaded;

// Requests the reader at `endpoint` logged since its log was last cleared.
int RequestsLogged(const std::string& endpoint);

using bounds::Seconds;

// What the process holds: open descriptors (Linux) or handles (Windows), and
// memory in use: allocated heap bytes on Linux, committed private memory on
// Windows, where Wine offers no heap figure.
struct Resources {
  long handles = 0;
  long long memory = 0;
};
Resources Measure();
// Growth of `memory` between two measurements that still counts as none:
// allocator noise, and on Windows the page granularity of committed memory.
long long MemorySlack();

// Asserts that nothing grew from `before` to now, naming `what`.
void ExpectNoGrowth(const Resources& before, const char* what);

// The repeat count of a long run: `normal`, unless the environment variable
// `variable` gives another (smaller under Wine or valgrind).
int RepeatCount(const char* variable, int normal);

}  // namespace velnor::reliability
