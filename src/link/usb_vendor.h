// The vendor's USBXpress interface: the functions the USB link loads by name,
// which the USB stand-in exports and the tests' fake OS provides. Every
// function returns a status, 0 for success; on Windows they use the
// platform's standard calling convention.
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

// The functions' types, for declaring them; a lookup by name gives the
// pointer types (...Fn).
using SiGetNumDevices = int SI_CALL(SiDword* count);
using SiGetProductString = int SI_CALL(SiDword device, void* text, SiDword options);
using SiOpen = int SI_CALL(SiDword device, SiHandle* handle);
using SiSetTimeouts = int SI_CALL(SiDword readMs, SiDword writeMs);
using SiCheckRXQueue = int SI_CALL(SiHandle handle, SiDword* bytesWaiting, SiDword* queueStatus);
using SiRead = int SI_CALL(SiHandle handle, void* into, SiDword count, SiDword* got, void* overlapped);
using SiWrite = int SI_CALL(SiHandle handle, void* from, SiDword count, SiDword* written, void* overlapped);
using SiClose = int SI_CALL(SiHandle handle);

using SiGetNumDevicesFn = SiGetNumDevices*;
using SiGetProductStringFn = SiGetProductString*;
using SiOpenFn = SiOpen*;
using SiSetTimeoutsFn = SiSetTimeouts*;
using SiCheckRXQueueFn = SiCheckRXQueue*;
using SiReadFn = SiRead*;
using SiWriteFn = SiWrite*;
using SiCloseFn = SiClose*;

// The functions, in the order of kSiFunctionNames.
enum class SiFunction { kGetNumDevices, kGetProductString, kOpen, kSetTimeouts, kCheckRXQueue, kRead, kWrite, kClose };
constexpr int kSiFunctionCount = 8;
inline constexpr const char* kSiFunctionNames[kSiFunctionCount] = {
    "SI_GetNumDevices", "SI_GetProductString", "SI_Open", "SI_SetTimeouts", "SI_CheckRXQueue", "SI_Read", "SI_Write",
    "SI_Close"};
constexpr const char* SiFunctionName(SiFunction function) { return kSiFunctionNames[static_cast<int>(function)]; }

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

// SI_CheckRXQueue's queue status: nothing waiting, or bytes can be read.
constexpr SiDword kSiRxEmpty = 0;
constexpr SiDword kSiRxReady = 2;

}  // namespace velnor
