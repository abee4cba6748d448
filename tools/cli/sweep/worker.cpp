// The worker process of a sweep: a library of its own, one reader at a time.
#include <cstdio>
#include <iostream>
#include <set>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "core/text.h"
#include "link/frame.h"
#include "sweep/readers.h"
#include "sweep/sweep.h"
#include "velnor.h"

namespace velnor_cli {

namespace {

constexpr int kWhoAnswers = velnor::kGetMacNoAddress;

Reader ReaderOf(const Json& job) {
  return Reader{job.value("address", ""), job.value("mac", -1), job.value("label", "")};
}

Json ReaderFields(const Reader& reader) {
  Json fields = {{"address", reader.address}};
  if (!reader.label.empty()) fields["label"] = reader.label;
  return fields;
}

LinkOptions ReaderLink(const Reader& reader, const Invocation& invocation) {
  LinkOptions link;
  link.trace = invocation.link.trace;
  link.late_reply_ms = 0;  // the first answer decides; time counts
  link.routes = {{kWhoAnswers, reader.address}};
  return link;
}

// The reader's machine number (asked on 255), its version and reply time,
// or why it does not answer.
Json SweepReader(const Reader& reader, const Invocation& invocation, int* status) {
  Output out(Output::Mode::kCapture);
  Session session(ReaderLink(reader, invocation), out);
  *status = session.Open();
  if (*status != 0) return FailureObject(FailureReport("sweep", *status), ReaderFields(reader));
  int mac = -1;
  *status = session.Call(kWhoAnswers, [&] { return GetMacNo(&mac); });
  const Json who_trace = out.TakeTrace();
  if (*status != 0) {
    Json object = FailureObject(FailureReport("sweep", *status).Because(session.cause()), ReaderFields(reader));
    if (!who_trace.is_null()) object["trace"] = who_trace;
    return object;
  }
  Json object = {{"command", "sweep"}};
  object.update(ReaderFields(reader));
  object["ok"] = true;
  object["result"] = 0;
  object["mac"] = mac;
  object["reply_ms"] = session.reply_ms();
  if (reader.mac >= 0 && reader.mac != mac) {
    object["expected_mac"] = reader.mac;
    if (mac != 0) object["use_route"] = std::to_string(mac) + "=" + reader.address;
  }
  Json trace = who_trace.is_null() ? Json::array() : who_trace;
  // Machine number 0 cannot be routed: its version stays unasked.
  if (mac != 0 && session.AddRoute({mac, reader.address}) == 0) {
    char text[256] = {};
    const int r = session.Call(mac, [&] { return ReadVersion(mac, text); });
    if (r == 0) {
      object["version"] = Latin1ToUtf8(text);
    } else {
      object["version_result"] = r;
      if (!session.cause().kind.empty()) object["version_why"] = session.cause().words;
    }
    const Json more = out.TakeTrace();
    if (!more.is_null()) trace.insert(trace.end(), more.begin(), more.end());
  }
  if (!trace.empty()) object["trace"] = trace;
  return object;
}

// The command chain on one reader: every machine number it addresses is
// routed to the reader; '@' is the reader's own, from its line or asked on
// 255 first.
Json ChainOnReader(const Reader& reader, Args words, const Invocation& invocation) {
  Output out(Output::Mode::kCapture);
  int status = 0;
  int mac = reader.mac;
  const bool wants_mac = std::find(words.begin(), words.end(), "@") != words.end();
  if (wants_mac && mac < 0) {
    Session session(ReaderLink(reader, invocation), out);
    status = session.Open();
    if (status == 0) status = session.Call(kWhoAnswers, [&] { return GetMacNo(&mac); });
    if (status != 0) {
      session.Fail(FailureReport("get-mac", status).Detail("asked for the reader's machine number ('@')"));
    }
  }
  if (status == 0) {
    for (std::string& word : words) {
      if (word == "@") word = std::to_string(mac);
    }
    Invocation on_reader = invocation;
    on_reader.readers.clear();
    on_reader.yes = true;  // the parent asked
    on_reader.words = words;
    on_reader.link.routes.clear();
    try {
      std::set<int> macs;
      for (const Step& step : ParseChain(words, on_reader)) macs.insert(step.macs.begin(), step.macs.end());
      for (const int m : macs) on_reader.link.routes.push_back({m, reader.address});
      status = RunChain(on_reader, out);
    } catch (const UsageError& e) {
      out.Message("velnor: " + e.message);
      status = kUsageExit;
    }
  }
  Json objects = Json::array();
  for (const Json& object : out.objects()) objects.push_back(object);
  return Json{{"status", status}, {"objects", objects}, {"text", out.text()}, {"messages", out.messages()}};
}

}  // namespace

int RunWorker(const Invocation& invocation) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::string line;
  while (std::getline(std::cin, line)) {
    const Json job = Json::parse(line, nullptr, false);
    if (job.is_discarded() || !job.is_object()) return kUsageExit;
    const Reader reader = ReaderOf(job);
    Json result;
    if (job.value("kind", "") == "sweep") {
      int status = 0;
      Json object = SweepReader(reader, invocation, &status);
      result = {{"status", status}, {"objects", Json::array({object})}};
    } else {
      result = ChainOnReader(reader, job.value("words", Args()), invocation);
    }
    result["id"] = job.value("id", 0);
    WriteStdout(JsonLine(result) + "\n");
  }
  return 0;
}

}  // namespace velnor_cli
