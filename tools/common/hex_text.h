// Bytes and numbers as the tools write and read them: hex digits, numbers in
// decimal or 0x-hexadecimal, the words of a line. Header-only, so that the
// tests' own helpers can use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velnor::tools {

enum class HexDigits { kUpper, kLower };

// Bytes as pairs of hex digits with `separator` between the pairs:
// "DEADBEEF", "DE AD BE EF", or "de ad be ef".
inline std::string ToHex(const uint8_t* data, size_t size, const char* separator = "",
                         HexDigits digits = HexDigits::kUpper) {
  const char* symbols = digits == HexDigits::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    if (i > 0) text += separator;
    text += symbols[data[i] >> 4];
    text += symbols[data[i] & 0x0F];
  }
  return text;
}
inline std::string ToHex(const std::vector<uint8_t>& bytes, const char* separator = "") {
  return ToHex(bytes.data(), bytes.size(), separator);
}

// The value of a hex digit, -1 for any other character.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An even number of hex digits and nothing else, as bytes.
inline bool FromHex(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2 != 0) return false;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigitValue(text[i]);
    const int low = HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  *out = std::move(bytes);
  return true;
}

// A number in decimal, or in hexadecimal after 0x, without a sign; false for
// anything else. A value above 0xFFFFFFFF reads as 0x100000000, so that a
// range check refuses it however many digits it has.
inline bool ParseUnsigned(const std::string& text, uint64_t* value) {
  constexpr uint64_t kCap = 0x100000000ull;
  size_t i = 0;
  uint64_t base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i >= text.size()) return false;
  uint64_t result = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0 || static_cast<uint64_t>(digit) >= base) return false;
    result = result * base + static_cast<uint64_t>(digit);
    if (result > kCap) result = kCap;
  }
  *value = result;
  return true;
}

// A number from 0 to 0xFFFFFFFF, as ParseUnsigned reads it.
inline bool ParseNumber(const std::string& text, uint32_t* out) {
  uint64_t value = 0;
  if (!ParseUnsigned(text, &value) || value > 0xFFFFFFFFu) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

// The words of a line, separated by runs of blanks. Split by hand, not with a
// string stream: a stream's first use sets up the locale, which on Windows is
// the first use of the statically linked pthreads emulation in the USB
// stand-in; that takes a thread-local slot and two handles that no unload
// gives back, and a process that loads the stand-in some thousand times runs
// out of slots.
inline std::vector<std::string> Words(const std::string& text) {
  constexpr const char* kBlanks = " \t\r\n\v\f";
  std::vector<std::string> words;
  size_t pos = text.find_first_not_of(kBlanks);
  while (pos != std::string::npos) {
    const size_t end = text.find_first_of(kBlanks, pos);
    words.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    pos = end == std::string::npos ? end : text.find_first_not_of(kBlanks, end);
  }
  return words;
}

// `text` cut at every `separator`, as std::getline reads it: "a,b" gives
// {"a", "b"}, "a," gives {"a"}, "" gives {}.
inline std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// The text after its first `skip` words (spaces or tabs apart), without the
// blanks that lead it.
inline std::string RestAfterWords(const std::string& text, size_t skip) {
  constexpr const char* kBlanks = " \t";
  size_t pos = 0;
  for (size_t i = 0; i < skip; ++i) {
    pos = text.find_first_not_of(kBlanks, pos);
    if (pos == std::string::npos) return "";
    pos = text.find_first_of(kBlanks, pos);
    if (pos == std::string::npos) return "";
  }
  pos = text.find_first_not_of(kBlanks, pos);
  return pos == std::string::npos ? "" : text.substr(pos);
}

}  // namespace velnor::tools
