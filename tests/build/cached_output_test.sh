#!/bin/sh
# cached_output_test.sh SCRIPT WORKDIR: the output cache of the custom commands (cmake/cached-output.sh)
# serves a second run, and a damaged entry, a changed or unreadable input or a missing cache never give
# a wrong or missing output.
set -u
script=$1 work=$2
rm -rf "$work" && mkdir -p "$work/tree" "$work/cache" && cd "$work" || exit 1
# A stand-in for ccache that names the cache folder.
printf '#!/bin/sh\necho "%s/cache"\n' "$work" > fake-ccache && chmod +x fake-ccache
printf 'one\n' > input.txt
failures=0
check() { # what expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: expected [$2], got [$3]"
    failures=$((failures + 1))
  fi
}
build() { # cache: runs the command that counts its runs and writes out.bin
  sh "$script" "$1" "$work" "$work/tree" out.bin input.txt -- \
    sh -c 'echo run >> runs.log; cat input.txt input.txt > out.bin'
}
runs() { wc -l < runs.log | tr -d ' '; }

build ./fake-ccache
check "first build runs" 1 "$(runs)"
check "first output" "one one" "$(cat out.bin | tr '\n' ' ' | sed 's/ $//')"
rm -f out.bin
build ./fake-ccache
check "second build comes from the cache" 1 "$(runs)"
check "cached output" "one one" "$(cat out.bin | tr '\n' ' ' | sed 's/ $//')"

# A damaged entry is not used, and is written anew.
entry=$(find cache -type f | head -1)
printf 'XX' | dd of="$entry" bs=1 seek=1 conv=notrunc 2>/dev/null
rm -f out.bin
build ./fake-ccache
check "damaged entry: the command runs" 2 "$(runs)"
check "damaged entry: output" "one one" "$(cat out.bin | tr '\n' ' ' | sed 's/ $//')"
: > "$entry"
build ./fake-ccache
check "empty entry: the command runs" 3 "$(runs)"

# A changed input is another key.
printf 'two\n' > input.txt
build ./fake-ccache
check "changed input: the command runs" 4 "$(runs)"
check "changed input: output" "two two" "$(cat out.bin | tr '\n' ' ' | sed 's/ $//')"

# No cache, a cache folder that is a file, an input that cannot be read: the command runs each time.
build -
check "no cache: the command runs" 5 "$(runs)"
rm -rf cache && : > cache
build ./fake-ccache
check "cache folder is a file: the command runs" 6 "$(runs)"
check "cache folder is a file: output" "two two" "$(cat out.bin | tr '\n' ' ' | sed 's/ $//')"
rm -f cache
sh "$script" ./fake-ccache "$work" "$work/tree" out.bin missing.txt -- sh -c 'echo run >> runs.log; echo x > out.bin'
check "unreadable input: the command runs" 7 "$(runs)"

# A failing command fails the step.
sh "$script" ./fake-ccache "$work" "$work/tree" out.bin input.txt -- sh -c 'exit 3' 2>/dev/null
check "failing command's status" 3 "$?"

[ "$failures" -eq 0 ] && echo "cached output: all checks passed"
exit "$failures"
