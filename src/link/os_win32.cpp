// Win32 implementation of the OS seam (VELNOR.dll).
// winsock2.h before windows.h, which would bring the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <atomic>
#include <cstring>

#include "link/call_queue.h"
#include "link/line_settings_win32.h"
#include "link/os.h"
#include "link/win32_poll_clock.h"

namespace velnor {

namespace {

// Every write and every read of the port uses these two records; they carry no
// event object and are never waited on before reuse.
OVERLAPPED WriteOv;
OVERLAPPED ReadOv;

HANDLE Handle(SerialPort port) { return static_cast<HANDLE>(port); }
SOCKET Sock(Socket socket) { return static_cast<SOCKET>(socket); }

constexpr const char kVendorLibrary[] = "SiUSBXp.dll";

// The folder of this DLL, with its trailing backslash; empty when unknown.
bool OwnFolder(char* folder, DWORD size) {
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&OwnFolder), &self)) {
    return false;
  }
  const DWORD length = GetModuleFileNameA(self, folder, size);
  if (length == 0 || length >= size) return false;
  char* slash = std::strrchr(folder, '\\');
  if (slash == nullptr) return false;
  slash[1] = '\0';
  return true;
}

// Windows that know LoadLibraryEx's search flags also export AddDllDirectory.
bool SearchFlagsSupported() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel != nullptr && GetProcAddress(kernel, "AddDllDirectory") != nullptr;
}

// How a call waits for its turn (link/call_queue.h): a slim reader/writer
// lock and condition variables, statically initialised, so nothing runs at
// load and nothing needs releasing at unload, and no DLL beyond kernel32.
struct SrwTurns {
  struct Slot {
    CONDITION_VARIABLE turn = CONDITION_VARIABLE_INIT;
  };
  SRWLOCK lock = SRWLOCK_INIT;
  Slot slots[kTurnSlots];

  void Lock() { AcquireSRWLockExclusive(&lock); }
  void Unlock() { ReleaseSRWLockExclusive(&lock); }
  void Sleep(uint32_t slot) { SleepConditionVariableSRW(&slots[slot].turn, &lock, INFINITE, 0); }
  void Wake(uint32_t slot) { WakeAllConditionVariable(&slots[slot].turn); }
};

// Whether the process is ending: ntdll's RtlDllShutdownInProgress, true
// from the moment ExitProcess has killed every other thread (Windows, and
// Wine alike). Looked up when first needed, without the call lock, since the
// DLL imports nothing from ntdll; false where it cannot be found.
using ShutdownInProgressFn = BOOLEAN(NTAPI*)();
std::atomic<ShutdownInProgressFn> shutdownInProgress{nullptr};

bool ProcessEnding() {
  ShutdownInProgressFn query = shutdownInProgress.load();
  if (query == nullptr) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr) return false;
    query = reinterpret_cast<ShutdownInProgressFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")));
    if (query == nullptr) return false;
    shutdownInProgress.store(query);
  }
  return query() != FALSE;
}

class Win32Os final : public Os {
 public:
  bool LockCalls() override {
    if (calls_.TryEnter()) return true;
    // A call runs or waits. While the process ends that thread is dead, and
    // so may be one inside the queue's own lock: neither is touched.
    if (ProcessEnding()) return false;
    calls_.Enter();
    return true;
  }
  bool TryLockCalls() override { return calls_.TryEnter(); }
  void UnlockCalls() override { calls_.Leave(); }

  void HoldPollClock() override { pollClock_.Open(); }
  void ReleasePollClock() override { pollClock_.Close(); }
  void SleepMs(int ms) override { pollClock_.Wait(ms); }

  // The performance counter rather than GetTickCount64, which moves in ticks
  // of the system timer (15.6 ms by default): the wait for a late serial
  // reply must not end a tick early.
  // (In floating point: a 64-bit division would bring a helper of 2 KB into
  // the 32-bit DLL, and a double keeps milliseconds far finer than one.)
  uint64_t MonotonicMs() override {
    LARGE_INTEGER count;
    LARGE_INTEGER perSecond;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&perSecond);
    const double ms = static_cast<double>(count.QuadPart) * 1000.0 / static_cast<double>(perSecond.QuadPart);
    return static_cast<uint64_t>(static_cast<int64_t>(ms));
  }

  SerialPort SerialOpen(const char* name) override {
    // The device namespace form reaches COM10 and above too.
    char path[32] = "\\\\.\\";
    const size_t length = std::strlen(name);
    if (length + 5 > sizeof path) return nullptr;
    std::memcpy(path + 4, name, length + 1);
    HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    return port == INVALID_HANDLE_VALUE ? nullptr : port;
  }

  bool SerialSetLine(SerialPort port) override {
    DCB line;
    std::memset(&line, 0, sizeof line);
    line.DCBlength = sizeof line;
    if (!GetCommState(Handle(port), &line)) return false;
    SetReaderLine(&line);
    return SetCommState(Handle(port), &line) != 0;
  }

  void SerialClose(SerialPort port) override {
    if (port != nullptr) CloseHandle(Handle(port));
  }

  void SerialPurge(SerialPort port) override { PurgeComm(Handle(port), PURGE_TXCLEAR | PURGE_RXCLEAR); }

  void SerialStartWrite(SerialPort port, const uint8_t* data, int length) override {
    // Overlapped: no byte count here, and the write is never waited for.
    WriteFile(Handle(port), data, static_cast<DWORD>(length), nullptr, &WriteOv);
  }

  int SerialQueuedBytes(SerialPort port) override {
    DWORD errors = 0;
    COMSTAT status;
    std::memset(&status, 0, sizeof status);
    if (!ClearCommError(Handle(port), &errors, &status)) return 0;
    return static_cast<int>(status.cbInQue);
  }

  int SerialRead(SerialPort port, uint8_t* into, int count) override {
    // The bytes are already queued, so the read completes at once, though it
    // may still report itself pending; its count comes from the overlapped
    // record either way.
    if (!ReadFile(Handle(port), into, static_cast<DWORD>(count), nullptr, &ReadOv) &&
        GetLastError() != ERROR_IO_PENDING) {
      return 0;
    }
    DWORD got = 0;
    if (!GetOverlappedResult(Handle(port), &ReadOv, &got, TRUE)) return 0;
    return static_cast<int>(got);
  }

  DynamicLibrary LoadVendorLibrary() override {
    // Only this DLL's folder, the program's folder and the system folder are
    // trusted: never the current directory or PATH.
    char path[MAX_PATH + sizeof kVendorLibrary];
    if (OwnFolder(path, MAX_PATH)) {
      std::strcat(path, kVendorLibrary);
      HMODULE library = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      if (library != nullptr) return library;
    }
    if (SearchFlagsSupported()) {
      return LoadLibraryExA(kVendorLibrary, nullptr,
                            LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    return LoadLibraryA(kVendorLibrary);
  }

  void* FindFunction(DynamicLibrary library, const char* name) override {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
  }

  void FreeVendorLibrary(DynamicLibrary library) override { FreeLibrary(static_cast<HMODULE>(library)); }

  bool NetStart() override {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 0), &data) == 0;
  }

  void NetStop() override { WSACleanup(); }

  uint32_t ParseIPv4(const char* text) override { return inet_addr(text); }

  Socket SocketOpen() override {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
  }

  bool SocketSetTimeout(Socket socket, SocketTimeout which, int ms) override {
    const DWORD limit = static_cast<DWORD>(ms);
    const int option = which == SocketTimeout::kSend ? SO_SNDTIMEO : SO_RCVTIMEO;
    return setsockopt(Sock(socket), SOL_SOCKET, option, reinterpret_cast<const char*>(&limit), sizeof limit) == 0;
  }

  bool SocketSetBlocking(Socket socket, bool blocking) override {
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(Sock(socket), FIONBIO, &nonBlocking) == 0;
  }

  void SocketConnect(Socket socket, uint32_t address, uint16_t port) override {
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    connect(Sock(socket), reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  }

  bool SocketWaitConnected(Socket socket, int ms) override {
    // Windows reports a refused connection in the exception set, not the
    // write set: wait on both, so a reader that is down fails at once.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(Sock(socket), &writable);
    FD_SET(Sock(socket), &failed);
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    if (select(0, nullptr, &writable, &failed, &limit) <= 0) return false;
    if (FD_ISSET(Sock(socket), &failed) || !FD_ISSET(Sock(socket), &writable)) return false;
    int error = 0;
    int size = sizeof error;
    if (getsockopt(Sock(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) return false;
    return error == 0;
  }

  int SocketSend(Socket socket, const uint8_t* data, int length) override {
    const int sent = send(Sock(socket), reinterpret_cast<const char*>(data), length, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
  }

  int SocketReceive(Socket socket, uint8_t* into, int capacity, int ms) override {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Sock(socket), &readable);
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    if (select(0, &readable, nullptr, nullptr, &limit) <= 0) return -1;
    const int got = recv(Sock(socket), reinterpret_cast<char*>(into), capacity, 0);
    return got == SOCKET_ERROR ? -1 : got;
  }

  void SocketClose(Socket socket) override { closesocket(Sock(socket)); }

 private:
  CallQueue<SrwTurns> calls_;
  PollClock pollClock_{PollWaitCalls{CreateWaitableTimerExW, WaitForSingleObject, Sleep}};
};

Win32Os platformOs;

}  // namespace

Os& PlatformOs() { return platformOs; }

}  // namespace velnor
