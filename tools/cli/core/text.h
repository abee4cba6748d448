// Argument parsing and output formatting of the velnor command-line tool.
// Nothing here calls the library, so every argument is checked before the
// first call.
#ifndef VELNOR_CLI_CORE_TEXT_H
#define VELNOR_CLI_CORE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hex_text.h"

namespace velnor_cli {

// A bad command line; main prints the message and exits with kUsageExit.
struct UsageError {
  explicit UsageError(std::string text, std::string command_name = "")
      : message(std::move(text)), command(std::move(command_name)) {}
  std::string message;
  std::string command;  // the command it belongs to, if any
};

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

// Numbers and ranges of numbers within [min, max], separated by commas
// ("1,5-9,20"), in the order given; `what` names them in the errors.
std::vector<long> ParseNumberList(const std::string& text, const std::string& what, long min, long max);

// "on"/"off" (also 1/0).
bool ParseSwitch(const std::string& text, const std::string& what);

// Hex bytes from one or more words: digits with optional separators
// (space, ':', '-'); each separated group needs an even number of digits.
std::vector<unsigned char> ParseHex(const std::vector<std::string>& words, const std::string& what);

// A dotted IPv4 address of four decimal parts; returns it unchanged.
// Leading zeros are refused because the library's conversion reads them as
// octal.
std::string CheckAddress(const std::string& text);

// The address as a number (host order) and back; the text must have passed
// CheckAddress.
uint32_t AddressValue(const std::string& text);
std::string AddressText(uint32_t value);

// "MAC=ADDRESS" of --route.
std::pair<int, std::string> ParseRoute(const std::string& text);

// "DE AD BE EF" / "DEADBEEF" / printable bytes with '.' for the rest.
inline std::string HexSpaced(const unsigned char* data, size_t size) { return velnor::tools::ToHex(data, size, " "); }
inline std::string HexPlain(const unsigned char* data, size_t size) { return velnor::tools::ToHex(data, size); }
std::string Printable(const unsigned char* data, size_t size);

// Hex and ASCII table of `count` blocks starting at block `first`, four
// blocks (16 bytes) a row, each row led by its first block number. With
// `status`, a row ends with the blocks whose status is not 0 ("243 locked").
std::string BlockTable(int first, const unsigned char* data, int count, const int* status = nullptr);

}  // namespace velnor_cli

#endif  // VELNOR_CLI_CORE_TEXT_H
