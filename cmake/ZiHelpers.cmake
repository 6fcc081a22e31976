# zi_add_library, zi_add_test, zi_add_benchmark, zi_add_fuzzer: one call per target.

include(GoogleTest)

# Layers in link order; a library may link only libraries of its own layer or a lower rank.
# The Qt rule per layer: none (engine, imageio, platform), core (QtCore only), any.
set(ZI_LAYER_RANK_platform 0)
set(ZI_LAYER_RANK_foundation 1)
set(ZI_LAYER_RANK_gpu_seam 1)
set(ZI_LAYER_RANK_imageio 2)
set(ZI_LAYER_RANK_profiles 3)
set(ZI_LAYER_RANK_filter 4)
set(ZI_LAYER_RANK_operations 5)
set(ZI_LAYER_RANK_gpu 6)
set(ZI_LAYER_RANK_hostcore 10)
set(ZI_LAYER_RANK_task 11)
set(ZI_LAYER_RANK_ui 12)
set(ZI_LAYER_RANK_host 13)
set(ZI_LAYER_RANK_plugin 14)
set(ZI_LAYER_RANK_support 20)
# The installer layer stands apart: it links only Qt, the system and itself, and nothing links it.
set(ZI_LAYER_RANK_installer 30)

# No test may write into the real user's settings or folders: every test gets a home in the build tree.
# Nor may it read the machine's own installation: the system-scope settings (an installer's InitDir)
# come from an empty folder of the tree too.
set(ZI_TEST_HOME "${PROJECT_BINARY_DIR}/test-home")
set(ZI_TEST_ENVIRONMENT "ZI_HEADLESS=1;ZI_TEST_AUTO_ANSWER=1;QT_QPA_PLATFORM=offscreen;HOME=${ZI_TEST_HOME}"
    "XDG_CONFIG_HOME=${ZI_TEST_HOME}/.config;XDG_CONFIG_DIRS=${ZI_TEST_HOME}/system-config"
    "XDG_DATA_HOME=${ZI_TEST_HOME}/.local/share"
    "XDG_CACHE_HOME=${ZI_TEST_HOME}/.cache"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp")
file(MAKE_DIRECTORY "${ZI_TEST_HOME}" "${ZI_TEST_HOME}/system-config" "${PROJECT_BINARY_DIR}/pocl-cache" "${PROJECT_BINARY_DIR}/no-opencl-vendors")
# Tests of label gpu and the GPU benchmarks run on PoCL's OpenCL CPU device, caching its kernels in the build tree.
# Without work-group specialisation PoCL compiles each kernel once per tree, not once per work-group size
# it meets (about 90 builds in place of a thousand in a fresh tree).
set(ZI_GPU_TEST_ENVIRONMENT ${ZI_TEST_ENVIRONMENT} "ZI_OPENCL_ALLOW_CPU=1" "POCL_CACHE_DIR=${PROJECT_BINARY_DIR}/pocl-cache"
    "POCL_WORK_GROUP_SPECIALIZATION=0")
# PoCL builds each kernel program into that cache on first use; several test processes building the same
# large program at once in a fresh tree now and then fail the build. One test (tests/tools/zi-engine) builds
# the filter's programs first, and every test of label gpu waits for it.
set(ZI_POCL_CACHE_FIXTURE zi_pocl_cache)
# Every other test sees no OpenCL platform at all (an empty vendor folder for the ICD loader): one that
# starts the GPU layer finds no device without loading PoCL, whose device threads, alive at exit, crash
# LeakSanitizer's pass now and then. Benchmarks keep the platforms: some admit PoCL themselves.
set(ZI_TEST_ENVIRONMENT_NO_GPU ${ZI_TEST_ENVIRONMENT} "OCL_ICD_VENDORS=${PROJECT_BINARY_DIR}/no-opencl-vendors")

# zi_test_hook_sources(target source...): the sources of `target` that read a test switch, each
# behind #ifdef ZI_TEST_HOOKS. With the option on they are built with it; the plain tree also
# builds them without it (object library <target>_hooks_off, through generated files that include
# them, since a source's definitions hold for every target of its folder) for the plug-in check of
# host/entry/, which links a hooks-off plug-in from those objects and the same libraries.
function(zi_test_hook_sources target)
  if(NOT ZI_TEST_HOOKS)
    return()
  endif()
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_DEFINITIONS ZI_TEST_HOOKS)
  if(ZI_SANITIZE)
    return()
  endif()
  set(copies "")
  foreach(source IN LISTS ARGN)
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/${target}_hooks_off/${source})
    file(GENERATE OUTPUT ${copy} CONTENT "// Generated: ${path} built without the test hooks.\n#include \"${path}\"\n")
    list(APPEND copies ${copy})
  endforeach()
  add_library(${target}_hooks_off OBJECT ${copies})
  target_link_libraries(${target}_hooks_off PRIVATE ${target} $<TARGET_PROPERTY:${target},LINK_LIBRARIES>)
  target_compile_options(${target}_hooks_off PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS>)
  set_target_properties(${target}_hooks_off PROPERTIES POSITION_INDEPENDENT_CODE ON EXCLUDE_FROM_ALL ON)
  set_property(GLOBAL APPEND PROPERTY ZI_TEST_HOOKS_OFF_OBJECTS $<TARGET_OBJECTS:${target}_hooks_off>)
endfunction()

# zi_add_library(name LAYER layer [HEADER_ONLY] SOURCES ... [PUBLIC_DEPS ...] [DEPS ...])
function(zi_add_library name)
  cmake_parse_arguments(ARG "HEADER_ONLY" "LAYER" "SOURCES;PUBLIC_DEPS;DEPS" ${ARGN})
  if(NOT DEFINED ZI_LAYER_RANK_${ARG_LAYER})
    message(FATAL_ERROR "zi_add_library(${name}): unknown LAYER '${ARG_LAYER}'")
  endif()
  if(ARG_HEADER_ONLY)
    add_library(${name} INTERFACE ${ARG_SOURCES})
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS} ${ARG_DEPS})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  set_property(TARGET ${name} PROPERTY ZI_LAYER ${ARG_LAYER})
  set_property(GLOBAL APPEND PROPERTY ZI_LIBRARIES ${name})
endfunction()

# Writes build/zi_link_graph.txt (target|layer|rank|deps|sources) for the layering test.
function(zi_write_link_graph)
  get_property(libs GLOBAL PROPERTY ZI_LIBRARIES)
  set(out "")
  foreach(lib IN LISTS libs)
    get_target_property(layer ${lib} ZI_LAYER)
    get_target_property(type ${lib} TYPE)
    get_target_property(srcdir ${lib} SOURCE_DIR)
    set(deps "")
    get_target_property(iface ${lib} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND deps ${iface})
    endif()
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${lib} LINK_LIBRARIES)
      if(direct)
        list(APPEND deps ${direct})
      endif()
    endif()
    get_target_property(srcs ${lib} SOURCES)
    set(abs "")
    if(srcs)
      foreach(s IN LISTS srcs)
        if(IS_ABSOLUTE "${s}")
          list(APPEND abs "${s}")
        else()
          list(APPEND abs "${srcdir}/${s}")
        endif()
      endforeach()
    endif()
    list(REMOVE_DUPLICATES deps)
    string(REPLACE ";" "," deps "${deps}")
    string(REPLACE ";" "," abs "${abs}")
    string(APPEND out "${lib}|${layer}|${ZI_LAYER_RANK_${layer}}|${deps}|${abs}\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/zi_link_graph.txt "${out}")
endfunction()

# Test labels that this tree neither builds nor runs (dev.sh sets it for the sanitizer trees).
set(ZI_SKIP_TEST_LABELS "" CACHE STRING "Labels of tests this tree does not build")
# One ctest entry per test binary, all its tests in one process, in place of one process per test
# (dev.sh sets it for the sanitizer trees, where a process's start-up and exit pass cost more than
# most tests). Under ThreadSanitizer the binary's filter leaves out the death tests.
option(ZI_TEST_BINARY_PER_PROCESS "Run each test binary's tests in one process" OFF)

# A test source spends nearly all of its compile time in the headers (GoogleTest, Qt): two sources in
# one translation unit compile in the time of one. A test binary's own sources (those under tests/)
# therefore compile in batches, each one generated file that includes them by their path below the
# source root, the same text in every clone, so that the compiler cache's entries serve any clone.
# A source that Qt's code generators must read (a Q_OBJECT class, a .moc or generated form include)
# stays a source of its own.
option(ZI_TEST_UNITY "Compile a test binary's own sources in batches of one translation unit" ON)
set(ZI_TEST_UNITY_BATCH 8 CACHE STRING "Test sources per translation unit")

# zi_test_unity_sources(out name sources...): the sources add_executable takes for the test binary name.
function(zi_test_unity_sources out name)
  set(result "")
  set(own "")
  foreach(src IN LISTS ARGN)
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${abs}")
    set(generated "")
    if(ZI_TEST_UNITY AND rel MATCHES "^tests/.*\\.cpp$")
      file(STRINGS "${abs}" generated REGEX "Q_OBJECT|#include \"(ui_[^\"]*\\.h|[^\"]*\\.moc)\"")
    endif()
    if(ZI_TEST_UNITY AND rel MATCHES "^tests/.*\\.cpp$" AND NOT generated)
      list(APPEND own "${rel}")
    else()
      list(APPEND result "${src}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES own)
  list(LENGTH own count)
  if(count LESS 2)
    foreach(rel IN LISTS own)
      list(APPEND result "${PROJECT_SOURCE_DIR}/${rel}")
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  set(batch 0)
  set(content "")
  set(in_batch 0)
  foreach(rel IN LISTS own)
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL ZI_TEST_UNITY_BATCH)
      zi_write_test_unity(file ${name} ${batch} "${content}")
      list(APPEND result ${file})
      math(EXPR batch "${batch} + 1")
      set(content "")
      set(in_batch 0)
    endif()
  endforeach()
  if(in_batch GREATER 0)
    zi_write_test_unity(file ${name} ${batch} "${content}")
    list(APPEND result ${file})
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(zi_write_test_unity out name batch content)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_sources_${batch}.cpp)
  # Written only when it changes, so that a new configure does not rebuild the batch.
  set(text "// Generated: sources of ${name} compiled as one translation unit.\n${content}")
  set(old "")
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${file} "${text}")
  endif()
  # g++ takes a test fixture in an anonymous namespace of an included source for one in a header.
  set_source_files_properties(${file} PROPERTIES SKIP_AUTOGEN ON
                              COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>")
  set(${out} ${file} PARENT_SCOPE)
endfunction()

# zi_add_test(name LABEL label SOURCES ... [DEPS ...] [TSAN] [OWN_MAIN] [UI_MAIN] [ARITHMETIC]
#             [TEST_FILTER filter] [COSTS Suite.Test=seconds ...] [NO_LEAK_CHECK] [PROCESS_PER_TEST])
# TSAN marks the tests that the ThreadSanitizer tree builds and runs. UI_MAIN links the user-interface test
# main (one product application per binary) in place of the plain one. TEST_FILTER limits the discovered tests.
# ARITHMETIC (label arithmetic) marks pure arithmetic on small tables: no outside bytes, no threads, no
# memory kept across calls.
# NO_LEAK_CHECK runs the binary's tests without LeakSanitizer in the AddressSanitizer tree, for binaries
# whose threads make LeakSanitizer's own exit pass crash ("Tracer caught signal 11") after the tests passed.
# PROCESS_PER_TEST keeps one process per test in every tree, for code whose state lives once per process
# (the installer's log and configuration), which each test sets up afresh.
# COSTS gives the discovered tests that take many seconds their rough time on two cores: ctest starts
# the costliest first, so that a run on few cores does not end with one long test alone.
function(zi_add_test name)
  cmake_parse_arguments(ARG "TSAN;OWN_MAIN;UI_MAIN;ARITHMETIC;NO_LEAK_CHECK;PROCESS_PER_TEST" "LABEL;TEST_FILTER" "SOURCES;DEPS;COSTS"
                        ${ARGN})
  if(ZI_SANITIZE MATCHES "thread" AND NOT ARG_TSAN)
    return()
  endif()
  set(labels ${ARG_LABEL})
  if(ARG_ARITHMETIC)
    list(APPEND labels arithmetic)
  endif()
  foreach(label IN LISTS labels)
    if(label IN_LIST ZI_SKIP_TEST_LABELS)
      return()
    endif()
  endforeach()
  zi_test_unity_sources(sources ${name} ${ARG_SOURCES})
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY ZI_TEST_TARGETS ${name})
  # A test's own sources build at -O1 with line tables only, about half the compile time; the libraries
  # under test keep their level and their full debug info.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>
                                         $<$<CONFIG:RelWithDebInfo>:-g1>)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock)
  if(ARG_UI_MAIN)
    target_link_libraries(${name} PRIVATE zi_ui_test_main)
  elseif(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE zi_test_main)
  endif()
  if(ARG_TSAN)
    list(APPEND labels tsan)
    add_dependencies(zi_tsan_tests ${name})
  endif()
  set(environment ${ZI_TEST_ENVIRONMENT_NO_GPU})
  if(ARG_LABEL STREQUAL "gpu")
    set(environment ${ZI_GPU_TEST_ENVIRONMENT})
  endif()
  # Under TSan the runner's own TSAN_OPTIONS stay; the project's suppressions are added to them.
  set(modification "")
  if(ZI_SANITIZE MATCHES "thread")
    set(modification "TSAN_OPTIONS=string_append::suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan.supp")
  elseif(ZI_SANITIZE MATCHES "address" AND (ARG_LABEL STREQUAL "gpu" OR ARG_NO_LEAK_CHECK))
    # With PoCL's device threads alive, LeakSanitizer's stop-the-world pass at exit crashes now and
    # then ("Tracer caught signal 11") after the test passed; the GPU tests keep AddressSanitizer and
    # UndefinedBehaviorSanitizer without the leak check.
    set(modification "ASAN_OPTIONS=string_append::detect_leaks=0")
  endif()
  foreach(entry IN LISTS ARG_COSTS)
    if(NOT entry MATCHES "^([A-Za-z0-9_/.]+)=([0-9]+)$")
      message(FATAL_ERROR "zi_add_test(${name}): COSTS entry '${entry}' is not Suite.Test=seconds")
    endif()
  endforeach()

  if(ZI_TEST_BINARY_PER_PROCESS AND NOT ARG_PROCESS_PER_TEST)
    zi_add_binary_test(${name} "${labels}" "${environment}" "${modification}" "${ARG_TEST_FILTER}" "${ARG_COSTS}")
    return()
  endif()

  set(filter)
  if(ARG_TEST_FILTER)
    set(filter TEST_FILTER ${ARG_TEST_FILTER})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_LIST ${name}_TESTS ${filter})
  # gtest_discover_tests flattens list-valued PROPERTIES, so labels and environment are set by
  # an include file that ctest reads after the discovered tests.
  set(props ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  if(modification)
    set(modification " ENVIRONMENT_MODIFICATION \"${modification}\"")
  endif()
  set(costs "")
  foreach(entry IN LISTS ARG_COSTS)
    string(REGEX MATCH "^([A-Za-z0-9_/.]+)=([0-9]+)$" unused "${entry}")
    # A test the filter or the build leaves out is skipped.
    string(APPEND costs "  list(FIND ${name}_TESTS \"${CMAKE_MATCH_1}\" zi_cost_index)\n"
                        "  if(NOT zi_cost_index EQUAL -1)\n"
                        "    set_tests_properties(\"${CMAKE_MATCH_1}\" PROPERTIES COST ${CMAKE_MATCH_2})\n"
                        "  endif()\n")
  endforeach()
  set(fixture "")
  if(ARG_LABEL STREQUAL "gpu")
    set(fixture " FIXTURES_REQUIRED ${ZI_POCL_CACHE_FIXTURE}")
  endif()
  file(WRITE ${props}
    "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\" ENVIRONMENT \"${environment}\"${modification}${fixture})\n"
    "${costs}"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()

# One ctest entry running all of a test binary's tests (ZI_TEST_BINARY_PER_PROCESS). Its cost is that of
# its costly tests plus one, so the heavy binaries start first.
function(zi_add_binary_test name labels environment modification filter costs)
  if(ZI_SANITIZE MATCHES "thread")
    # A death test forks a threaded process, which ThreadSanitizer does not support.
    if(filter MATCHES "-")
      string(APPEND filter ":*DeathTest*")
    else()
      string(APPEND filter "-*DeathTest*")
    endif()
  endif()
  set(args)
  if(filter)
    set(args "--gtest_filter=${filter}")
  endif()
  add_test(NAME ${name} COMMAND ${name} ${args})
  set(cost 1)
  foreach(entry IN LISTS costs)
    string(REGEX MATCH "=([0-9]+)$" unused "${entry}")
    math(EXPR cost "${cost} + ${CMAKE_MATCH_1}")
  endforeach()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" ENVIRONMENT "${environment}" COST ${cost})
  if("gpu" IN_LIST labels)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${ZI_POCL_CACHE_FIXTURE})
  endif()
  if(modification)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION "${modification}")
  endif()
endfunction()

# zi_add_command_test(name LABEL label COMMAND ... [PASS_REGEX ...] [WILL_FAIL] [COST seconds])
# COST as for zi_add_test's COSTS.
function(zi_add_command_test name)
  cmake_parse_arguments(ARG "WILL_FAIL;TSAN" "LABEL;COST" "COMMAND;PASS_REGEX" ${ARGN})
  if(ZI_SANITIZE MATCHES "thread" AND NOT ARG_TSAN)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  set(environment ${ZI_TEST_ENVIRONMENT_NO_GPU})
  if(ARG_LABEL STREQUAL "gpu")
    set(environment ${ZI_GPU_TEST_ENVIRONMENT})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}" ENVIRONMENT "${environment}")
  if(ARG_LABEL STREQUAL "gpu" AND NOT name STREQUAL ZI_POCL_CACHE_FIXTURE)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${ZI_POCL_CACHE_FIXTURE})
  endif()
  if(ARG_PASS_REGEX)
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${ARG_PASS_REGEX}")
  endif()
  if(ARG_WILL_FAIL)
    set_tests_properties(${name} PROPERTIES WILL_FAIL TRUE)
  endif()
  if(ARG_COST)
    set_tests_properties(${name} PROPERTIES COST ${ARG_COST})
  endif()
endfunction()

# zi_add_benchmark(name SOURCES ... [DEPS ...]): a Google Benchmark binary, also run once by ctest.
function(zi_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ZI_BUILD_BENCH OR ZI_SANITIZE)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0)
  set(environment ${ZI_TEST_ENVIRONMENT})
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/bench/gpu$")
    set(environment ${ZI_GPU_TEST_ENVIRONMENT})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS benchmark ENVIRONMENT "${environment}")
endfunction()

# zi_add_fuzzer(name LABEL label SOURCES ... [DEPS ...] [SECONDS n] [UNIT_TIMEOUT s])
# UNIT_TIMEOUT (default 10) is the time one input may take before libFuzzer calls it a hang.
# The source defines LLVMFuzzerTestOneInput and ziFuzzSeeds() (fuzz/support/FuzzSeeds.h).
# With ZI_FUZZ (clang): a libFuzzer binary, a seed writer that builds its corpus, and a smoke run.
# Without: the same source linked with a driver that replays the seeds, so it compiles and runs everywhere.
function(zi_add_fuzzer name)
  cmake_parse_arguments(ARG "" "LABEL;SECONDS;UNIT_TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(ZI_SANITIZE MATCHES "thread")
    return()
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 5)
  endif()
  if(NOT ARG_UNIT_TIMEOUT)
    set(ARG_UNIT_TIMEOUT 10)
  endif()
  set(labels fuzz ${ARG_LABEL})
  if(ZI_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    add_executable(${name}_seeds ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/support/SeedWriterMain.cpp)
    target_link_libraries(${name}_seeds PRIVATE ${ARG_DEPS})
    add_dependencies(zi_fuzz_targets ${name} ${name}_seeds)
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    # Crash, leak, timeout and slow-input files land in the build tree, never in the source tree.
    set(artifacts ${CMAKE_CURRENT_BINARY_DIR}/${name}_artifacts/)
    file(MAKE_DIRECTORY ${artifacts})
    add_test(NAME ${name}_seeds COMMAND ${name}_seeds ${corpus})
    set_tests_properties(${name}_seeds PROPERTIES LABELS "${labels}" FIXTURES_SETUP ${name}_corpus
                         ENVIRONMENT "${ZI_TEST_ENVIRONMENT}")
    add_test(NAME ${name} COMMAND ${name} -max_total_time=${ARG_SECONDS} -timeout=${ARG_UNIT_TIMEOUT} -rss_limit_mb=2048
             -print_final_stats=0 -artifact_prefix=${artifacts} ${corpus})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" FIXTURES_REQUIRED ${name}_corpus
                         ENVIRONMENT "${ZI_TEST_ENVIRONMENT}")
  else()
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/support/ReplayMain.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" ENVIRONMENT "${ZI_TEST_ENVIRONMENT}")
  endif()
endfunction()

# zi_path_definitions(target NAME value [NAME value ...]): each NAME becomes a `const char[]` in the
# target's sources holding its value (generator expressions allowed). The values sit in a generated
# source instead of on the compile line, so the target's objects are the same in every clone of the
# tree and hit the compiler cache that another folder filled.
function(zi_path_definitions target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths)
  set(header "// Generated: the paths that ${target} is built to use.\n#pragma once\n")
  set(source "// Generated: the paths that ${target} is built to use.\n#include \"paths_of_${target}.h\"\n")
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args name value)
    string(APPEND header "extern const char ${name}_value[];\n")
    string(APPEND source "const char ${name}_value[] = \"${value}\";\n")
    target_compile_definitions(${target} PRIVATE ${name}=${name}_value)
  endwhile()
  file(GENERATE OUTPUT ${dir}/paths_of_${target}.h CONTENT "${header}")
  file(GENERATE OUTPUT ${dir}/paths_of_${target}.cpp CONTENT "${source}")
  target_sources(${target} PRIVATE ${dir}/paths_of_${target}.cpp)
  set_source_files_properties(${dir}/paths_of_${target}.cpp PROPERTIES SKIP_AUTOGEN ON)
  target_include_directories(${target} PRIVATE ${dir})
  target_compile_options(${target} PRIVATE -include paths_of_${target}.h)
endfunction()

# Test binaries precompile GoogleTest, GoogleMock and the Qt headers they share. g++ takes a precompiled
# header only with the same macros and code options, so there is one per kind of test: no Qt, QtCore,
# QtWidgets, each with or without QtTest. A test with macros of its own (zi_path_definitions among them:
# g++ also takes it only before any other -include) compiles without it.
set(ZI_TEST_PCH_CORE <QCoreApplication> <QDir> <QElapsedTimer> <QFile> <QFileInfo> <QMetaType> <QObject>
    <QSettings> <QString> <QStringList> <QTemporaryDir> <QThread> <QTimer> <QVariant>)
set(ZI_TEST_PCH_WIDGETS ${ZI_TEST_PCH_CORE} <QAction> <QApplication> <QCheckBox> <QDialog> <QImage>
    <QKeyEvent> <QLabel> <QMenu> <QMouseEvent> <QPainter> <QPixmap> <QPushButton> <QScrollBar>
    <QTabWidget> <QToolButton> <QVBoxLayout> <QWheelEvent> <QWidget>)
# clang writes the tree's absolute paths into a precompiled header: in any other clone the objects built
# on it miss the compiler cache, and ccache's preprocessing of them fails, so each compiles anew on every
# warm build. The clang trees therefore build their tests without one unless asked.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(zi_test_pch_default OFF)
else()
  set(zi_test_pch_default ON)
endif()
option(ZI_TEST_PCH "Precompile the test binaries' common headers" ${zi_test_pch_default})

# The libraries a target links, its own and theirs, as far as they are targets.
function(zi_link_closure out target)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    set(libs "")
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND libs ${iface})
    endif()
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND libs ${direct})
      endif()
    endif()
    foreach(lib IN LISTS libs)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      list(APPEND todo ${lib})
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(zi_add_test_precompiled_headers)
  get_property(tests GLOBAL PROPERTY ZI_TEST_TARGETS)
  if(NOT ZI_TEST_PCH OR NOT tests)
    return()
  endif()
  find_package(Qt5 5.4 REQUIRED COMPONENTS Core Widgets Test)
  get_target_property(defs Qt5::Test INTERFACE_COMPILE_DEFINITIONS)
  if(defs)
    list(FILTER defs EXCLUDE REGEX "^QT_TESTCASE_BUILDDIR=")
    set_target_properties(Qt5::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${defs}")
  endif()
  foreach(test IN LISTS tests)
    get_target_property(defs ${test} COMPILE_DEFINITIONS)
    if(defs)
      continue()
    endif()
    zi_link_closure(libs ${test})
    set(kind plain)
    set(qt "")
    set(headers "")
    if(Qt5::Widgets IN_LIST libs OR Qt5::Gui IN_LIST libs)
      set(kind widgets)
      set(qt Qt5::Widgets)
      set(headers ${ZI_TEST_PCH_WIDGETS})
    elseif(Qt5::Core IN_LIST libs)
      set(kind core)
      set(qt Qt5::Core)
      set(headers ${ZI_TEST_PCH_CORE})
    endif()
    if(Qt5::Test IN_LIST libs)
      string(APPEND kind _qttest)
      list(APPEND qt Qt5::Test)
    endif()
    set(holder zi_test_pch_${kind})
    if(NOT TARGET ${holder})
      add_library(${holder} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/support/PrecompiledHeaders.cpp)
      target_compile_options(${holder} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>
                                               $<$<CONFIG:RelWithDebInfo>:-g1>)
      target_link_libraries(${holder} PRIVATE GTest::gmock ${qt})
      set(cxx_headers "")
      foreach(h IN ITEMS <gtest/gtest.h> <gmock/gmock.h> ${headers})
        list(APPEND cxx_headers "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
      endforeach()
      target_precompile_headers(${holder} PRIVATE ${cxx_headers})
      if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # Without timestamps the header is the same file in every clone and the compiler cache keeps it.
        # clang names its inputs by absolute path and reopens them when the header is used: with their
        # contents inside, a header the cache took from a clone that is gone still loads.
        target_compile_options(${holder} PRIVATE "SHELL:-Xclang -fno-pch-timestamp"
                                                 "SHELL:-Xclang -fmodules-embed-all-files")
      endif()
    endif()
    target_precompile_headers(${test} REUSE_FROM ${holder})
    # The headers are C++ only: a C source of a test compiles without them.
    get_target_property(srcdir ${test} SOURCE_DIR)
    get_target_property(srcs ${test} SOURCES)
    foreach(s IN LISTS srcs)
      if(s MATCHES "\\.c$")
        if(NOT IS_ABSOLUTE "${s}")
          set(s "${srcdir}/${s}")
        endif()
        set_property(SOURCE ${s} TARGET_DIRECTORY ${test} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${test} PRIVATE -Wno-error=invalid-pch)
    endif()
  endforeach()
endfunction()
