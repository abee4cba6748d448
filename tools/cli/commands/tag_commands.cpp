// Commands on the tags in the reader's field: identifiers, single blocks and
// runs of blocks. A run goes block by block, so that every block's status is
// shown, progress and Ctrl-C act between blocks, and a run that stops keeps
// (and shows) the blocks it got.
#include <cstdio>

#include "commands/command_table.h"
#include "core/interrupt.h"
#include "core/text.h"
#include "velnor.h"

namespace velnor_cli {

namespace {

// ReadManyBlock tries each block up to 11 times in a row (velnor.h); the
// range reads do the same with ReadBlock, which also gives the status.
constexpr int kAttemptsPerBlock = 11;

std::string Blocks(int first, int last) {
  return first == last ? "block " + std::to_string(first)
                       : "blocks " + std::to_string(first) + ".." + std::to_string(last);
}

// What a run of blocks came to.
struct Run {
  int first = 0;
  int count = 0;
  int done = 0;  // blocks done, from `first` on
  int code = 0;  // the failing attempt's code
  bool interrupted = false;
  std::vector<unsigned char> data;
  std::vector<int> status;
};

std::vector<std::string> BlockStrings(const Run& run) {
  std::vector<std::string> blocks;
  for (int i = 0; i < run.done; ++i)
    blocks.push_back(HexPlain(&run.data[static_cast<size_t>(i) * kBlockSize], kBlockSize));
  return blocks;
}

Run ReadBlocks(Session& s, int mac, int first, int count) {
  Run run;
  run.first = first;
  run.count = count;
  run.data.assign(static_cast<size_t>(count) * kBlockSize, 0);
  run.status.assign(static_cast<size_t>(count), 0);
  for (; run.done < count; ++run.done) {
    if (Interrupted()) {
      run.interrupted = true;
      return run;
    }
    s.out().Progress("reading blocks: " + std::to_string(run.done) + " of " + std::to_string(count));
    const int block = first + run.done;
    for (int attempt = 0; attempt < kAttemptsPerBlock; ++attempt) {
      run.code = s.Call(mac, [&] {
        return ReadBlock(mac, block, &run.status[static_cast<size_t>(run.done)],
                         &run.data[static_cast<size_t>(run.done) * kBlockSize]);
      });
      if (run.code == 0) break;
    }
    if (run.code != 0) return run;
  }
  return run;
}

Run WriteBlocks(Session& s, int mac, int first, const std::vector<unsigned char>& data) {
  Run run;
  run.first = first;
  run.count = static_cast<int>(data.size() / kBlockSize);
  for (; run.done < run.count; ++run.done) {
    if (Interrupted()) {
      run.interrupted = true;
      return run;
    }
    s.out().Progress("writing blocks: " + std::to_string(run.done) + " of " + std::to_string(run.count));
    // One block a call: the library retries it, and a stop is exact.
    run.code = s.Call(mac, [&] {
      return WriteManyBlock(mac, first + run.done, 1, &data[static_cast<size_t>(run.done) * kBlockSize]);
    });
    if (run.code != 0) return run;
  }
  return run;
}

// A run that stopped: what was done, where it stopped and why.
int RunStopped(Session& s, const std::string& command, Json fields, const Run& run, const char* done_verb,
               const std::string& meaning, bool reads) {
  const int stopped = run.first + run.done;
  fields["stopped_at"] = stopped;
  std::string text;
  if (reads) {
    fields["blocks"] = BlockStrings(run);
    fields["status"] = std::vector<int>(run.status.begin(), run.status.begin() + run.done);
    if (run.done > 0) text = BlockTable(run.first, run.data.data(), run.done, run.status.data());
  } else {
    fields["written"] = run.done;
  }
  std::string detail =
      run.done > 0 ? Blocks(run.first, stopped - 1) + " " + done_verb : "no block " + std::string(done_verb);
  if (run.interrupted) {
    return s.Fail(FailureReport(command, kInterruptedExit, fields)
                      .Meaning("interrupted (Ctrl-C) before block " + std::to_string(stopped))
                      .Detail(detail)
                      .Text(text));
  }
  return s.Fail(FailureReport(command, run.code, fields)
                    .Meaning(meaning)
                    .Detail("the run stopped at block " + std::to_string(stopped) + "; " + detail)
                    .Text(text));
}

}  // namespace

// With several machine numbers every reader is asked, each list is printed
// under its label ("machine 20:") and the status is the first failure's code.
Step UidsCommand(Context& context) {
  std::vector<int> macs;
  for (const std::string& word : context.args()) {
    for (const long mac : ParseNumberList(word, "machine number", 0, kMaxMac)) macs.push_back(static_cast<int>(mac));
  }
  return SessionStep(macs, [=](Session& s) {
    const bool several = macs.size() > 1;
    int first_failure = 0;
    for (const int mac : macs) {
      if (Interrupted()) {
        return s.Fail(FailureReport("uids", kInterruptedExit, Json{{"mac", mac}})
                          .Meaning("interrupted (Ctrl-C) before machine " + std::to_string(mac)));
      }
      const Json fields = {{"mac", mac}};
      const std::string label = several ? "uids machine " + std::to_string(mac) : "";
      int count = 0;
      unsigned char uids[64] = {};
      int r = s.Call(mac, [&] { return ReadUID(mac, &count, uids); });
      if (r == VELNOR_ERR_READER) {
        r = s.Fail(
            FailureReport("uids", r, fields).Meaning("no whole tag identifier: no tag in the field").Label(label));
      } else if (r != 0) {
        r = s.Fail(FailureReport("uids", r, fields).Label(label));
      } else {
        std::vector<std::string> list;
        std::string text = several ? "machine " + std::to_string(mac) + ":\n" : "";
        for (int i = 0; i < count && i < 8; ++i) {
          list.push_back(HexPlain(uids + 8 * i, 8));
          text += list.back() + "\n";
        }
        Json result = fields;
        result["count"] = count;
        result["uids"] = list;
        s.Success("uids", result, text);
      }
      if (first_failure == 0) first_failure = r;
    }
    return first_failure;
  });
}

Step ReadCommand(Context& context) {
  const Args& a = context.args();
  const int mac = MacArgument(a[0]);
  const int block = BlockArgument(a[1]);
  return SessionStep({mac}, [=](Session& s) {
    Json fields = {{"mac", mac}, {"block", block}};
    int status = 0;
    unsigned char data[kBlockSize] = {};
    const int r = s.Call(mac, [&] { return ReadBlock(mac, block, &status, data); });
    if (r != 0) return s.Fail(FailureReport("read", r, fields));
    fields["status"] = status;
    fields["data"] = HexPlain(data, kBlockSize);
    s.Success("read", fields,
              "block " + std::to_string(block) + ": " + HexSpaced(data, kBlockSize) + "  |" +
                  Printable(data, kBlockSize) + "|  status " + std::to_string(status) + "\n");
    return 0;
  });
}

namespace {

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

// A lock cannot be undone: asked on a terminal, or given --yes.
void ConfirmLock(const Context& context, int mac, int block) {
  if (context.Given("--yes")) return;
  const std::string what = "lock block " + std::to_string(block) + " of the tag at machine " + std::to_string(mac);
  if (!StdinIsTerminal()) {
    throw UsageError{"lock: a lock cannot be undone; give --yes to " + what + " (no terminal to ask on)", "lock"};
  }
  std::fprintf(stderr, "velnor: %s? A locked block can never be written again. [y/N] ", what.c_str());
  std::fflush(stderr);
  char answer[16] = {};
  if (std::fgets(answer, sizeof answer, stdin) == nullptr || (answer[0] != 'y' && answer[0] != 'Y')) {
    throw UsageError{"lock: not confirmed", "lock"};
  }
}

}  // namespace

Step WriteCommand(Context& context) {
  const Args& a = context.args();
  const int mac = MacArgument(a[0]);
  const int block = BlockArgument(a[1]);
  const std::vector<unsigned char> data = BlockData(Args(a.begin() + 2, a.end()), 1);
  return SessionStep({mac}, [=](Session& s) {
    const Json fields = {{"mac", mac}, {"block", block}, {"data", HexPlain(data.data(), kBlockSize)}};
    const int r = s.Call(mac, [&] { return WriteBlock(mac, block, data.data()); });
    if (r == VELNOR_ERR_READER) {
      return s.Fail(FailureReport("write", r, fields).Meaning("not written: the block is locked or no tag is present"));
    }
    if (r != 0) return s.Fail(FailureReport("write", r, fields));
    s.Success("write", fields,
              "block " + std::to_string(block) + " written: " + HexSpaced(data.data(), kBlockSize) + "\n");
    return 0;
  });
}

Step LockCommand(Context& context) {
  const int mac = MacArgument(context.args()[0]);
  const int block = BlockArgument(context.args()[1]);
  ConfirmLock(context, mac, block);
  return SessionStep({mac}, [=](Session& s) {
    const Json fields = {{"mac", mac}, {"block", block}};
    const int r = s.Call(mac, [&] { return LockBlock(mac, block); });
    if (r == VELNOR_ERR_READER)
      return s.Fail(FailureReport("lock", r, fields).Meaning("not locked: no tag is present"));
    if (r != 0) return s.Fail(FailureReport("lock", r, fields));
    s.Success("lock", fields, "block " + std::to_string(block) + " locked\n");
    return 0;
  });
}

namespace {

// read-range and dump: blocks first..first+count-1 as a table.
Step ReadStep(const std::string& name, int mac, int first, int count) {
  return SessionStep({mac}, [=](Session& s) {
    Json fields = {{"mac", mac}, {"first", first}, {"count", count}};
    const Run run = ReadBlocks(s, mac, first, count);
    if (run.interrupted || run.code != 0) return RunStopped(s, name, fields, run, "read", "", true);
    fields["blocks"] = BlockStrings(run);
    fields["status"] = run.status;
    s.Success(name, fields, BlockTable(first, run.data.data(), count, run.status.data()));
    return 0;
  });
}

}  // namespace

Step ReadRangeCommand(Context& context) {
  const Args& a = context.args();
  const int mac = MacArgument(a[0]);
  const int first = BlockArgument(a[1]);
  const int count = static_cast<int>(ParseNumber(a[2], "block count", 1, kBlockCount));
  if (first + count > kBlockCount) {
    throw UsageError{"blocks " + std::to_string(first) + ".." + std::to_string(first + count - 1) +
                     ": the last block is 243"};
  }
  return ReadStep("read-range", mac, first, count);
}

Step DumpCommand(Context& context) { return ReadStep("dump", MacArgument(context.args()[0]), 0, kBlockCount); }

Step WriteRangeCommand(Context& context) {
  const Args& a = context.args();
  const int mac = MacArgument(a[0]);
  const int first = static_cast<int>(ParseNumber(a[1], "first block", 0, kRunEnd - 1));
  const std::vector<unsigned char> data = BlockData(Args(a.begin() + 2, a.end()), 0);
  const int count = static_cast<int>(data.size() / kBlockSize);
  if (first + count > kRunEnd) {
    throw UsageError{"blocks " + std::to_string(first) + ".." + std::to_string(first + count - 1) +
                     ": a run ends at block 242 at the latest (write block 243 with 'write')"};
  }
  return SessionStep({mac}, [=](Session& s) {
    const Json fields = {{"mac", mac}, {"first", first}, {"count", count}};
    const Run run = WriteBlocks(s, mac, first, data);
    if (run.interrupted || run.code != 0) {
      return RunStopped(s, "write-range", fields, run, "written",
                        run.code == VELNOR_ERR_READER ? "not written: a block is locked or no tag is present" : "",
                        false);
    }
    s.Success("write-range", fields,
              Blocks(first, first + count - 1) + " written (" + std::to_string(count) +
                  (count == 1 ? " block)\n" : " blocks)\n"));
    return 0;
  });
}

}  // namespace velnor_cli
