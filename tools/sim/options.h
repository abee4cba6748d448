// options.h - velnor-sim's command line: the readers it serves, the ports
// it holds, its control port and the command it runs.
#ifndef VELNOR_SIM_OPTIONS_H
#define VELNOR_SIM_OPTIONS_H

#include <string>
#include <vector>

namespace velnor {
namespace sim {

struct EndpointArg {
  bool serial = false;
  std::string target;                // NAME or ADDR[:PORT]
  std::vector<std::string> options;  // key=value
};

struct Options {
  std::vector<EndpointArg> endpoints;
  std::vector<std::string> refusing;    // ADDR[:PORT]
  std::vector<std::string> unanswered;  // ADDR[:PORT]
  std::string control = "127.0.0.1:0";
  std::vector<std::string> command;
  bool quiet = false;
};

// Reads the command line; --help and --version print their text and exit.
// False with *error for a bad command line.
bool ParseOptions(int argc, char** argv, Options* opt, std::string* error);

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_OPTIONS_H
