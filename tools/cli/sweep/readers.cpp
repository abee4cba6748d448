#include "sweep/readers.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "core/text.h"

namespace velnor_cli {

namespace {

bool LooksLikeAddress(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789./-") == std::string::npos &&
         std::count(text.begin(), text.end(), '.') >= 3;
}

void Add(std::vector<Reader>* readers, Reader reader) {
  if (readers->size() >= kMaxReaders) {
    throw UsageError{"more than " + std::to_string(kMaxReaders) + " readers in one run"};
  }
  readers->push_back(std::move(reader));
}

// 10.1.2.0/28: the block's hosts (without its network and broadcast address
// when it has more than two); 10.1.2.5-40 and 10.1.2.5-10.1.2.40: inclusive.
void AddRange(const std::string& text, std::vector<Reader>* readers) {
  uint32_t first = 0;
  uint32_t last = 0;
  const size_t slash = text.find('/');
  const size_t dash = text.find('-');
  if (slash != std::string::npos) {
    first = AddressValue(CheckAddress(text.substr(0, slash)));
    const long bits = ParseNumber(text.substr(slash + 1), "prefix length of " + text, 16, 32);
    const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
    first &= mask;
    last = first | ~mask;
    if (bits < 31) {
      ++first;
      --last;
    }
  } else if (dash != std::string::npos) {
    first = AddressValue(CheckAddress(text.substr(0, dash)));
    const std::string end = text.substr(dash + 1);
    if (end.find('.') != std::string::npos) {
      last = AddressValue(CheckAddress(end));
    } else {
      last = (first & 0xFFFFFF00u) | static_cast<uint32_t>(ParseNumber(end, "last address of " + text, 0, 255));
    }
    if (last < first) throw UsageError{"range " + text + " runs backwards"};
  } else {
    first = last = AddressValue(CheckAddress(text));
  }
  if (last - first >= kMaxReaders)
    throw UsageError{"range " + text + " holds more than " + std::to_string(kMaxReaders) + " addresses"};
  for (uint32_t a = first;; ++a) {
    Add(readers, Reader{AddressText(a), -1, ""});
    if (a == last) break;
  }
}

void AddFile(const std::string& path, std::vector<Reader>* readers) {
  std::ifstream in(path);
  if (!in) throw UsageError{"'" + path + "' is neither an address, a range nor a readers file that can be read"};
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = path + ":" + std::to_string(number) + ": ";
    line = line.substr(0, line.find('#'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    Reader reader;
    if (!(words >> reader.address)) continue;
    try {
      CheckAddress(reader.address);
      // The machine number is optional ('-' says none): a word that is no
      // number begins the label.
      std::string word;
      const std::streampos after_address = words.tellg();
      if (words >> word) {
        if (word == "-") {
        } else if (word.find_first_not_of("0123456789xXabcdefABCDEF") == std::string::npos && std::isdigit(word[0])) {
          reader.mac = static_cast<int>(ParseNumber(word, "machine number", 0, kMaxMac));
        } else {
          words.clear();
          words.seekg(after_address);
        }
        std::getline(words >> std::ws, reader.label);
        reader.label.erase(reader.label.find_last_not_of(" \t") + 1);
      }
    } catch (const UsageError& e) {
      throw UsageError{where + e.message};
    }
    Add(readers, reader);
  }
}

}  // namespace

std::vector<Reader> ReadersFrom(const std::vector<std::string>& targets) {
  std::vector<Reader> readers;
  for (const std::string& target : targets) {
    if (LooksLikeAddress(target)) {
      AddRange(target, &readers);
    } else {
      AddFile(target, &readers);
    }
  }
  if (readers.empty()) throw UsageError{"no readers given"};
  return readers;
}

}  // namespace velnor_cli
