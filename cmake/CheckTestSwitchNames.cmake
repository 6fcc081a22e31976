# Looks for the names of the test switches in a built module (MODULE), as 8-bit and UTF-16 text.
# EXPECT=none: fails when any is there (the product reads none); EXPECT=all: fails unless each is
# there (a build with the test hooks, which shows that the search finds them).
set(names ZI_TEST_AUTO_ANSWER ZI_EDITOR_SCRIPT ZI_TEST_REPORT_SET_UP ZI_OPENCL_ALLOW_CPU ZI_HEADLESS)
string(REPLACE ";" "|" pattern "${names}")
file(STRINGS "${MODULE}" narrow REGEX "${pattern}")
file(STRINGS "${MODULE}" wide REGEX "${pattern}" ENCODING UTF-16LE)
set(text "${narrow};${wide}")
set(found "")
foreach(name IN LISTS names)
  if(text MATCHES "${name}")
    list(APPEND found ${name})
  endif()
endforeach()
if(EXPECT STREQUAL "none" AND found)
  message(FATAL_ERROR "${MODULE} holds the test switch names ${found}: their readers must sit behind ZI_TEST_HOOKS "
                      "in the sources listed by zi_test_hook_sources")
elseif(EXPECT STREQUAL "all" AND NOT found STREQUAL names)
  message(FATAL_ERROR "${MODULE} holds only [${found}] of the test switch names ${names}")
endif()
