// The library's three links, as the tests that run a case over each name them.
#pragma once

#include <ostream>
#include <string>

namespace velnor::support {

enum class Link { kSerial, kNetwork, kUsb };

inline std::string LinkName(Link link) {
  static const char* const kNames[] = {"Serial", "Network", "Usb"};  // in the order of Link
  return kNames[static_cast<int>(link)];
}

inline void PrintTo(Link link, std::ostream* out) { *out << LinkName(link); }

}  // namespace velnor::support
