// The kit's C++ example: a serial or USB reader, a network reader and a run
// of blocks. Every call is checked; a failure becomes an exception that says it
// in the library's words, and the link is closed however the program ends.
//
//   example [ADDRESS [PORT]]
//
// ADDRESS: the network reader, machine number 1 on TCP port 5010 of that IPv4
// address; 127.0.0.1 when not given, where the simulator kit's
// `velnor-sim.exe --tcp 127.0.0.1` serves one. PORT: a reader with machine
// number 1, asked first: 1 to 999 on serial port COM<PORT>, 1000 and above the
// USB reader (OpenComm(1000)); 0 asks none. Exit status 0, or 1 after the
// first failure.
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "velnor.h"

namespace {

const int kReader = 1;      // the machine number of each reader
const int kUsbPort = 1000;  // OpenComm(1000) and above open the USB reader

// A call that did not return VELNOR_OK: the function, the machine number it
// addressed (none: -1), the result and its meaning.
class VelnorError : public std::runtime_error {
 public:
  VelnorError(const std::string& function, int mac, int result)
      : std::runtime_error(function + (mac >= 0 ? " (machine number " + std::to_string(mac) + ")" : "") + ": result " +
                           std::to_string(result) + ": " +
                           (function == "AddIPList" ? VelnorRouteText(result) : VelnorResultText(result))),
        result_(result) {}
  int result() const { return result_; }

 private:
  int result_;
};

void Check(const char* function, int mac, int result) {
  if (result != VELNOR_OK) throw VelnorError(function, mac, result);
}

// The link is closed when this goes out of scope, whatever happened.
struct Link {
  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link() { StopComm(); }
};

// The reader on serial port COM<port>, or on USB from kUsbPort on.
void AskLinkReader(int port) {
  const bool usb = port >= kUsbPort;
  Link link;
  Check("OpenComm", -1, usb ? OpenComm(kUsbPort) : OpenComm(port));
  char version[128];
  unsigned char uids[64];
  int count = 0;
  Check("ReadVersion", kReader, ReadVersion(kReader, version));
  Check("ReadUID", kReader, ReadUID(kReader, &count, uids));
  std::cout << (usb ? std::string("USB") : "COM" + std::to_string(port)) << ", reader " << kReader << ": " << version
            << ", " << count << " tag(s)\n";
}

void AskNetworkReader(const std::string& address) {
  Link link;
  Check("AddIPList", kReader, AddIPList(kReader, address.c_str()));
  char version[128];
  Check("ReadVersion", kReader, ReadVersion(kReader, version));
  std::cout << address << ", reader " << kReader << ": " << version << "\n";
  const std::string written = "0123456789ABCDEF";  // blocks 8 to 11
  unsigned char data[16];
  Check("WriteManyBlock", kReader,
        WriteManyBlock(kReader, 8, 4, reinterpret_cast<const unsigned char*>(written.data())));
  Check("ReadManyBlock", kReader, ReadManyBlock(kReader, 8, 4, data));
  std::cout << "blocks 8 to 11: " << std::string(data, data + sizeof data) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int port = argc > 2 ? std::atoi(argv[2]) : 0;
    if (port > 0) AskLinkReader(port);
    AskNetworkReader(argc > 1 ? argv[1] : "127.0.0.1");
  } catch (const VelnorError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
