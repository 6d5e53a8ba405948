# cmake -DEMULATOR=... -DWINDOWS_PACKER=... -DBUILD_MACHINE_PACKER=... -DMODULES=a;b -DOUT=dir -P packers_agree.cmake
# Packs each module with the Windows packer (run through EMULATOR) and with
# the packer the build runs, and fails unless every pair is byte-identical.
file(MAKE_DIRECTORY ${OUT})
set(differ "")
foreach(module IN LISTS MODULES)
  get_filename_component(name ${module} NAME_WE)
  execute_process(COMMAND ${BUILD_MACHINE_PACKER} ${module} ${OUT}/${name}.build-machine.ssm RESULT_VARIABLE native)
  # Output into a file: a Wine server the emulator starts outlives the packer
  # and would hold a pipe open for its lingering time.
  execute_process(COMMAND ${EMULATOR} ${WINDOWS_PACKER} Z:${module} Z:${OUT}/${name}.windows.ssm
                  RESULT_VARIABLE windows OUTPUT_FILE ${OUT}/${name}.windows.log ERROR_FILE ${OUT}/${name}.windows.log)
  if(NOT native EQUAL 0 OR NOT windows EQUAL 0)
    message(SEND_ERROR "${name}: the build-machine packer exited ${native}, the Windows packer ${windows}")
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${name}.build-machine.ssm ${OUT}/${name}.windows.ssm
                  RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    list(APPEND differ ${name})
  endif()
  message(STATUS "${name}: packed the same by both")
endforeach()
if(differ)
  message(FATAL_ERROR "packed differently by the two packers: ${differ}")
endif()
