#!/usr/bin/env bash
# Coverage-guided fuzzing of the whole sumc program (hosted build, ASan + UBSan) with AFL++.
#
#   tests/fuzz/run_fuzz.sh [SECONDS]        fuzz for SECONDS (default 60)
#
# The target is sumc_fuzz (fuzz_main.cpp): the whole run of sumc over its heap in a guarded,
# capped arena. Each input is handed to it as its source file. At the end every input of the
# queue is replayed through the release sumc and its whole output compared with the model
# (replay.py). Exit status: 0 when no crash, no hang and no difference was found, 1 when one
# was (each crash or hang is printed, rerun on both sumc_fuzz and the plain hosted sumc, and
# copied to the findings directory), 2 when the fuzzer could not be built or run.
#
# Environment:
#   FUZZ_SEED      the fuzzer's random seed (default 1, so that the test command's run is
#                  repeatable; instance i of several takes FUZZ_SEED + i); printed either way
#   FUZZ_SUMC      the release sumc the queue is replayed through (default build/release/src/sumc)
#   FUZZ_JOBS      parallel fuzzer instances (default 1)
#   FUZZ_BUILD     build directory (default build/fuzz); the campaign lives in its out/
#   FUZZ_FINDINGS  where crashing and hanging inputs are copied (default FUZZ_BUILD/findings)
#   FUZZ_MAX_LEN   largest input the fuzzer makes, in bytes (default 16384): sumc's memory
#                  grows with lines times file length, so much larger inputs would nearly all
#                  end at the arena's cap
#   FUZZ_TIMEOUT   per-input time limit in ms (default 1000)
# Needs the Debian package afl++ (it brings clang); installs it when missing and run as root.
set -euo pipefail

secs=${1:-60}
if ! [[ $secs =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [SECONDS]" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD:-$root/build/fuzz}
out=$build/out
findings=${FUZZ_FINDINGS:-$build/findings}
jobs=${FUZZ_JOBS:-1}
max_len=${FUZZ_MAX_LEN:-16384}
timeout_ms=${FUZZ_TIMEOUT:-1000}
seed=${FUZZ_SEED:-1}
release=${FUZZ_SUMC:-$root/build/release/src/sumc}

die() { echo "run_fuzz: $*" >&2; exit 2; }

[[ $seed =~ ^[0-9]+$ ]] || die "FUZZ_SEED must be a whole number, not '$seed'"
[[ -x $release ]] || die "no release sumc at $release to replay the queue through: build it" \
  "(cmake --preset release && cmake --build --preset release) or set FUZZ_SUMC"

if ! command -v afl-fuzz >/dev/null; then
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    echo "run_fuzz: installing afl++"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y --no-install-recommends afl++ >/dev/null ||
      { apt-get update >/dev/null && apt-get install -y --no-install-recommends afl++ >/dev/null; } ||
      die "cannot install afl++"
  else
    die "afl-fuzz not found: install the Debian package afl++"
  fi
fi

# LTO mode gives collision-free edge ids; the classic pass is the fallback without lld.
if command -v afl-clang-lto++ >/dev/null && command -v ld.lld >/dev/null; then
  cxx=$(command -v afl-clang-lto++)
  lto=(-DCMAKE_AR="$(command -v llvm-ar-14 || command -v llvm-ar)"
       -DCMAKE_RANLIB="$(command -v llvm-ranlib-14 || command -v llvm-ranlib)")
else
  cxx=$(command -v afl-clang-fast++) || die "no AFL++ compiler found"
  lto=()
fi

mkdir -p "$build"
if [[ -f $build/CMakeCache.txt ]] && ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$cxx" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
echo "run_fuzz: building the instrumented sumc in $build ($(basename "$cxx"))"
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DCMAKE_CXX_COMPILER="$cxx" "${lto[@]}" \
         -DSUMC_HOSTED=ON -DSUMC_SANITIZE=ON -DSUMC_BUILD_TESTS=ON &&
       cmake --build "$build" --target sumc sumc_fuzz; } >"$build/build.log" 2>&1; then
  tail -40 "$build/build.log"
  die "build failed (log: $build/build.log)"
fi
target=$build/tests/fuzz/sumc_fuzz
sumc=$build/src/sumc

# afl-fuzz wants every sanitizer finding to end in abort(), and no symbolizing while fuzzing.
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:symbolize=0:print_stacktrace=1
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_TRY_AFFINITY=1

# afl-fuzz hard-links its seeds into the queue, so it gets copies, not the tree's own files.
rm -rf "$out" "$build/seeds"
mkdir -p "$out"
cp -r "$here/corpus" "$build/seeds"
fuzz_args=(-i "$build/seeds" -o "$out" -x "$here/sumc.dict" -m none -t "$timeout_ms"
           -G "$max_len" -V "$secs")
echo "run_fuzz: fuzzing for $secs s with $jobs instance(s), seed $seed (FUZZ_SEED=$seed repeats it); log in $out/*.log"
pids=()
if ((jobs == 1)); then
  afl-fuzz "${fuzz_args[@]}" -s "$seed" -- "$target" @@ >"$out/default.log" 2>&1 &
  pids+=($!)
else
  afl-fuzz "${fuzz_args[@]}" -s "$seed" -M main -- "$target" @@ >"$out/main.log" 2>&1 &
  pids+=($!)
  for ((i = 1; i < jobs; i++)); do
    afl-fuzz "${fuzz_args[@]}" -s $((seed + i)) -S "s$i" -- "$target" @@ >"$out/s$i.log" 2>&1 &
    pids+=($!)
  done
fi
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=$?
done

shopt -s nullglob
stats=("$out"/*/fuzzer_stats)
if ((status != 0 || ${#stats[@]} == 0)); then
  for log in "$out"/*.log; do
    echo "== $log"
    tail -30 "$log"
  done
  die "afl-fuzz failed (status $status)"
fi

field() { sed -n "s/^$2 *: //p" "$1"; }
execs=0 rate=0 crashes=0 hangs=0 corpus=0
for f in "${stats[@]}"; do
  execs=$((execs + $(field "$f" execs_done)))
  rate=$(awk -v a="$rate" -v b="$(field "$f" execs_per_sec)" 'BEGIN { printf "%.1f", a + b }')
  crashes=$((crashes + $(field "$f" saved_crashes)))
  hangs=$((hangs + $(field "$f" saved_hangs)))
  c=$(field "$f" corpus_count)
  ((c > corpus)) && corpus=$c
done
# Coverage of the union of every instance's queue.
cov=$(afl-showmap -C -i "$out" -o "$build/coverage.map" -m none -t "$timeout_ms" -- "$target" @@ \
        2>&1 | sed 's/\x1b\[[0-9;]*m//g' | grep -o 'coverage of .*' || true)

echo "run_fuzz: executions:   $execs"
echo "run_fuzz: exec/s:       $rate"
echo "run_fuzz: coverage:     ${cov:-unknown}"
echo "run_fuzz: bitmap:       $(field "${stats[0]}" bitmap_cvg) ($(field "${stats[0]}" edges_found) of $(field "${stats[0]}" total_edges) edges in $(basename "$(dirname "${stats[0]}")"))"
echo "run_fuzz: corpus:       $corpus inputs"
echo "run_fuzz: crashes:      $crashes"
echo "run_fuzz: hangs:        $hangs"

# The fuzzer checks only that sumc does not crash; the model checks what it prints.
replayed=0
echo "run_fuzz: replaying the queue through $release against the model"
replay_jobs=$(nproc)
((replay_jobs > 8)) && replay_jobs=8
python3 "$here/replay.py" --sumc "$release" --jobs "$replay_jobs" "$out"/*/queue || replayed=1

found=("$out"/*/crashes/id:* "$out"/*/hangs/id:*)
echo "run_fuzz: findings:     ${#found[@]}"
((${#found[@]} == 0)) && exit $replayed

mkdir -p "$findings"
for f in "${found[@]}"; do
  kind=crash
  [[ $f == */hangs/* ]] && kind=hang
  name=$kind-$(sha1sum "$f" | cut -c1-12)
  cp "$f" "$findings/$name"
  echo
  echo "== $kind $findings/$name ($(stat -c %s "$f") bytes, from $f)"
  head -c 512 "$f" | od -An -c | head -20
  for bin in "$target" "$sumc"; do
    log=$findings/$name.$(basename "$bin").stderr
    start=$(date +%s%N)
    rc=0
    ASAN_OPTIONS=detect_leaks=0:symbolize=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:symbolize=1 \
      timeout 10 "$bin" "$f" >/dev/null 2>"$log" || rc=$?
    echo "-- rerun on $(basename "$bin"): status $rc after $((($(date +%s%N) - start) / 1000000)) ms" \
         "(124: still running after 10 s)"
    head -25 "$log"
  done
done
exit 1
