// Unit tests of the simulated reader: framing, replies, tag memory, faults.
#include "reader_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frames.h"
#include "hex_text.h"

namespace velnor {
namespace sim {
namespace {

using tools::FromHex;
using tools::ParseNumber;
using tools::ToHex;

Bytes Hex(const std::string& text) {
  Bytes out;
  EXPECT_TRUE(FromHex(text, &out)) << text;
  return out;
}

std::string Reply(ReaderModel& reader, const std::string& requestHex) {
  return ToHex(reader.Handle(Hex(requestHex)).bytes);
}

// Reply frame in serial form for reader 1 with the given data.
std::string Frame(const std::string& dataHex) { return ToHex(support::Frame(1, Hex(dataHex))); }

// --- framing ---------------------------------------------------------------

TEST(RequestLength, KnownAndUnknownLetters) {
  const struct {
    uint8_t letter;
    size_t length;
  } cases[] = {{'T', 3}, {'B', 4}, {'V', 3}, {'S', 5}, {'a', 4}, {'A', 3},  {'R', 4},
               {'W', 8}, {'L', 4}, {'M', 3}, {'X', 0}, {'r', 0}, {0x10, 0}, {0x00, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ReaderModel::RequestLength(c.letter), c.length) << "letter " << int(c.letter);
  }
}

TEST(RequestFramer, SplitsAndResynchronises) {
  const struct {
    const char* name;
    std::vector<std::string> feeds;  // hex chunks fed in turn
    std::vector<std::string> requests;
    size_t leftOver;
    size_t dropped;
  } cases[] = {
      {"whole", {"100156"}, {"100156"}, 0, 0},
      {"byte by byte", {"10", "01", "57", "05", "AA", "BB", "CC", "DD"}, {"10015705AABBCCDD"}, 0, 0},
      {"back to back", {"10015203100156"}, {"10015203", "100156"}, 0, 0},
      {"garbage first", {"00FF100156"}, {"100156"}, 0, 2},
      {"unknown letter", {"1001581001", "56"}, {"100156"}, 0, 3},
      {"0x10 as machine number", {"101056"}, {"101056"}, 0, 0},
      {"0x10 inside parameters", {"1001571010101010"}, {"1001571010101010"}, 0, 0},
      {"incomplete", {"10015705"}, {}, 4, 0},
      {"only garbage", {"414243"}, {}, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestFramer framer;
    std::vector<std::string> got;
    for (const std::string& chunk : c.feeds) {
      Bytes b = Hex(chunk);
      framer.Feed(b.data(), b.size());
      Bytes req;
      while (framer.Next(&req)) got.push_back(ToHex(req));
    }
    EXPECT_EQ(got, c.requests);
    EXPECT_EQ(framer.Buffered(), c.leftOver);
    EXPECT_EQ(framer.Dropped(), c.dropped);
  }
}

// --- replies of a reader in its default state ------------------------------

TEST(ReaderReplies, EachCommand) {
  const std::string version = ToHex(reinterpret_cast<const uint8_t*>("VELNOR-SIM 1.0"), 14);
  const struct {
    const char* name;
    const char* request;
    std::string reply;
  } cases[] = {
      {"version", "100156", Frame(version)},
      {"control byte", "10014223", Frame("23")},
      {"register", "1001530508", Frame("0508")},
      {"network reset", "100154", "0AFCFF8500"},
      {"machine number to 255", "10FF41", Frame("010001")},
      {"machine number to own", "100141", Frame("010001")},
      {"identifiers", "10014D", Frame("E004010000000001E004010000000002")},
      {"read block", "100152F3", Frame("0000000000")},
      {"write block", "10015705AABBCCDD", Frame("44050000")},
      {"lock block", "10014C07", Frame("44070000")},
      {"new machine number", "10016109", Frame("09")},
      {"other reader", "100256", ""},
      {"query to other reader", "100241", ""},
      {"unknown letter", "100158", ""},
      {"too short", "1001", ""},
      {"bad start byte", "110156", ""},
  };
  for (const auto& c : cases) {
    ReaderModel reader;
    EXPECT_EQ(Reply(reader, c.request), c.reply) << c.name;
  }
}

TEST(ReaderReplies, StateCommandsAreRemembered) {
  ReaderModel reader;
  Reply(reader, "10014231");
  Reply(reader, "1001530508");
  Reply(reader, "100153FF00");
  EXPECT_EQ(reader.state().control, 0x31);
  EXPECT_EQ(reader.state().registers.size(), 2u);
  EXPECT_EQ(reader.state().registers.at(0x05), 0x08);
  EXPECT_EQ(reader.state().registers.at(0xFF), 0x00);
}

TEST(ReaderReplies, NewMachineNumberTakesEffectAfterReply) {
  ReaderModel reader;
  EXPECT_EQ(Reply(reader, "10016109"), Frame("09"));  // still from number 1
  EXPECT_EQ(Reply(reader, "100156"), "");
  Bytes v = reader.Handle(Hex("100956")).bytes;
  ASSERT_GE(v.size(), 2u);
  EXPECT_EQ(v[1], 0x09);
  Bytes a = reader.Handle(Hex("10FF41")).bytes;
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(a[1], 0x09);
  EXPECT_EQ(a[5], 0x09);  // where the USB form carries the number
}

// --- tag memory ------------------------------------------------------------

TEST(TagMemory, WriteReadLock) {
  ReaderModel reader;
  EXPECT_EQ(Reply(reader, "10015705AABBCCDD"), Frame("44050000"));
  EXPECT_EQ(Reply(reader, "10015205"), Frame("00AABBCCDD"));
  EXPECT_EQ(Reply(reader, "10014C05"), Frame("44050000"));
  EXPECT_EQ(Reply(reader, "10014C05"), Frame("44050000")) << "locking twice is acknowledged";
  EXPECT_EQ(Reply(reader, "1001570511223344"), Frame("4E050000"));
  EXPECT_EQ(Reply(reader, "10015205"), Frame("01AABBCCDD")) << "locked block kept its data";
  EXPECT_EQ(Reply(reader, "10015206"), Frame("0000000000")) << "neighbour untouched";
}

TEST(TagMemory, CommandsActOnFirstTag) {
  ReaderModel reader;
  Reply(reader, "10015700DEADBEEF");
  Reply(reader, "10014C01");
  const auto& tags = reader.state().tags;
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(ToHex(tags[0].blocks[0].data(), 4), "DEADBEEF");
  EXPECT_TRUE(tags[0].locked[1]);
  EXPECT_EQ(ToHex(tags[1].blocks[0].data(), 4), "00000000");
  EXPECT_FALSE(tags[1].locked[1]);
}

TEST(TagMemory, NoTagInField) {
  const struct {
    const char* request;
    std::string reply;
  } cases[] = {
      {"10014D", Frame("")},
      {"10015200", Frame("0200000000")},
      {"1001570001020304", Frame("4E000000")},
      {"10014C00", Frame("4E000000")},
  };
  for (const auto& c : cases) {
    ReaderModel reader;
    reader.ClearTags();
    EXPECT_EQ(Reply(reader, c.request), c.reply) << c.request;
  }
}

TEST(TagMemory, FieldHoldsAtMostMaxTags) {
  ReaderModel reader;
  reader.ClearTags();
  Uid uid{};
  for (size_t i = 0; i < kMaxTags; ++i) {
    uid[7] = static_cast<uint8_t>(i);
    ASSERT_TRUE(reader.AddTag(uid));
  }
  EXPECT_FALSE(reader.AddTag(uid));
  Bytes reply = reader.Handle(Hex("10014D")).bytes;
  ASSERT_EQ(reply.size(), 3 + 8 * kMaxTags);
  EXPECT_EQ(reply[2], 8 * kMaxTags);
}

// --- log and reset ---------------------------------------------------------

TEST(ReaderLog, RecordsEveryRequestAndResetRestoresStart) {
  ReaderModel reader;
  reader.state().mac = 3;
  reader.MarkStartState();
  const std::vector<std::string> sent = {"100356", "100756", "1003"};
  for (const std::string& r : sent) reader.Handle(Hex(r));
  std::vector<std::string> logged;
  for (const LogEntry& e : reader.log()) logged.push_back(ToHex(e.request));
  EXPECT_EQ(logged, sent);

  Reply(reader, "10036105");
  Reply(reader, "1003570001020304");  // ignored: the number is 5 now
  Reply(reader, "1005570001020304");
  Reply(reader, "1005420F");
  reader.AddFault(Fault{});
  reader.Reset();
  EXPECT_EQ(reader.state().mac, 3);
  EXPECT_EQ(reader.state().control, 0);
  EXPECT_EQ(ToHex(reader.state().tags[0].blocks[0].data(), 4), "00000000");
  EXPECT_TRUE(reader.faults().empty());
  EXPECT_TRUE(reader.log().empty());
}

// --- faults ----------------------------------------------------------------

Fault MakeFault(const std::string& text) {
  Fault f;
  std::string error;
  EXPECT_TRUE(ParseFault(text, &f, &error)) << text << ": " << error;
  return f;
}

TEST(Faults, ShapeTheReply) {
  ReaderModel plain;
  const Bytes normal = plain.Handle(Hex("100156")).bytes;
  const struct {
    const char* fault;
    // Expected reply, derived from the normal one.
    Bytes (*expect)(const Bytes&);
    uint32_t delayMs, pieces, pauseMs;
    ConnAction action;
  } cases[] = {
      {"silence", [](const Bytes&) { return Bytes(); }, 0, 1, 0, ConnAction::kNormal},
      {"delay 300", [](const Bytes& n) { return n; }, 300, 1, 0, ConnAction::kNormal},
      {"split 3 40", [](const Bytes& n) { return n; }, 0, 3, 40, ConnAction::kNormal},
      {"split 2", [](const Bytes& n) { return n; }, 0, 2, 50, ConnAction::kNormal},
      {"late 420", [](const Bytes& n) { return n; }, 420, 1, 50, ConnAction::kNormal},
      {"late 380 2 30", [](const Bytes& n) { return n; }, 380, 2, 30, ConnAction::kNormal},
      {"wrong-mac",
       [](const Bytes& n) {
         Bytes b = n;
         b[1] = 2;
         return b;
       },
       0, 1, 0, ConnAction::kNormal},
      {"wrong-mac 0x30",
       [](const Bytes& n) {
         Bytes b = n;
         b[1] = 0x30;
         return b;
       },
       0, 1, 0, ConnAction::kNormal},
      {"malformed",
       [](const Bytes& n) {
         Bytes b = n;
         b[0] = 0xEF;
         return b;
       },
       0, 1, 0, ConnAction::kNormal},
      {"short", [](const Bytes& n) { return Bytes(n.begin(), n.begin() + 2); }, 0, 1, 0, ConnAction::kNormal},
      {"long 300",
       [](const Bytes& n) {
         Bytes b = n;
         b.resize(300, 0xA5);
         return b;
       },
       0, 1, 0, ConnAction::kNormal},
      {"flood",
       [](const Bytes& n) {
         Bytes b = n;
         b.resize(65536, 0xA5);
         return b;
       },
       0, 1, 0, ConnAction::kNormal},
      {"raw 0A0B0C",
       [](const Bytes&) {
         return Bytes{0x0A, 0x0B, 0x0C};
       },
       0, 1, 0, ConnAction::kNormal},
      {"drip 30", [](const Bytes& n) { return n; }, 0, 17, 30, ConnAction::kNormal},
      {"reset", [](const Bytes&) { return Bytes(); }, 0, 1, 0, ConnAction::kReset},
      {"refuse", [](const Bytes&) { return Bytes(); }, 0, 1, 0, ConnAction::kNormal},
      {"no-read", [](const Bytes&) { return Bytes(); }, 0, 1, 0, ConnAction::kNormal},
  };
  ASSERT_EQ(normal.size(), 17u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ReaderModel reader;
    reader.AddFault(MakeFault(c.fault));
    Response r = reader.Handle(Hex("100156"));
    EXPECT_EQ(ToHex(r.bytes), ToHex(c.expect(normal)));
    EXPECT_EQ(r.delayMs, c.delayMs);
    EXPECT_EQ(r.pieces, c.pieces);
    EXPECT_EQ(r.pauseMs, c.pauseMs);
    EXPECT_EQ(r.action, c.action);
    EXPECT_EQ(ToHex(reader.Handle(Hex("100156")).bytes), ToHex(normal)) << "fault used up";
  }
}

TEST(Faults, StreamKeepsSendingInSmallSteps) {
  ReaderModel reader;
  reader.AddFault(MakeFault("stream 200"));
  Response r = reader.Handle(Hex("100156"));
  std::vector<Piece> pieces = r.Schedule();
  ASSERT_GE(pieces.size(), 50u);
  uint32_t total = 0;
  for (size_t i = 1; i < pieces.size(); ++i) {
    EXPECT_LT(pieces[i].delayMs, 10u) << "a gap the host would take for the end";
    total += pieces[i].delayMs;
  }
  EXPECT_GE(total, 190u);
}

TEST(Faults, CountsAndOrder) {
  const struct {
    std::vector<std::string> faults;
    std::string answered;  // per request: 1 answered normally, 0 not
  } cases[] = {
      {{"silence"}, "0111"},
      {{"silence count=3"}, "0001"},
      {{"silence count=all"}, "0000"},
      {{"malformed count=2", "silence"}, "0001"},
      {{"delay 5", "silence count=2"}, "1001"},
  };
  ReaderModel plain;
  const std::string normal = Reply(plain, "100156");
  for (const auto& c : cases) {
    ReaderModel reader;
    std::string seen;
    for (const std::string& f : c.faults) reader.AddFault(MakeFault(f));
    for (size_t i = 0; i < c.answered.size(); ++i) {
      Response r = reader.Handle(Hex("100156"));
      seen += ToHex(r.bytes) == normal ? '1' : '0';
    }
    EXPECT_EQ(seen, c.answered) << c.faults.front();
  }
}

TEST(Faults, ClearEndsLastingFault) {
  ReaderModel reader;
  reader.AddFault(MakeFault("silence count=all"));
  EXPECT_TRUE(reader.Handle(Hex("100156")).Silent());
  EXPECT_TRUE(reader.Handle(Hex("100156")).Silent());
  reader.ClearFaults();
  EXPECT_FALSE(reader.Handle(Hex("100156")).Silent());
}

TEST(Faults, OnlyAnsweredRequestsUseThemUp) {
  ReaderModel reader;
  reader.AddFault(MakeFault("silence"));
  reader.Handle(Hex("100256"));  // other reader
  reader.Handle(Hex("100158"));  // unknown letter
  EXPECT_TRUE(reader.Handle(Hex("100156")).Silent());
  EXPECT_FALSE(reader.Handle(Hex("100156")).Silent());
}

TEST(Faults, SilencedWriteStillWrites) {
  ReaderModel reader;
  reader.AddFault(MakeFault("silence"));
  EXPECT_TRUE(reader.Handle(Hex("1001570901020304")).Silent());
  EXPECT_EQ(Reply(reader, "10015209"), Frame("0001020304"));
}

// A real reader finishes the reply it started: a request that comes before a
// late reply has gone out gets what is left of it ahead of its own reply,
// and the log says so.
TEST(Faults, LateReplyIsFinishedWhenANewRequestComesFirst) {
  ReaderModel reader;
  ReaderModel plain;
  const std::string normal = Reply(plain, "100156");
  reader.AddFault(MakeFault("late 420 2 30"));
  const Response late = reader.Handle(Hex("100156"), 1000);
  EXPECT_TRUE(late.late);
  EXPECT_TRUE(late.owed.empty());

  // At 1400 the first half (due at 1420) and the second (1450) are owed.
  const Response next = reader.Handle(Hex("100156"), 1400);
  ASSERT_EQ(next.owed.size(), 2u);
  EXPECT_EQ(next.owed[0].inMs, 20u);
  EXPECT_EQ(next.owed[1].inMs, 50u);
  std::string sent;
  std::vector<uint32_t> delays;
  for (const Piece& p : next.Schedule()) {
    sent += ToHex(p.bytes);
    delays.push_back(p.delayMs);
  }
  EXPECT_EQ(sent, normal + normal) << "the new reply at once, then the rest of the late one";
  EXPECT_EQ(delays, (std::vector<uint32_t>{0, 20, 30}));
  EXPECT_EQ(reader.log()[1].lateSinceMs, 400);

  // At 1440 only the second half is owed; at 1450 nothing is.
  EXPECT_EQ(reader.Handle(Hex("100956"), 1440).owed.size(), 1u) << "also for another reader's request";
  EXPECT_EQ(reader.log()[2].lateSinceMs, 440);
  EXPECT_TRUE(reader.Handle(Hex("100156"), 1450).owed.empty());
  EXPECT_EQ(reader.log()[3].lateSinceMs, -1);

  // A connection-based transport keeps a late reply with its connection; a
  // transport without a clock gets it as a delayed one.
  reader.AddFault(MakeFault("late 420 count=2"));
  for (int64_t at : {2000, 2100, 2200}) {
    EXPECT_EQ(reader.Accept(), ConnAction::kNormal);
    EXPECT_TRUE(reader.Handle(Hex("100156"), at).owed.empty()) << "a new connection at " << at;
  }
  ReaderModel clockless;
  clockless.AddFault(MakeFault("late 420"));
  EXPECT_EQ(clockless.Handle(Hex("100156")).delayMs, 420u);
  EXPECT_TRUE(clockless.Handle(Hex("100156")).owed.empty());
}

TEST(Faults, ConnectionFaultsWaitForAccept) {
  ReaderModel reader;
  EXPECT_EQ(reader.Accept(), ConnAction::kNormal);
  reader.AddFault(MakeFault("delay 10"));
  EXPECT_EQ(reader.Accept(), ConnAction::kNormal) << "a reply fault is not a connection fault";
  EXPECT_EQ(reader.faults().size(), 1u);
  reader.ClearFaults();

  reader.AddFault(MakeFault("refuse count=2"));
  reader.AddFault(MakeFault("close"));
  reader.AddFault(MakeFault("no-read"));
  EXPECT_EQ(reader.Accept(), ConnAction::kRefuse);
  EXPECT_EQ(reader.Accept(), ConnAction::kRefuse);
  EXPECT_EQ(reader.Accept(), ConnAction::kClose);
  EXPECT_EQ(reader.Accept(), ConnAction::kNoRead);
  EXPECT_EQ(reader.Accept(), ConnAction::kNormal);
}

TEST(Faults, ParseErrors) {
  const char* bad[] = {
      "",         "bogus",           "delay",           "delay x",       "split 0",   "raw",    "raw zz",      "raw 0",
      "count=2",  "silence count=0", "silence count=x", "wrong-mac 256", "silence 5", "long 0", "split 1 2 3", "late",
      "late 1 0", "late 1 2 3 4"};
  for (const char* text : bad) {
    Fault f;
    std::string error;
    EXPECT_FALSE(ParseFault(text, &f, &error)) << "'" << text << "'";
    EXPECT_FALSE(error.empty()) << "'" << text << "'";
  }
}

// --- delivery schedule -----------------------------------------------------

TEST(ResponseSchedule, PiecesAndPauses) {
  const struct {
    size_t size;
    uint32_t delayMs, pieces, pauseMs;
    std::vector<size_t> sizes;
    std::vector<uint32_t> delays;
  } cases[] = {
      {5, 0, 1, 0, {5}, {0}},
      {5, 100, 1, 0, {5}, {100}},
      {5, 0, 2, 30, {3, 2}, {0, 30}},
      {5, 10, 3, 20, {2, 2, 1}, {10, 20, 20}},
      {3, 0, 10, 5, {1, 1, 1}, {0, 5, 5}},
      {0, 50, 2, 5, {}, {}},
  };
  for (const auto& c : cases) {
    Response r;
    for (size_t i = 0; i < c.size; ++i) r.bytes.push_back(static_cast<uint8_t>(i));
    r.delayMs = c.delayMs;
    r.pieces = c.pieces;
    r.pauseMs = c.pauseMs;
    std::vector<size_t> sizes;
    std::vector<uint32_t> delays;
    Bytes joined;
    for (const Piece& p : r.Schedule()) {
      sizes.push_back(p.bytes.size());
      delays.push_back(p.delayMs);
      joined.insert(joined.end(), p.bytes.begin(), p.bytes.end());
    }
    EXPECT_EQ(sizes, c.sizes) << "size " << c.size << " pieces " << c.pieces;
    EXPECT_EQ(delays, c.delays) << "size " << c.size << " pieces " << c.pieces;
    EXPECT_EQ(joined, r.bytes);
  }
}

// --- helpers ---------------------------------------------------------------

TEST(Helpers, HexAndNumbers) {
  Bytes b;
  EXPECT_TRUE(FromHex("00a5FF", &b));
  EXPECT_EQ(ToHex(b), "00A5FF");
  for (const char* bad : {"0", "0g", "1 2"}) EXPECT_FALSE(FromHex(bad, &b)) << bad;

  const struct {
    const char* text;
    bool ok;
    uint32_t value;
  } numbers[] = {{"0", true, 0},           {"255", true, 255}, {"0x1F", true, 31}, {"4294967295", true, 0xFFFFFFFFu},
                 {"4294967296", false, 0}, {"", false, 0},     {"0x", false, 0},   {"12a", false, 0},
                 {"-1", false, 0}};
  for (const auto& n : numbers) {
    uint32_t v = 0;
    EXPECT_EQ(ParseNumber(n.text, &v), n.ok) << n.text;
    if (n.ok) {
      EXPECT_EQ(v, n.value) << n.text;
    }
  }
}

}  // namespace
}  // namespace sim
}  // namespace velnor
