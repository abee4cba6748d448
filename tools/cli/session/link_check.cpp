#include "session/link_check.h"

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#endif

namespace velnor_cli {

namespace {

// `named`: the device path the port was given by, instead of its number.
LinkProblem SerialProblem(int port, const std::string& named, const std::string& device, const char* reason,
                          const std::string& why) {
  const std::string port_words = named.empty() ? std::to_string(port) + " (" + device + ")" : named;
  return {device, reason, "cannot open serial port " + port_words + ": " + why};
}

}  // namespace

#ifdef _WIN32

namespace {

std::string SystemMessage(DWORD error) {
  char text[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                      text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "system error " + std::to_string(error) : message + " (error " + std::to_string(error) + ")";
}

std::string Folder(HMODULE module) {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return "";
  std::string folder(path, length);
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

LinkProblem CheckSerialPort(int port, const std::string& named) {
  const std::string name = "COM" + std::to_string(port);
  // The library opens the port unshared, so a program that holds it makes
  // this open fail with "access denied".
  const HANDLE handle =
      CreateFileA(("\\\\.\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    switch (error) {
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
        return SerialProblem(port, named, name, "busy", "in use by another program; close it and try again");
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return SerialProblem(port, named, name, "missing",
                             "no such port on this computer (see the Device Manager's Ports)");
      default:
        return SerialProblem(port, named, name, "other", SystemMessage(error));
    }
  }
  CloseHandle(handle);
  return SerialProblem(port, named, name, "other", "it opens, but the library could not set it up as a serial line");
}

LinkProblem CheckUsb() {
  // The places the library loads the vendor library from.
  const char kVendor[] = "SiUSBXp.dll";
  const std::string own = Folder(GetModuleHandleA("VELNOR.dll"));
  char system[MAX_PATH] = {};
  const UINT system_length = GetSystemDirectoryA(system, MAX_PATH);
  const std::string candidates[] = {own, Folder(nullptr),
                                    system_length > 0 ? std::string(system, system_length) + "\\" : ""};
  for (const std::string& folder : candidates) {
    if (folder.empty() || !FileExists(folder + kVendor)) continue;
    const std::string path = folder + kVendor;
    const HMODULE library = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
      return {path, "other",
              "cannot open the USB reader: " + path + " could not be loaded: " + SystemMessage(GetLastError()) +
                  " (a 32-bit program needs the 32-bit SiUSBXp.dll, a 64-bit one the 64-bit)"};
    }
    FreeLibrary(library);
    return {path, "no-device",
            "cannot open the USB reader: no reader answered through " + path + "; is it plugged in?"};
  }
  return {kVendor, "missing",
          "cannot open the USB reader: SiUSBXp.dll, the vendor's USB library, was not found; put it beside VELNOR.dll" +
              (own.empty() ? std::string() : " (" + own + ")")};
}

#else

namespace {}  // namespace

std::string SerialDevicePath(int port) {
  const char* configured = std::getenv(("VELNOR_COM" + std::to_string(port)).c_str());
  if (configured != nullptr && configured[0] != '\0') return configured;
  return "/dev/ttyS" + std::to_string(port - 1);
}

namespace {

// A device's group can let a user in when it may read and write; serial
// ports usually belong to 'dialout'.
std::string PermissionAdvice(const std::string& device) {
  struct stat st {};
  if (stat(device.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
    const struct group* owner = getgrgid(st.st_gid);
    if (owner != nullptr) {
      return std::string("permission denied; add your user to the '") + owner->gr_name +
             "' group (the device's group) and log in again";
    }
  }
  return "permission denied; serial ports belong to the 'dialout' group: add your user to it and let the group "
         "read and write the device";
}

}  // namespace

LinkProblem CheckSerialPort(int port, const std::string& named) {
  const std::string device = named.empty() ? SerialDevicePath(port) : named;
  // Opened as the library opens it, without taking it.
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    switch (error) {
      case EACCES:
      case EPERM:
        return SerialProblem(port, named, device, "permission", PermissionAdvice(device));
      case EBUSY:
        return SerialProblem(port, named, device, "busy", "busy: another program has it open exclusively");
      case ENOENT:
      case ENOTDIR:
        return SerialProblem(port, named, device, "missing",
                             named.empty() ? "no such device (set VELNOR_COM" + std::to_string(port) +
                                                 " to the device to use, or give its path: --port /dev/ttyUSB0; "
                                                 "'velnor ports' lists them)"
                                           : "no such device ('velnor ports' lists the serial ports)");
      case ENXIO:
      case ENODEV:
      case EIO:
        return SerialProblem(port, named, device, "no-device",
                             "no serial hardware answers at this device (" + std::string(std::strerror(error)) + ")");
      default:
        return SerialProblem(port, named, device, "other", std::strerror(error));
    }
  }
  LinkProblem problem;
  termios line{};
  if (!isatty(fd) || tcgetattr(fd, &line) != 0) {
    problem = SerialProblem(port, named, device, "not-a-tty", "not a serial port (not a terminal device)");
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    problem = SerialProblem(port, named, device, "busy", "busy: another program holds it");
  } else {
    problem =
        SerialProblem(port, named, device, "other", "it opens, but the library could not set it up as a serial line");
  }
  close(fd);  // also drops the lock taken here
  return problem;
}

LinkProblem CheckUsb() {
  const char kVendor[] = "libSiUSBXp.so";
  void* library = dlopen(kVendor, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    return {kVendor, "missing",
            std::string("cannot open the USB reader: the vendor's USB library ") + kVendor + " could not be loaded (" +
                (error ? error : "not found") + "); put it in a folder of the loader's search path (LD_LIBRARY_PATH)"};
  }
  dlclose(library);
  return {kVendor, "no-device",
          std::string("cannot open the USB reader: no reader answered through ") + kVendor + "; is it plugged in?"};
}

#endif

}  // namespace velnor_cli
