// Poll lengths of VELNOR.dll as a Windows program sees them: the time of a
// serial ReadBlock (read at the second poll), of a serial budget run out (40
// polls), and of a USB ReadBlock (one poll), each averaged over a number of
// exchanges. Run under Wine against the simulator's serial reader on COM3
// and the stand-in SiUSBXp.dll beside the program (scripts/bench.sh).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "velnor.h"

namespace {

double NowMs() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// Mean milliseconds of `count` ReadBlock calls to `macNo`, which must give `expected`.
double MeanReadBlockMs(int macNo, int count, int expected) {
  int status = 0;
  unsigned char data[4];
  const double start = NowMs();
  for (int i = 0; i < count; ++i) {
    const int result = ReadBlock(macNo, i % 200, &status, data);
    if (result != expected) {
      std::fprintf(stderr, "poll_length: ReadBlock(%d) gave %d, expected %d\n", macNo, result, expected);
      std::exit(1);
    }
  }
  return (NowMs() - start) / count;
}

}  // namespace

int main(int argc, char** argv) {
  const int serialPort = argc > 1 ? std::atoi(argv[1]) : 3;
  const int serialMac = argc > 2 ? std::atoi(argv[2]) : 7;
  const int count = argc > 3 ? std::atoi(argv[3]) : 50;

  std::printf("| Exchange | Polls | Mean ms | ms per poll |\n|---|---|---|---|\n");
  if (OpenComm(serialPort) != VELNOR_OK) {
    std::fprintf(stderr, "poll_length: COM%d cannot be opened\n", serialPort);
    return 1;
  }
  const double answered = MeanReadBlockMs(serialMac, count, VELNOR_OK);
  std::printf("| serial ReadBlock, reader answering at once | 2 | %.2f | %.2f |\n", answered, answered / 2);
  // No reader answers machine number 250: ReadBlock waits its whole budget.
  const double silent = MeanReadBlockMs(250, count / 10 > 0 ? count / 10 : 1, VELNOR_ERR_NO_REPLY);
  std::printf("| serial ReadBlock, no reply (whole budget) | 40 | %.1f | %.2f |\n", silent, silent / 40);
  StopComm();

  if (OpenComm(1000) == VELNOR_OK) {
    const double usb = MeanReadBlockMs(serialMac, count, VELNOR_OK);
    std::printf("| USB ReadBlock, stand-in answering at once | 1 | %.2f | %.2f |\n", usb, usb);
    StopComm();
  } else {
    std::printf("| USB ReadBlock | - | no SiUSBXp.dll beside the program | - |\n");
  }
  return 0;
}
