// Writes the seed corpora: each seed is the tape of a session run against
// the simulator's reader model, so it carries the frames a reader really
// sends, optionally distorted by one of the model's faults.
//
//   velnor_fuzz_seeds DIR    writes DIR/<target>/<name> for every target
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "commands.h"
#include "reader_model.h"
#include "sessions.h"
#include "velnor.h"

namespace {

using velnor::fuzz::Bytes;
using velnor::fuzz::Export;
using velnor::fuzz::FuzzOs;
using velnor::fuzz::Piece;
using velnor::fuzz::Tape;
namespace fz = velnor::fuzz;
namespace sim = velnor::sim;

std::string outDir;

// RunReplySession's first choice: the library's state.
constexpr uint8_t kSerialOpen = 0;
constexpr uint8_t kRoutesOnly = 0xE0;
constexpr uint8_t kNotReady = 0xF0;
int written = 0;

struct Reader {
  int macNo;
  std::string fault;  // a fault of the model for the first answered request
  bool noTags = false;
  int tags = 0;  // when not 0: this many tags in the field instead of the default
};

// Runs `session` with `plan` against the model and writes the recorded tape.
void Record(const std::string& target, const std::string& name, const Reader& r, const std::deque<uint8_t>& plan,
            void (*session)(Tape&, FuzzOs&)) {
  sim::ReaderModel model;
  model.state().mac = static_cast<uint8_t>(r.macNo);
  if (r.noTags || r.tags > 0) model.ClearTags();
  for (int i = 0; i < r.tags; ++i) model.AddTag({0xE0, 0x04, 0x01, 0x50, 0, 0, 0, static_cast<uint8_t>(i + 1)});
  if (!r.fault.empty()) {
    sim::Fault fault;
    std::string error;
    if (!sim::ParseFault(r.fault, &fault, &error)) {
      std::fprintf(stderr, "bad fault %s: %s\n", r.fault.c_str(), error.c_str());
      std::exit(1);
    }
    model.AddFault(fault);
  }
  Tape tape(plan);
  FuzzOs os(tape);
  os.reader = [&model](const Bytes& request) {
    std::vector<Piece> pieces;
    for (const sim::Piece& p : model.Handle(request).Schedule()) pieces.push_back({p.delayMs, p.bytes});
    return pieces;
  };
  session(tape, os);
  const Bytes& recorded = tape.recorded();
  const std::string path = outDir + "/" + target + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(recorded.data(), 1, recorded.size(), file) != recorded.size()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::fclose(file);
  ++written;
}

// The plan bytes of one export with ordinary arguments for machine number
// `mac`: selector, then the arguments RunCommand takes.
std::deque<uint8_t> Plan(Export which, uint8_t mac) {
  switch (which) {
    case fz::kSetLED:
    case fz::kSetBell:
    case fz::kAutoBell:
    case fz::kSetAutoRead:
      return {which, mac, 1};
    case fz::kSetReg:
      return {which, mac, 3, 5};
    case fz::kSetNewMacNo:
      return {which, mac, mac};
    case fz::kGetMacNo:
      return {which};
    case fz::kReadBlock:
      return {which, mac, 7};
    case fz::kWriteBlock:
      return {which, mac, 7, 0xDE, 0xAD, 0xBE, 0xEF};
    case fz::kLockBlock:
      return {which, mac, 9};
    case fz::kReadManyBlock:
    case fz::kWriteManyBlock:
      return {which, mac, 10, 3};
    default:
      return {which, mac};
  }
}

std::deque<uint8_t> Joined(std::initializer_list<std::deque<uint8_t>> parts) {
  std::deque<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const char* const kExportNames[] = {"setled",      "setbell",     "autobell",  "setautoread",   "setreg",
                                    "readversion", "setnewmacno", "getmacno",  "resettcpip",    "readuid",
                                    "readblock",   "writeblock",  "lockblock", "readmanyblock", "writemanyblock"};

void ReplySeeds() {
  // Machine number 20 is routed to the network, 200 goes to the serial port.
  const struct {
    const char* link;
    uint8_t mac;
  } links[] = {{"network", 20}, {"serial", 200}};
  for (const auto& link : links) {
    for (int e = 0; e < fz::kExportCount; ++e) {
      const Export which = static_cast<Export>(e);
      if (which == fz::kGetMacNo && link.mac < 128) continue;  // it always asks 255, a serial number
      Record("command_replies", std::string(kExportNames[e]) + "_" + link.link, {link.mac, ""},
             Joined({{kSerialOpen}, Plan(which, link.mac)}), fz::RunReplySession);
    }
  }
  // A session of every export in turn, and replies the model distorts.
  std::deque<uint8_t> all = {kSerialOpen};
  for (int e = 0; e < fz::kExportCount; ++e) {
    const auto p = Plan(static_cast<Export>(e), 20);
    all.insert(all.end(), p.begin(), p.end());
  }
  Record("command_replies", "every_export_network", {20, ""}, all, fz::RunReplySession);
  // No link open: the routed reader answers, the others get "no reply";
  // and nothing ready at all.
  Record("command_replies", "routes_only", {20, ""},
         Joined({{kRoutesOnly}, Plan(fz::kReadBlock, 20), Plan(fz::kReadBlock, 200)}), fz::RunReplySession);
  Record("command_replies", "not_ready", {20, ""}, Joined({{kNotReady}, Plan(fz::kSetLED, 20)}), fz::RunReplySession);
  const struct {
    const char* name;
    Export which;
    const char* fault;
    bool noTags;
  } distorted[] = {
      {"readblock_wrong_mac", fz::kReadBlock, "wrong-mac", false},
      {"readversion_malformed", fz::kReadVersion, "malformed", false},
      {"readuid_short", fz::kReadUID, "short", false},
      {"readuid_no_tags", fz::kReadUID, "", true},
      {"readversion_long", fz::kReadVersion, "long 300", false},
      {"readblock_long", fz::kReadBlock, "long 12", false},
      {"writeblock_no_tags", fz::kWriteBlock, "", true},
      // Serial replies in pieces: whole after a pause, or cut by the budget.
      {"readversion_split_serial", fz::kReadVersion, "split 3 30", false},
      {"readuid_split_serial", fz::kReadUID, "split 2 40", false},
      {"readblock_split_late", fz::kReadBlock, "split 2 500", false},
  };
  for (const auto& d : distorted) {
    Record("command_replies", d.name, {200, d.fault, d.noTags}, Joined({{kSerialOpen}, Plan(d.which, 200)}),
           fz::RunReplySession);
  }
  // As many identifiers as the reply may carry (8: 64 bytes), and one more.
  Record("command_replies", "readuid_eight_tags", {200, "", false, 8}, Joined({{kSerialOpen}, Plan(fz::kReadUID, 200)}),
         fz::RunReplySession);
  Record("command_replies", "readuid_nine_tags", {200, "", false, 9}, Joined({{kSerialOpen}, Plan(fz::kReadUID, 200)}),
         fz::RunReplySession);
}

void UsbSeeds() {
  for (int e = 0; e < fz::kExportCount; ++e) {
    Record("usb_exchange", kExportNames[e], {1, ""}, Joined({{0}, Plan(static_cast<Export>(e), 1)}), fz::RunUsbSession);
  }
  std::deque<uint8_t> all = {0};
  for (int e = 0; e < fz::kExportCount; ++e) {
    const auto p = Plan(static_cast<Export>(e), 1);
    all.insert(all.end(), p.begin(), p.end());
  }
  Record("usb_exchange", "every_export", {1, ""}, all, fz::RunUsbSession);
  // Padded replies: a count that still fits a signed byte, and one that does not.
  Record("usb_exchange", "readversion_long_120", {1, "long 120"}, Joined({{0}, Plan(fz::kReadVersion, 1)}),
         fz::RunUsbSession);
  Record("usb_exchange", "readversion_long_200", {1, "long 200"}, Joined({{0}, Plan(fz::kReadVersion, 1)}),
         fz::RunUsbSession);
  Record("usb_exchange", "readuid_no_tags", {1, "", true}, Joined({{0}, Plan(fz::kReadUID, 1)}), fz::RunUsbSession);
  Record("usb_exchange", "readuid_nine_tags", {1, "", false, 9}, Joined({{0}, Plan(fz::kReadUID, 1)}),
         fz::RunUsbSession);
  // A block read one byte longer than its frame: the USB form counts it.
  Record("usb_exchange", "readblock_long_9", {1, "long 9"}, Joined({{0}, Plan(fz::kReadBlock, 1)}), fz::RunUsbSession);
}

void NetworkSeeds() {
  // Requests of each shape to machine number 20, answered as the model does.
  const struct {
    const char* name;
    std::deque<uint8_t> request;
  } requests[] = {
      {"version", {0x10, 20, 'V'}}, {"read_block", {0x10, 20, 'R', 7}}, {"write_block", {0x10, 20, 'W', 7, 1, 2, 3, 4}},
      {"uids", {0x10, 20, 'M'}},    {"reset_answer", {0x10, 20, 'T'}},  {"get_mac", {0x10, 255, 'A'}},
  };
  for (const auto& r : requests) {
    std::deque<uint8_t> plan = {static_cast<uint8_t>(r.request.size())};
    plan.insert(plan.end(), r.request.begin(), r.request.end());
    Record("network_reply", r.name, {20, ""}, plan, fz::RunNetworkSession);
  }
  // The version reply distorted in time and size.
  const struct {
    const char* name;
    const char* fault;
  } faults[] = {
      {"split_3_300ms", "split 3 300"}, {"drip_50ms", "drip 50"},       {"drip_300ms", "drip 300"},
      {"delay_500ms", "delay 500"},     {"delay_1200ms", "delay 1200"}, {"long_300", "long 300"},
      {"flood", "flood 65536"},         {"malformed", "malformed"},     {"short", "short"},
      {"silence", "silence"},
  };
  for (const auto& f : faults) {
    Record("network_reply", f.name, {20, f.fault}, {3, 0x10, 20, 'V'}, fz::RunNetworkSession);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  outDir = argv[1];
  ReplySeeds();
  UsbSeeds();
  NetworkSeeds();
  std::printf("%d seeds written under %s\n", written, outDir.c_str());
  return 0;
}
