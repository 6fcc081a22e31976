#!/bin/bash
# Prints the existing plug-in folders of the host applications found under the root given as $1.
root=${1:-/}
root=${root%/}
shopt -s nullglob
for folder in "$root"/Applications/*/Plug-ins; do
  [ -d "$folder" ] && printf '%s\n' "$folder"
done
exit 0
