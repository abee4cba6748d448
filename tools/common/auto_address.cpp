// auto_address.cpp - free loopback addresses for readers started with "auto".
#include "auto_address.h"

#include <chrono>
#include <random>

namespace velnor {
namespace tools {

std::string AutoAddressText(uint32_t index) {
  const uint32_t host = index % 254u + 1u;
  const uint32_t rest = index / 254u;
  return "127." + std::to_string(64u + rest / 256u) + "." + std::to_string(rest % 256u) + "." + std::to_string(host);
}

bool TakeAutoAddress(uint32_t start, const std::function<Attempt(const std::string& address, std::string* error)>& take,
                     std::string* address, std::string* error) {
  for (int i = 0; i < kAutoAttempts; ++i) {
    const std::string candidate = AutoAddressText((start + static_cast<uint32_t>(i)) % kAutoAddressCount);
    switch (take(candidate, error)) {
      case Attempt::kTaken:
        *address = candidate;
        return true;
      case Attempt::kFailed:
        return false;
      case Attempt::kInUse:
        break;
    }
  }
  *error = "no free loopback address: " + std::to_string(kAutoAttempts) + " in a row were in use (from " +
           AutoAddressText(start % kAutoAddressCount) + ")";
  return false;
}

uint32_t RandomAutoStart() {
  // The clock as well, where random_device is a fixed sequence.
  static std::mt19937 generator(
      std::random_device{}() ^
      static_cast<uint32_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
  return std::uniform_int_distribution<uint32_t>(0, kAutoAddressCount - 1)(generator);
}

}  // namespace tools
}  // namespace velnor
