#include "trace/trace_print.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/text.h"

namespace velnor_cli {

namespace {

// Local time of day with milliseconds, `offset_ms` after the exchange began.
std::string Clock(const Exchange& e, double offset_ms) {
  const auto at = e.wall + std::chrono::microseconds(static_cast<long long>(offset_ms * 1000));
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03lld", local.tm_hour, local.tm_min, local.tm_sec, ms);
  return text;
}

// Tenths of a millisecond, for JSON.
double Tenths(double ms) { return std::round(ms * 10) / 10; }

std::string Ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", ms);
  return text;
}

const char* ConnectWord(ConnectOutcome outcome) {
  switch (outcome) {
    case ConnectOutcome::kNotTried:
      return "";
    case ConnectOutcome::kConnected:
      return "connected";
    case ConnectOutcome::kRefused:
      return "refused";
    case ConnectOutcome::kTimedOut:
      return "no-answer";
    case ConnectOutcome::kUnreachable:
      return "unreachable";
    case ConnectOutcome::kFailed:
      return "failed";
  }
  return "";
}

const char* EndingWord(Ending ending) {
  switch (ending) {
    case Ending::kOpen:
      return "open";
    case Ending::kHostClosed:
      return "host-closed";
    case Ending::kReaderClosed:
      return "reader-closed";
    case Ending::kReaderReset:
      return "reader-reset";
    case Ending::kNoConnection:
      return "no-connection";
    case Ending::kQuiet:
      return "quiet";
    case Ending::kLimit:
      return "limit";
  }
  return "";
}

// What became of an exchange without a reply, or after it.
std::string Outcome(const Exchange& e) {
  switch (e.connect) {
    case ConnectOutcome::kRefused:
      return "connection refused: nothing listening";
    case ConnectOutcome::kTimedOut:
      return "no answer to connect within " + Ms(e.connect_ms);
    case ConnectOutcome::kUnreachable:
    case ConnectOutcome::kFailed:
      return "cannot connect: " + e.connect_error;
    default:
      break;
  }
  if (e.ending == Ending::kReaderReset) return "reset by the reader";
  if (e.ending == Ending::kReaderClosed && e.reply.empty()) return "closed by the reader without a reply";
  if (e.reply.empty()) {
    const double waited = (e.host_gone_ms >= 0 ? e.host_gone_ms : e.ended_ms) - (e.request_ms > 0 ? e.request_ms : 0);
    return "no reply; " + std::string(e.probe ? "the tool" : "the host") + " gave up after " + Ms(waited);
  }
  return "";
}

// The bytes kept, and how many came in all when that is more.
std::string Kept(const Bytes& kept, size_t total) {
  return HexBytes(kept) + (total > kept.size() ? " ... (" + std::to_string(total) + " bytes in all)" : "");
}

}  // namespace

std::vector<std::string> TraceLines(const Exchange& e) {
  std::vector<std::string> lines;
  const std::string head = "trace ";
  const std::string link = e.link + (e.probe ? " (the tool's own question)" : "");
  if (!e.request.empty()) {
    lines.push_back(head + Clock(e, e.request_ms < 0 ? 0 : e.request_ms) + " " + link + " > " +
                    RequestWords(e.request) + " | " + Kept(e.request, e.request_total));
  }
  if (!e.reply.empty()) {
    const bool late = e.host_gone_ms >= 0 && e.reply_first_ms > e.host_gone_ms;
    lines.push_back(head + Clock(e, e.reply_last_ms) + " " + link + " < " +
                    Ms(e.reply_last_ms - (e.request_ms < 0 ? 0 : e.request_ms)) + (late ? " (too late)" : "") + " " +
                    ReplyWords(e.request, e.reply) + " | " + Kept(e.reply, e.reply_total));
  }
  const std::string outcome = Outcome(e);
  if (!outcome.empty()) lines.push_back(head + Clock(e, e.ended_ms) + " " + link + " ! " + outcome);
  return lines;
}

Json TraceEntry(const Exchange& e) {
  Json entry = {{"time", Clock(e, e.request_ms < 0 ? 0 : e.request_ms)}, {"link", e.link}};
  if (e.probe) entry["probe"] = true;
  if (e.connect != ConnectOutcome::kNotTried) {
    entry["connect"] = ConnectWord(e.connect);
    entry["connect_ms"] = Tenths(e.connect_ms);
  }
  entry["request"] = HexPlain(e.request.data(), e.request.size());
  if (!e.request.empty()) entry["request_words"] = RequestWords(e.request);
  if (!e.reply.empty()) {
    entry["reply"] = HexPlain(e.reply.data(), e.reply.size());
    entry["reply_words"] = ReplyWords(e.request, e.reply);
    entry["reply_ms"] = Tenths(e.reply_last_ms - (e.request_ms < 0 ? 0 : e.request_ms));
    if (e.reply_total > e.reply.size()) entry["reply_bytes"] = e.reply_total;
  }
  entry["ending"] = EndingWord(e.ending);
  const std::string outcome = Outcome(e);
  if (!outcome.empty()) entry["outcome"] = outcome;
  return entry;
}

}  // namespace velnor_cli
