// endpoint.h - one simulated reader behind one transport, as the control
// port, the banner and a command run with --exec see it.
#ifndef VELNOR_SIM_ENDPOINT_H
#define VELNOR_SIM_ENDPOINT_H

#include <string>
#include <utility>
#include <vector>

#include "reader_model.h"

namespace velnor {
namespace sim {

class Endpoint {
 public:
  virtual ~Endpoint() = default;
  ReaderModel& reader() { return reader_; }
  // The name the control protocol uses (com3, 127.0.0.77:5010).
  virtual std::string Name() const = 0;
  virtual bool Matches(const std::string& name) const = 0;
  // One line for the banner.
  virtual std::string Describe() const = 0;
  // Environment variables that tell a host program where the reader is
  // (VELNOR_COM3=/dev/pts/4), for the banner and the command run with --exec.
  virtual std::vector<std::pair<std::string, std::string>> Exports() const { return {}; }
  // The control command "output EP [clear]": what the host saw of the
  // reader's output. Only serial endpoints watch it.
  virtual std::string Output(const std::string& args) {
    (void)args;
    return "err output is watched on serial endpoints only";
  }

 protected:
  ReaderModel reader_;
};

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_ENDPOINT_H
