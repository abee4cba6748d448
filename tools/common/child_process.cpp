// A worker's lines, on the platform's pipes.
#include "child_process.h"

namespace velnor::tools {

bool ChildProcess::WriteLine(const std::string& line) { return WriteAll(line + "\n"); }

bool ChildProcess::ReadLine(std::string* line) {
  for (;;) {
    const size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      *line = buffer_.substr(0, newline);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      buffer_.erase(0, newline + 1);
      return true;
    }
    if (buffer_.size() > kMaxWorkerLine) return false;
    char chunk[65536];
    const long got = ReadSome(chunk, sizeof chunk);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(got));
  }
}

}  // namespace velnor::tools
