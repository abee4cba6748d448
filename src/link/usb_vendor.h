// What the USB link uses of the vendor's USBXpress library. Every function
// returns a status, 0 for success; on Windows they use the platform's
// standard calling convention.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define SI_CALL __stdcall
#else
#define SI_CALL
#endif

namespace velnor {

using SiDword = uint32_t;
using SiHandle = void*;

using SiGetNumDevicesFn = int(SI_CALL*)(SiDword* count);
using SiGetProductStringFn = int(SI_CALL*)(SiDword device, void* text, SiDword options);
using SiOpenFn = int(SI_CALL*)(SiDword device, SiHandle* handle);
using SiSetTimeoutsFn = int(SI_CALL*)(SiDword readMs, SiDword writeMs);
using SiCheckRXQueueFn = int(SI_CALL*)(SiHandle handle, SiDword* bytesWaiting, SiDword* queueStatus);
using SiReadFn = int(SI_CALL*)(SiHandle handle, void* into, SiDword count, SiDword* got, void* overlapped);
using SiWriteFn = int(SI_CALL*)(SiHandle handle, void* from, SiDword count, SiDword* written, void* overlapped);
using SiCloseFn = int(SI_CALL*)(SiHandle handle);

// The functions of a loaded vendor library, looked up by name once when it
// is loaded; null where it lacks one.
struct SiFunctions {
  SiGetNumDevicesFn getNumDevices;
  SiGetProductStringFn getProductString;
  SiOpenFn open;
  SiSetTimeoutsFn setTimeouts;
  SiCheckRXQueueFn checkQueue;
  SiReadFn read;
  SiWriteFn write;
  SiCloseFn close;
};

// SI_CheckRXQueue's queue status when bytes can be read.
constexpr SiDword kSiRxReady = 2;

}  // namespace velnor
