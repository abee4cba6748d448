// What test programs read from their environment, and the splitting of the
// lists and replies they get.
#pragma once

#include <string>
#include <vector>

namespace velnor::support {

// The variable's value, or `fallback` when it is unset or empty.
std::string Environment(const char* name, const char* fallback = "");

// `text` cut at every `separator`: "a,b" gives {"a", "b"}, "" gives {}.
std::vector<std::string> Split(const std::string& text, char separator);

// The words of `text`, separated by any run of white space.
std::vector<std::string> Words(const std::string& text);

}  // namespace velnor::support
