#include "core/text.h"

#include <cstdio>

namespace velnor_cli {

namespace {

using velnor::tools::HexDigitValue;

bool IsSeparator(char c) { return c == ' ' || c == ':' || c == '-' || c == '\t'; }

}  // namespace

long ParseNumber(const std::string& text, const std::string& what, long min, long max) {
  const std::string range = " (" + std::to_string(min) + ".." + std::to_string(max) + ")";
  const bool negative = !text.empty() && text[0] == '-';
  uint64_t magnitude = 0;
  if (!velnor::tools::ParseUnsigned(text.substr(negative ? 1 : 0), &magnitude)) {
    throw UsageError{what + " '" + text + "' is not a number" + range};
  }
  // ParseUnsigned caps the magnitude far above every limit.
  const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value < min || value > max) throw UsageError{what + " " + text + " is out of range" + range};
  return static_cast<long>(value);
}

std::vector<long> ParseNumberList(const std::string& text, const std::string& what, long min, long max) {
  std::vector<long> numbers;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // A dash after the first character ends a range; a leading one is a sign
    // for ParseNumber to refuse.
    const size_t dash = item.find('-', 1);
    if (dash == std::string::npos) {
      numbers.push_back(ParseNumber(item, what, min, max));
    } else {
      const long first = ParseNumber(item.substr(0, dash), what, min, max);
      const long last = ParseNumber(item.substr(dash + 1), what, min, max);
      if (last < first) throw UsageError{what + " range " + item + " runs backwards"};
      for (long n = first; n <= last; ++n) numbers.push_back(n);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return numbers;
}

bool ParseSwitch(const std::string& text, const std::string& what) {
  if (text == "on" || text == "1") return true;
  if (text == "off" || text == "0") return false;
  throw UsageError{what + " must be 'on' or 'off', not '" + text + "'"};
}

std::vector<unsigned char> ParseHex(const std::vector<std::string>& words, const std::string& what) {
  std::vector<unsigned char> bytes;
  for (const std::string& word : words) {
    size_t i = 0;
    while (i < word.size()) {
      if (IsSeparator(word[i])) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < word.size() && !IsSeparator(word[end])) ++end;
      const std::string group = word.substr(i, end - i);
      for (char c : group) {
        if (HexDigitValue(c) < 0) {
          throw UsageError{what + " '" + word + "' holds '" + std::string(1, c) + "', which is not a hex digit"};
        }
      }
      if (group.size() % 2 != 0) {
        throw UsageError{what + " '" + word + "': '" + group + "' is an odd number of hex digits (two per byte)"};
      }
      std::vector<uint8_t> groupBytes;
      velnor::tools::FromHex(group, &groupBytes);
      bytes.insert(bytes.end(), groupBytes.begin(), groupBytes.end());
      i = end;
    }
  }
  return bytes;
}

std::string CheckAddress(const std::string& text) {
  const std::string bad = "address '" + text + "' is not a dotted IPv4 address like 127.0.0.2";
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t end = i;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const size_t digits = end - i;
    if (digits == 0 || digits > 3) throw UsageError{bad};
    if (digits > 1 && text[i] == '0') {
      throw UsageError{"address '" + text + "': a part with a leading zero would be read as octal"};
    }
    if (std::stoi(text.substr(i, digits)) > 255) throw UsageError{bad + " (parts are 0..255)"};
    ++parts;
    if (end == text.size()) break;
    if (text[end] != '.' || parts == 4) throw UsageError{bad};
    i = end + 1;
  }
  if (parts != 4) throw UsageError{bad};
  return text;
}

uint32_t AddressValue(const std::string& text) {
  uint32_t value = 0;
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t end = text.find('.', i);
    value = value << 8 | static_cast<uint32_t>(std::stoul(text.substr(i, end - i)));
    i = end + 1;
  }
  return value;
}

std::string AddressText(uint32_t value) {
  return std::to_string(value >> 24) + "." + std::to_string(value >> 16 & 0xFF) + "." +
         std::to_string(value >> 8 & 0xFF) + "." + std::to_string(value & 0xFF);
}

std::pair<int, std::string> ParseRoute(const std::string& text) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos) {
    throw UsageError{"--route takes MAC=ADDRESS, e.g. 20=127.0.0.2, not '" + text + "'"};
  }
  // Machine number 0 cannot be routed: the library refuses it.
  const long mac = ParseNumber(text.substr(0, equals), "routed machine number", 1, kMaxMac);
  return {static_cast<int>(mac), CheckAddress(text.substr(equals + 1))};
}

std::string Printable(const unsigned char* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) out += (data[i] >= 0x20 && data[i] < 0x7F) ? static_cast<char>(data[i]) : '.';
  return out;
}

std::string BlockTable(int first, const unsigned char* data, int count, const int* status) {
  constexpr int kPerRow = 4;
  constexpr int kGroupWidth = 3 * kBlockSize - 1;  // "DE AD BE EF"
  // Header: the block number column, one column per block of the row (its
  // offset from the row's first block), then the text.
  std::string out = "block";
  for (int b = 0; b < kPerRow; ++b) {
    std::string column = "+" + std::to_string(b);
    out += "  " + column + std::string(kGroupWidth - column.size(), ' ');
  }
  out += "  text\n";
  for (int row = 0; row < count; row += kPerRow) {
    const int blocks = count - row < kPerRow ? count - row : kPerRow;
    char label[16];
    std::snprintf(label, sizeof label, "%5d", first + row);
    out += label;
    for (int b = 0; b < kPerRow; ++b) {
      out += "  ";
      out += b < blocks ? HexSpaced(data + (row + b) * kBlockSize, kBlockSize) : std::string(kGroupWidth, ' ');
    }
    out += "  |" + Printable(data + row * kBlockSize, static_cast<size_t>(blocks) * kBlockSize) + "|";
    std::string marks;
    for (int b = 0; status != nullptr && b < blocks; ++b) {
      const int s = status[row + b];
      if (s == 0) continue;
      marks += (marks.empty() ? "" : ", ") + std::to_string(first + row + b) +
               (s == 1 ? " locked" : " status " + std::to_string(s));
    }
    out += (marks.empty() ? "" : "  " + marks) + "\n";
  }
  return out;
}

}  // namespace velnor_cli
