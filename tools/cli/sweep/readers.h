// readers.h - the readers of a sweep or of --readers: single addresses,
// ranges (10.1.2.0/28, 10.1.2.5-40, 10.1.2.5-10.1.3.9) and files with one
// reader a line ("ADDRESS [MAC] [LABEL...]", '#' begins a comment).
#ifndef VELNOR_CLI_SWEEP_READERS_H
#define VELNOR_CLI_SWEEP_READERS_H

#include <string>
#include <vector>

namespace velnor_cli {

struct Reader {
  std::string address;
  int mac = -1;  // -1: not given, asked on 255
  std::string label;
};

// At most this many readers in one run.
constexpr size_t kMaxReaders = 65536;

// Every target in order: an address or range, or else the name of a file.
// Throws UsageError for a bad range, a file that cannot be read or a bad line.
std::vector<Reader> ReadersFrom(const std::vector<std::string>& targets);

}  // namespace velnor_cli

#endif  // VELNOR_CLI_SWEEP_READERS_H
