#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need; installs only what is missing.
set -euo pipefail

# One package a line: name, then who needs it.
PACKAGES=(
  "g++                 # the main build"
  "cmake               # the build system"
  "ninja-build         # the build tool of every tree"
  "pkg-config          # finding libraries"
  "libgtest-dev        # tests"
  "libgmock-dev        # tests (fakes)"
  "libbenchmark-dev    # bench/"
  "clang-14            # sanitizer trees and fuzz targets"
  "libclang-rt-14-dev  # sanitizer and libFuzzer runtimes"
  "llvm-14             # llvm-symbolizer for sanitizer reports"
  "clang-format-14     # .clang-format"
  "libjpeg62-turbo-dev # engine foundation: JPEG marker list (libjpeg saved markers)"
)

missing=()
for line in "${PACKAGES[@]}"; do
  pkg=${line%%#*}
  pkg=${pkg//[[:space:]]/}
  [ -n "$pkg" ] || continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "install-deps: missing packages (${missing[*]}); run this script as root or install sudo" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
