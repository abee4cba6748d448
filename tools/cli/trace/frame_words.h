// frame_words.h - request and reply frames in a technician's words: which
// command, for which machine number, with which block, data and status, and
// whether a reply has the form its request asks for. The frame form and the
// command letters come from the library's own definitions (link/frame.h).
#ifndef VELNOR_CLI_TRACE_FRAME_WORDS_H
#define VELNOR_CLI_TRACE_FRAME_WORDS_H

#include <cstdint>
#include <string>
#include <vector>

namespace velnor_cli {

using Bytes = std::vector<uint8_t>;

// The request "who answers?" that GetMacNo sends to machine number 255.
Bytes WhoAnswersRequest();

// The request in words: "machine 20: read block 10".
std::string RequestWords(const Bytes& request);
// The command's short name ("read block"), empty for bytes that are no
// request.
std::string RequestName(const Bytes& request);
// The machine number a request addresses, -1 for bytes that are no request.
int RequestMac(const Bytes& request);

// How a reply stands against its request.
enum class ReplyForm {
  kNone,          // no byte
  kWhole,         // a frame (or the network reset's answer) from the reader asked
  kTwoBytes,      // exactly two bytes, which the library takes for no reply
  kMalformed,     // not in the reader's form
  kCut,           // short of what its own form announces
  kOtherMachine,  // a whole frame naming another machine number
};

struct ReplyJudgement {
  ReplyForm form = ReplyForm::kNone;
  int mac = -1;  // the machine number the reply names, if it is a frame
};

ReplyJudgement JudgeReply(const Bytes& request, const Bytes& reply);

// The reply's content in words: "block status 0, data 48 65 6C 6C |Hell|",
// "version \"VELNOR-SIM 1.0\"", "machine number 7"; the form's fault when it
// is not whole.
std::string ReplyWords(const Bytes& request, const Bytes& reply);

// The four switches of a control byte: "LED on, bell off, ...".
std::string SwitchWords(uint8_t control);

// Bytes as "10 14 56".
std::string HexBytes(const Bytes& bytes);

}  // namespace velnor_cli

#endif  // VELNOR_CLI_TRACE_FRAME_WORDS_H
