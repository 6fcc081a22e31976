#!/bin/sh
# cached-output.sh CCACHE SOURCE_DIR BINARY_DIR OUTPUT INPUT... -- COMMAND...
# Runs COMMAND, which writes OUTPUT, unless the same command over inputs of the same contents ran
# before, in any tree of any clone: then OUTPUT is copied from the cache. Every tree builds the same
# CUDA kernel images with the same toolkit, and ccache does not cache those builds. The cache lives in
# ccache's folder (CCACHE "-" for none), keyed by the command with the source and binary folders taken
# out, the files the command runs and the inputs' contents: the same inputs Ninja rebuilds the output
# for. A cache folder that cannot be read or written only means the command runs.
set -u
ccache=$1 src=$2 bin=$3 output=$4
shift 4
inputs=
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  inputs="$inputs
$1"
  shift
done
[ $# -gt 0 ] && shift

dir=
if [ "$ccache" != "-" ]; then
  dir=$("$ccache" -k cache_dir 2>/dev/null) && dir="$dir/zi-outputs" || dir=
fi
if [ -z "$dir" ] || ! command -v sha256sum >/dev/null 2>&1; then
  exec "$@"
fi

# An input that cannot be read leaves the output uncached.
sums=$(printf '%s\n' "$inputs" | while IFS= read -r f; do
  [ -z "$f" ] || sha256sum < "$f" || exit 1
done) || exec "$@"
key=$(
  {
    for arg do
      case $arg in
        /*) if [ -f "$arg" ] && [ -x "$arg" ]; then ls -lL --time-style=+%s "$arg"; fi ;;
      esac
      printf '%s\n' "$arg"
    done | sed -e "s|$bin|<bin>|g" -e "s|$src|<src>|g"
    printf '%s\n' "$sums"
  } | sha256sum | cut -c1-64
)
entry="$dir/$(printf %s "$key" | cut -c1-2)/$key"

# An entry is its output followed by a line with the output's checksum: a damaged one is not used.
if [ -s "$entry" ] && head -c -65 "$entry" > "$output.cached" 2>/dev/null &&
   [ "$(sha256sum < "$output.cached" | cut -c1-64)" = "$(tail -c 65 "$entry" | head -c 64)" ] &&
   mv -f "$output.cached" "$output"; then
  exit 0
fi
rm -f "$output.cached"
"$@" || exit $?
# Written under a temporary name first, so that no reader meets half an entry.
if mkdir -p "${entry%/*}" 2>/dev/null &&
   { cat "$output" && sha256sum < "$output" | cut -c1-64; } > "$entry.$$" 2>/dev/null; then
  mv -f "$entry.$$" "$entry" 2>/dev/null || rm -f "$entry.$$"
else
  rm -f "$entry.$$" 2>/dev/null
fi
exit 0
