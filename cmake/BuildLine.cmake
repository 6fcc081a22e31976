# cmake -DSOURCE_DIR=... -DOUTPUT=... -P BuildLine.cmake: writes the about box's build line (the build
# number, and the commit and its date when the tree is a git checkout) to OUTPUT, touching it only when the
# line changed, so that the pictures drawn from it are redrawn only then.
file(STRINGS ${SOURCE_DIR}/host/core/ProgramVersion.h declaration REGEX "kProgramBuildNumber = ")
string(REGEX MATCH "\"([0-9.]+)\"" found "${declaration}")
set(line "Build ${CMAKE_MATCH_1}")
find_program(git_program git)
if(git_program)
  execute_process(COMMAND ${git_program} -C ${SOURCE_DIR} log -1 --format=%h,%x20%cs
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE result)
  if(result EQUAL 0 AND commit)
    set(line "${line}  (commit ${commit})")
  endif()
endif()
file(WRITE ${OUTPUT}.new "${line}\n")
configure_file(${OUTPUT}.new ${OUTPUT} COPYONLY)
file(REMOVE ${OUTPUT}.new)
