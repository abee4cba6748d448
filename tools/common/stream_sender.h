// Bytes to one Asio stream (a socket, a descriptor, a serial line), written
// in order, one write at a time, each write what the stream takes at once.
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velnor::tools {

template <typename Stream>
class StreamSender {
 public:
  explicit StreamSender(Stream& stream) : stream_(stream) {}
  StreamSender(const StreamSender&) = delete;
  StreamSender& operator=(const StreamSender&) = delete;

  // The owner is kept alive while a write is under way.
  void set_owner(std::shared_ptr<void> owner) { owner_ = std::move(owner); }
  // Called after each write, with its error; after a failed one nothing more
  // is written.
  void set_on_written(std::function<void(const asio::error_code&)> written) { written_ = std::move(written); }

  void Send(const uint8_t* data, size_t size) {
    queue_.insert(queue_.end(), data, data + size);
    if (!busy_) Next();
  }
  // Drops what the stream has not taken yet.
  void Clear() {
    queue_.clear();
    if (busy_) {
      drop_ = true;
    } else {
      writing_.clear();
    }
  }
  // Everything sent so far has been taken by the stream.
  bool Idle() const { return !busy_ && writing_.empty() && queue_.empty(); }

 private:
  void Next() {
    writing_.insert(writing_.end(), queue_.begin(), queue_.end());
    queue_.clear();
    if (writing_.empty() || !stream_.is_open()) return;
    busy_ = true;
    std::shared_ptr<void> owner = owner_.lock();
    stream_.async_write_some(asio::buffer(writing_), [this, owner](const asio::error_code& error, size_t n) {
      busy_ = false;
      if (error || drop_) {
        writing_.clear();
      } else {
        writing_.erase(writing_.begin(), writing_.begin() + static_cast<std::ptrdiff_t>(n));
      }
      drop_ = false;
      if (written_) written_(error);
      if (!error) Next();
    });
  }

  Stream& stream_;
  std::weak_ptr<void> owner_;
  std::function<void(const asio::error_code&)> written_;
  std::vector<uint8_t> writing_;  // handed to the write under way, or left of it
  std::vector<uint8_t> queue_;    // sent while a write was under way
  bool busy_ = false;
  bool drop_ = false;  // Clear came while a write was under way
};

}  // namespace velnor::tools
