#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any is missing.
#   scripts/install-deps.sh native   - Linux library, simulator, tools
#   scripts/install-deps.sh all      - also the Windows cross-compilers and Wine
set -euo pipefail
what=${1:-all}

packages=(cmake ninja-build g++ make pkg-config python3 googletest libgtest-dev libbenchmark-dev clang-format doxygen)
# The bindings' tests: pip installs the Python package into a virtual
# environment offline; Mono and Free Pascal build and run the C# and Pascal
# bindings against the library.
packages+=(python3-venv python3-setuptools python3-wheel mono-mcs mono-runtime fp-compiler)
if [ "$what" = all ]; then
  packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
             wine wine64 clang libclang-rt-14-dev llvm lld valgrind zip socat)
  # The emulated PC that runs the 32-bit DLL (scripts/test-win32-vm.sh).
  packages+=(qemu-system-x86 debootstrap e2fsprogs debian-archive-keyring)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
