# Runs the C interface's test program against the command line's own bytes:
# fwgui extracts the sample and injects each GUI file of tests/data into a
# copy of it, and the program must get the same bytes (tests/c/
# c_interface_test.c). With EXAMPLE, docs/api.md's C example extracts the
# sample too, and its file must be the command line's.
#   cmake -DFWGUI_EXE=... -DPROGRAM=... [-DEXAMPLE=...] -DSOURCE_DIR=... -DWORK=...
#         [-DEMULATOR=wine] -P run.cmake
# EMULATOR runs the programs of a cross build (Wine for Windows).
foreach(variable FWGUI_EXE PROGRAM SOURCE_DIR WORK)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
set(sample ${SOURCE_DIR}/samples/firmware.bin)
set(data ${SOURCE_DIR}/tests/data)

function(run)
  execute_process(COMMAND ${EMULATOR} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: status ${status}\n${out}${err}")
  endif()
  message(STATUS "${out}${err}")
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${EMULATOR} ${FWGUI_EXE} --version OUTPUT_FILE ${WORK}/version.txt RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FWGUI_EXE} --version: status ${status}")
endif()
run(${FWGUI_EXE} ${sample} -e ${WORK}/extracted.bin)
foreach(gui gui1.bin gui2.bin gui3.bin)
  file(COPY_FILE ${sample} ${WORK}/exact-${gui})
  run(${FWGUI_EXE} ${WORK}/exact-${gui} -i ${data}/${gui})
endforeach()
file(COPY_FILE ${sample} ${WORK}/smallest-gui2.bin)
run(${FWGUI_EXE} --smallest ${WORK}/smallest-gui2.bin -i ${data}/gui2.bin)

run(${PROGRAM} ${sample} ${data} ${WORK})
if(EXAMPLE)
  run(${EXAMPLE} ${sample} ${WORK}/example.bin)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/example.bin ${WORK}/extracted.bin
                  RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "the example's GUI data differs from the command line's")
  endif()
endif()
file(REMOVE_RECURSE ${WORK})
