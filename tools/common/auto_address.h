// auto_address.h - the loopback address a reader gets with "auto": one that
// no other program holds when the simulator starts, so that any number of
// simulators (test suites side by side) run at once on port 5010.
#ifndef VELNOR_TOOLS_AUTO_ADDRESS_H
#define VELNOR_TOOLS_AUTO_ADDRESS_H

#include <cstdint>
#include <functional>
#include <string>

namespace velnor {
namespace tools {

// The word that asks for such an address (--tcp auto, --refusing auto).
constexpr char kAutoAddress[] = "auto";

// The candidates: 127.64.0.1 to 127.127.255.254, without the .0 and .255
// hosts. 127.0.x.y, where people and services put their own ports, stays
// clear.
constexpr uint32_t kAutoAddressCount = 64u * 256u * 254u;
// Candidate `index` (below kAutoAddressCount) as dotted text.
std::string AutoAddressText(uint32_t index);

// How many candidates in use are passed over before giving up.
constexpr int kAutoAttempts = 1000;

// What trying one candidate came to.
enum class Attempt { kTaken, kInUse, kFailed };

// Tries the candidates from `start` on, in order and wrapping round, until
// `take` takes one (*address says which), fails for another reason than
// "in use" (with its *error), or kAutoAttempts of them were in use. Taking
// is the claim, so two simulators that pick the same start still end up on
// different addresses.
bool TakeAutoAddress(uint32_t start, const std::function<Attempt(const std::string& address, std::string* error)>& take,
                     std::string* address, std::string* error);

// A start that differs from one process, and one call, to the next.
uint32_t RandomAutoStart();

}  // namespace tools
}  // namespace velnor

#endif  // VELNOR_TOOLS_AUTO_ADDRESS_H
