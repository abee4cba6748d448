// The IP route list: registration results, lookup order and ownership of
// the address texts.
#include "link/ip_list.h"

#include "library_fixture.h"

namespace velnor::testing {
namespace {

class RouteListTest : public LibraryTest {};

TEST_F(RouteListTest, AddIPListChecksInOrderMacNoThenRoomThenText) {
  for (int i = 0; i < kMaxRoutes; ++i) ASSERT_EQ(AddIPList(i + 1, "10.0.0.1"), VELNOR_OK);
  EXPECT_EQ(AddIPList(0, "not an address"), VELNOR_ERR_ARGUMENT) << "machine number 0 wins over a full list";
  EXPECT_EQ(AddIPList(5, "not an address"), VELNOR_ERR_NO_REPLY) << "a full list is refused before the text is read";
  EXPECT_EQ(AddIPList(5, nullptr), VELNOR_ERR_NO_REPLY);
  EXPECT_EQ(IPList.IPCount, static_cast<uint32_t>(kMaxRoutes));
  // After clearing, the next route fills entry 0 again.
  EXPECT_EQ(InitIPList(), VELNOR_OK);
  EXPECT_EQ(AddIPList(77, "10.0.0.9"), VELNOR_OK);
  EXPECT_EQ(IPList.IPCount, 1u);
  EXPECT_STREQ(FindMacIP(77), "10.0.0.9");
}

struct AddressCase {
  const char* text;
  int expected;
};

// Names the case in failure messages.
void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.text; }

class AddressTextTest : public LibraryTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressTextTest, AcceptsWhatInetAddrAccepts) {
  const uint32_t flagsBefore = CommFlags;
  EXPECT_EQ(AddIPList(3, GetParam().text), GetParam().expected);
  if (GetParam().expected == VELNOR_OK) {
    EXPECT_STREQ(FindMacIP(3), GetParam().text) << "stored as written, not normalised";
    EXPECT_EQ(CommFlags, flagsBefore | kRoutesAdded);
  } else {
    EXPECT_EQ(IPList.IPCount, 0u);
    EXPECT_EQ(CommFlags, flagsBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, AddressTextTest,
                         ::testing::Values(AddressCase{"127.0.0.2", VELNOR_OK}, AddressCase{"10.1", VELNOR_OK},
                                           AddressCase{"0.0.0.0", VELNOR_OK}, AddressCase{"0x7f.1", VELNOR_OK},
                                           AddressCase{"012.0.0.1", VELNOR_OK}, AddressCase{"", VELNOR_ERR_BAD_REPLY},
                                           AddressCase{"10.0.0.300", VELNOR_ERR_BAD_REPLY},
                                           AddressCase{"reader.example", VELNOR_ERR_BAD_REPLY},
                                           AddressCase{"255.255.255.255", VELNOR_ERR_BAD_REPLY},
                                           AddressCase{"0xffffffff", VELNOR_ERR_BAD_REPLY}));

TEST_F(RouteListTest, NullAddressIsRefusedAsEmpty) {
  EXPECT_EQ(AddIPList(3, nullptr), VELNOR_ERR_BAD_REPLY);
  EXPECT_EQ(CommFlags, 0u);
}

TEST_F(RouteListTest, FirstRouteForANumberWins) {
  ASSERT_EQ(AddIPList(5, "10.0.0.1"), VELNOR_OK);
  ASSERT_EQ(AddIPList(5, "10.0.0.2"), VELNOR_OK);
  EXPECT_EQ(IPList.IPCount, 2u);
  EXPECT_STREQ(FindMacIP(5), "10.0.0.1");
  EXPECT_STREQ(FindMacIP(6), "");
}

TEST_F(RouteListTest, MachineNumbersAreStoredAsTheirLowByte) {
  ASSERT_EQ(AddIPList(256, "10.0.0.1"), VELNOR_OK);
  ASSERT_EQ(AddIPList(300, "10.0.0.2"), VELNOR_OK);
  ASSERT_EQ(AddIPList(255, "10.0.0.3"), VELNOR_OK);
  EXPECT_STREQ(FindMacIP(0), "10.0.0.1");
  EXPECT_STREQ(FindMacIP(44), "10.0.0.2");
  EXPECT_STREQ(FindMacIP(255), "10.0.0.3");
}

TEST_F(RouteListTest, RouteKeepsItsOwnCopyOfTheText) {
  char text[] = "10.0.0.1";
  ASSERT_EQ(AddIPList(5, text), VELNOR_OK);
  std::strcpy(text, "10.9.9.9");
  EXPECT_STREQ(FindMacIP(5), "10.0.0.1");
}

TEST_F(RouteListTest, ClearedRouteTextsLiveUntilTheirSlotIsReused) {
  ASSERT_EQ(AddIPList(5, "10.0.0.5"), VELNOR_OK);
  ASSERT_EQ(AddIPList(6, "10.0.0.6"), VELNOR_OK);
  // A text handed to an exchange stays readable when the list is cleared
  // meanwhile (the sanitizer build reports a read of a released text).
  const char* route = FindMacIP(6);
  EXPECT_EQ(InitIPList(), VELNOR_OK);
  EXPECT_STREQ(FindMacIP(6), "");
  EXPECT_STREQ(route, "10.0.0.6");
  // Reusing a slot releases its old text (the leak checks of the sanitizer
  // and valgrind runs see the rest released at unload).
  ASSERT_EQ(AddIPList(7, "10.0.0.7"), VELNOR_OK);
  EXPECT_STREQ(FindMacIP(7), "10.0.0.7");
  EXPECT_STREQ(route, "10.0.0.6") << "slot 1 is not reused yet";
}

// The unload frees the texts only when no call runs or waits: when the
// process ends (exit) another thread may still be inside AddIPList.
TEST_F(RouteListTest, UnloadFreesTheTextsOnlyWhenNoCallHoldsTheLock) {
  ASSERT_EQ(AddIPList(5, "10.0.0.5"), VELNOR_OK);
  const char* route = FindMacIP(5);
  ASSERT_TRUE(os.LockCalls());  // another thread's call
  ReleaseIPListAtUnload();
  os.UnlockCalls();
  EXPECT_STREQ(FindMacIP(5), "10.0.0.5") << "left as it was";
  EXPECT_EQ(IPList.IPText[0], route);

  ReleaseIPListAtUnload();
  EXPECT_STREQ(FindMacIP(5), "");
  EXPECT_EQ(IPList.IPText[0], nullptr);
  EXPECT_EQ(os.callLockDepth, 0) << "given back";
}

TEST_F(RouteListTest, GetMacNoTakesTheRouteOfNumber255) {
  ASSERT_EQ(AddIPList(255, "127.0.0.2"), VELNOR_OK);
  os.networkReader = [](const Bytes&) { return Frame(9, {0, 0, 9}); };
  int macNo = -1;
  EXPECT_EQ(GetMacNo(&macNo), VELNOR_OK);
  EXPECT_EQ(macNo, 9);
  EXPECT_EQ(os.connectedTo.size(), 1u);
}

}  // namespace
}  // namespace velnor::testing
