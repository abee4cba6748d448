#include "trace/frame_words.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "core/switches.h"
#include "core/text.h"
#include "link/frame.h"

namespace velnor_cli {

namespace {

using velnor::kFrameHeaderLength;
using velnor::kFrameStart;

struct CommandWords {
  uint8_t letter;
  const char* name;
};

const CommandWords kCommandWords[] = {
    {velnor::kControlCommand.letter, "switches"},        {velnor::kSetRegCommand.letter, "set register"},
    {velnor::kReadVersionCommand.letter, "version"},     {velnor::kSetNewMacNoCommand.letter, "new machine number"},
    {velnor::kGetMacNoCommand.letter, "who answers"},    {velnor::kResetTCPIPCommand.letter, "network reset"},
    {velnor::kReadUIDCommand.letter, "tag identifiers"}, {velnor::kReadBlockCommand.letter, "read block"},
    {velnor::kWriteBlockCommand.letter, "write block"},  {velnor::kLockBlockCommand.letter, "lock block"},
};

// The first data byte of a write or lock reply that the reader did it.
constexpr uint8_t kAcknowledged = 'D';

bool IsRequest(const Bytes& request) { return request.size() >= 3 && request[0] == kFrameStart; }

uint8_t Letter(const Bytes& request) { return IsRequest(request) ? request[2] : 0; }

// Parameter `i` of the request (after the letter), -1 when it is missing.
int Param(const Bytes& request, size_t i) { return request.size() > 3 + i ? request[3 + i] : -1; }

std::string Quoted(const uint8_t* data, size_t size) {
  std::string out = "\"";
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = data[i];
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out + "\"";
}

bool IsResetAnswer(const Bytes& reply) {
  return reply.size() == velnor::kResetAnswerLength &&
         std::equal(reply.begin(), reply.end(), std::begin(velnor::kResetAnswer));
}

}  // namespace

Bytes WhoAnswersRequest() { return {kFrameStart, velnor::kGetMacNoAddress, velnor::kGetMacNoCommand.letter}; }

std::string HexBytes(const Bytes& bytes) { return HexSpaced(bytes.data(), bytes.size()); }

int RequestMac(const Bytes& request) { return IsRequest(request) ? request[1] : -1; }

std::string RequestName(const Bytes& request) {
  const uint8_t letter = Letter(request);
  for (const CommandWords& command : kCommandWords) {
    if (command.letter == letter) return command.name;
  }
  return "";
}

std::string SwitchWords(uint8_t control) {
  std::string words;
  for (const Switch& s : kSwitches) {
    words += (words.empty() ? "" : ", ") + std::string(s.words) + ((control & s.bit) ? " on" : " off");
  }
  return words;
}

std::string RequestWords(const Bytes& request) {
  const std::string name = RequestName(request);
  if (name.empty()) return "not a request: " + HexBytes(request);
  std::string words = "machine " + std::to_string(request[1]) + ": " + name;
  const uint8_t letter = Letter(request);
  const int p0 = Param(request, 0);
  const int p1 = Param(request, 1);
  if (letter == velnor::kControlCommand.letter && p0 >= 0) {
    words += " (" + SwitchWords(static_cast<uint8_t>(p0)) + ")";
  } else if (letter == velnor::kSetRegCommand.letter && p1 >= 0) {
    words += " " + std::to_string(p0) + " to " + std::to_string(p1);
  } else if (letter == velnor::kSetNewMacNoCommand.letter && p0 >= 0) {
    words += " " + std::to_string(p0);
  } else if ((letter == velnor::kReadBlockCommand.letter || letter == velnor::kLockBlockCommand.letter) && p0 >= 0) {
    words += " " + std::to_string(p0);
  } else if (letter == velnor::kWriteBlockCommand.letter && request.size() >= 8) {
    words += " " + std::to_string(p0) + ": " + HexSpaced(&request[4], kBlockSize) + " |" +
             Printable(&request[4], kBlockSize) + "|";
  }
  return words;
}

ReplyJudgement JudgeReply(const Bytes& request, const Bytes& reply) {
  ReplyJudgement judgement;
  if (reply.empty()) return judgement;
  if (Letter(request) == velnor::kResetTCPIPCommand.letter && reply[0] != kFrameStart) {
    judgement.form = IsResetAnswer(reply) ? ReplyForm::kWhole : ReplyForm::kMalformed;
    return judgement;
  }
  if (reply.size() == 2) {
    judgement.form = ReplyForm::kTwoBytes;
    return judgement;
  }
  if (reply[0] != kFrameStart) {
    judgement.form = ReplyForm::kMalformed;
    return judgement;
  }
  if (reply.size() < static_cast<size_t>(kFrameHeaderLength)) {
    judgement.form = ReplyForm::kCut;
    return judgement;
  }
  judgement.mac = reply[1];
  const int length = static_cast<int8_t>(reply[2]);
  if (reply.size() < static_cast<size_t>(kFrameHeaderLength + (length > 0 ? length : 0))) {
    judgement.form = ReplyForm::kCut;
  } else if (RequestMac(request) != velnor::kGetMacNoAddress && judgement.mac != RequestMac(request)) {
    judgement.form = ReplyForm::kOtherMachine;
  } else {
    judgement.form = ReplyForm::kWhole;
  }
  return judgement;
}

std::string ReplyWords(const Bytes& request, const Bytes& reply) {
  const ReplyJudgement judgement = JudgeReply(request, reply);
  switch (judgement.form) {
    case ReplyForm::kNone:
      return "no reply";
    case ReplyForm::kTwoBytes:
      return "two bytes, which count as no reply";
    case ReplyForm::kMalformed:
      return "malformed: not in the reader's form";
    case ReplyForm::kCut:
      return "cut short: fewer bytes than its own form announces";
    case ReplyForm::kOtherMachine:
    case ReplyForm::kWhole:
      break;
  }
  if (IsResetAnswer(reply)) return "the network reset's answer";
  const uint8_t letter = Letter(request);
  const uint8_t* data = reply.data() + kFrameHeaderLength;
  const int length = static_cast<int8_t>(reply[2]);
  const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
  std::string words = "machine " + std::to_string(judgement.mac) + ": ";
  if (letter == velnor::kReadVersionCommand.letter) {
    words += "version " + Quoted(data, size);
  } else if (letter == velnor::kGetMacNoCommand.letter && size >= 1) {
    words += "machine number " + std::to_string(data[0]);
  } else if (letter == velnor::kControlCommand.letter && size >= 1) {
    words += "switches " + SwitchWords(data[0]);
  } else if (letter == velnor::kReadUIDCommand.letter) {
    words += std::to_string(size / 8) + (size / 8 == 1 ? " tag" : " tags");
    for (size_t i = 0; i + 8 <= size; i += 8) words += " " + HexPlain(data + i, 8);
  } else if (letter == velnor::kReadBlockCommand.letter && size >= 1 + kBlockSize) {
    words += "block status " + std::to_string(static_cast<int8_t>(data[0])) + ", data " +
             HexSpaced(data + 1, kBlockSize) + " |" + Printable(data + 1, kBlockSize) + "|";
  } else if ((letter == velnor::kWriteBlockCommand.letter || letter == velnor::kLockBlockCommand.letter) && size >= 2) {
    words += std::string(data[0] == kAcknowledged ? "done" : "not done") + ", block " + std::to_string(data[1]);
  } else {
    words += std::to_string(size) + " data bytes";
  }
  return words;
}

}  // namespace velnor_cli
