#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need; installs only what is missing.
set -euo pipefail

# One package a line: name, then who needs it.
PACKAGES=(
  "g++                 # the main build"
  "cmake               # the build system"
  "ninja-build         # the build tool of every tree"
  "ccache              # compiler cache of every tree (CI reuses the developer's cache)"
  "pkg-config          # finding libraries"
  "libgtest-dev        # tests"
  "libgmock-dev        # tests (fakes)"
  "libbenchmark-dev    # bench/"
  "clang-14            # sanitizer trees and fuzz targets"
  "libclang-rt-14-dev  # sanitizer and libFuzzer runtimes"
  "llvm-14             # llvm-symbolizer for sanitizer reports"
  "clang-format-14     # .clang-format"
  "libtiff-dev         # TIFF library tests: the libtiff fixture writer (test-only)"
  "libtiff-tools       # TIFF library tests: the optional tiffdump comparison"
  "libjpeg62-turbo-dev # engine foundation: JPEG marker list (libjpeg saved markers)"
  "qtbase5-dev         # host core, host bridge and the plug-in: QtCore and QtWidgets"
  "locales             # profile description tests under a comma-decimal locale (de_DE.UTF-8)"
  "fonts-dejavu-core   # widget tests: the pinned DejaVu Sans for text metrics and pixels"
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

# Generates de_DE.UTF-8 only when it is missing, so a second run changes nothing.
ensure_test_locale() {
  if locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    return 0
  fi
  echo "install-deps: generating de_DE.UTF-8"
  if ! grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'de_DE.UTF-8 UTF-8' | "${SUDO[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${SUDO[@]}" locale-gen
}

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  SUDO=()
fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
else
  if [ "$(id -u)" -ne 0 ] && [ ${#SUDO[@]} -eq 0 ]; then
    echo "install-deps: missing packages (${missing[*]}); run this script as root or install sudo" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -q
  "${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
ensure_test_locale
