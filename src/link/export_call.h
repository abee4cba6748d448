// Every export begins with an ExportCall: it holds the library's call lock
// (Os::LockCalls) until the export returns.
#pragma once

#include "link/os.h"

namespace velnor {

class ExportCall {
 public:
  ExportCall() : os_(TheOs()) { os_.LockCalls(); }
  ~ExportCall() { os_.UnlockCalls(); }
  ExportCall(const ExportCall&) = delete;
  ExportCall& operator=(const ExportCall&) = delete;

 private:
  Os& os_;  // the Os that was locked is the one unlocked
};

}  // namespace velnor
