#!/usr/bin/env bash
# Shows that the fuzzers find the faults they are meant to find. Each
# fuzz/planted/NAME.patch plants one fault in the library. For each, a scratch
# copy of the working tree (never src/ itself) is patched and its fuzz preset
# built; the three targets then run side by side from their seeds alone
# (fuzz/corpus/<target>/), for at most SECONDS, and as soon as one of them
# fails a check the others are stopped. Prints, per fault, which target found
# it, after how many seconds and executions, and which check failed, then the
# same as a Markdown table. The failing inputs and the logs are kept in
# build/fuzz/planted/.
#   fuzz/planted_faults.sh [SECONDS [NAME ...]]   default 300 s, every fault
# VELNOR_FUZZ_TRIALS=N runs each fault N times (default 1), each from the
# seeds alone; VELNOR_JOBS sets the build's parallel jobs (default: the
# number of CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-300}
shift || true
trials=${VELNOR_FUZZ_TRIALS:-1}
targets=(command_replies usb_exchange network_reply)
jobs=${VELNOR_JOBS:-$(nproc)}
out=$root/build/fuzz/planted
mkdir -p "$out"

patches=()
if [ $# -gt 0 ]; then
  for name in "$@"; do patches+=("fuzz/planted/${name%.patch}.patch"); done
else
  patches=(fuzz/planted/*.patch)
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velnor-planted.XXXXXX")
running=()
cleanup() {
  for pid in "${running[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

# The tracked files as the working tree has them, without any build.
git ls-files -z | tar --null -T - -cf "$scratch/tree.tar"

join() {
  local IFS=/
  echo "$*" | sed 's|/| / |g'
}

rows=()
for patch in "${patches[@]}"; do
  name=$(basename "$patch" .patch)
  dir=$scratch/$name
  mkdir -p "$dir"
  tar -xf "$scratch/tree.tar" -C "$dir"
  if ! (cd "$dir" && git apply -p1 --whitespace=nowarn) <"$patch" 2>"$out/$name.apply.log"; then
    echo "== $name: the patch does not apply (see $out/$name.apply.log)"
    rows+=("| \`$name\` | the patch does not apply | | | |")
    rm -rf "$dir"
    continue
  fi
  echo "== $name: building"
  # A planted fault may leave a variable unused: a warning, not a failure.
  if ! (cd "$dir" && cmake --preset fuzz -DVELNOR_WARNINGS_AS_ERRORS=OFF >/dev/null &&
        cmake --build --preset fuzz -j "$jobs" --target velnor_fuzz_command_replies velnor_fuzz_usb_exchange \
          velnor_fuzz_network_reply) >"$out/$name.build.log" 2>&1; then
    echo "== $name: does not build (see $out/$name.build.log)"
    rows+=("| \`$name\` | does not build | | | |")
    rm -rf "$dir"
    continue
  fi

  found_by=() secs_of=() runs_of=() what=""
  for trial in $(seq 1 "$trials"); do
    declare -A pid_of=() start_of=() end_of=() rc_of=()
    running=()
    for t in "${targets[@]}"; do
      rm -rf "$dir/corpus/$t" && mkdir -p "$dir/corpus/$t"
      rm -f "$out/$name-$trial-$t-"*
      start_of[$t]=$(date +%s.%N)
      "$dir/build/fuzz/fuzz/velnor_fuzz_$t" "$dir/corpus/$t" "$root/fuzz/corpus/$t" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -use_value_profile=1 -dict="$root/fuzz/replies.dict" -artifact_prefix="$out/$name-$trial-$t-" >"$out/$name-$trial-$t.log" 2>&1 &
      pid_of[$t]=$!
      running+=("$!")
    done
    # The first target to fail a check stops the others.
    found=""
    while [ "${#running[@]}" -gt 0 ]; do
      set +e
      wait -n -p done_pid "${running[@]}"
      rc=$?
      set -e
      still=()
      for pid in "${running[@]}"; do [ "$pid" = "$done_pid" ] || still+=("$pid"); done
      running=("${still[@]}")
      for t in "${targets[@]}"; do
        [ "${pid_of[$t]}" = "$done_pid" ] || continue
        end_of[$t]=$(date +%s.%N)
        rc_of[$t]=$rc
        if [ "$rc" -ne 0 ] && [ -z "$found" ]; then
          found=$t
          for pid in "${running[@]}"; do kill "$pid" 2>/dev/null || true; done
        fi
      done
    done

    if [ -n "$found" ]; then
      log=$out/$name-$trial-$found.log
      secs=$(awk -v a="${end_of[$found]}" -v b="${start_of[$found]}" 'BEGIN { printf "%.1f", a - b }')
      runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
      check=$(grep -m1 -oE 'velnor fuzz check failed.*|ERROR: AddressSanitizer: [a-z-]+|runtime error: .*' "$log" |
              sed 's/^velnor fuzz check failed:* *//' || true)
      [ -n "$what" ] || what=$check
      echo "== $name, trial $trial: found by $found after $secs s, ${runs:-?} executions: $check"
      found_by+=("\`$found\`")
      secs_of+=("$secs")
      runs_of+=("${runs:-?}")
    else
      runs=""
      for t in "${targets[@]}"; do
        runs+="$t $(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$name-$trial-$t.log"), "
      done
      echo "== $name, trial $trial: NOT FOUND in $seconds s (${runs%, })"
      found_by+=("not found")
      secs_of+=(">$seconds")
      runs_of+=("${runs%, }")
    fi
  done
  by=$(printf '%s\n' "${found_by[@]}" | sort -u | paste -sd, - | sed 's/,/, /g')
  rows+=("| \`$name\` | $by | $(join "${secs_of[@]}") | $(join "${runs_of[@]}") | $what |")
  rm -rf "$dir"
done

echo
echo "| Planted fault | Found by | Seconds | Executions | Check that failed |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
