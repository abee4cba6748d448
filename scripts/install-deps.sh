#!/usr/bin/env bash
# Installs the Debian packages a command needs, those that are missing, without
# the packages apt merely recommends. apt's output goes to a log file; one line
# says what was installed, or where the log is when apt failed.
#   scripts/install-deps.sh demo     - scripts/demo.sh: the library, the velnor program, the simulator
#   scripts/install-deps.sh native   - also every test of the native preset (ctest --preset native)
#   scripts/install-deps.sh all      - everything scripts/test-all.sh runs
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-all}

# Each list adds to the ones before it. A package that only the whole test
# suite needs (scripts/test-all.sh: the Windows builds, the sanitizer and
# fuzz runs, any step of its own) goes in `all`.
demo=(cmake ninja-build g++ nlohmann-json3-dev libasio-dev) # the build; the CLI's JSON, the tools' event loops (header-only)
native=(
  libgtest-dev libbenchmark-dev # the test programs and the benchmarks' smoke test
  python3 clang-format valgrind pkg-config # test drivers, the format check, valgrind_e2e, packaging_install
  python3-venv python3-setuptools python3-wheel # the Python binding, installed with pip offline
  mono-mcs mono-runtime fp-compiler # the C# and Pascal bindings
)
all=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix googletest # the win32 and win64 presets, their tests
  wine64 # the Windows tests, with Wine's 64-bit loader only
  llvm lld clang # the kits' MSVC import library and link test
  libclang-rt-14-dev # the fuzzers (clang's libFuzzer)
  doxygen # the HTML reference of the kits (the Windows builds need it)
  python3-pip # the kits' Python wheel (pip wheel, offline)
  socat # the Windows simulator's serial reader on a pty pair under Wine
  qemu-system-x86 debootstrap e2fsprogs debian-archive-keyring # the emulated PC of the 32-bit DLL (test-win32-vm.sh)
)

case $what in
  demo) packages=("${demo[@]}") ;;
  native) packages=("${demo[@]}" "${native[@]}") ;;
  all) packages=("${demo[@]}" "${native[@]}" "${all[@]}") ;;
  *)
    echo "usage: $0 demo|native|all" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
mkdir -p "$root/build"
log=$root/build/install-deps.log
printf 'install-deps: installing %s (for %s; apt'"'"'s output in %s) ...' "${missing[*]}" "$what" "$log"
status=0
{
  $sudo apt-get update -q &&
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o Dpkg::Use-Pty=0 \
      "${missing[@]}"
} >"$log" 2>&1 </dev/null || status=$?
if [ $status -ne 0 ]; then
  printf ' failed (exit status %d). The end of apt'"'"'s output (all of it: %s):\n' "$status" "$log"
  tail -n 20 "$log"
  exit 1
fi
count=$(sed -n 's/.* \([0-9][0-9]*\) newly installed.*/\1/p' "$log")
download=$(sed -n 's/^Need to get \(.*\) of archives\.$/\1/p' "$log")
disk=$(sed -n 's/^After this operation, \(.*\) of additional disk space will be used\.$/\1/p' "$log")
printf ' done: %s packages, %s downloaded, %s of disk\n' "${count:-?}" "${download:-?}" "${disk:-?}"
