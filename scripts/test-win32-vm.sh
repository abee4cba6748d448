#!/usr/bin/env bash
# The 32-bit product executed as users load it: in an emulated PC (qemu, no
# KVM needed) with 32-bit Wine, against the i686 build of this checkout
# (build/win32) and the native build's simulator (build/native):
#   wine                   Wine's first start
#   unit                   the unit tests
#   e2e                    the end-to-end tests against the simulator (serial
#                          reader on COM5, two network readers, the USB stand-in)
#   e2e_no_vendor_library  the library without the stand-in beside it
#   stdcall                every export called through a thunk that checks
#                          the stdcall contract (velnor_stdcall_check)
#   kit_stdcall, kit_e2e   the same two on the stripped DLL of the kit zip
#
#   scripts/test-win32-vm.sh      after `cmake --build --preset native` and `--preset win32`
#
# The guest image is made once (Debian's mirror must be reachable: run this
# outside any network namespace the first time) and cached in
# ${XDG_CACHE_HOME:-~/.cache}/velnor/win32-vm under a hash of its recipe
# (tests/windows/vm/image.sh, guest-init.sh); a recipe change makes a new one
# and removes the old. Every boot starts from it as a throw-away snapshot.
# Making it needs root (through sudo otherwise). VELNOR_SKIP_WIN32_VM=1
# skips the whole run, for local use only (.ci/run clears it).
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/windows/vm/image.sh

if [ -n "${VELNOR_SKIP_WIN32_VM:-}" ]; then
  echo "test-win32-vm.sh: skipped (VELNOR_SKIP_WIN32_VM is set)"
  exit 0
fi

fail() {
  echo "test-win32-vm.sh: $*" >&2
  exit 1
}

# Bounds, in seconds, of every wait: a step that takes longer is reported by
# name. They are several times what a busy machine needed.
boot_seconds=300     # power-on to the guest's init (15-25 s)
setup_seconds=900    # wineboot -i in a new prefix, at image build (1-2 min)
poweroff_seconds=120 # the last suite's end to the machine's power-off
# The suites in order, with their bounds (each took 10-80 s, 10-30 s of it
# Wine starting).
suites=(
  "wine 300"
  "unit 600"
  "e2e 900"
  "e2e_no_vendor_library 300"
  "stdcall 600"
  "kit_stdcall 600"
  "kit_e2e 900"
)
grace_seconds=120 # beyond a suite's own bound, which the guest enforces

# What runs in the guest.
version=$(sed -n 's/^#define VELNOR_VERSION_STRING *"\([^"]*\)".*/\1/p' include/velnor.h)
sim=build/native/tools/sim/velnor-sim
bin=build/win32/bin
logs=build/win32/win32-vm-logs # each suite's output, from the last run
kit=build/win32/velnor-$version-win32.zip
for file in "$sim" "$bin/VELNOR.dll" "$bin/velnor_unit_tests.exe" "$bin/velnor_e2e_tests.exe" \
  "$bin/velnor_dllmain_plugin.dll" "$bin/velnor_stdcall_check.exe" "$bin/SiUSBXp.dll" "$kit"; do
  [ -f "$file" ] || fail "no $file: build the native and win32 presets first"
done
for tool in qemu-system-x86_64 debootstrap mke2fs flock; do
  command -v "$tool" >/dev/null || fail "no $tool: run scripts/install-deps.sh all"
done

# wait_for FILE SECONDS STEP: waits until FILE exists; fails naming STEP when
# it does not within SECONDS or the machine stops first.
wait_for() {
  local file=$1 bound=$2 step=$3 start=$SECONDS
  until [ -e "$file" ]; do
    if ! kill -0 "$VM_PID" 2>/dev/null; then
      show_console
      fail "the emulated PC stopped before '$step' ended"
    fi
    if [ $((SECONDS - start)) -ge "$bound" ]; then
      show_console
      fail "'$step' did not end within $bound s"
    fi
    sleep 1
  done
}

show_console() {
  echo "--- the guest's console (last 40 lines):" >&2
  tail -n 40 "$run/console.log" "$run/console.log.qemu" >&2 2>/dev/null || true
}

stop_vm() {
  if [ -n "${VM_PID:-}" ]; then
    kill "$VM_PID" 2>/dev/null || true
    wait "$VM_PID" 2>/dev/null || true
    VM_PID=
  fi
}

# wait_for_power_off STEP: the machine ends by itself after its job.
wait_for_power_off() {
  local start=$SECONDS
  while kill -0 "$VM_PID" 2>/dev/null; do
    if [ $((SECONDS - start)) -ge $poweroff_seconds ]; then
      show_console
      fail "the emulated PC did not power off within $poweroff_seconds s after $1"
    fi
    sleep 1
  done
  wait "$VM_PID" 2>/dev/null || true
  VM_PID=
}

run=$(mktemp -d "${TMPDIR:-/tmp}/velnor-win32-vm.XXXXXX")
cleanup() {
  local status=$?
  stop_vm
  if [ $status -eq 0 ]; then
    rm -rf "$run"
  else
    echo "test-win32-vm.sh: the run's files are kept in $run" >&2
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$run/in" "$run/out"

# The guest image: one run makes it while others wait (the lock, exclusive);
# it is made under a temporary name, so a run that dies half-way leaves
# nothing that a later run would take for an image. Runs hold the lock shared
# while they use an image, so they run side by side and none is removed under
# them.
cache=${XDG_CACHE_HOME:-$HOME/.cache}/velnor/win32-vm
mkdir -p "$cache"
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
key=$( (cat tests/windows/vm/image.sh tests/windows/vm/guest-init.sh && echo "$codename") | sha256sum | cut -c1-16)
image=$cache/$key
lock_seconds=3600
exec 9>"$cache/lock"
lock() {
  flock "$@" -w $lock_seconds 9 || fail "waited $lock_seconds s for $cache/lock (another run making the image or using one)"
}
lock -s
[ -f "$image/root.img" ] || lock -x
if [ ! -f "$image/root.img" ]; then
  start=$SECONDS
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "== making the guest image (3-6 min, once per recipe) in $image"
  for stale in "$cache"/*.partial; do
    [ -e "$stale" ] && $sudo rm -rf --one-file-system "$stale"
  done
  partial=$image.partial
  mkdir "$partial"
  build_log=$partial/image.log # kept with the image
  vm_build_image "$partial" "$build_log" "$sudo" || {
    tail -n 40 "$build_log" >&2
    fail "making the guest image failed (the end of its log above; all of it in $build_log)"
  }
  echo "   first boot: wineboot -i ..."
  boot_start=$SECONDS
  vm_boot "$partial/vmlinuz" "$partial/initrd.img" "$partial/root.img" write "$run/console.log" "$run/in" "$run/out" \
    velnor.job=setup velnor.setup_seconds=$setup_seconds 9>&-
  wait_for "$run/out/booted" $boot_seconds "boot of the new image"
  wait_for "$run/out/setup.status" $((setup_seconds + grace_seconds)) "wineboot -i in the guest"
  setup_status=$(cat "$run/out/setup.status")
  if [ "$setup_status" != 0 ]; then
    cat "$run/out/setup.log" >&2
    fail "wineboot -i in the guest failed (exit status $setup_status; its output above)"
  fi
  wait_for_power_off "the first boot"
  echo "   first boot: $((SECONDS - boot_start)) s"
  for old in "$cache"/*; do
    [ "$old" = "$cache/lock" ] || [ "$old" = "$partial" ] || rm -rf --one-file-system "$old"
  done
  mv "$partial" "$image"
  rm -rf "$run/out" && mkdir "$run/out"
  echo "== guest image made in $((SECONDS - start)) s"
fi
lock -s

# The run: programs in, statuses out.
mkdir -p "$run/in/bin" "$run/in/kit"
cp "$bin/VELNOR.dll" "$bin/velnor_unit_tests.exe" "$bin/velnor_e2e_tests.exe" "$bin/velnor_dllmain_plugin.dll" \
  "$bin/velnor_stdcall_check.exe" "$bin/SiUSBXp.dll" "$run/in/bin/"
cp "$sim" tests/windows/vm/guest-suites.sh "$run/in/"
python3 - "$kit" "$run/in/kit" <<'EOF'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as kit:
    dlls = [n for n in kit.namelist() if os.path.basename(n) == "VELNOR.dll"]
    if len(dlls) != 1:
        sys.exit(f"{sys.argv[1]}: {len(dlls)} files named VELNOR.dll, expected one")
    with open(os.path.join(sys.argv[2], "VELNOR.dll"), "wb") as out:
        out.write(kit.read(dlls[0]))
EOF
printf '%s\n' "${suites[@]}" >"$run/in/suites"

echo "== 32-bit Windows in the emulated PC ($image)"
start=$SECONDS
vm_boot "$image/vmlinuz" "$image/initrd.img" "$image/root.img" snapshot "$run/console.log" "$run/in" "$run/out" \
  velnor.job=suites 9>&-
wait_for "$run/out/booted" $boot_seconds "boot"
echo "   booted: $((SECONDS - start)) s"
failed=()
for entry in "${suites[@]}"; do
  read -r name bound <<<"$entry"
  step_start=$SECONDS
  wait_for "$run/out/status/$name" $((bound + grace_seconds)) "$name"
  status=$(cat "$run/out/status/$name")
  if [ "$status" = 0 ]; then
    echo "   $name: passed ($((SECONDS - step_start)) s)"
  else
    [ "$status" = 124 ] && status="124: did not end within $bound s"
    echo "   $name: FAILED (exit status $status); the end of its output:"
    tail -n 60 "$run/out/logs/$name.log" | sed 's/^/     | /'
    failed+=("$name")
  fi
done
wait_for_power_off "the last suite"
mkdir -p "$logs" && cp "$run/out/logs/"*.log "$logs/"
echo "== 32-bit Windows in the emulated PC: $((SECONDS - start)) s"
[ ${#failed[@]} -eq 0 ] || fail "failed: ${failed[*]}"
