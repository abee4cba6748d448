// Tests of the USB reader stand-in, loaded at run time as the library loads
// it and driven through its exported vendor calls and control entry.
#include "usb_standin.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hex_text.h"
#include "link/usb_vendor.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Hex digits, spaces allowed between bytes, as the cases below write them.
Bytes Hex(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  Bytes out;
  EXPECT_TRUE(velnor::tools::FromHex(digits, &out)) << text;
  return out;
}

using velnor::tools::ToHex;

// The module, loaded and unloaded as the library does it: on Windows from the
// program's folder, where the build puts a copy.
void* LoadModule() {
#if defined(_WIN32)
  return reinterpret_cast<void*>(LoadLibraryA("SiUSBXp.dll"));
#else
  return dlopen(VELNOR_USB_STANDIN_PATH, RTLD_NOW | RTLD_LOCAL);
#endif
}

void* FindInModule(void* module, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
  return dlsym(module, name);
#endif
}

void UnloadModule(void* module) {
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(module));
#else
  dlclose(module);
#endif
}

// The stand-in's exports, looked up by name as the library does.
struct StandIn {
  void* module = nullptr;
  velnor::SiGetNumDevicesFn getNumDevices = nullptr;
  velnor::SiGetProductStringFn getProductString = nullptr;
  velnor::SiOpenFn open = nullptr;
  velnor::SiSetTimeoutsFn setTimeouts = nullptr;
  velnor::SiCheckRXQueueFn checkRXQueue = nullptr;
  velnor::SiReadFn read = nullptr;
  velnor::SiWriteFn write = nullptr;
  velnor::SiCloseFn close = nullptr;
  StandInControlFn control = nullptr;

  template <typename Fn>
  void Find(Fn* fn, const char* name) {
    *fn = reinterpret_cast<Fn>(FindInModule(module, name));
    ASSERT_NE(*fn, nullptr) << name;
  }

  bool Complete() const {
    return getNumDevices && getProductString && open && setTimeouts && checkRXQueue && read && write && close &&
           control;
  }

  void Load() {
    module = LoadModule();
    ASSERT_NE(module, nullptr) << "the stand-in cannot be loaded";
    Find(&getNumDevices, "SI_GetNumDevices");
    Find(&getProductString, "SI_GetProductString");
    Find(&open, "SI_Open");
    Find(&setTimeouts, "SI_SetTimeouts");
    Find(&checkRXQueue, "SI_CheckRXQueue");
    Find(&read, "SI_Read");
    Find(&write, "SI_Write");
    Find(&close, "SI_Close");
    Find(&control, "VelnorStandIn_Control");
  }
};

StandIn si;

class UsbStandIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (si.module == nullptr) si.Load();
  }

  void SetUp() override {
    ASSERT_TRUE(si.Complete()) << "the stand-in did not load";
    Ok("reset usb");
    ASSERT_EQ(si.open(0, &h_), 0);
  }

  void TearDown() override {
    if (h_) si.close(h_);
  }

  static std::string Ctl(const std::string& line, int* rc = nullptr) {
    char reply[4096];
    int result = si.control(line.c_str(), reply, sizeof reply);
    if (rc) *rc = result;
    return reply;
  }

  static void Ok(const std::string& line) {
    int rc = -1;
    std::string reply = Ctl(line, &rc);
    EXPECT_EQ(rc, 0) << line << " -> " << reply;
    EXPECT_EQ(reply.compare(0, 2, "ok"), 0) << line << " -> " << reply;
  }

  void Send(const std::string& requestHex) {
    Bytes req = Hex(requestHex);
    velnor::SiDword written = 0;
    ASSERT_EQ(si.write(h_, req.data(), static_cast<velnor::SiDword>(req.size()), &written, nullptr), 0);
    EXPECT_EQ(written, req.size());
  }

  // Bytes waiting now, by one queue check.
  velnor::SiDword Waiting() {
    velnor::SiDword waiting = 0, status = 0;
    EXPECT_EQ(si.checkRXQueue(h_, &waiting, &status), 0);
    EXPECT_EQ(status, waiting > 0 ? USB_STANDIN_RX_READY : USB_STANDIN_RX_EMPTY);
    return waiting;
  }

  Bytes Read(velnor::SiDword count) {
    Bytes buf(count + 16);
    velnor::SiDword got = 0;
    EXPECT_EQ(si.read(h_, buf.data(), count, &got, nullptr), 0);
    EXPECT_LE(got, count);
    buf.resize(got);
    return buf;
  }

  // Checks and reads until a check finds nothing; counts the pieces.
  Bytes Collect(int* pieces = nullptr) {
    Bytes all;
    int n = 0;
    for (int i = 0; i < 1000; ++i) {
      velnor::SiDword waiting = Waiting();
      if (waiting == 0) break;
      Bytes part = Read(waiting);
      EXPECT_EQ(part.size(), waiting);
      all.insert(all.end(), part.begin(), part.end());
      ++n;
    }
    if (pieces) *pieces = n;
    return all;
  }

  std::string Exchange(const std::string& requestHex, int* pieces = nullptr) {
    Send(requestHex);
    return ToHex(Collect(pieces));
  }

  velnor::SiHandle h_ = nullptr;
};

TEST_F(UsbStandIn, ReshapesRequestsAndReplies) {
  struct Case {
    const char* setup;
    const char* request;
    const char* reply;
  } cases[] = {
      {"set usb version AB", "01 56", "03 02 4142"},
      {nullptr, "02 42 05", "02 01 05"},
      {"block usb 0 10 11223344", "02 52 0A", "06 05 00 11223344"},
      {"set usb mac 7", "01 41", "04 03 07 00 07"},  // number in byte 4
      {nullptr, "01 54", "05 0AFCFF8500"},           // network reset answer whole
      {nullptr, "06 57 0A 01020304", "05 04 44 0A 0000"},
      {nullptr, "01 5A", ""},  // unknown letter
      {nullptr, "05 56", ""},  // count byte does not match
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Ok("reset usb");
    if (c.setup) Ok(c.setup);
    EXPECT_EQ(Exchange(c.request), ToHex(Hex(c.reply)));
  }
}

TEST_F(UsbStandIn, RequestsReachTheReaderModelInSerialForm) {
  Ok("set usb mac 7");
  Exchange("06 57 0A 01020304");
  Exchange("01 56");
  EXPECT_EQ(Ctl("log usb"), "ok 2 1007570A01020304 100756");
  EXPECT_EQ(Ctl("get usb block 0 10"), "ok 01020304 unlocked");
}

TEST_F(UsbStandIn, ReplyWaitsAtFirstCheckAndReadsTakeAtMostWhatIsAsked) {
  Ok("set usb version ABCDEFGH");
  EXPECT_EQ(Waiting(), 0u);
  Send("01 56");
  EXPECT_EQ(Waiting(), 10u);
  EXPECT_EQ(ToHex(Read(4)), "09084142");
  EXPECT_EQ(Waiting(), 6u);
  EXPECT_EQ(ToHex(Read(100)), "434445464748");
  EXPECT_EQ(Waiting(), 0u);
  EXPECT_TRUE(Read(5).empty());
}

TEST_F(UsbStandIn, PiecesArriveOnePerCheck) {
  struct Case {
    const char* script;
    int pieces;
  } cases[] = {
      {"usb pieces 3", 3},
      {"fault usb split 2", 2},
      {"fault usb drip", 10},
      {"usb pieces 50", 10},  // at most one byte per piece
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Ok("reset usb");
    Ok("set usb version ABCDEFGH");
    Ok(c.script);
    int pieces = 0;
    EXPECT_EQ(Exchange("01 56", &pieces), "09084142434445464748");
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_EQ(Exchange("01 56", &pieces), "09084142434445464748");
    EXPECT_EQ(pieces, 1) << "the script covers one request";
  }
}

TEST_F(UsbStandIn, ScriptsShapeTheNextReply) {
  struct Case {
    const char* script;
    const char* request;
    const char* reply;
  } cases[] = {
      {"usb extra 3", "01 56", "03 02 4142 A5A5A5"},
      {"usb count-byte 0x80", "01 56", "80 02 4142"},
      {"usb zero", "01 56", "00"},
      {"usb silence", "01 56", ""},
      {"fault usb silence", "01 56", ""},
      {"fault usb malformed", "01 56", "FC 02 4142"},
      {"fault usb short", "01 56", "03 02"},
      {"fault usb raw 0102", "01 56", "0102"},
      {"fault usb long 8", "01 56", "06 02 4142 A5A5A5"},
      {"fault usb wrong-mac 9", "01 56", "03 02 4142"},  // no number in this reply
      {"fault usb wrong-mac 9", "01 41", "04 03 01 00 09"},
      {"fault usb wrong-mac", "01 41", "04 03 01 00 02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Ok("reset usb");
    Ok("set usb version AB");
    const std::string clean = Exchange(c.request);
    Ok(c.script);
    int pieces = 0;
    const std::string expected = ToHex(Hex(c.reply));
    EXPECT_EQ(Exchange(c.request, &pieces), expected);
    EXPECT_EQ(pieces, expected.empty() ? 0 : 1);
    EXPECT_EQ(Exchange(c.request), clean) << "the script covers one request";
  }
}

TEST_F(UsbStandIn, ScriptCountsCoverSeveralRequests) {
  Ok("usb silence count=2");
  EXPECT_EQ(Exchange("01 41"), "");
  EXPECT_EQ(Exchange("01 41"), "");
  EXPECT_EQ(Exchange("01 41"), "0403010001");

  Ok("usb zero count=all");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Exchange("01 41"), "00");
  Ok("reset usb");
  EXPECT_EQ(Exchange("01 41"), "0403010001");
}

TEST_F(UsbStandIn, StaleBytesWaitAtOnce) {
  Ok("usb stale 4");
  EXPECT_EQ(Waiting(), 4u);
  EXPECT_EQ(ToHex(Read(4)), "A5A5A5A5");
  EXPECT_EQ(Exchange("01 41"), "0403010001");

  // Not read away, they come before the reply.
  Ok("usb stale 2");
  EXPECT_EQ(Exchange("01 41"),
            "A5A5"
            "0403010001");
}

TEST_F(UsbStandIn, StreamNeverStopsUntilReset) {
  Ok("usb stream 2 5");
  for (int check = 1; check <= 3; ++check) {
    EXPECT_EQ(Waiting(), 2u) << "check " << check;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ToHex(Read(2)), "A5A5");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5)) << "each read takes its time";
  }
  // The reply comes among the stream's bytes.
  Send("01 41");
  EXPECT_EQ(ToHex(Read(Waiting())), "0403010001A5A5");
  Ok("reset usb");
  EXPECT_EQ(Waiting(), 0u);
  Ok("usb stream 4 0");
  EXPECT_EQ(Waiting(), 4u);
  Ok("usb stream 0 0");
  EXPECT_EQ(Waiting(), 4u) << "what came stays";
  EXPECT_EQ(ToHex(Read(4)), "A5A5A5A5");
  EXPECT_EQ(Waiting(), 0u);
}

TEST_F(UsbStandIn, OverreportClaimsMoreThanIsWaitingOnce) {
  Ok("usb overreport 300");
  EXPECT_EQ(Waiting(), 0u) << "an empty queue is reported truthfully and keeps the script";
  Send("01 41");
  EXPECT_EQ(Waiting(), 300u);
  EXPECT_EQ(ToHex(Read(300)), "0403010001");
  Ok("usb stale 2");
  EXPECT_EQ(Waiting(), 2u);
}

TEST_F(UsbStandIn, ScriptedStatusFailsTheNamedFunctionOnce) {
  uint8_t buf[280];
  velnor::SiDword n = 0, status = 0;
  const uint8_t request[] = {0x01, 0x41};
  struct Case {
    const char* name;
    std::function<int()> call;
  } cases[] = {
      {"SI_GetNumDevices", [&] { return si.getNumDevices(&n); }},
      {"SI_GetProductString", [&] { return si.getProductString(0, buf, 0); }},
      {"SI_SetTimeouts", [&] { return si.setTimeouts(1, 2); }},
      {"SI_CheckRXQueue", [&] { return si.checkRXQueue(h_, &n, &status); }},
      {"SI_Read", [&] { return si.read(h_, buf, 1, &n, nullptr); }},
      {"SI_Write", [&] { return si.write(h_, const_cast<uint8_t*>(request), 2, &n, nullptr); }},
      {"SI_Open",
       [&] {
         velnor::SiHandle extra = nullptr;
         int rc = si.open(0, &extra);
         if (rc == 0) si.close(extra);
         return rc;
       }},
      {"SI_Close",
       [&] {
         velnor::SiHandle extra = nullptr;
         si.open(0, &extra);
         int rc = si.close(extra);
         if (rc != 0) si.close(extra);
         return rc;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ok(std::string("usb status ") + c.name + " 7");
    EXPECT_EQ(c.call(), 7);
    EXPECT_EQ(c.call(), 0);
    Collect();
  }
}

TEST_F(UsbStandIn, ScriptedFailuresHaveNoEffect) {
  Ok("usb status SI_Write 5");
  velnor::SiDword written = 0;
  uint8_t request[] = {0x01, 0x41};
  EXPECT_EQ(si.write(h_, request, 2, &written, nullptr), 5);
  EXPECT_EQ(Waiting(), 0u);
  EXPECT_EQ(Ctl("log usb"), "ok 0");

  EXPECT_EQ(si.setTimeouts(7, 8), 0);
  Ok("usb status SI_SetTimeouts 3");
  EXPECT_EQ(si.setTimeouts(200, 0), 3);
  EXPECT_EQ(Ctl("usb timeouts"), "ok 7 8");

  Send("01 41");
  Ok("usb status SI_Read 9 count=2");
  uint8_t buf[16];
  velnor::SiDword got = 0;
  EXPECT_EQ(Waiting(), 5u);
  EXPECT_EQ(si.read(h_, buf, 5, &got, nullptr), 9);
  EXPECT_EQ(si.read(h_, buf, 5, &got, nullptr), 9);
  EXPECT_EQ(ToHex(Read(5)), "0403010001");
}

TEST_F(UsbStandIn, StatusCountAllLastsUntilReset) {
  velnor::SiDword n = 0;
  Ok("usb status SI_GetNumDevices 0x42 count=all");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(si.getNumDevices(&n), 0x42);
  Ok("reset usb");
  EXPECT_EQ(si.getNumDevices(&n), 0);
  EXPECT_EQ(n, 1u);
}

TEST_F(UsbStandIn, OpenGivesNewHandlesUnlessToldToFail) {
  EXPECT_EQ(Ctl("usb open-handles"), "ok 1");
  velnor::SiHandle second = nullptr;
  ASSERT_EQ(si.open(0, &second), 0);
  EXPECT_NE(second, nullptr);
  EXPECT_NE(second, h_);
  EXPECT_EQ(Ctl("usb open-handles"), "ok 2");
  EXPECT_EQ(si.close(second), 0);
  EXPECT_NE(si.close(second), 0) << "closed twice";
  EXPECT_EQ(Ctl("usb open-handles"), "ok 1");

  Ok("usb open-fails count=2");
  for (int i = 0; i < 2; ++i) {
    velnor::SiHandle failed = nullptr;
    EXPECT_NE(si.open(0, &failed), 0);
    EXPECT_EQ(failed, nullptr);
  }
  EXPECT_EQ(Ctl("usb open-handles"), "ok 1");
  ASSERT_EQ(si.open(0, &second), 0);
  EXPECT_EQ(si.close(second), 0);

  velnor::SiHandle other = nullptr;
  EXPECT_NE(si.open(1, &other), 0) << "there is only device 0";
}

TEST_F(UsbStandIn, CallsOnAHandleNotOpenFail) {
  velnor::SiHandle closed = nullptr;
  ASSERT_EQ(si.open(0, &closed), 0);
  ASSERT_EQ(si.close(closed), 0);
  uint8_t bytes[] = {0x01, 0x41};
  velnor::SiDword n = 0, status = 0;
  for (velnor::SiHandle bad : {closed, static_cast<velnor::SiHandle>(nullptr)}) {
    EXPECT_NE(si.write(bad, bytes, 2, &n, nullptr), 0);
    EXPECT_NE(si.checkRXQueue(bad, &n, &status), 0);
    EXPECT_NE(si.read(bad, bytes, 2, &n, nullptr), 0);
    EXPECT_NE(si.close(bad), 0);
  }
  EXPECT_EQ(Ctl("log usb"), "ok 0") << "nothing reached the reader";
}

TEST_F(UsbStandIn, CallLogRecordsEveryCallWithItsArguments) {
  Ok("usb log clear");
  velnor::SiDword n = 0, status = 0;
  char text[280];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(si.getNumDevices(&n), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(si.getProductString(0, text, 0), 0);
  EXPECT_STREQ(text, "VELNOR simulator USB test stand-in");
  velnor::SiHandle h = nullptr;
  EXPECT_EQ(si.open(0, &h), 0);
  EXPECT_EQ(si.setTimeouts(200, 0), 0);
  EXPECT_EQ(si.checkRXQueue(h, &n, &status), 0);
  uint8_t request[] = {0x01, 0x56};
  EXPECT_EQ(si.write(h, request, 2, &n, nullptr), 0);
  EXPECT_EQ(si.checkRXQueue(h, &n, &status), 0);
  uint8_t reply[64];
  EXPECT_EQ(si.read(h, reply, 4, &n, nullptr), 0);
  EXPECT_EQ(si.close(h), 0);

  EXPECT_EQ(Ctl("usb log"),
            "ok SI_GetNumDevices | SI_GetProductString 0 0 | SI_Open 0 | SI_SetTimeouts 200 0 | "
            "SI_CheckRXQueue | SI_Write 01 56 | SI_CheckRXQueue | SI_Read 4 | SI_Close");
  EXPECT_EQ(Ctl("usb timeouts"), "ok 200 0");
  Ok("usb log clear");
  EXPECT_EQ(Ctl("usb log"), "ok");
}

TEST_F(UsbStandIn, LatencyHoldsTheReplyBack) {
  Ok("usb latency 500");
  Send("01 41");
  EXPECT_EQ(Waiting(), 0u);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  Bytes reply;
  while (reply.empty() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    reply = Collect();
  }
  EXPECT_EQ(ToHex(reply), "0403010001");
  Ok("usb latency 0");
  Send("01 41");
  EXPECT_EQ(Waiting(), 5u);
}

TEST_F(UsbStandIn, ResetClearsTheDeviceScript) {
  const std::string clean = Exchange("01 56");
  Ok("set usb version AB");
  Ok("usb pieces 2");
  Ok("usb extra 5");
  Ok("usb status SI_Write 4 count=all");
  Ok("usb stale 3");
  Ok("usb latency 60000");
  Ok("reset usb");
  EXPECT_EQ(Ctl("usb log"), "ok");
  int pieces = 0;
  EXPECT_EQ(Exchange("01 56", &pieces), clean);
  EXPECT_EQ(pieces, 1);
}

TEST_F(UsbStandIn, ControlRepliesAndErrors) {
  const char* bad[] = {
      "",
      "usb",
      "usb bogus",
      "usb status SI_Nope 5",
      "usb status SI_Read 0",
      "usb pieces 0",
      "usb count-byte 256",
      "usb stale 3 count=2",
      "usb stream 2",
      "usb stream 2 1001",
      "usb silence count=0",
      "usb log extra",
      "frobnicate usb",
      "get elsewhere state",
      "reset",
  };
  for (const char* line : bad) {
    int rc = 0;
    std::string reply = Ctl(line, &rc);
    EXPECT_EQ(rc, 1) << line;
    EXPECT_EQ(reply.compare(0, 4, "err "), 0) << line << " -> " << reply;
  }

  char small[6];
  EXPECT_EQ(si.control("get usb state", small, sizeof small), 0);
  EXPECT_STREQ(small, "ok ma");
  EXPECT_EQ(si.control("usb bogus", nullptr, 0), 1);
}

// What a process has that a module could take and not give back: on Windows
// the next free thread-local slot and the next free handle (or the handle
// count, where the system reports it), elsewhere the open descriptors.
struct ProcessResources {
  uintptr_t slot = 0;
  uintptr_t handles = 0;
};

ProcessResources Measure() {
  ProcessResources now;
#if defined(_WIN32)
  const DWORD slot = TlsAlloc();
  TlsFree(slot);
  now.slot = slot;
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) {
    now.handles = count;
  } else {
    // Wine reports no count: the value of a fresh handle, the lowest free one.
    HANDLE probe = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    now.handles = reinterpret_cast<uintptr_t>(probe) / 4;
    CloseHandle(probe);
  }
#else
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (readdir(fds) != nullptr) ++now.handles;
    closedir(fds);
  }
#endif
  return now;
}

bool ModuleStillLoaded() {
#if defined(_WIN32)
  return GetModuleHandleA("SiUSBXp.dll") != nullptr;
#else
  void* module = dlopen(VELNOR_USB_STANDIN_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (module != nullptr) dlclose(module);
  return module != nullptr;
#endif
}

// Loads the module, runs one exchange and a control line on it as a test
// would, and unloads it, `cycles` times. Exits 0 when every load gave back
// what it took, else names the first thing that was not.
[[noreturn]] void LoadAndUnload(int cycles) {
  const ProcessResources before = Measure();
  for (int i = 0; i < cycles; ++i) {
    StandIn s;
    s.Load();
    if (s.module == nullptr || !s.Complete()) {
      std::fprintf(stderr, "load %d failed\n", i);
      std::exit(1);
    }
    char reply[256];
    s.control("block usb 0 5 05050505", reply, sizeof reply);
    velnor::SiDword devices = 0;
    velnor::SiHandle handle = nullptr;
    uint8_t request[] = {0x02, 0x52, 0x05};  // ReadBlock of block 5 in the USB form
    velnor::SiDword done = 0;
    velnor::SiDword waiting = 0;
    velnor::SiDword queue = 0;
    uint8_t answer[64];
    s.getNumDevices(&devices);
    s.open(0, &handle);
    s.write(handle, request, sizeof request, &done, nullptr);
    s.checkRXQueue(handle, &waiting, &queue);
    s.read(handle, answer, sizeof answer, &done, nullptr);
    if (done == 0) {
      std::fprintf(stderr, "load %d: no reply\n", i);
      std::exit(1);
    }
    s.close(handle);
    s.control("usb log", reply, sizeof reply);
    UnloadModule(s.module);
    if (ModuleStillLoaded()) {
      std::fprintf(stderr, "load %d: the module stayed loaded\n", i);
      std::exit(1);
    }
  }
  const ProcessResources after = Measure();
  if (after.slot != before.slot) {
    std::fprintf(stderr, "thread-local slots: the next free one was %zu, now %zu\n", static_cast<size_t>(before.slot),
                 static_cast<size_t>(after.slot));
    std::exit(1);
  }
  // A few handles may come and go with the system's own caches.
  if (after.handles > before.handles + 16) {
    std::fprintf(stderr, "handles: %zu before, %zu after\n", static_cast<size_t>(before.handles),
                 static_cast<size_t>(after.handles));
    std::exit(1);
  }
  std::exit(0);
}

// A host that opens and closes the USB link loads and unloads the module each
// time; a module that kept a thread-local slot per load would end such a
// process after 1,088 of them (the slots a Windows process has), one that
// kept a handle would slowly fill the handle table. In a process of its own
// (a death test runs it in a new one), where nothing else holds the module.
TEST(UsbStandInLoads, GiveBackEverythingTheyTake) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LoadAndUnload(200), ::testing::ExitedWithCode(0), "");
}

}  // namespace
