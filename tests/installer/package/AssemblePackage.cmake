# Assembles the example installer package: cmake -DSOURCE_DIR= -DOUT= -DHOST_LOCATOR= -DINSTALL_REPORT=
#   -DPLUGIN= -DUNINSTALLER= -DPROGRAM_DIR= -DZI_ENGINE= -P AssemblePackage.cmake
set(product "${OUT}/Payload/Zolt Image 8")
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/Plugins" "${OUT}/Resources" "${product}/Presets" "${product}/Profiles"
     "${product}/Uninstall/Resources")
file(COPY "${HOST_LOCATOR}" "${INSTALL_REPORT}" DESTINATION "${OUT}/Plugins")
foreach(name InstallerConf.plist locations.sh postflight.sh run-postinstall.sh gatherlogs.sh
             "Zolt Image 8 Read Me.txt")
  file(COPY "${SOURCE_DIR}/${name}" DESTINATION "${OUT}/Resources")
endforeach()
# The uninstaller with its configuration; the post-install step adds uninstall.log and uninstall.sh.
file(COPY "${UNINSTALLER}" DESTINATION "${product}/Uninstall")
file(COPY "${SOURCE_DIR}/InstallerConf.plist" DESTINATION "${product}/Uninstall/Resources")
file(COPY "${PLUGIN}" DESTINATION "${product}")
# The placeholder documents of the program folder, where the build has them.
foreach(name ZoltImage.pdf ReadMe.txt WhatsNew.txt IconThemeLicence.txt)
  if(EXISTS "${PROGRAM_DIR}/${name}")
    file(COPY "${PROGRAM_DIR}/${name}" DESTINATION "${product}")
  endif()
endforeach()
# Default presets and profiles, written by the diagnostic command.
function(run_engine)
  execute_process(COMMAND "${ZI_ENGINE}" ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "zi-engine ${ARGN} failed")
  endif()
endfunction()
run_engine(preset-write-default --out "${product}/Presets/Default.zpr")
run_engine(profile build --synthetic 256x256:kind=patch:noise=2 --out "${product}/Profiles/Low Noise.dnp")
run_engine(profile build --synthetic 256x256:kind=patch:noise=6 --out "${product}/Profiles/High Noise.dnp")
file(TOUCH "${OUT}/.assembled")
