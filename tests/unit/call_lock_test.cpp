// Every export holds the call lock for its whole duration: taken once, never
// inside itself (runs of blocks, OpenComm closing the open link), and every
// request, wait and reply of the call happens while it is held; only the
// vendor library is loaded before it and freed after it. While the process
// ends with the lock held by a thread that the ending killed, an export is
// not let in and returns at once.
#include "library_fixture.h"

namespace velnor::testing {
namespace {

struct LockCase {
  const char* name;
  Link link;
  std::function<int()> call;
  int code;     // the call's result, so the case is known to have done its work
  int refused;  // its result when it is not let in
  // The route exports touch only the library's memory: not let in, they do
  // their work all the same.
  bool worksAnyway = false;
};

void PrintTo(const LockCase& c, std::ostream* out) { *out << c.name; }

// A reader that answers every command as machine number 7 (as 9 on the
// network) with what makes the command succeed.
Bytes Answer(const Bytes& request) {
  const uint8_t macNo = request[1] == 255 ? 7 : request[1];
  switch (request[2]) {
    case 0x52:  // R
      return Frame(macNo, {0, 1, 2, 3, 4});
    case 0x57:  // W
    case 0x4C:  // L
      return Frame(macNo, {0x44, 0, 0, 0});
    case 0x4D:  // M
      return Frame(macNo, {1, 2, 3, 4, 5, 6, 7, 8});
    case 0x54:  // T
      return kResetAnswer;
    default:
      return Frame(macNo, {0});
  }
}

// The same answer as the USB device gives it, to a request in USB form
// (count, letter, parameters).
Bytes UsbAnswer(const Bytes& usbRequest) {
  const Bytes frame = Answer(Request(7, usbRequest.at(1)));
  return UsbReply(Bytes(frame.begin() + 3, frame.end()));
}

int value = 0;
unsigned char bytes[64];
char text[128];

class CallLockTest : public LibraryTest, public ::testing::WithParamInterface<LockCase> {
 protected:
  void Connect(Link link);
};

void CallLockTest::Connect(Link link) {
  switch (link) {
    case Link::kSerial:
      OpenSerial();
      os.serialReader = Answer;
      break;
    case Link::kUsb:
      ASSERT_EQ(OpenComm(1000), VELNOR_OK);
      os.usbReader = UsbAnswer;
      break;
    case Link::kNetwork:
      ASSERT_EQ(AddIPList(9, "127.0.0.2"), VELNOR_OK);
      os.networkReader = Answer;
      break;
  }
  os.log.clear();
}

TEST_P(CallLockTest, HoldsTheLockOnceForTheWholeCall) {
  const LockCase& c = GetParam();
  Connect(c.link);
  os.callLocks = 0;
  os.deepestCallLock = 0;

  EXPECT_EQ(c.call(), c.code);

  EXPECT_EQ(os.callLocks, 1);
  EXPECT_EQ(os.deepestCallLock, 1);
  EXPECT_EQ(os.callLockDepth, 0) << "given back";
  // Taken before anything reaches the system but loading the vendor library
  // (and looking up its functions), given back after everything but freeing it.
  for (size_t i = 0; i < os.logSizeAtLock; ++i) {
    EXPECT_TRUE(os.log[i] == "usb load" || os.log[i].rfind("usb lookup ", 0) == 0) << os.log[i] << " before the lock";
  }
  for (size_t i = os.logSizeAtUnlock; i < os.log.size(); ++i) EXPECT_EQ(os.log[i], "usb free") << "after the lock";
}

// Nothing reaches the system: a device or the vendor library may be half
// used by the killed thread. The route exports, which touch only the
// library's memory, do their work.
TEST_P(CallLockTest, NotLetInWhileTheProcessEnds) {
  const LockCase& c = GetParam();
  Connect(c.link);
  const uint32_t flags = CommFlags;
  os.lockHeldByKilledThread = true;

  EXPECT_EQ(c.call(), c.refused);

  os.lockHeldByKilledThread = false;
  // OpenComm(1000) loads the vendor library before it tries the lock, and
  // frees it again.
  for (const std::string& line : os.log) {
    EXPECT_TRUE(line == "usb load" || line.rfind("usb lookup ", 0) == 0 || line == "usb free")
        << line << ": the call reached the system";
  }
  EXPECT_EQ(CommFlags != flags, c.worksAnyway);
  EXPECT_EQ(os.serialOpen, c.link == Link::kSerial) << "the link was left as it was";
  EXPECT_EQ(os.libraryLoads - os.libraryFrees, c.link == Link::kUsb ? 1 : 0) << "the USB link was left as it was";
}

const unsigned char kData[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

INSTANTIATE_TEST_SUITE_P(
    Exports, CallLockTest,
    ::testing::Values(
        LockCase{"OpenCommWhileOpen", Link::kSerial, [] { return OpenComm(5); }, VELNOR_OK, VELNOR_ERR_ARGUMENT},
        LockCase{"OpenCommUsb", Link::kSerial, [] { return OpenComm(1000); }, VELNOR_OK, VELNOR_ERR_ARGUMENT},
        LockCase{"StopComm", Link::kUsb, [] { return StopComm(), 0; }, 0, 0},
        LockCase{"InitIPList", Link::kNetwork, [] { return InitIPList(); }, VELNOR_OK, VELNOR_OK, true},
        LockCase{"AddIPList", Link::kSerial, [] { return AddIPList(4, "127.0.0.4"); }, VELNOR_OK, VELNOR_OK, true},
        LockCase{"SetLED", Link::kSerial, [] { return SetLED(7, 1); }, VELNOR_OK, VELNOR_ERR_NOT_READY},
        LockCase{"SetBell", Link::kSerial, [] { return SetBell(7, 1); }, VELNOR_OK, VELNOR_ERR_NOT_READY},
        LockCase{"AutoBell", Link::kSerial, [] { return AutoBell(7, 1); }, VELNOR_OK, VELNOR_ERR_NOT_READY},
        LockCase{"SetAutoRead", Link::kSerial, [] { return SetAutoRead(7, 1); }, VELNOR_OK, VELNOR_ERR_NOT_READY},
        LockCase{"SetReg", Link::kSerial, [] { return SetReg(7, 1, 2); }, VELNOR_OK, VELNOR_ERR_NOT_READY},
        LockCase{"ReadVersion", Link::kSerial, [] { return ReadVersion(7, text); }, VELNOR_OK, VELNOR_ERR_NOT_READY},
        LockCase{"SetNewMacNo", Link::kSerial, [] { return SetNewMacNo(7, 8); }, VELNOR_OK, VELNOR_ERR_NOT_READY},
        LockCase{"GetMacNo", Link::kSerial, [] { return GetMacNo(&value); }, VELNOR_OK, VELNOR_ERR_NOT_READY},
        LockCase{"ResetTCPIP", Link::kSerial, [] { return ResetTCPIP(7); }, VELNOR_OK, VELNOR_ERR_NOT_READY},
        LockCase{"ReadUID", Link::kSerial, [] { return ReadUID(7, &value, bytes); }, VELNOR_OK, VELNOR_ERR_NOT_READY},
        LockCase{"ReadBlock", Link::kSerial, [] { return ReadBlock(7, 1, &value, bytes); }, VELNOR_OK,
                 VELNOR_ERR_NOT_READY},
        LockCase{"WriteBlock", Link::kSerial, [] { return WriteBlock(7, 1, kData); }, VELNOR_OK, VELNOR_ERR_NOT_READY},
        LockCase{"LockBlock", Link::kSerial, [] { return LockBlock(7, 1); }, VELNOR_OK, VELNOR_ERR_NOT_READY},
        LockCase{"ReadManyBlock", Link::kSerial, [] { return ReadManyBlock(7, 1, 3, bytes); }, VELNOR_OK,
                 VELNOR_ERR_NOT_READY},
        LockCase{"WriteManyBlock", Link::kSerial, [] { return WriteManyBlock(7, 1, 3, kData); }, VELNOR_OK,
                 VELNOR_ERR_NOT_READY},
        LockCase{"ReadManyBlockUsb", Link::kUsb, [] { return ReadManyBlock(7, 1, 3, bytes); }, VELNOR_OK,
                 VELNOR_ERR_NOT_READY},
        LockCase{"WriteBlockUsb", Link::kUsb, [] { return WriteBlock(7, 1, kData); }, VELNOR_OK, VELNOR_ERR_NOT_READY},
        LockCase{"ReadManyBlockRouted", Link::kNetwork, [] { return ReadManyBlock(9, 1, 3, bytes); }, VELNOR_OK,
                 VELNOR_ERR_NOT_READY},
        LockCase{"ReadUIDRouted", Link::kNetwork, [] { return ReadUID(9, &value, bytes); }, VELNOR_OK,
                 VELNOR_ERR_NOT_READY},
        // Refusals hold it too.
        LockCase{"ReadBlockOutOfRange", Link::kSerial, [] { return ReadBlock(7, 244, &value, bytes); },
                 VELNOR_ERR_ARGUMENT, VELNOR_ERR_NOT_READY}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velnor::testing
