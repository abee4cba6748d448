// control_commands.cpp - text commands that inspect and change one reader.
#include "control_commands.h"

#include <algorithm>
#include <vector>

#include "hex_text.h"

namespace velnor {
namespace sim {

using tools::FromHex;
using tools::ParseNumber;
using tools::RestAfterWords;
using tools::ToHex;
using tools::Words;

namespace {

std::string Hex2(uint8_t byte) { return ToHex(&byte, 1); }

bool Number(const std::string& text, uint32_t max, uint32_t* out) { return ParseNumber(text, out) && *out <= max; }

// Resolves "TAGINDEX BLOCK" to a tag and block number.
bool TagBlock(ReaderModel& reader, const std::string& tagText, const std::string& blockText, Tag** tag, uint32_t* block,
              std::string* error) {
  uint32_t index = 0;
  auto& tags = reader.state().tags;
  if (!ParseNumber(tagText, &index) || index >= tags.size()) {
    *error = "err no tag " + tagText;
    return false;
  }
  if (!Number(blockText, kBlockCount - 1, block)) {
    *error = "err bad block " + blockText;
    return false;
  }
  *tag = &tags[index];
  return true;
}

const char kUsage[] = "err usage: ";

}  // namespace

std::string RunReaderCommand(ReaderModel& reader, const std::string& verb, const std::string& args) {
  const std::vector<std::string> w = Words(args);
  ReaderState& st = reader.state();
  std::string error;

  if (verb == "reset") {
    if (!w.empty()) return std::string(kUsage) + "reset EP";
    reader.Reset();
    return "ok";
  }

  if (verb == "set") {
    if (w.size() >= 1 && w[0] == "version") {
      std::string text = RestAfterWords(args, 1);
      if (text.size() > 255) return "err version longer than 255 bytes";
      st.version = text;
      return "ok";
    }
    uint32_t a = 0, b = 0;
    if (w.size() == 2 && w[0] == "mac") {
      if (!Number(w[1], 255, &a)) return "err bad machine number " + w[1];
      st.mac = static_cast<uint8_t>(a);
      return "ok";
    }
    if (w.size() == 3 && w[0] == "reg") {
      if (!Number(w[1], 255, &a) || !Number(w[2], 255, &b)) return "err bad register or value";
      st.registers[static_cast<uint8_t>(a)] = static_cast<uint8_t>(b);
      return "ok";
    }
    return std::string(kUsage) + "set EP mac N | set EP version TEXT | set EP reg R V";
  }

  if (verb == "tags") {
    if (w.size() == 1 && w[0] == "clear") {
      reader.ClearTags();
      return "ok";
    }
    if (w.size() == 2 && w[0] == "add") {
      Bytes uid;
      if (!FromHex(w[1], &uid) || uid.size() != kUidSize) return "err identifier must be 16 hex digits";
      Uid id;
      std::copy(uid.begin(), uid.end(), id.begin());
      if (!reader.AddTag(id)) return "err field full";
      return "ok " + std::to_string(st.tags.size() - 1);
    }
    return std::string(kUsage) + "tags EP clear | tags EP add UIDHEX16";
  }

  if (verb == "block") {
    Tag* tag = nullptr;
    uint32_t block = 0;
    Bytes data;
    if (w.size() != 3) return std::string(kUsage) + "block EP TAGINDEX BLOCK HEX8";
    if (!TagBlock(reader, w[0], w[1], &tag, &block, &error)) return error;
    if (!FromHex(w[2], &data) || data.size() != kBlockSize) return "err data must be 8 hex digits";
    std::copy(data.begin(), data.end(), tag->blocks[block].begin());
    return "ok";
  }

  if (verb == "lock" || verb == "unlock") {
    Tag* tag = nullptr;
    uint32_t block = 0;
    if (w.size() != 2) return std::string(kUsage) + verb + " EP TAGINDEX BLOCK";
    if (!TagBlock(reader, w[0], w[1], &tag, &block, &error)) return error;
    tag->locked[block] = verb == "lock";
    return "ok";
  }

  if (verb == "get") {
    if (w.size() == 3 && w[0] == "block") {
      Tag* tag = nullptr;
      uint32_t block = 0;
      if (!TagBlock(reader, w[1], w[2], &tag, &block, &error)) return error;
      return "ok " + ToHex(tag->blocks[block].data(), kBlockSize) + (tag->locked[block] ? " locked" : " unlocked");
    }
    if (w.size() == 1 && w[0] == "state") {
      return "ok mac=" + std::to_string(st.mac) + " ctrl=" + Hex2(st.control) +
             " tags=" + std::to_string(st.tags.size()) + " faults=" + std::to_string(reader.faults().size()) +
             " version=" + st.version;
    }
    if (w.size() == 2 && w[0] == "reg") {
      uint32_t r = 0;
      if (!Number(w[1], 255, &r)) return "err bad register " + w[1];
      auto it = st.registers.find(static_cast<uint8_t>(r));
      return it == st.registers.end() ? "ok unset" : "ok " + Hex2(it->second);
    }
    if (w.size() == 1 && w[0] == "tags") {
      std::string out = "ok " + std::to_string(st.tags.size());
      for (const Tag& t : st.tags) out += " " + ToHex(t.uid.data(), t.uid.size());
      return out;
    }
    return std::string(kUsage) + "get EP block TAGINDEX BLOCK | state | reg R | tags";
  }

  if (verb == "fault") {
    Fault f;
    if (!ParseFault(args, &f, &error)) return "err " + error;
    reader.AddFault(f);
    return "ok";
  }

  if (verb == "faults") {
    if (w.size() == 1 && w[0] == "clear") {
      reader.ClearFaults();
      return "ok";
    }
    if (w.empty()) {
      std::string out = "ok " + std::to_string(reader.faults().size());
      for (const Fault& f : reader.faults()) {
        out += " " + FaultName(f.kind) + ":" + (f.count == kCountAll ? std::string("all") : std::to_string(f.count));
      }
      return out;
    }
    return std::string(kUsage) + "faults EP [clear]";
  }

  if (verb == "log") {
    if (w.size() == 1 && w[0] == "clear") {
      reader.ClearLog();
      return "ok";
    }
    if (w.empty()) {
      std::string out = "ok " + std::to_string(reader.log().size());
      for (const LogEntry& e : reader.log()) out += " " + ToHex(e.request);
      return out;
    }
    if (w.size() == 1 && w[0] == "replies") {
      // MS:REQUEST>REPLY, the time in ms since the first entry, the reply
      // "-" for none; @DELAY and !FAULT when a fault shaped it; ^SINCE when
      // it came while a late reply to a request SINCE ms earlier was still
      // going out.
      std::string out = "ok " + std::to_string(reader.log().size());
      const int64_t start = reader.log().empty() ? 0 : reader.log().front().atMs;
      for (const LogEntry& e : reader.log()) {
        out += " " + std::to_string(e.atMs - start) + ":" + ToHex(e.request) + ">" +
               (e.reply.empty() ? "-" : ToHex(e.reply));
        if (e.delayMs != 0) out += "@" + std::to_string(e.delayMs);
        if (!e.fault.empty()) out += "!" + e.fault;
        if (e.lateSinceMs >= 0) out += "^" + std::to_string(e.lateSinceMs);
      }
      return out;
    }
    return std::string(kUsage) + "log EP [replies|clear]";
  }

  return "err unknown command " + verb;
}

}  // namespace sim
}  // namespace velnor
