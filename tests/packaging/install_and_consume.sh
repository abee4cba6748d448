#!/usr/bin/env bash
# Installs a build tree into a scratch prefix, checks the installed files and
# builds small consumers against them: one through find_package(velnor), one
# through pkg-config. Both must run, and so must the installed programs,
# velnor and the simulator velnor-sim, whose manual pages name every command
# and option their --help lists, and whose bash completion offers them.
# The prefix and the consumers' builds lie in a folder of this run, removed
# after it, so that two runs of one build tree at once do not meet.
#   install_and_consume.sh BUILD_DIR C_COMPILER GENERATOR
set -euo pipefail
build=$1 cc=$2 generator=$3
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velnor-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"

fail=0
for f in include/velnor.h lib/libvelnor.so lib/cmake/velnor/velnorConfig.cmake \
         lib/cmake/velnor/velnorConfigVersion.cmake lib/cmake/velnor/velnorTargets.cmake \
         lib/pkgconfig/velnor.pc bin/velnor bin/velnor-sim share/man/man1/velnor.1 share/man/man1/velnor-sim.1 \
         share/bash-completion/completions/velnor share/bash-completion/completions/velnor-sim \
         share/doc/velnor/SIMULATOR.md; do
  if [ ! -e "$prefix/$f" ]; then
    echo "not installed: $f"
    fail=1
  fi
done
[ $fail -eq 0 ] || exit 1

echo "== find_package(velnor)"
cmake -S "$here/consumer" -B "$scratch/consumer" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_PREFIX_PATH="$prefix" >"$scratch/consumer.log"
cmake --build "$scratch/consumer" >>"$scratch/consumer.log"
"$scratch/consumer/consumer"

echo "== pkg-config velnor"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion velnor)" = "$(sed -n 's/^Version: //p' "$prefix/lib/pkgconfig/velnor.pc")" ]
# shellcheck disable=SC2046
"$cc" -o "$scratch/consumer_pc" "$here/consumer/consumer.c" $(pkg-config --cflags --libs velnor)
LD_LIBRARY_PATH=$prefix/lib "$scratch/consumer_pc"

echo "== installed programs"
# The tool reports the installed library, not the build's.
version=$(sed -n 's/^Version: //p' "$prefix/lib/pkgconfig/velnor.pc")
"$prefix/bin/velnor" --version | tee "$scratch/version.txt"
grep -qx "velnor $version (library header $version)" "$scratch/version.txt"
grep -qx "library: $(cd "$prefix/lib" && pwd -P)/libvelnor.so.$version" "$scratch/version.txt"
"$prefix/bin/velnor-sim" --help | head -n 1

echo "== manual pages and completion"
# shellcheck disable=SC1091
source "$prefix/share/bash-completion/completions/velnor"
for program in velnor velnor-sim; do
  words=$(_velnor_words "$prefix/bin/$program")
  [ -n "$words" ] || { echo "no words from $program --help"; exit 1; }
  for word in $words; do
    # roff writes a minus as \- (a hyphen may stand as it is).
    grep -qF -e "$word" -e "${word//-/\\-}" "$prefix/share/man/man1/$program.1" || {
      echo "$program.1 does not name $word"
      fail=1
    }
  done
  COMP_WORDS=("$prefix/bin/$program" "--he")
  COMP_CWORD=1
  if [ $program = velnor ]; then _velnor; else _velnor_sim; fi
  [ "${COMPREPLY[*]}" = --help ] || { echo "$program: completion of --he: ${COMPREPLY[*]}"; fail=1; }
done
exit $fail
