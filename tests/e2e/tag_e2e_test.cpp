// Tag memory end to end, the same on every link.
#include <cstring>

#include "e2e_support.h"
#include "hex_text.h"

namespace velnor::e2e {
namespace {

using TagMemory = ReaderTest;

using tools::ToHex;

TEST_P(TagMemory, WrittenRunReadsBackEqual) {
  const int mac = reader.macNo();
  unsigned char written[4 * 6];
  for (size_t i = 0; i < sizeof written; ++i) written[i] = static_cast<unsigned char>(0x30 + i * 7);
  ASSERT_EQ(WriteManyBlock(mac, 237, 6, written), VELNOR_OK);
  unsigned char read[4 * 6];
  std::memset(read, 0, sizeof read);
  ASSERT_EQ(ReadManyBlock(mac, 237, 6, read), VELNOR_OK);
  EXPECT_EQ(ToHex(read, sizeof read), ToHex(written, sizeof written));
  // The reader really holds it.
  EXPECT_EQ(reader.Query("get", "block 0 242"), ToHex(written + 20, 4) + " unlocked");
  EXPECT_EQ(ReadManyBlock(mac, 238, 6, read), VELNOR_ERR_ARGUMENT) << "a run ends at block 242";
}

TEST_P(TagMemory, SingleBlocksReadWriteAndLock) {
  const int mac = reader.macNo();
  const unsigned char data[4] = {0xCA, 0xFE, 0x00, 0x01};
  ASSERT_EQ(WriteBlock(mac, 243, data), VELNOR_OK);
  int status = -9;
  unsigned char read[4] = {};
  ASSERT_EQ(ReadBlock(mac, 243, &status, read), VELNOR_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ToHex(read, 4), "CAFE0001");

  ASSERT_EQ(LockBlock(mac, 243), VELNOR_OK);
  const unsigned char other[4] = {1, 2, 3, 4};
  EXPECT_EQ(WriteBlock(mac, 243, other), VELNOR_ERR_READER) << "a locked block refuses writes";
  ASSERT_EQ(ReadBlock(mac, 243, &status, read), VELNOR_OK);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(ToHex(read, 4), "CAFE0001");
  EXPECT_EQ(reader.Query("get", "block 0 243"), "CAFE0001 locked");
}

TEST_P(TagMemory, IdentifiersOfEveryTagInTheField) {
  ASSERT_EQ(reader.Control("tags", "clear"), "ok");
  const char* uids[] = {"E004010000000A01", "E004010000000B02", "E004010000000C03"};
  for (const char* uid : uids) ASSERT_EQ(reader.Control("tags", std::string("add ") + uid).rfind("ok", 0), 0u);
  int count = 0;
  unsigned char bytes[64];
  ASSERT_EQ(ReadUID(reader.macNo(), &count, bytes), VELNOR_OK);
  ASSERT_EQ(count, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ToHex(bytes + 8 * i, 8), uids[i]);
}

TEST_P(TagMemory, NoTagInTheFieldIsAReaderFailure) {
  const int mac = reader.macNo();
  ASSERT_EQ(reader.Control("tags", "clear"), "ok");
  int count = -1;
  int status = -1;
  unsigned char bytes[64] = {0x5A};
  EXPECT_EQ(ReadUID(mac, &count, bytes), VELNOR_ERR_READER);
  EXPECT_EQ(ReadBlock(mac, 0, &status, bytes), VELNOR_ERR_READER);
  EXPECT_EQ(WriteBlock(mac, 0, bytes), VELNOR_ERR_READER);
  EXPECT_EQ(LockBlock(mac, 0), VELNOR_ERR_READER);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(bytes[0], 0x5A);
}

TEST_P(TagMemory, RunsRetryEachBlockUpToElevenTimes) {
  const int mac = reader.macNo();
  unsigned char data[8] = {};
  // Ten bad replies to the first block, then the run goes on.
  ASSERT_EQ(reader.Control("fault", "malformed count=10"), "ok");
  ASSERT_EQ(reader.Control("log", "clear"), "ok");
  EXPECT_EQ(ReadManyBlock(mac, 4, 2, data), VELNOR_OK);
  EXPECT_EQ(reader.Requests().size(), 12u);
  // Eleven stop it with the last attempt's code; block 5 is never asked for.
  ASSERT_EQ(reader.Control("fault", "malformed count=11"), "ok");
  ASSERT_EQ(reader.Control("log", "clear"), "ok");
  EXPECT_EQ(WriteManyBlock(mac, 4, 2, data), VELNOR_ERR_BAD_REPLY);
  EXPECT_EQ(reader.Requests().size(), 11u);
}

TEST_P(TagMemory, OutOfRangeArgumentsSendNothing) {
  ASSERT_EQ(reader.Control("log", "clear"), "ok");
  int status = 0;
  unsigned char data[8] = {};
  EXPECT_EQ(ReadBlock(reader.macNo(), 244, &status, data), VELNOR_ERR_ARGUMENT);
  EXPECT_EQ(ReadBlock(256, 1, &status, data), VELNOR_ERR_MACHINE);
  EXPECT_EQ(ReadManyBlock(256, 0, 2, data), VELNOR_ERR_MACHINE);
  EXPECT_EQ(WriteManyBlock(reader.macNo(), 241, 3, data), VELNOR_ERR_ARGUMENT);
  EXPECT_TRUE(reader.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Links, TagMemory, ::testing::Values(Link::kSerial, Link::kNetwork, Link::kUsb),
                         [](const ::testing::TestParamInfo<Link>& info) { return LinkName(info.param); });

}  // namespace
}  // namespace velnor::e2e
