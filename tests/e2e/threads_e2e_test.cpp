// Host threads that overlap, as hosts are really written: a timer and a UI
// thread, a worker beside a form. Calls run one at a time, each whole: every
// reply reaches the call that asked for it, links are never closed under a
// call in progress, and routes never change under one.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "usb_standin_client.h"

namespace velnor::e2e {
namespace {

constexpr int kCallsPerThread = 200;

// What the calls of one thread got.
struct Tally {
  int right = 0;  // success with the data this call asked for
  int wrong = 0;  // success with anything else
  int failed = 0;
  std::string firstWrong;

  void Wrong(const std::string& what) {
    if (wrong++ == 0) firstWrong = what;
  }
};

// ReadBlock of `block`, which holds four bytes equal to its number; every
// fourth call of a thread that `asksMacNo` is GetMacNo instead.
void ReadOwnBlock(int macNo, int block, bool asksMacNo, Tally* tally) {
  for (int i = 0; i < kCallsPerThread; ++i) {
    if (asksMacNo && i % 4 == 3) {
      int answered = -1;
      if (GetMacNo(&answered) != VELNOR_OK) {
        ++tally->failed;
      } else if (answered == macNo) {
        ++tally->right;
      } else {
        tally->Wrong("GetMacNo gave machine number " + std::to_string(answered));
      }
      continue;
    }
    int status = -9;
    unsigned char data[4] = {};
    const int result = ReadBlock(macNo, block, &status, data);
    if (result != VELNOR_OK) {
      ++tally->failed;
      continue;
    }
    bool own = status == 0;
    for (unsigned char byte : data) own = own && byte == block;
    if (own) {
      ++tally->right;
    } else {
      tally->Wrong("block " + std::to_string(block) + " read as " + std::to_string(data[0]) + " status " +
                   std::to_string(status));
    }
  }
}

using OverlappingThreads = ReaderTest;

TEST_P(OverlappingThreads, EveryCallGetsItsOwnReply) {
  const int macNo = reader.macNo();
  ASSERT_EQ(reader.Control("block", "0 5 05050505"), "ok");
  ASSERT_EQ(reader.Control("block", "0 6 06060606"), "ok");

  Tally first;
  Tally second;
  std::thread other(ReadOwnBlock, macNo, 6, true, &second);
  ReadOwnBlock(macNo, 5, false, &first);
  other.join();

  RecordProperty("succeeded", first.right + second.right);
  RecordProperty("wrong", first.wrong + second.wrong);
  EXPECT_EQ(first.wrong, 0) << first.firstWrong;
  EXPECT_EQ(second.wrong, 0) << second.firstWrong;
  // A reply that the busy machine delays past a budget may fail a call; a
  // call may never get another's.
  const int calls = 2 * kCallsPerThread;
  EXPECT_GE(first.right + second.right, calls * 95 / 100)
      << first.failed + second.failed << " of " << calls << " calls failed";
}

INSTANTIATE_TEST_SUITE_P(Links, OverlappingThreads, ::testing::Values(Link::kSerial, Link::kNetwork, Link::kUsb),
                         [](const ::testing::TestParamInfo<Link>& info) { return LinkName(info.param); });

// One thread empties the route list and routes the reader again, with more
// routes after it, while another makes routed calls: a call sees the route
// whole or the library not ready, never a route text freed under it.
TEST(RouteListChurn, RoutedCallsSeeARouteOrNone) {
  StopComm();
  InitIPList();
  const Reader reader(Link::kNetwork);
  ASSERT_EQ(reader.Control("reset"), "ok");
  ASSERT_EQ(reader.Control("block", "0 5 05050505"), "ok");
  const std::string address = reader.endpoint();
  constexpr int kMoreRoutes = 10;  // numbers no reader answers to

  std::atomic<bool> reading{true};
  std::atomic<int> routings{0};
  std::thread churn([&] {
    while (reading) {
      InitIPList();
      AddIPList(reader.macNo(), address.c_str());
      for (int i = 1; i <= kMoreRoutes; ++i) AddIPList(reader.macNo() + i, address.c_str());
      ++routings;
    }
  });
  // However the threads are scheduled, the reads go on until the routes
  // have been renewed many times and calls have found the route.
  constexpr int kRoutings = 100;
  constexpr int kRouted = 50;
  Tally tally;
  int notReady = 0;
  for (int i = 0; i < kCallsPerThread || routings < kRoutings || tally.right < kRouted; ++i) {
    int status = -9;
    unsigned char data[4] = {};
    const int result = ReadBlock(reader.macNo(), 5, &status, data);
    if (result == VELNOR_ERR_NOT_READY) {
      ++notReady;
    } else if (result != VELNOR_OK) {
      ++tally.failed;
    } else if (data[0] == 5 && data[3] == 5) {
      ++tally.right;
    } else {
      tally.Wrong("block 5 read as " + std::to_string(data[0]));
    }
    if (tally.wrong > 0 || tally.failed > kCallsPerThread) break;
  }
  reading = false;
  churn.join();
  InitIPList();

  RecordProperty("routed_calls", tally.right + tally.failed);
  RecordProperty("not_ready", notReady);
  RecordProperty("routings", routings);
  EXPECT_EQ(tally.wrong, 0) << tally.firstWrong;
  const int routed = tally.right + tally.failed;
  EXPECT_LE(tally.failed, routed * 5 / 100) << "calls that found the route and failed (" << notReady << " found none)";
}

// A worker reads runs of 8 blocks in a loop and a UI thread makes single
// calls beside it, as a form's buttons beside a worker: a call waits for the
// run in progress and for no run the worker began after it. The reader
// answers each block 100 ms late, so a run lasts about a second. The UI
// thread calls as soon as the reader has the first block of a run; the order
// in which the reader got the requests shows which call went first.
TEST(CallOrder, AUiCallWaitsAtMostForTheRunInProgress) {
  StopComm();
  InitIPList();
  const Reader reader(Link::kSerial);
  ASSERT_EQ(reader.Control("reset"), "ok");
  ASSERT_EQ(reader.Control("fault", "delay 100 count=all"), "ok");
  ASSERT_EQ(reader.Connect(), VELNOR_OK);
  constexpr int kRunBlocks = 8;
  constexpr int kUiCalls = 4;
  // However long the UI thread is kept waiting, the worker stops after this
  // many runs, and the UI's calls end.
  constexpr int kMostRuns = 40;
  // The reader's log shows each request in hex: 10, the machine number, R, the block.
  char firstBlock[16];
  char lastBlock[16];
  std::snprintf(firstBlock, sizeof firstBlock, "10%02X5200", reader.macNo());
  std::snprintf(lastBlock, sizeof lastBlock, "10%02X52%02X", reader.macNo(), kRunBlocks - 1);
  // The request starts a run: a first block that follows the last block of
  // the run before (a block that is tried again follows itself).
  auto startsRun = [&](const std::vector<std::string>& requests, size_t i) {
    if (requests[i] != firstBlock) return false;
    for (size_t before = i; before-- > 0;) {
      if (requests[before].compare(4, 2, "52") == 0) return requests[before] == lastBlock;
    }
    return true;
  };

  std::atomic<bool> uiDone{false};
  std::thread worker([&] {
    unsigned char data[4 * kRunBlocks];
    for (int run = 0; run < kMostRuns && !uiDone; ++run) ReadManyBlock(reader.macNo(), 0, kRunBlocks, data);
  });
  std::vector<size_t> seenStarts;  // where in the reader's log each UI call saw its run begin
  bool runBegan = true;
  for (int call = 0; call < kUiCalls && runBegan; ++call) {
    const double giveUp = Seconds() + 60 * bounds::BoundScale();  // only catches a hang
    for (runBegan = false; !runBegan && Seconds() < giveUp;) {
      const std::vector<std::string> requests = reader.Requests();
      const size_t last = requests.size() - 1;
      runBegan = !requests.empty() && (seenStarts.empty() || last > seenStarts.back()) && startsRun(requests, last);
      if (runBegan) {
        seenStarts.push_back(last);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    if (runBegan) {
      EXPECT_EQ(SetLED(reader.macNo(), call % 2), VELNOR_OK);
    }
  }
  uiDone = true;
  worker.join();
  StopComm();
  // (The worker stops after kMostRuns: a UI call kept waiting for all of
  // them leaves none for the next call to see begin.)
  EXPECT_TRUE(runBegan) << "the UI's call " << seenStarts.size() + 1 << " saw no run begin";

  const std::vector<std::string> requests = reader.Requests();
  for (size_t seen : seenStarts) {
    size_t led = seen;
    while (led < requests.size() && requests[led].compare(4, 2, "42") != 0) ++led;
    ASSERT_LT(led, requests.size()) << "a UI call never reached the reader";
    for (size_t i = seen + 1; i < led; ++i) {
      EXPECT_FALSE(startsRun(requests, i))
          << "the UI call that came during the run at request " << seen << " waited for the run begun at request " << i;
    }
  }
}

// Closes and opens the USB link on one thread while another reads over it.
// In a process of its own (the death test runs it in a new one), nothing
// else holds the vendor library, so every StopComm unloads it for real: a
// call in progress must never run on in an unloaded library. After each
// OpenComm the churn waits for one read to reach the device, so reads get
// through however the threads are scheduled, and the next StopComm lands
// while the reader is already asking again.
void ChurnUsbUnderReads() {
  constexpr int kChurns = 60;
  std::atomic<bool> churning{true};
  std::atomic<int> reachedTheDevice{0};
  std::atomic<bool> starved{false};
  std::thread churn([&] {
    for (int i = 0; i < kChurns && !starved; ++i) {
      StopComm();
      OpenComm(1000);
      const int before = reachedTheDevice;
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // only catches a hang
      while (reachedTheDevice == before) {
        if (std::chrono::steady_clock::now() > giveUp) starved = true;
        if (starved) break;
        std::this_thread::yield();
      }
    }
    churning = false;
  });
  while (churning) {
    int status = -9;
    unsigned char data[4] = {};
    const int result = ReadBlock(kUsbMacNo, 5, &status, data);
    if (result != VELNOR_ERR_NOT_READY) ++reachedTheDevice;
  }
  churn.join();
  StopComm();
  // 2: with the link open, no read reached the device; 3: the library stayed
  // loaded, so nothing was unloaded under a call.
  if (starved) std::exit(2);
  if (support::VendorLibraryLoaded()) std::exit(3);
  std::exit(0);
}

TEST(UsbLinkChurn, ReadsSurviveStopCommAndOpenCommOnAnotherThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ChurnUsbUnderReads(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velnor::e2e
