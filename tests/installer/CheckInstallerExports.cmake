# Fails unless MODULE's dynamic symbols are exactly the 21 utilities and the section factory.
execute_process(COMMAND nm -D --defined-only ${MODULE} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX REPLACE "[0-9a-fA-F]+ [A-Za-z] " "" names "${symbols}")
string(REPLACE "\n" ";" names "${names}")
list(FILTER names EXCLUDE REGEX "^$")
list(SORT names)
set(expected ZoltLogFileName InitZoltLog shortenedID InitSharedDictionaryWithProductConf
  InitZoltLogUsingSharedDictionary ZoltLog isCUDAInstallationDamaged isCUDALibraryDamaged
  doesMatchStringToPattern isProcessLaunched getLaunchedMatchedProcesses isAllRequiredApplicationsExited
  makeExecutable showModalMessage showModalQuestion getSourcePath loadPathsFromScript storeEditedPathsFromArray
  generateSpecialPostflightScript UnattendedHostLocatorStep ProductIsPlugin InstallerPluginSection)
list(SORT expected)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ from the utilities and the factory:\n${symbols}")
endif()
message(STATUS "the 21 utilities and InstallerPluginSection, nothing else")
