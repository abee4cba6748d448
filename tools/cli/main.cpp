// velnor: command-line tool for VELNOR tag readers. It opens the link named
// by the options, registers the routes, runs one or more commands through the
// library's exports and exits with the library's result code.
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define VELNOR_CLI_ISATTY(stream) _isatty(_fileno(stream))
#else
#include <unistd.h>
#define VELNOR_CLI_ISATTY(stream) isatty(fileno(stream))
#endif

#include "link_check.h"
#include "text.h"
#include "velnor.h"
#include "version_info.h"

namespace velnor_cli {
namespace {

using Args = std::vector<std::string>;

constexpr int kUsbPort = 1000;    // OpenComm opens the USB reader from 1000 on
constexpr int kMaxRoutes = 128;   // capacity of the library's route list
constexpr int kChunkBlocks = 16;  // blocks per run call between progress reports

const char kHelp[] =
    "Usage: velnor [LINK]... [--json] COMMAND ARGS... [+ COMMAND ARGS...]\n"
    "       velnor --version\n"
    "\n"
    "Drives VELNOR tag readers through the VELNOR library, one command per\n"
    "library call.\n"
    "\n"
    "Link (at least one):\n"
    "  --port N           serial port COMn, N 1..999 (on Linux the device named\n"
    "                     by the variable VELNOR_COM<N>, else /dev/ttyS<N-1>)\n"
    "  --usb              the USB reader, through the vendor's USBXpress library\n"
    "  --route MAC=ADDR   requests for machine number MAC (1..255) go over TCP to\n"
    "                     port 5010 of the IPv4 address ADDR; repeatable; routed\n"
    "                     machine numbers use the network with or without a link\n"
    "Output:\n"
    "  --json             one JSON object per command on standard output (usage\n"
    "                     errors too)\n"
    "  --version          the tool's version and the library it loaded\n"
    "  -h, --help         this text\n"
    "\n"
    "Reader commands:\n"
    "  led MAC on|off             switch the LED\n"
    "  bell MAC on|off            switch the bell\n"
    "  autobell MAC on|off        switch the automatic bell\n"
    "  autoread MAC on|off        switch automatic reading\n"
    "  reg MAC REG VALUE          set register REG (0..255) to VALUE (0..8)\n"
    "  version MAC                show the reader's version text\n"
    "  set-mac MAC NEW            give reader MAC the machine number NEW\n"
    "  get-mac                    ask machine number 255 which reader answers\n"
    "  reset-net MAC              reset the reader's network interface\n"
    "Tag commands (the reader picks the tag):\n"
    "  uids MAC...                identifiers of the tags in the field, one a line;\n"
    "                             with several readers, each list under its label\n"
    "  read MAC BLOCK             read a 4-byte block (BLOCK 0..243)\n"
    "  write MAC BLOCK HEX        write 4 bytes to a block\n"
    "  lock MAC BLOCK             lock a block\n"
    "  read-range MAC FIRST COUNT read blocks FIRST..FIRST+COUNT-1 (ending at 242)\n"
    "  write-range MAC FIRST HEX...  write whole blocks from FIRST on (ending at 242)\n"
    "  dump MAC                   read the tag's whole memory (blocks 0..243) as a\n"
    "                             hex and text table\n"
    "\n"
    "Numbers are decimal or 0x hexadecimal; MAC is 0..255. HEX is hex digits, two\n"
    "per byte, optionally separated by spaces, ':' or '-' (quote spaces).\n"
    "The four switches travel together: every run starts with all of them off, so\n"
    "join commands with '+' to set several: velnor --port 3 led 1 on + autoread 1 on\n"
    "Commands joined with '+' run in order and stop at the first failure.\n"
    "Runs of blocks are read and written in chunks of 16; on a terminal the\n"
    "progress shows on standard error.\n"
    "\n"
    "Exit status: 0 success; the library's result code on failure (1 argument or\n"
    "link, 2 no reply, 3 bad or incomplete reply or network failure, 4 reader\n"
    "failure, 5 machine number, 9 not ready); 64 for a bad command line.\n"
    "\n"
    "Examples:\n"
    "  velnor --port 3 version 1\n"
    "  velnor --route 20=192.168.1.50 --json uids 20\n"
    "  velnor --port 3 write 1 10 \"DE AD BE EF\"\n";

// Prints what the commands report: the text or a JSON object on standard
// output, failures (code and meaning) on standard error.
class Session {
 public:
  explicit Session(bool json) : json_(json), progress_(VELNOR_CLI_ISATTY(stderr) != 0) {}

  void Success(const std::string& command, const Json& fields, const std::string& text) const {
    if (json_) {
      Json out;
      out.Add("command", command).AddBool("ok", true).Add("result", 0L).Merge(fields);
      std::printf("%s\n", out.Text().c_str());
    } else {
      std::fputs(text.c_str(), stdout);
    }
    std::fflush(stdout);
  }

  // `meaning` replaces the general meaning of the code where the call gives
  // it a narrower one; `detail` adds what the tool knows (which blocks);
  // `label` names the call in the message when the command name is not enough.
  int Failure(const std::string& command, int code, const Json& fields, const std::string& meaning = "",
              const std::string& detail = "", const std::string& label = "") const {
    const std::string words = meaning.empty() ? VelnorResultText(code) : meaning;
    if (json_) {
      Json out;
      out.Add("command", command).AddBool("ok", false).Add("result", static_cast<long>(code)).Add("meaning", words);
      out.Merge(fields);
      if (!detail.empty()) out.Add("detail", detail);
      std::printf("%s\n", out.Text().c_str());
      std::fflush(stdout);
    }
    std::fprintf(stderr, "velnor: %s: result %d: %s%s%s\n", (label.empty() ? command : label).c_str(), code,
                 words.c_str(), detail.empty() ? "" : "; ", detail.c_str());
    return code;
  }

  void Progress(const char* verb, int done, int total) const {
    if (!progress_) return;
    std::fprintf(stderr, "\r%s blocks: %d of %d", verb, done, total);
    std::fflush(stderr);
  }

  void ProgressEnd() const {
    if (!progress_) return;
    std::fprintf(stderr, "\r%40s\r", "");
    std::fflush(stderr);
  }

 private:
  bool json_;
  bool progress_;
};

// One parsed command, ready to run.
struct Step {
  std::string name;
  std::function<int(const Session&)> run;
};

long Mac(const std::string& text) { return ParseNumber(text, "machine number", 0, kMaxMac); }
long Block(const std::string& text) { return ParseNumber(text, "block", 0, kMaxBlock); }

std::string MachineText(long mac) { return "machine " + std::to_string(mac); }

std::vector<std::string> BlockStrings(const std::vector<unsigned char>& data) {
  std::vector<std::string> blocks;
  for (size_t i = 0; i + kBlockSize <= data.size(); i += kBlockSize) blocks.push_back(HexPlain(&data[i], kBlockSize));
  return blocks;
}

// --- reader commands ------------------------------------------------------

using SwitchExport = decltype(&SetLED);

Step SwitchStep(const char* name, const char* feature, SwitchExport call, const Args& args) {
  const long mac = Mac(args[0]);
  const bool on = ParseSwitch(args[1], feature);
  return {name, [=](const Session& s) {
            Json fields;
            fields.Add("mac", mac).AddBool("on", on);
            const int r = call(static_cast<int>(mac), on ? 1 : 0);
            if (r != 0) return s.Failure(name, r, fields);
            s.Success(name, fields, MachineText(mac) + ": " + feature + (on ? " on\n" : " off\n"));
            return 0;
          }};
}

Step ParseLed(const Args& a) { return SwitchStep("led", "LED", SetLED, a); }
Step ParseBell(const Args& a) { return SwitchStep("bell", "bell", SetBell, a); }
Step ParseAutoBell(const Args& a) { return SwitchStep("autobell", "automatic bell", AutoBell, a); }
Step ParseAutoRead(const Args& a) { return SwitchStep("autoread", "automatic reading", SetAutoRead, a); }

Step ParseReg(const Args& a) {
  const long mac = Mac(a[0]);
  const long reg = ParseNumber(a[1], "register", 0, 255);
  const long value = ParseNumber(a[2], "register value", 0, kMaxRegValue);
  return {"reg", [=](const Session& s) {
            Json fields;
            fields.Add("mac", mac).Add("reg", reg).Add("value", value);
            const int r = SetReg(static_cast<int>(mac), static_cast<unsigned char>(reg), static_cast<int>(value));
            if (r != 0) return s.Failure("reg", r, fields);
            s.Success(
                "reg", fields,
                MachineText(mac) + ": register " + std::to_string(reg) + " set to " + std::to_string(value) + "\n");
            return 0;
          }};
}

Step ParseVersion(const Args& a) {
  const long mac = Mac(a[0]);
  return {"version", [=](const Session& s) {
            Json fields;
            fields.Add("mac", mac);
            char text[256] = {};  // the library writes at most 128 bytes
            const int r = ReadVersion(static_cast<int>(mac), text);
            if (r != 0) return s.Failure("version", r, fields);
            fields.Add("version", std::string(text));
            s.Success("version", fields, std::string(text) + "\n");
            return 0;
          }};
}

Step ParseSetMac(const Args& a) {
  const long mac = Mac(a[0]);
  const long next = ParseNumber(a[1], "new machine number", 0, kMaxMac);
  return {"set-mac", [=](const Session& s) {
            Json fields;
            fields.Add("mac", mac).Add("new", next);
            const int r = SetNewMacNo(static_cast<int>(mac), static_cast<int>(next));
            if (r != 0) return s.Failure("set-mac", r, fields);
            s.Success("set-mac", fields, MachineText(mac) + " is now machine " + std::to_string(next) + "\n");
            return 0;
          }};
}

Step ParseGetMac(const Args&) {
  return {"get-mac", [](const Session& s) {
            int mac = 0;
            const int r = GetMacNo(&mac);
            if (r != 0) return s.Failure("get-mac", r, Json());
            Json fields;
            fields.Add("mac", static_cast<long>(mac));
            s.Success("get-mac", fields, "machine number " + std::to_string(mac) + "\n");
            return 0;
          }};
}

Step ParseResetNet(const Args& a) {
  const long mac = Mac(a[0]);
  return {"reset-net", [=](const Session& s) {
            Json fields;
            fields.Add("mac", mac);
            const int r = ResetTCPIP(static_cast<int>(mac));
            if (r != 0) return s.Failure("reset-net", r, fields);
            s.Success("reset-net", fields, MachineText(mac) + ": network interface reset\n");
            return 0;
          }};
}

// --- tag commands ---------------------------------------------------------

// With several machine numbers every reader is asked, each list is printed
// under its label ("machine 20:") and the status is the first failure's code.
Step ParseUids(const Args& a) {
  std::vector<long> macs;
  for (const std::string& word : a) macs.push_back(Mac(word));
  return {"uids", [=](const Session& s) {
            const bool several = macs.size() > 1;
            int first_failure = 0;
            for (const long mac : macs) {
              Json fields;
              fields.Add("mac", mac);
              const std::string label = several ? "uids " + MachineText(mac) : "";
              int count = 0;
              unsigned char uids[64] = {};
              int r = ReadUID(static_cast<int>(mac), &count, uids);
              if (r == 4) {
                r = s.Failure("uids", r, fields, "no whole tag identifier: no tag in the field", "", label);
              } else if (r != 0) {
                r = s.Failure("uids", r, fields, "", "", label);
              } else {
                std::vector<std::string> list;
                std::string text = several ? MachineText(mac) + ":\n" : "";
                for (int i = 0; i < count && i < 8; ++i) {
                  list.push_back(HexPlain(uids + 8 * i, 8));
                  text += list.back() + "\n";
                }
                fields.Add("count", static_cast<long>(count)).Add("uids", list);
                s.Success("uids", fields, text);
              }
              if (first_failure == 0) first_failure = r;
            }
            return first_failure;
          }};
}

Step ParseRead(const Args& a) {
  const long mac = Mac(a[0]);
  const long block = Block(a[1]);
  return {"read", [=](const Session& s) {
            Json fields;
            fields.Add("mac", mac).Add("block", block);
            int status = 0;
            unsigned char data[kBlockSize] = {};
            const int r = ReadBlock(static_cast<int>(mac), static_cast<int>(block), &status, data);
            if (r != 0) return s.Failure("read", r, fields);
            fields.Add("status", static_cast<long>(status)).Add("data", HexPlain(data, kBlockSize));
            s.Success("read", fields,
                      "block " + std::to_string(block) + ": " + HexSpaced(data, kBlockSize) + "  |" +
                          Printable(data, kBlockSize) + "|  status " + std::to_string(status) +
                          (status == 1 ? " (locked)\n" : "\n"));
            return 0;
          }};
}

std::vector<unsigned char> BlockData(const Args& words, size_t blocks_wanted) {
  std::vector<unsigned char> data = ParseHex(words, "data");
  if (blocks_wanted != 0 && data.size() != blocks_wanted * kBlockSize) {
    throw UsageError{"a block holds 4 bytes; the data has " + std::to_string(data.size())};
  }
  if (data.empty() || data.size() % kBlockSize != 0) {
    throw UsageError{"data of " + std::to_string(data.size()) + " bytes is not a whole number of 4-byte blocks"};
  }
  return data;
}

Step ParseWrite(const Args& a) {
  const long mac = Mac(a[0]);
  const long block = Block(a[1]);
  const std::vector<unsigned char> data = BlockData(Args(a.begin() + 2, a.end()), 1);
  return {"write", [=](const Session& s) {
            Json fields;
            fields.Add("mac", mac).Add("block", block).Add("data", HexPlain(data.data(), kBlockSize));
            const int r = WriteBlock(static_cast<int>(mac), static_cast<int>(block), data.data());
            if (r == 4) return s.Failure("write", r, fields, "not written: the block is locked or no tag is present");
            if (r != 0) return s.Failure("write", r, fields);
            s.Success("write", fields,
                      "block " + std::to_string(block) + " written: " + HexSpaced(data.data(), kBlockSize) + "\n");
            return 0;
          }};
}

Step ParseLock(const Args& a) {
  const long mac = Mac(a[0]);
  const long block = Block(a[1]);
  return {"lock", [=](const Session& s) {
            Json fields;
            fields.Add("mac", mac).Add("block", block);
            const int r = LockBlock(static_cast<int>(mac), static_cast<int>(block));
            if (r == 4) return s.Failure("lock", r, fields, "not locked: no tag is present");
            if (r != 0) return s.Failure("lock", r, fields);
            s.Success("lock", fields, "block " + std::to_string(block) + " locked\n");
            return 0;
          }};
}

// A run of blocks through ReadManyBlock or WriteManyBlock, kChunkBlocks at a
// time so that progress can be shown between calls. On failure *stopped holds
// the first and last block of the call that failed (blocks before it are done).
using RunExport = std::function<int(int first, int count, unsigned char* data)>;

struct Stop {
  int run_first = 0;
  int first = 0;
  int last = 0;
};

int RunInChunks(const Session& s, const char* verb, int first, int count, int total, unsigned char* data,
                const RunExport& call, Stop* stopped) {
  for (int done = 0; done < count; done += kChunkBlocks) {
    const int n = count - done < kChunkBlocks ? count - done : kChunkBlocks;
    s.Progress(verb, done, total);
    const int r = call(first + done, n, data + done * kBlockSize);
    if (r != 0) {
      s.ProgressEnd();
      *stopped = {first, first + done, first + done + n - 1};
      return r;
    }
  }
  return 0;
}

std::string StoppedDetail(const char* done_verb, const Stop& stop) {
  std::string detail = "the run stopped in blocks " + std::to_string(stop.first) + ".." + std::to_string(stop.last);
  if (stop.first > stop.run_first) {
    detail += "; blocks " + std::to_string(stop.run_first) + ".." + std::to_string(stop.first - 1) + " " + done_verb;
  }
  return detail;
}

void CheckRun(long first, long count) {
  if (first + count > kRunEnd) {
    throw UsageError{"blocks " + std::to_string(first) + ".." + std::to_string(first + count - 1) +
                     ": a run ends at block 242 at the latest (read block 243 with 'read')"};
  }
}

Step ParseReadRange(const Args& a) {
  const long mac = Mac(a[0]);
  const long first = ParseNumber(a[1], "first block", 0, kRunEnd - 1);
  const long count = ParseNumber(a[2], "block count", 1, kRunEnd);
  CheckRun(first, count);
  return {"read-range", [=](const Session& s) {
            Json fields;
            fields.Add("mac", mac).Add("first", first).Add("count", count);
            std::vector<unsigned char> data(static_cast<size_t>(count) * kBlockSize);
            Stop stop;
            const int r = RunInChunks(
                s, "reading", static_cast<int>(first), static_cast<int>(count), static_cast<int>(count), data.data(),
                [mac](int f, int n, unsigned char* d) { return ReadManyBlock(static_cast<int>(mac), f, n, d); }, &stop);
            if (r != 0) return s.Failure("read-range", r, fields, "", StoppedDetail("read", stop));
            s.ProgressEnd();
            fields.Add("blocks", BlockStrings(data));
            s.Success("read-range", fields, BlockTable(static_cast<int>(first), data.data(), static_cast<int>(count)));
            return 0;
          }};
}

Step ParseWriteRange(const Args& a) {
  const long mac = Mac(a[0]);
  const long first = ParseNumber(a[1], "first block", 0, kRunEnd - 1);
  std::vector<unsigned char> data = BlockData(Args(a.begin() + 2, a.end()), 0);
  const long count = static_cast<long>(data.size() / kBlockSize);
  CheckRun(first, count);
  return {"write-range", [=](const Session& s) mutable {
            Json fields;
            fields.Add("mac", mac).Add("first", first).Add("count", count);
            Stop stop;
            const int r = RunInChunks(
                s, "writing", static_cast<int>(first), static_cast<int>(count), static_cast<int>(count), data.data(),
                [mac](int f, int n, unsigned char* d) { return WriteManyBlock(static_cast<int>(mac), f, n, d); },
                &stop);
            if (r == 4) {
              return s.Failure("write-range", r, fields, "not written: a block is locked or no tag is present",
                               StoppedDetail("written", stop));
            }
            if (r != 0) return s.Failure("write-range", r, fields, "", StoppedDetail("written", stop));
            s.ProgressEnd();
            s.Success("write-range", fields,
                      "blocks " + std::to_string(first) + ".." + std::to_string(first + count - 1) + " written (" +
                          std::to_string(count) + (count == 1 ? " block)\n" : " blocks)\n"));
            return 0;
          }};
}

// The runs end at block 242, so the dump reads blocks 0..242 as runs and the
// last block, 243, on its own.
Step ParseDump(const Args& a) {
  const long mac = Mac(a[0]);
  return {"dump", [=](const Session& s) {
            Json fields;
            fields.Add("mac", mac);
            std::vector<unsigned char> data(static_cast<size_t>(kBlockCount) * kBlockSize);
            Stop stop;
            int r = RunInChunks(
                s, "reading", 0, static_cast<int>(kRunEnd), kBlockCount, data.data(),
                [mac](int f, int n, unsigned char* d) { return ReadManyBlock(static_cast<int>(mac), f, n, d); }, &stop);
            if (r != 0) return s.Failure("dump", r, fields, "", StoppedDetail("read", stop));
            s.Progress("reading", static_cast<int>(kRunEnd), kBlockCount);
            int status = 0;
            r = ReadBlock(static_cast<int>(mac), static_cast<int>(kMaxBlock), &status, &data[kMaxBlock * kBlockSize]);
            s.ProgressEnd();
            if (r != 0) return s.Failure("dump", r, fields, "", "block 243 failed; blocks 0..242 read");
            fields.Add("blocks", BlockStrings(data));
            s.Success("dump", fields, BlockTable(0, data.data(), kBlockCount));
            return 0;
          }};
}

struct CommandInfo {
  const char* name;
  const char* synopsis;  // arguments, for messages
  int min_args;
  int max_args;  // -1: no limit
  Step (*parse)(const Args&);
};

const CommandInfo kCommands[] = {
    {"led", "MAC on|off", 2, 2, ParseLed},
    {"bell", "MAC on|off", 2, 2, ParseBell},
    {"autobell", "MAC on|off", 2, 2, ParseAutoBell},
    {"autoread", "MAC on|off", 2, 2, ParseAutoRead},
    {"reg", "MAC REG VALUE", 3, 3, ParseReg},
    {"version", "MAC", 1, 1, ParseVersion},
    {"set-mac", "MAC NEW", 2, 2, ParseSetMac},
    {"get-mac", "", 0, 0, ParseGetMac},
    {"reset-net", "MAC", 1, 1, ParseResetNet},
    {"uids", "MAC...", 1, -1, ParseUids},
    {"read", "MAC BLOCK", 2, 2, ParseRead},
    {"write", "MAC BLOCK HEX", 3, -1, ParseWrite},
    {"lock", "MAC BLOCK", 2, 2, ParseLock},
    {"read-range", "MAC FIRST COUNT", 3, 3, ParseReadRange},
    {"write-range", "MAC FIRST HEX...", 3, -1, ParseWriteRange},
    {"dump", "MAC", 1, 1, ParseDump},
};

Step ParseCommand(const Args& words) {
  const std::string& name = words[0];
  for (const CommandInfo& command : kCommands) {
    if (name != command.name) continue;
    const int given = static_cast<int>(words.size()) - 1;
    if (given < command.min_args || (command.max_args >= 0 && given > command.max_args)) {
      throw UsageError{std::string("usage: velnor ") + command.name + (*command.synopsis ? " " : "") + command.synopsis,
                       name};
    }
    try {
      return command.parse(Args(words.begin() + 1, words.end()));
    } catch (const UsageError& e) {
      throw UsageError{name + ": " + e.message, name};
    }
  }
  throw UsageError{"unknown command '" + name + "'"};
}

struct Options {
  int port = 0;  // 0: no serial port
  bool usb = false;
  std::vector<std::pair<int, std::string>> routes;
  bool json = false;
};

// Opens the link and registers the routes; the open comes first because
// OpenComm clears the routes' share of the library's readiness.
int Connect(const Options& options, const Session& s) {
  if (options.port != 0 || options.usb) {
    const int port = options.usb ? kUsbPort : options.port;
    const int r = OpenComm(port);
    if (r != 0) {
      // The library says only "1"; the tool looks for the reason itself.
      const LinkProblem problem = options.usb ? CheckUsb() : CheckSerialPort(port);
      Json fields;
      if (options.usb) {
        fields.AddBool("usb", true);
      } else {
        fields.Add("port", static_cast<long>(port));
      }
      fields.Add("device", problem.device).Add("reason", problem.reason);
      return s.Failure(options.usb ? "open USB" : "open COM" + std::to_string(port), r, fields, problem.words);
    }
  }
  if (!options.routes.empty()) InitIPList();
  for (const auto& route : options.routes) {
    const int r = AddIPList(route.first, route.second.c_str());
    if (r != 0) {
      Json fields;
      fields.Add("mac", static_cast<long>(route.first)).Add("address", route.second);
      return s.Failure("route " + std::to_string(route.first) + "=" + route.second, r, fields, VelnorRouteText(r));
    }
  }
  return 0;
}

std::string OptionValue(const std::string& arg, const std::string& name, int argc, char** argv, int* i) {
  if (arg.size() > name.size() && arg.compare(0, name.size() + 1, name + "=") == 0) return arg.substr(name.size() + 1);
  if (*i + 1 >= argc) throw UsageError{name + " needs a value"};
  return argv[++*i];
}

// The tool's version (the project's, which lives in velnor.h) and the header
// it was built with; the library file it loaded, with the file version its
// resource gives on Windows.
int PrintVersion(bool json) {
  const LibraryFile library = LoadedLibrary();
  if (json) {
    Json out;
    out.Add("command", "--version").AddBool("ok", true).Add("result", 0L);
    out.Add("tool", VELNOR_CLI_VERSION).Add("header", VELNOR_VERSION_STRING).Add("library", library.path);
    if (!library.version.empty()) out.Add("library_file_version", library.version);
    std::printf("%s\n", out.Text().c_str());
    return 0;
  }
  std::printf("velnor %s (library header %s)\n", VELNOR_CLI_VERSION, VELNOR_VERSION_STRING);
  if (!library.path.empty()) {
    std::printf("library: %s%s%s\n", library.path.c_str(), library.version.empty() ? "" : ", file version ",
                library.version.c_str());
  }
  return 0;
}

int Run(int argc, char** argv, bool json) {
  Options options;
  options.json = json;
  Args words;
  bool options_done = false;
  std::set<int> routed;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Options may stand anywhere; a word starting with '-' and a digit is a
    // (negative) number for the range check to refuse.
    const bool is_option = !options_done && arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
    if (!is_option) {
      words.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (arg == "--version") {
      return PrintVersion(json);
    } else if (arg == "--json") {
      // Taken before the line is read (WantsJson), for usage errors too.
    } else if (arg == "--usb") {
      options.usb = true;
    } else if (arg == "--port" || arg.compare(0, 7, "--port=") == 0) {
      if (options.port != 0) throw UsageError{"--port given twice"};
      options.port = static_cast<int>(ParseNumber(OptionValue(arg, "--port", argc, argv, &i), "--port", 1, kMaxPort));
    } else if (arg == "--route" || arg.compare(0, 8, "--route=") == 0) {
      const auto route = ParseRoute(OptionValue(arg, "--route", argc, argv, &i));
      if (!routed.insert(route.first).second) {
        throw UsageError{"machine number " + std::to_string(route.first) + " is routed twice"};
      }
      options.routes.push_back(route);
    } else {
      throw UsageError{"unknown option '" + arg + "'"};
    }
  }
  if (words.empty()) throw UsageError{"no command given"};
  if (words.size() == 1 && words[0] == "help") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (options.port != 0 && options.usb) throw UsageError{"--port and --usb exclude each other: one link at a time"};
  if (static_cast<int>(options.routes.size()) > kMaxRoutes) {
    throw UsageError{"at most " + std::to_string(kMaxRoutes) + " routes"};
  }

  // Every command is parsed (and its arguments checked) before the first call.
  std::vector<Step> steps;
  Args command;
  for (size_t i = 0; i <= words.size(); ++i) {
    if (i < words.size() && words[i] != "+") {
      command.push_back(words[i]);
      continue;
    }
    if (command.empty()) throw UsageError{"'+' must stand between two commands"};
    steps.push_back(ParseCommand(command));
    command.clear();
  }
  if (options.port == 0 && !options.usb && options.routes.empty()) {
    throw UsageError{"no link: give --port N, --usb or --route MAC=ADDRESS"};
  }

  const Session session(options.json);
  int result = Connect(options, session);
  for (size_t i = 0; result == 0 && i < steps.size(); ++i) result = steps[i].run(session);
  StopComm();
  return result;
}

// --json anywhere before "--" asks for JSON, also for the errors found
// while the line is read.
bool WantsJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return false;
    if (arg == "--json") return true;
  }
  return false;
}

int UsageFailure(const UsageError& e, bool json) {
  if (json) {
    Json out;
    if (e.command.empty()) {
      out.AddNull("command");
    } else {
      out.Add("command", e.command);
    }
    out.AddBool("ok", false).Add("result", static_cast<long>(kUsageExit));
    out.Add("meaning", "bad command line; nothing was sent").Add("detail", e.message);
    std::printf("%s\n", out.Text().c_str());
    std::fflush(stdout);
  }
  std::fprintf(stderr, "velnor: %s\nTry 'velnor --help'.\n", e.message.c_str());
  return kUsageExit;
}

}  // namespace
}  // namespace velnor_cli

int main(int argc, char** argv) {
  const bool json = velnor_cli::WantsJson(argc, argv);
  try {
    return velnor_cli::Run(argc, argv, json);
  } catch (const velnor_cli::UsageError& e) {
    return velnor_cli::UsageFailure(e, json);
  }
}
