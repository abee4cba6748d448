#!/bin/sh
# Runs inside the emulated PC at every boot (guest-init.sh starts it): the
# suites that /velnor/in/suites lists, one "NAME SECONDS" a line, in order.
# Each runs for at most SECONDS; its output goes to /velnor/out/logs/NAME.log
# and its exit status to /velnor/out/status/NAME, which the host checks (a
# suite this file does not know fails with 127).
#
# The programs come from /velnor/in: bin/ (the i686 build: VELNOR.dll, the
# test programs and the plug-in DLL the end-to-end tests load, the USB
# stand-in SiUSBXp.dll), kit/VELNOR.dll (the stripped
# DLL of the kit) and velnor-sim (the host's Linux simulator, which runs here
# so that its readers' addresses and ptys stay inside this machine).
in=/velnor/in
out=/velnor/out
work=/tmp/velnor

# The simulated readers: a serial one behind COM5 (Wine re-links COM1-COM4 to
# this machine's own serial devices at every start) and two network ones,
# machine numbers 1, 20 and 21 as the end-to-end tests expect them, on free
# addresses the simulator takes and exports (VELNOR_SIM_TCP), with one where
# connections are refused (VELNOR_SIM_REFUSING).
serial_port=5

# Every system call costs many times more here than on the machines whose
# sleeps calibrate the tests' time bounds: here they catch only a call that
# does not end (tests/support/documented_bounds.h).
export VELNOR_TEST_BOUND_SCALE=4

# windows PROGRAM ARGS...: runs a 32-bit Windows program and stops the Wine
# server after it, so nothing of Wine holds the simulator's pty when the
# simulator closes it.
windows() {
  status=0
  "$VELNOR_GUEST_WINE" "$@" || status=$?
  "$VELNOR_GUEST_WINESERVER" -k >/dev/null 2>&1
  return $status
}

# with_readers COMMAND...: runs COMMAND under the simulator, which links the
# prefix's COM port to its serial reader's pty.
with_readers() {
  VELNOR_TEST_COM=$serial_port "$work/velnor-sim" -q --serial "com$serial_port,mac=1" \
    --tcp auto,mac=20 --tcp auto,mac=21 --refusing auto -- "$@"
}

# A Windows program under the simulator: this script again, as `windows`.
windows_with_readers() {
  with_readers sh "$work/guest-suites.sh" windows "$@"
}

run_suite() {
  case $1 in
    wine) # Wine's first start in this boot
      windows cmd /c exit 0 ;;
    unit)
      cd "$work/bin" && windows velnor_unit_tests.exe ;;
    e2e)
      cd "$work/bin" && windows_with_readers velnor_e2e_tests.exe --gtest_filter=-NoVendorLibrary.* ;;
    e2e_no_vendor_library)
      # VELNOR.dll in a folder without the stand-in, run from one with it: the
      # library must not take the one in the current directory.
      mkdir -p "$work/no-vendor" &&
        cp "$work/bin/VELNOR.dll" "$work/bin/velnor_e2e_tests.exe" "$work/no-vendor" &&
        cd "$work/bin" &&
        VELNOR_E2E_NO_VENDOR=1 windows "$work/no-vendor/velnor_e2e_tests.exe" --gtest_filter=NoVendorLibrary.* ;;
    stdcall)
      cd "$work/bin" && windows_with_readers velnor_stdcall_check.exe VELNOR.dll ;;
    kit_stdcall)
      cd "$work/kit" && windows_with_readers velnor_stdcall_check.exe VELNOR.dll ;;
    kit_e2e)
      cd "$work/kit" && windows_with_readers velnor_e2e_tests.exe --gtest_filter=-NoVendorLibrary.* ;;
    *)
      echo "guest-suites.sh: no suite named $1"
      return 127 ;;
  esac
}

case ${1:-} in
  windows)
    shift
    windows "$@"
    exit ;;
  suite)
    run_suite "$2"
    exit ;;
esac

# The programs on the machine's own disk (the share is read-only); the kit's
# folder holds its DLL with the same test programs and stand-in.
mkdir -p "$work/kit" "$out/logs" "$out/status"
cp -r "$in/bin" "$in/velnor-sim" "$in/guest-suites.sh" "$work/"
cp "$in/kit/VELNOR.dll" "$work/kit/"
cp "$work/bin/velnor_e2e_tests.exe" "$work/bin/velnor_dllmain_plugin.dll" "$work/bin/velnor_stdcall_check.exe" \
  "$work/bin/SiUSBXp.dll" "$work/kit/"

while read -r name seconds; do
  [ -n "$name" ] || continue
  status=0
  timeout -k 10 "$seconds" sh "$work/guest-suites.sh" suite "$name" >"$out/logs/$name.log" 2>&1 || status=$?
  # A suite stopped by its bound may leave the Wine server behind.
  [ $status -eq 0 ] || "$VELNOR_GUEST_WINESERVER" -k >/dev/null 2>&1
  echo "$status" >"$out/status/$name.tmp" && mv "$out/status/$name.tmp" "$out/status/$name"
done <"$in/suites"
