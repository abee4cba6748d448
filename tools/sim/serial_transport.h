// serial_transport.h - a reader behind a pseudo-terminal (Linux only).
#ifndef VELNOR_SIM_SERIAL_TRANSPORT_H
#define VELNOR_SIM_SERIAL_TRANSPORT_H

#include <string>

#include "sim_io.h"

namespace velnor {
namespace sim {

// The host opens the pty slave as its serial port; the reader reads requests
// from the master and answers there.
class SerialEndpoint : public Endpoint {
 public:
  explicit SerialEndpoint(std::string name) : name_(std::move(name)) {}
  ~SerialEndpoint() override;

  bool Open(std::string* error);
  const std::string& slave_path() const { return slavePath_; }

  std::string Name() const override { return name_; }
  bool Matches(const std::string& name) const override;
  std::string Describe() const override;

  void Collect(PollSet& set, int64_t now) override;
  void OnEvent(uint64_t token, short revents, int64_t now) override;
  void OnTick(int64_t now) override;
  int64_t Deadline() const override;

 private:
  void ReadInput(int64_t now);

  std::string name_;
  std::string slavePath_;
  int master_ = -1;
  int slave_ = -1;  // kept open so the master never sees a hang-up
  RequestFramer framer_;
  Outbox out_;
  int64_t lastInput_ = 0;
  int64_t quietUntil_ = 0;  // back-off after a read error, to avoid spinning
};

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_SERIAL_TRANSPORT_H
