#!/usr/bin/env bash
# Developer entry: ./dev.sh demo | test [--quick] | build
set -euo pipefail
cd "$(dirname "$0")"

JOBS=$(nproc 2>/dev/null || echo 2)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
if [ -x /usr/bin/llvm-symbolizer-14 ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-14
  export TSAN_OPTIONS="$TSAN_OPTIONS:external_symbolizer_path=/usr/bin/llvm-symbolizer-14"
fi
export QT_QPA_PLATFORM=offscreen
export ZI_HEADLESS=1

usage() {
  echo "usage: ./dev.sh demo | test [--quick] | build" >&2
  exit 2
}

# A tree's compiler cache counters from its stats log: "hits misses" ("0 0" before its first compile).
# A compile ccache could not cache (preprocessor_error and the like) counts as a miss.
ccache_counts() { # dir
  local log=$1/ccache-stats.log
  if [ -f "$log" ]; then
    awk '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hit++; next }
         $1 ~ /^(#|local_storage_)/ || $1 == "direct_cache_miss" || $1 == "preprocessed_cache_miss" { next }
         { miss++ }
         END { print hit + 0, miss + 0 }' "$log"
  else
    echo "0 0"
  fi
}

stage_start() { # name, build dir
  STAGE_NAME=$1; STAGE_DIR=$2; STAGE_T0=$(date +%s)
  read -r STAGE_HIT0 STAGE_MISS0 < <(ccache_counts "$STAGE_DIR")
  echo "=== $1"
}
stage_end() {
  local hit miss rate="no compiles"
  read -r hit miss < <(ccache_counts "$STAGE_DIR")
  hit=$(( hit - STAGE_HIT0 )); miss=$(( miss - STAGE_MISS0 ))
  if [ $(( hit + miss )) -gt 0 ]; then
    rate="$(( 100 * hit / (hit + miss) )) % of $(( hit + miss )) compiles"
  fi
  echo "=== $STAGE_NAME: $(( $(date +%s) - STAGE_T0 )) s, compiler cache hits: $rate"
}

# Every tree here is a test build: the plug-in keeps its test hooks (a plain cmake configure leaves
# them out), and the install step's toolkit must build the CUDA images.
configure_build() { # dir, cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DZI_WERROR=ON -DZI_TEST_HOOKS=ON -DZI_REQUIRE_CUDA_IMAGES=ON "$@" >/dev/null
}

# clang-14's ThreadSanitizer cannot map its shadow with the address randomisation of newer kernels.
no_aslr() {
  if setarch "$(uname -m)" -R true 2>/dev/null; then setarch "$(uname -m)" -R "$@"; else "$@"; fi
}

build_main() {
  configure_build build
  cmake --build build -j "$JOBS"
}

stage_gcc() {
  stage_start "stage 1: g++ build and every test" build
  build_main
  ctest --test-dir build -j "$JOBS" --output-on-failure
  stage_end
}

# The sanitizer trees leave out the tests labelled arithmetic: pure arithmetic on small tables, which
# read no outside bytes, run no threads and keep no memory across calls, and which the g++ tree runs.
# Every other test runs there (benchmarks aside; the ThreadSanitizer tree runs the tests marked TSAN),
# each test binary's tests in one process: there a process's start-up and exit pass cost more than
# most tests. The g++ tree runs every test in a process of its own.
SANITIZER_SKIP_LABELS=arithmetic
SANITIZER_TEST_ARGS=(-DZI_SKIP_TEST_LABELS="$SANITIZER_SKIP_LABELS" -DZI_TEST_BINARY_PER_PROCESS=ON)

stage_asan() {
  stage_start "stage 2: clang AddressSanitizer + UndefinedBehaviorSanitizer" build-asan
  CC=clang-14 CXX=clang++-14 configure_build build-asan -DZI_SANITIZE=address,undefined \
    -DZI_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo "${SANITIZER_TEST_ARGS[@]}"
  cmake --build build-asan -j "$JOBS"
  ctest --test-dir build-asan -j "$JOBS" --output-on-failure -LE benchmark
  stage_end
}

# libFuzzer's coverage instrumentation slows every compute loop several times over, so only the fuzz
# targets are built with it, in their own tree; the tests (and the seed replays) run in build-asan.
stage_fuzz() {
  stage_start "stage 3: libFuzzer targets with AddressSanitizer + UndefinedBehaviorSanitizer, smoke runs" build-fuzz
  CC=clang-14 CXX=clang++-14 configure_build build-fuzz -DZI_SANITIZE=address,undefined -DZI_FUZZ=ON \
    -DZI_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build-fuzz -j "$JOBS" --target zi_fuzz_targets
  ctest --test-dir build-fuzz -j "$JOBS" --output-on-failure -L fuzz
  stage_end
}

stage_tsan() {
  stage_start "stage 4: clang ThreadSanitizer, tests marked TSAN (no death tests)" build-tsan
  CC=clang-14 CXX=clang++-14 configure_build build-tsan -DZI_SANITIZE=thread -DZI_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "${SANITIZER_TEST_ARGS[@]}"
  cmake --build build-tsan -j "$JOBS" --target zi_tsan_tests
  # The binaries' own filter leaves out the death tests there.
  no_aslr ctest --test-dir build-tsan -j "$JOBS" --output-on-failure -L tsan
  stage_end
}

cmd=${1:-}
case "$cmd" in
  demo)
    ./scripts/install-deps.sh
    build_main
    echo
    echo "--- zi-engine sysinfo"
    ./build/tools/zi-engine/zi-engine sysinfo
    echo
    echo "--- zi-engine runtime-check --threads 8 --passes 10"
    ./build/tools/zi-engine/zi-engine runtime-check --threads 8 --passes 10
    echo
    echo "--- the main job: the plug-in under zi-testhost, Auto Profile on a built-in noisy 16-bit sample"
    # The plug-in creates its toolkit application at every Start, window or not.
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      export QT_QPA_PLATFORM=offscreen
    fi
    D=build/demo
    rm -rf "$D/portable"
    mkdir -p "$D/portable/Recent"
    # The portable folder is the program folder of the run: help file, read-me and what's-new texts.
    cp build/program/ZoltImage.pdf build/program/ReadMe.txt build/program/WhatsNew.txt build/program/IconThemeLicence.txt "$D/portable/"
    HOST=./build/apps/testhost/zi-testhost
    "$HOST" --make-sample "$D/sample.tif"
    echo "EXIF delivered: $(wc -c < "$D/sample.tif.exif") bytes (make Tarnwick, model Sample One, ISO 1600, 1/125 s)"
    # A run without the window loads the recent preset: the first one is the built-in default.
    ./build/tools/zi-engine/zi-engine preset-write-default --out "$D/portable/Recent/RecentPreset.zpr" >/dev/null
    "$HOST" --auto-answer --portable "$D/portable" --setting StartupProfileMode=1 --exif "$D/sample.tif.exif" \
      --noise-patches "$D/sample.tif.patches" "$D/sample.tif" --out "$D/out1.tif" > "$D/run1.log" 2>&1
    grep -E "^(selector|property|pixels-before|tiles|noise-|output|Information)" "$D/run1.log"
    echo "tiles filtered: $(grep -c '^selector: Continue' "$D/run1.log"), last progress: $(grep '^progress' "$D/run1.log" | tail -1)"
    echo "recent files: $(ls "$D/portable/Recent" | tr '\n' ' ')"
    grep -E "^Recent(Profile|Preset)Name=" "$D/portable/Settings.ini" | sed 's/^/recent name: /'
    echo
    echo "--- second run: StartupProfileMode=3, the recent profile and preset of the first run"
    "$HOST" --auto-answer --portable "$D/portable" --setting StartupProfileMode=3 --exif "$D/sample.tif.exif" \
      "$D/sample.tif" --out "$D/out2.tif" --compare "$D/out1.tif" > "$D/run2.log" 2>&1
    grep -E "^(selector: Start|pixels-before|tiles|max-difference|output|Information)" "$D/run2.log"
    grep -E "^Recent(Profile|Preset)Name=" "$D/portable/Settings.ini" | sed 's/^/recent name: /'
    echo
    echo "--- the windowed Start: the editor window builds the profile, shows both tabs and applies"
    # A small script of the test host drives the window; its steps print "autopilot:" lines.
    "$HOST" --portable "$D/portable" --dialog \
      --dialog-script "boxes:yes;wait-ready:120;grab:$D/editor-profile.png;tab:1;wait-preview:60;grab:$D/editor-filter.png;apply" \
      --setting StartupProfileMode=1 --exif "$D/sample.tif.exif" --noise-patches "$D/sample.tif.patches" \
      "$D/sample.tif" --out "$D/out3.tif" > "$D/run3.log" 2>&1
    grep -E "^(selector: Start|autopilot|noise-ratio|output|Information)" "$D/run3.log"
    echo "editor window pictures: $D/editor-profile.png $D/editor-filter.png"
    echo
    echo "--- the noise filter on one channel of a built-in noisy sample (512 x 512 edges, noise 8)"
    mkdir -p build/demo
    ./build/tools/zi-engine/zi-engine filter-channel --synthetic 512x512:grey:kind=edges:noise=8 --out build/demo
    echo
    echo "--- the staged filter on the GPU road: PoCL's processor device stands in for a GPU here"
    # The first run builds the kernels into PoCL's cache inside the build tree; later runs reuse them.
    export POCL_CACHE_DIR="$PWD/build/pocl-cache" POCL_WORK_GROUP_SPECIALIZATION=0
    ./build/tools/zi-engine/zi-engine filter --synthetic 800x600:bits=16 --opencl-cpu --gpu --gpu-only |
      grep -E "^(result_name|gpu_items|gpu_error_flag|progress|peak_device|output_checksum)"
    echo "the same image on the processor only:"
    ./build/tools/zi-engine/zi-engine filter --synthetic 800x600:bits=16 | grep -E "^(result_name|output_checksum)"
    echo
    echo "--- the built-in filter preset, saved and read back"
    ./build/tools/zi-engine/zi-engine preset-write-default --out build/demo/Default.zpr
    ./build/tools/zi-engine/zi-engine preset-info build/demo/Default.zpr
    echo
    echo "Left in build/demo: the sample sample.tif (with .exif and .patches), the filtered results out1.tif,"
    echo "out2.tif (from the recent files) and out3.tif (the windowed run), the window pictures editor-profile.png"
    echo "and editor-filter.png, the channel filter's clean.pgm, noisy.pgm and filtered.pgm, Default.zpr, and the"
    echo "portable program folder portable/ with its settings and recent files. README.md says how to try the rest."
    ;;
  test)
    ./scripts/install-deps.sh
    T0=$(date +%s)
    stage_gcc
    if [ "${2:-}" != "--quick" ]; then
      stage_asan
      stage_fuzz
      stage_tsan
    fi
    echo "=== all stages passed in $(( $(date +%s) - T0 )) s"
    ;;
  build)
    ./scripts/install-deps.sh
    build_main
    ;;
  *) usage ;;
esac
