#include "usb_standin_client.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "usb_standin.h"

namespace velnor::support {

namespace {

#if defined(_WIN32)
constexpr const char* kVendorModule = "SiUSBXp.dll";
#else
constexpr const char* kVendorModule = "libSiUSBXp.so";
#endif

StandInControlFn LoadControlEntry() {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(kVendorModule);
  return module ? reinterpret_cast<StandInControlFn>(
                      reinterpret_cast<void*>(GetProcAddress(module, "VelnorStandIn_Control")))
                : nullptr;
#else
  void* module = dlopen(kVendorModule, RTLD_NOW | RTLD_LOCAL);
  return module ? reinterpret_cast<StandInControlFn>(dlsym(module, "VelnorStandIn_Control")) : nullptr;
#endif
}

}  // namespace

std::string StandIn(const std::string& line) {
  static const StandInControlFn control = LoadControlEntry();
  if (control == nullptr) return "err the USB stand-in cannot be loaded";
  char reply[4096];
  control(line.c_str(), reply, sizeof reply);
  return reply;
}

bool VendorLibraryLoaded() {
#if defined(_WIN32)
  return GetModuleHandleA(kVendorModule) != nullptr;
#else
  void* module = dlopen(kVendorModule, RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return false;
  dlclose(module);  // RTLD_NOLOAD still counted a reference
  return true;
#endif
}

}  // namespace velnor::support
