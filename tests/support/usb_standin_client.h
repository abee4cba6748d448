// The USB stand-in as tests script it: its control entry, reached by loading
// the stand-in the way the library loads the vendor library.
#pragma once

#include <string>

namespace velnor::support {

// One control line to the stand-in; the reply line ("ok ..." or "err ...").
// The first call loads the stand-in and keeps it loaded, so that its device
// and script live across the library's own loads and unloads. "err ..." when
// it cannot be loaded.
std::string StandIn(const std::string& line);

// Whether the vendor library (the stand-in) is loaded in this process now.
bool VendorLibraryLoaded();

}  // namespace velnor::support
