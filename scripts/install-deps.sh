#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need; installs only what is missing.
set -euo pipefail

# One package a line: name, then who needs it.
PACKAGES=(
  "g++                 # the main build"
  "cmake               # the build system"
  "ninja-build         # the build tool of every tree"
  "ccache              # compiler cache of every tree (CI reuses the developer's cache)"
  "lld                 # linker of every tree (links are not cached; lld takes a third of ld.bfd's time)"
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
  "zlib1g-dev          # update checker tests: a compressed reply built in code (test-only)"
  "libjpeg62-turbo-dev # engine foundation: JPEG marker list (libjpeg saved markers)"
  "libpng-dev          # image files: the PNG reader"
  "qtbase5-dev         # host core, host bridge and the plug-in: QtCore and QtWidgets; QtNetwork for the update check"
  "libqt5svg5-dev      # resources: the icon painter renders the icon theme's SVG pictures at build time"
  "breeze-icon-theme   # resources: the standard-command icons (LGPL-3+; its licence goes to the program folder)"
  "locales             # profile description tests under a comma-decimal locale (de_DE.UTF-8)"
  "fonts-dejavu-core   # widget tests: the pinned DejaVu Sans for text metrics and pixels"
  "pocl-opencl-icd     # GPU layer tests: the OpenCL CPU device (ZI_OPENCL_ALLOW_CPU=1)"
  "ocl-icd-opencl-dev  # GPU layer: the OpenCL C headers and the libOpenCL.so.1 loader"
  "clinfo              # looking at the OpenCL devices by hand"
  "lzma-dev            # GPU layer: the LZMA SDK sources that pack (build tool) and unpack the kernel images"
  "xvfb                # editor window: zi-testhost --dialog on a virtual display (xvfb-run) without a screen"
  "xauth               # editor window: xvfb-run's display authority"
  "openbox             # editor window: the reopen rounds under a window manager (test ui_editor_window_under_wm)"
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

# The CUDA toolkit of Debian's non-free component: cuda.h and cudaTypedefs.h type the driver entry
# points, and its stub libcuda.so serves one start-up test. Only the package's own nvcc counts (the
# kernels need 11.8's targets), so another toolkit on PATH does not stop the install.
CUDA_PACKAGE=nvidia-cuda-toolkit
CUDA_SOURCE_FILE=/etc/apt/sources.list.d/zi-contrib-non-free.sources

# Writes one more APT source with the URIs, suites and key of the Debian archive entry already in
# use, for the components contrib and non-free.
add_non_free_source() {
  local uris="" suites="" key=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    # The first deb822 stanza whose URIs name the main archive (not debian-security).
    local fields=()
    mapfile -t fields < <(awk '
      function flush() { if (u != "" && u !~ /security/ && !done) { print u; print s; print k; done = 1 } u = s = k = "" }
      /^[[:space:]]*$/ { flush(); next }
      /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); u = $0 }
      /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); s = $0 }
      /^Signed-By:/ { sub(/^Signed-By:[[:space:]]*/, ""); k = $0 }
      END { flush() }' /etc/apt/sources.list.d/debian.sources)
    uris=${fields[0]:-}
    suites=${fields[1]:-}
    key=${fields[2]:-}
  fi
  if [ -z "$uris" ] && [ -f /etc/apt/sources.list ]; then
    # One-line form: deb [options] URI suite components...
    local line
    while read -r line; do
      local rest=${line#deb }
      local opts=""
      if [[ $rest == \[* ]]; then opts=${rest%%]*}; rest=${rest#*] }; fi
      local uri suite
      read -r uri suite _ <<<"$rest"
      [[ $uri == *security* ]] && continue
      uris=$uri
      suites=$(awk -v u="$uri" '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i == u) { print $(i + 1); break } }' \
        /etc/apt/sources.list | sort -u | tr '\n' ' ')
      suites=${suites% }
      if [[ $opts == *signed-by=* ]]; then key=${opts#*signed-by=}; key=${key%% *}; fi
      break
    done < <(grep -E '^deb[[:space:]]' /etc/apt/sources.list | grep -v 'deb-src')
  fi
  if [ -z "$uris" ] || [ -z "$suites" ]; then
    echo "install-deps: no Debian archive entry found in the APT sources; add contrib and non-free by hand" >&2
    return 1
  fi
  [ -n "$key" ] || key=/usr/share/keyrings/debian-archive-keyring.gpg
  echo "install-deps: adding $CUDA_SOURCE_FILE (contrib non-free of $uris, $suites)"
  printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: contrib non-free\nSigned-By: %s\n' \
    "$uris" "$suites" "$key" | "${SUDO[@]}" tee "$CUDA_SOURCE_FILE" >/dev/null
  "${SUDO[@]}" apt-get update -q
}

cuda_candidate() {
  apt-cache policy "$CUDA_PACKAGE" 2>/dev/null | awk '/Candidate:/ { print $2 }'
}

ensure_cuda_toolkit() {
  if dpkg-query -W -f='${Status}' "$CUDA_PACKAGE" 2>/dev/null | grep -q 'install ok installed'; then
    return 0
  fi
  echo "install-deps: installing $CUDA_PACKAGE (about 2.3 GB to download and 7 GB of disk)"
  export DEBIAN_FRONTEND=noninteractive
  local candidate
  candidate=$(cuda_candidate)
  if [ -z "$candidate" ] || [ "$candidate" = "(none)" ]; then
    "${SUDO[@]}" apt-get update -q
    candidate=$(cuda_candidate)
  fi
  if [ -z "$candidate" ] || [ "$candidate" = "(none)" ]; then
    add_non_free_source
  fi
  "${SUDO[@]}" apt-get install -y -q --no-install-recommends "$CUDA_PACKAGE"
}
ensure_cuda_toolkit
