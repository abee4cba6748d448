// Argument parsing and output formatting of the velnor command-line tool.
// Nothing here calls the library, so every argument is checked before the
// first call.
#ifndef VELNOR_CLI_TEXT_H
#define VELNOR_CLI_TEXT_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace velnor_cli {

// A bad command line; main prints the message and exits with kUsageExit.
struct UsageError {
  explicit UsageError(std::string text, std::string command_name = "")
      : message(std::move(text)), command(std::move(command_name)) {}
  std::string message;
  std::string command;  // the command it belongs to, if any
};

constexpr int kUsageExit = 64;

// Range limits the library applies (or that the tool applies for it).
constexpr long kMaxMac = 255;
constexpr long kMaxBlock = 243;  // single block commands
constexpr long kRunEnd = 243;    // runs: first + count at most this
constexpr long kMaxRegValue = 8;
constexpr long kMaxPort = 999;  // serial; the USB link is port 1000
constexpr int kBlockSize = 4;
constexpr int kBlockCount = 244;  // blocks 0..243

// A decimal or 0x-hexadecimal number within [min, max]; `what` names it in
// the error ("machine number 256 is out of range (0..255)").
long ParseNumber(const std::string& text, const std::string& what, long min, long max);

// "on"/"off" (also 1/0).
bool ParseSwitch(const std::string& text, const std::string& what);

// Hex bytes from one or more words: digits with optional separators
// (space, ':', '-'); each separated group needs an even number of digits.
std::vector<unsigned char> ParseHex(const std::vector<std::string>& words, const std::string& what);

// A dotted IPv4 address of four decimal parts; returns it unchanged.
// Leading zeros are refused because the library's conversion reads them as
// octal.
std::string CheckAddress(const std::string& text);

// "MAC=ADDRESS" of --route.
std::pair<int, std::string> ParseRoute(const std::string& text);

// "DE AD BE EF" / "DEADBEEF" / printable bytes with '.' for the rest.
std::string HexSpaced(const unsigned char* data, size_t size);
std::string HexPlain(const unsigned char* data, size_t size);
std::string Printable(const unsigned char* data, size_t size);

// Hex and ASCII table of `count` blocks starting at block `first`, four
// blocks (16 bytes) a row, each row led by its first block number.
std::string BlockTable(int first, const unsigned char* data, int count);

// A JSON object built in insertion order.
class Json {
 public:
  Json& Add(const std::string& key, long value);
  Json& Add(const std::string& key, const std::string& value);
  Json& Add(const std::string& key, const char* value) { return Add(key, std::string(value)); }
  Json& AddBool(const std::string& key, bool value);
  Json& AddNull(const std::string& key);
  Json& Add(const std::string& key, const std::vector<std::string>& values);
  Json& Merge(const Json& other);
  std::string Text() const { return "{" + body_ + "}"; }

 private:
  void Key(const std::string& key);
  std::string body_;
};

// A JSON string literal; bytes above 0x7F are taken as Latin-1 characters.
std::string JsonQuote(const std::string& text);

}  // namespace velnor_cli

#endif  // VELNOR_CLI_TEXT_H
