#include "reliability_support.h"

#include <cstdio>
#include <cstdlib>

#include "environment.h"
#include "usb_standin_client.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VELNOR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELNOR_UNDER_ASAN 1
#endif
#endif
#if defined(VELNOR_UNDER_ASAN)
// The sanitizer's allocator statistics (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace velnor::reliability {

int RequestsLogged(const std::string& endpoint) {
  const std::vector<std::string> words = support::Words(Simulator("log " + endpoint));
  return words.size() >= 2 && words[0] == "ok" ? std::atoi(words[1].c_str()) : -1;
}

Resources Measure() {
  Resources r;
#if defined(_WIN32)
  // Wine's handle and memory counters are stubs, so count the handle values
  // that name an object, and add up committed private memory.
  for (uintptr_t value = 4; value < 0x10000; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++r.handles;
  }
  MEMORY_BASIC_INFORMATION region;
  const char* at = nullptr;
  while (VirtualQuery(at, &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) r.memory += static_cast<long long>(region.RegionSize);
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= at) break;
    at = next;
  }
#else
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(fds)) {
      if (entry->d_name[0] != '.') ++r.handles;
    }
    closedir(fds);
  }
#if defined(VELNOR_UNDER_ASAN)
  r.memory = static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  r.memory = static_cast<long long>(mallinfo2().uordblks);
#endif
#endif
  return r;
}

long long MemorySlack() {
#if defined(_WIN32)
  return 512 * 1024;
#else
  return 64 * 1024;
#endif
}

void ExpectNoGrowth(const Resources& before, const char* what) {
  const Resources after = Measure();
  std::printf("[ figures  ] %s: handles %ld -> %ld, memory %lld -> %lld bytes\n", what, before.handles, after.handles,
              before.memory, after.memory);
  EXPECT_LE(after.handles, before.handles) << what << ": descriptors or handles grew";
  EXPECT_LE(after.memory - before.memory, MemorySlack()) << what << ": memory grew";
  ::testing::Test::RecordProperty(std::string(what) + "_handle_growth", std::to_string(after.handles - before.handles));
  ::testing::Test::RecordProperty(std::string(what) + "_memory_growth", std::to_string(after.memory - before.memory));
}

int RepeatCount(const char* variable, int normal) {
  const int given = std::atoi(support::Environment(variable).c_str());
  return given > 0 ? given : normal;
}

}  // namespace velnor::reliability
