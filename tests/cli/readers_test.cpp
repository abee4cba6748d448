// The readers of a sweep: ranges and files as the tool reads them. (The
// sweep itself runs against the simulator: cli_network_test.py.)
#include "sweep/readers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/text.h"

namespace velnor_cli {
namespace {

std::vector<std::string> Addresses(const std::vector<std::string>& targets) {
  std::vector<std::string> addresses;
  for (const Reader& reader : ReadersFrom(targets)) addresses.push_back(reader.address);
  return addresses;
}

TEST(Readers, RangesExpandInOrder) {
  struct Case {
    std::string target;
    size_t count;
    std::string first;
    std::string last;
  };
  const Case cases[] = {
      {"10.1.2.0/28", 14, "10.1.2.1", "10.1.2.14"},  // without network and broadcast
      {"10.1.2.7/28", 14, "10.1.2.1", "10.1.2.14"},  // any address of the block
      {"10.1.2.6/31", 2, "10.1.2.6", "10.1.2.7"},    // both, as RFC 3021 has it
      {"10.1.2.6/32", 1, "10.1.2.6", "10.1.2.6"},
      {"10.1.2.5-40", 36, "10.1.2.5", "10.1.2.40"},
      {"10.1.2.250-10.1.3.4", 11, "10.1.2.250", "10.1.3.4"},
      {"10.1.2.9", 1, "10.1.2.9", "10.1.2.9"},
      {"10.1.0.0/16", 65534, "10.1.0.1", "10.1.255.254"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::vector<std::string> addresses = Addresses({c.target});
    ASSERT_EQ(addresses.size(), c.count);
    EXPECT_EQ(addresses.front(), c.first);
    EXPECT_EQ(addresses.back(), c.last);
  }
}

TEST(Readers, BadRangesAreRefused) {
  const char* bad[] = {"10.1.2.0/15",   "10.1.2.9-3",        "10.1.2.300-4",
                       "10.1.2.010/30", "10.1.2.5-10.1.2.4", "10.0.0.0/16,"};
  for (const char* target : bad) {
    SCOPED_TRACE(target);
    EXPECT_THROW(ReadersFrom({target}), UsageError);
  }
  // More readers than a run takes, in two ranges.
  EXPECT_THROW(ReadersFrom({"10.1.0.0/16", "10.2.0.0/16"}), UsageError);
}

TEST(Readers, FileLinesGiveMachineNumberAndLabel) {
  // Of this process alone, so that runs side by side do not share it.
  const std::string path = testing::TempDir() + "velnor_readers_test_" + std::to_string(getpid()) + ".txt";
  {
    std::ofstream file(path);
    file << "# a comment\n"
            "\n"
            "10.1.2.5\n"
            "10.1.2.6 20\n"
            "10.1.2.7 0x15 door 1  # the door\n"
            "10.1.2.8 - gate\r\n"
            "10.1.2.9 yard east\n";
  }
  const std::vector<Reader> readers = ReadersFrom({path, "10.1.2.10"});
  ASSERT_EQ(readers.size(), 6u);
  const std::vector<std::pair<int, std::string>> expected = {{-1, ""},     {20, ""},          {21, "door 1"},
                                                             {-1, "gate"}, {-1, "yard east"}, {-1, ""}};
  for (size_t i = 0; i < readers.size(); ++i) {
    SCOPED_TRACE(readers[i].address);
    EXPECT_EQ(readers[i].mac, expected[i].first);
    EXPECT_EQ(readers[i].label, expected[i].second);
  }
  {
    std::ofstream file(path);
    file << "10.1.2.5 300 too big\n";
  }
  try {
    ReadersFrom({path});
    ADD_FAILURE() << "a machine number of 300 was taken";
  } catch (const UsageError& e) {
    EXPECT_NE(e.message.find(path + ":1: machine number 300 is out of range"), std::string::npos) << e.message;
  }
  std::remove(path.c_str());
  EXPECT_THROW(ReadersFrom({path}), UsageError);  // gone: no such file
}

}  // namespace
}  // namespace velnor_cli
