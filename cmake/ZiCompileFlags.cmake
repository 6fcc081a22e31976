# Compile flags shared by every target: warnings, floating-point discipline, sanitizers.

option(ZI_WERROR "Treat warnings as errors" OFF)
set(ZI_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address,undefined or thread")
option(ZI_FUZZ "Build libFuzzer targets (needs clang)" OFF)
option(ZI_BUILD_BENCH "Build the benchmarks" ON)
# The product is built without the test hooks; ./dev.sh turns them on in every tree it configures.
option(ZI_TEST_HOOKS "Let the plug-in read its test switches (ZI_TEST_AUTO_ANSWER, ZI_EDITOR_SCRIPT, ZI_TEST_REPORT_SET_UP, ZI_OPENCL_ALLOW_CPU, ZI_HEADLESS)" OFF)

add_compile_options(-Wall -Wextra)

# Nothing caches a link, and every tree links hundreds of test and benchmark programs: lld links them
# in about a third of ld.bfd's time. Without lld (or with ZI_LLD off) the toolchain's linker links.
option(ZI_LLD "Link with lld where the compiler accepts it" ON)
if(ZI_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld ZI_HAVE_LLD)
  if(ZI_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
if(ZI_WERROR)
  add_compile_options(-Werror)
endif()

# Results are compared bit for bit within one code path: no contraction into FMA, no fast math,
# and no host-specific instruction set (SSE4.1 code sits behind target attributes and hasSSE41).
add_compile_options(-ffp-contract=off -fno-fast-math)

if(ZI_FUZZ)
  # Coverage guidance needs every library instrumented, not only each fuzz target's own file. It slows
  # the compute loops several times over, so the tests run in a tree without it.
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()

if(ZI_SANITIZE)
  add_compile_options(-fsanitize=${ZI_SANITIZE} -fno-omit-frame-pointer)
  # The sanitizers' reports need only file and line; full debug info costs a quarter of the compile.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-gline-tables-only)
  endif()
  add_link_options(-fsanitize=${ZI_SANITIZE})
  if(ZI_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=all)
  endif()
  add_compile_definitions(ZI_SANITIZER_BUILD=1)
  if(ZI_SANITIZE MATCHES "thread")
    add_compile_definitions(ZI_TSAN_BUILD=1)
  endif()
endif()
