# Compiles go through ccache when it is installed and its cache answers; otherwise straight to the
# compiler, so a broken cache folder slows the build down but never fails it.

option(ZI_CCACHE "Compile through ccache when it is installed" ON)
# ZI_CACHED_OUTPUT output inputs... -- command...: a custom command's output kept in ccache's folder
# (cmake/cached-output.sh), for the builds ccache does not cache; without a working ccache it runs.
set(zi_output_cache -)

if(ZI_CCACHE)
  find_program(ZI_CCACHE_PROGRAM ccache)
  if(ZI_CCACHE_PROGRAM)
    set(launcher ${PROJECT_BINARY_DIR}/ccache-launcher)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/ccache-launcher.in ${launcher} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE)
    # One compile through the launcher: a cache folder that cannot be created or written fails it.
    set(probe_dir ${PROJECT_BINARY_DIR}/CMakeFiles/ccache-probe)
    file(MAKE_DIRECTORY ${probe_dir})
    file(WRITE ${probe_dir}/probe.c "int zi_ccache_probe(void) { return 0; }\n")
    execute_process(COMMAND ${launcher} ${CMAKE_C_COMPILER} -c ${probe_dir}/probe.c -o ${probe_dir}/probe.o
                    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_VARIABLE probe_error)
    if(probe_result EQUAL 0)
      set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
      set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
      set(zi_output_cache ${ZI_CCACHE_PROGRAM})
    else()
      string(STRIP "${probe_error}" probe_error)
      message(WARNING "ccache does not work here (${probe_error}); compiling without it")
    endif()
  endif()
endif()
set(ZI_CACHED_OUTPUT sh ${PROJECT_SOURCE_DIR}/cmake/cached-output.sh ${zi_output_cache} ${PROJECT_SOURCE_DIR}
    ${PROJECT_BINARY_DIR})
