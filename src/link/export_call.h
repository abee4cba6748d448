// Every export begins with an ExportCall: it holds the library's call lock
// (Os::LockCalls) until the export returns.
#pragma once

#include "link/os.h"

namespace velnor {

class ExportCall {
 public:
  ExportCall() : os_(TheOs()), entered_(os_.LockCalls()) {}
  ~ExportCall() {
    if (entered_) os_.UnlockCalls();
  }
  ExportCall(const ExportCall&) = delete;
  ExportCall& operator=(const ExportCall&) = delete;

  // False while the process is ending and a thread that the ending killed
  // held the lock: the state may be half changed and a device or the vendor
  // library half used, so an export that would touch them returns at once.
  bool Entered() const { return entered_; }

 private:
  Os& os_;  // the Os that was locked is the one unlocked
  const bool entered_;
};

}  // namespace velnor
