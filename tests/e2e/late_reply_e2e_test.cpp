// A serial reader that finishes every reply it started, however late (the
// simulator's fault `late`): a reply that comes within one budget after its
// call gave up is never taken for a later call's reply, from one host thread
// or two. Whether a request went out before a late reply had come is the
// simulator's to say (its log marks such a request), not the clock's.
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "hex_text.h"
#include "reader_model.h"

namespace velnor::e2e {
namespace {

constexpr int kReadBlockPolls = 40;
constexpr double kBudgetS = kReadBlockPolls * bounds::kPollMs / 1000.0;
// Allowance for the clocks of the library and the test, and for the thread
// that records when a call returned.
constexpr double kClockSlackS = 0.05;

// One ReadBlock as the host saw it.
struct Call {
  int block = 0;
  int result = -1;
  bool own = false;  // success with the block's own contents
  double endS = 0;   // when it returned
};

// One request as the simulator logged it.
struct Logged {
  int64_t atMs = 0;
  std::string request;
  bool late = false;         // its reply came late (fault late)
  int64_t lateSinceMs = -1;  // it came while the late reply to a request this long before was still going out
};

// Block n holds n four times, so that the data tell which request a reply
// answered.
std::string BlockHex(int block) {
  const uint8_t b = static_cast<uint8_t>(block);
  return tools::ToHex(sim::Bytes{b, b, b, b});
}

std::string RequestHex(int block) {
  return tools::ToHex(sim::Bytes{0x10, static_cast<uint8_t>(kSerialMacNo), 0x52, static_cast<uint8_t>(block)});
}

class LateSerialReply : public ::testing::Test {
 protected:
  void SetUp() override {
    StopComm();
    InitIPList();
    ASSERT_EQ(reader.Control("reset"), "ok");
    ASSERT_EQ(OpenComm(SerialPortNumber()), VELNOR_OK);
  }
  void TearDown() override { StopComm(); }

  void PrepareBlocks(const std::vector<int>& blocks) {
    for (int block : blocks) {
      ASSERT_EQ(reader.Control("block", "0 " + std::to_string(block) + " " + BlockHex(block)), "ok");
    }
    ASSERT_EQ(reader.Control("log", "clear"), "ok");
  }

  // Faults for the answered requests to come, in the order they arrive.
  void Faults(const std::vector<std::string>& faults) {
    for (const std::string& fault : faults) ASSERT_EQ(reader.Control("fault", fault), "ok") << fault;
  }

  static Call Read(int block) {
    Call call;
    call.block = block;
    int status = -1;
    unsigned char data[4] = {0xCC, 0xCC, 0xCC, 0xCC};
    call.result = ReadBlock(kSerialMacNo, block, &status, data);
    call.endS = Seconds();
    call.own = call.result == VELNOR_OK && status == 0 && tools::ToHex(data, 4) == BlockHex(block);
    return call;
  }

  // "ok N MS:REQUEST>REPLY[@DELAY][!FAULT][^SINCE] ..."
  std::vector<Logged> Log() const {
    std::vector<std::string> words = support::Words(reader.Query("log", "replies"));
    std::vector<Logged> log;
    for (size_t i = 1; i < words.size(); ++i) {
      const std::string& w = words[i];
      Logged entry;
      const size_t colon = w.find(':');
      const size_t arrow = w.find('>');
      const size_t since = w.find('^');
      entry.atMs = std::atoll(w.substr(0, colon).c_str());
      entry.request = w.substr(colon + 1, arrow - colon - 1);
      entry.late = w.find("!late") != std::string::npos;
      if (since != std::string::npos) entry.lateSinceMs = std::atoll(w.substr(since + 1).c_str());
      log.push_back(entry);
    }
    return log;
  }

  // Judges the calls by what the simulator saw:
  // - a call whose request came while no late reply was still going out gets
  //   its own reply: success with its own block, or, when its own reply was
  //   the late one, no reply (2) or a cut one (3);
  // - a request may come before a late reply has gone out only once the
  //   library has waited out that call's budget again after it gave up: the
  //   call returns at least a budget after the late call returned. (Later
  //   than that, nothing tells a late reply from the next one's.)
  void Judge(const std::vector<Call>& calls) const {
    const std::vector<Logged> log = Log();
    ASSERT_EQ(log.size(), calls.size()) << "every call sent one request";
    std::map<std::string, const Logged*> byRequest;
    std::map<int64_t, const Call*> lateCallAt;  // the simulator's time of a late reply's request -> its call
    std::map<std::string, const Call*> callOf;
    for (const Call& call : calls) callOf[RequestHex(call.block)] = &call;
    for (const Logged& entry : log) {
      byRequest[entry.request] = &entry;
      const auto call = callOf.find(entry.request);
      ASSERT_NE(call, callOf.end()) << "a request no call made: " << entry.request;
      if (entry.late) lateCallAt[entry.atMs] = call->second;
    }
    int late = 0;
    int overtaken = 0;
    for (const Call& call : calls) {
      const auto found = byRequest.find(RequestHex(call.block));
      ASSERT_NE(found, byRequest.end()) << "block " << call.block << " was never asked for";
      const Logged& entry = *found->second;
      late += entry.late ? 1 : 0;
      if (entry.lateSinceMs < 0) {
        if (entry.late) {
          EXPECT_TRUE(call.own || call.result == VELNOR_ERR_NO_REPLY || call.result == VELNOR_ERR_BAD_REPLY)
              << "block " << call.block << " (its reply late): result " << call.result;
        } else {
          EXPECT_TRUE(call.own) << "block " << call.block << ": result " << call.result
                                << (call.result == VELNOR_OK ? " with another block's data" : "");
        }
        continue;
      }
      ++overtaken;
      const auto lateCall = lateCallAt.find(entry.atMs - entry.lateSinceMs);
      ASSERT_NE(lateCall, lateCallAt.end())
          << "block " << call.block << ": no late reply " << entry.lateSinceMs << " ms before it";
      EXPECT_GE(call.endS - lateCall->second->endS, kBudgetS - kClockSlackS * bounds::BoundScale())
          << "block " << call.block << " was asked for before the late reply to block " << lateCall->second->block
          << " had come, without waiting out that call's budget";
    }
    // How often a reply was late, and how often the simulator fell so far
    // behind that the library rightly stopped waiting for it.
    std::string results;
    for (const Call& call : calls) {
      results += (results.empty() ? "" : " ") + std::to_string(call.block) + ":" + std::to_string(call.result) +
                 (call.result == VELNOR_OK && !call.own ? "(other data)" : "");
    }
    RecordProperty("results", results);
    RecordProperty("late_replies", late);
    RecordProperty("requests_before_a_late_reply", overtaken);
  }

  Reader reader{Link::kSerial};
};

// Back-to-back calls from one thread; one reply late by 20, 100 or 300 ms
// after the budget, the replies after it slow enough to land behind it.
TEST_F(LateSerialReply, IsNeverAnotherCallsReplyFromOneThread) {
  int block = 10;
  for (int lateMs : {20, 100, 300}) {
    SCOPED_TRACE(std::to_string(lateMs) + " ms after the budget");
    const int first = block;
    PrepareBlocks({first, first + 1, first + 2, first + 3});
    Faults({"delay 0", "late " + std::to_string(kReadBlockPolls * bounds::kPollMs + lateMs), "delay 100", "delay 100"});
    std::vector<Call> round;
    for (int i = 0; i < 4; ++i) round.push_back(Read(block++));
    Judge(round);
  }
}

// A reply whose first half comes before the end of its budget and the rest
// after it: the rest must not spoil the next call.
TEST_F(LateSerialReply, PausedAcrossTheBudgetDoesNotSpoilTheNextCall) {
  PrepareBlocks({30, 31, 32});
  // ReadBlock's reply is 8 bytes: 4 at 360 ms, 4 at 460 ms; the next reply
  // after 100 ms, behind the rest.
  Faults({"late 360 2 100", "delay 100"});
  std::vector<Call> calls;
  for (int block : {30, 31, 32}) calls.push_back(Read(block));
  Judge(calls);
}

// Two threads on one reader, each reading blocks of its own; every third
// reply, whoever asked for it, is late by 20, 100 or 300 ms after the budget.
TEST_F(LateSerialReply, IsNeverAnotherCallsReplyFromTwoThreads) {
  constexpr int kCallsPerThread = 6;
  std::vector<int> blocks;
  for (int i = 0; i < 2 * kCallsPerThread; ++i) blocks.push_back(40 + i);
  PrepareBlocks(blocks);
  std::vector<std::string> faults;
  for (int lateMs : {20, 100, 300, 20}) {
    faults.push_back("delay 0");
    faults.push_back("delay 0");
    faults.push_back("late " + std::to_string(kReadBlockPolls * bounds::kPollMs + lateMs));
  }
  Faults(faults);
  std::mutex mutex;
  std::vector<Call> calls;
  auto work = [&](int first) {
    for (int i = 0; i < kCallsPerThread; ++i) {
      const Call call = Read(first + 2 * i);
      const std::lock_guard<std::mutex> lock(mutex);
      calls.push_back(call);
    }
  };
  std::thread even(work, 40);
  std::thread odd(work, 41);
  even.join();
  odd.join();
  Judge(calls);
}

}  // namespace
}  // namespace velnor::e2e
