#include "link/os.h"

namespace velnor {

namespace {
Os* installed = nullptr;
}

Os& TheOs() { return installed ? *installed : PlatformOs(); }

void UseOsForTesting(Os* os) { installed = os; }

}  // namespace velnor
