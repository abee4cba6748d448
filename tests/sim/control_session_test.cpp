// Unit tests of one control client's conversation: line splitting, refusal
// of over-long lines, the work done per byte, and the bound on unread replies.
#include "control_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace velnor {
namespace sim {
namespace {

// Replies "ok <line>" and remembers every line it was given.
struct EchoHandler {
  std::vector<std::string> lines;
  ControlSession::Handler Get() {
    return [this](const std::string& line) {
      lines.push_back(line);
      return "ok " + line;
    };
  }
};

// Feeds `input` in pieces of `chunk` bytes (0: all at once).
bool FeedInPieces(ControlSession& session, const std::string& input, size_t chunk) {
  if (chunk == 0) chunk = input.size();
  for (size_t at = 0; at < input.size(); at += chunk) {
    if (!session.Receive(input.data() + at, std::min(chunk, input.size() - at))) return false;
  }
  return true;
}

std::vector<std::string> Replies(const ControlSession& session) {
  std::vector<std::string> lines;
  std::istringstream in(std::string(session.Pending(), session.PendingSize()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ControlSession, EachLineGetsOneReplyAndOverLongLinesOneRefusal) {
  const std::string atLimit(kMaxControlLine, 'x');
  const std::string overLimit(kMaxControlLine + 1, 'y');
  const std::string farOver(10 * kMaxControlLine, 'z');
  const struct {
    const char* name;
    std::string input;
    std::vector<std::string> replies;
  } cases[] = {
      {"plain lines", "ping\nlist\n", {"ok ping", "ok list"}},
      {"carriage returns and blank lines", "ping\r\n\r\n \t\nlist\n", {"ok ping", "ok list"}},
      {"line at the limit", atLimit + "\nping\n", {"ok " + atLimit, "ok ping"}},
      {"one byte over", overLimit + "\nping\n", {"err line too long", "ok ping"}},
      {"ten times over", farOver + "\nping\n", {"err line too long", "ok ping"}},
      {"two in a row", overLimit + "\n" + farOver + "\nping\n", {"err line too long", "err line too long", "ok ping"}},
      {"partial line kept", "pi", {}},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(chunk));
      EchoHandler handler;
      ControlSession session(handler.Get());
      ASSERT_TRUE(FeedInPieces(session, c.input, chunk));
      EXPECT_EQ(Replies(session), c.replies);
      // Nothing of a refused line reaches the handler.
      for (const std::string& line : handler.lines) EXPECT_LE(line.size(), kMaxControlLine);
    }
  }
}

TEST(ControlSession, EveryByteIsMovedAtMostOnce) {
  // 4 MiB of "ping" lines in pieces that end inside lines, and long lines
  // arriving a few bytes at a time: erasing consumed lines one by one from
  // the front would move gigabytes here.
  const struct {
    const char* name;
    std::string line;
    size_t count;
    size_t chunk;
  } cases[] = {
      {"pings", "ping\n", 4 * 1024 * 1024 / 5, 4093},
      {"long lines", std::string(kMaxControlLine - 1, 'x') + "\n", 8, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t replies = 0;
    ControlSession session([&replies](const std::string&) {
      ++replies;
      return std::string("ok");
    });
    std::string input;
    for (size_t i = 0; i < c.count; ++i) input += c.line;
    for (size_t at = 0; at < input.size(); at += c.chunk) {
      ASSERT_TRUE(session.Receive(input.data() + at, std::min(c.chunk, input.size() - at)));
      session.Sent(session.PendingSize());  // the client reads as it goes
    }
    EXPECT_EQ(replies, c.count);
    EXPECT_EQ(session.lines().Buffered(), 0u);
    EXPECT_LE(session.lines().bytes_moved(), input.size());
  }
}

TEST(ControlSession, ClientThatLeavesRepliesUnreadIsDroppedAtTheBound) {
  constexpr size_t kBound = 100;
  const std::string reply(29, 'r');  // 30 bytes with its newline
  size_t calls = 0;
  ControlSession session(
      [&](const std::string&) {
        ++calls;
        return reply;
      },
      kMaxControlLine, kBound);
  // 4 replies (120 bytes) pass the bound; the fifth command is not run.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(session.Receive("ping\n", 5)) << i;
  EXPECT_FALSE(session.Receive("ping\n", 5));
  EXPECT_EQ(calls, 4u);
  EXPECT_EQ(session.PendingSize(), 4 * (reply.size() + 1));
}

TEST(ControlSession, ClientThatReadsIsNeverDropped) {
  constexpr size_t kBound = 100;
  // One reply far beyond the bound is no reason to drop the client by itself.
  const std::string big(10 * kBound, 'b');
  ControlSession session([&](const std::string& line) { return line == "big" ? big : "ok"; }, kMaxControlLine, kBound);
  ASSERT_TRUE(session.Receive("big\n", 4));
  EXPECT_EQ(session.PendingSize(), big.size() + 1);
  session.Sent(session.PendingSize());
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(session.Receive("ping\n", 5)) << i;
    session.Sent(session.PendingSize() / 2 + 1);  // reads part, then the rest
    session.Sent(session.PendingSize());
  }
  EXPECT_EQ(session.PendingSize(), 0u);
}

}  // namespace
}  // namespace sim
}  // namespace velnor
