// Unit tests of the choice of a free loopback address for "auto": the
// candidates, and the walk past addresses in use.
#include "auto_address.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace velnor {
namespace tools {
namespace {

TEST(AutoAddress, CandidatesSkipNetworkAndBroadcastHosts) {
  const struct {
    uint32_t index;
    const char* address;
  } cases[] = {
      {0, "127.64.0.1"},         {253, "127.64.0.254"},
      {254, "127.64.1.1"},       {254 * 256 - 1, "127.64.255.254"},
      {254 * 256, "127.65.0.1"}, {kAutoAddressCount - 1, "127.127.255.254"},
  };
  for (const auto& c : cases) EXPECT_EQ(AutoAddressText(c.index), c.address) << c.index;
}

// Takes the first candidate not in `inUse`; fails at `broken` with its own error.
struct Machine {
  std::set<std::string> inUse;
  std::string broken;
  std::vector<std::string> tried;
  Attempt operator()(const std::string& address, std::string* error) {
    tried.push_back(address);
    if (address == broken) {
      *error = "no socket for " + address;
      return Attempt::kFailed;
    }
    return inUse.count(address) ? Attempt::kInUse : Attempt::kTaken;
  }
};

TEST(AutoAddress, WalksPastAddressesInUse) {
  const uint32_t last = kAutoAddressCount - 1;
  const struct {
    const char* what;
    uint32_t start;
    std::set<std::string> inUse;
    std::string broken;
    bool taken;
    std::string result;  // the address, or the error
    size_t tries;
  } cases[] = {
      {"free at once", 5, {}, "", true, "127.64.0.6", 1},
      {"two in use", 253, {"127.64.0.254", "127.64.1.1"}, "", true, "127.64.1.2", 3},
      {"round from the last", last, {"127.127.255.254"}, "", true, "127.64.0.1", 2},
      {"another failure stops", 0, {"127.64.0.1"}, "127.64.0.2", false, "no socket for 127.64.0.2", 2},
  };
  for (const auto& c : cases) {
    Machine machine{c.inUse, c.broken, {}};
    std::string address = "unchanged", error;
    EXPECT_EQ(TakeAutoAddress(c.start, std::ref(machine), &address, &error), c.taken) << c.what;
    EXPECT_EQ(c.taken ? address : error, c.result) << c.what;
    EXPECT_EQ(machine.tried.size(), c.tries) << c.what;
  }
}

TEST(AutoAddress, GivesUpWhenEveryAddressTriedIsInUse) {
  std::string address = "unchanged", error;
  int tries = 0;
  const bool taken = TakeAutoAddress(
      0,
      [&tries](const std::string&, std::string*) {
        ++tries;
        return Attempt::kInUse;
      },
      &address, &error);
  EXPECT_FALSE(taken);
  EXPECT_EQ(tries, kAutoAttempts);
  EXPECT_EQ(address, "unchanged");
  EXPECT_NE(error.find("no free loopback address"), std::string::npos) << error;
}

TEST(AutoAddress, RandomStartsAreCandidatesAndVary) {
  std::set<uint32_t> starts;
  for (int i = 0; i < 16; ++i) {
    const uint32_t start = RandomAutoStart();
    EXPECT_LT(start, kAutoAddressCount);
    starts.insert(start);
  }
  EXPECT_GT(starts.size(), 1u);
}

}  // namespace
}  // namespace tools
}  // namespace velnor
