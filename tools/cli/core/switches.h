// switches.h - the reader's four switches. The library keeps them in one
// control byte that each of SetLED, SetBell, AutoBell and SetAutoRead sends
// whole, and switching the LED or the bell by hand ends the automatic bell
// (velnor.h, SetLED); every run of the tool starts with all of them off.
#ifndef VELNOR_CLI_CORE_SWITCHES_H
#define VELNOR_CLI_CORE_SWITCHES_H

#include <cstdint>

namespace velnor_cli {

struct Switch {
  uint8_t bit;        // in the control byte
  const char* name;   // on the command line: led, bell, autobell, autoread
  const char* words;  // in messages
  bool ends_autobell;
};

// In the order the 'switches' command sends them, so that the LED and the
// bell come before the automatic bell they would end.
constexpr Switch kSwitches[] = {
    {0x02, "led", "LED", true},
    {0x01, "bell", "bell", true},
    {0x10, "autobell", "automatic bell", false},
    {0x20, "autoread", "automatic reading", false},
};

constexpr uint8_t kAutoBellBit = 0x10;

// The control byte the library sends when `s` is switched `on` from `control`.
inline uint8_t AfterSwitch(uint8_t control, const Switch& s, bool on) {
  uint8_t clear = s.ends_autobell ? kAutoBellBit : 0;
  if (!on) clear = static_cast<uint8_t>(clear | s.bit);
  return static_cast<uint8_t>((control & ~clear) | (on ? s.bit : 0));
}

}  // namespace velnor_cli

#endif  // VELNOR_CLI_CORE_SWITCHES_H
