# Writes the `index`-th ```cpp block (0 for the first) of a Markdown file to
# a source file, and reconfigures when the Markdown file changes, so that the
# documented example is the one that is built.
function(fwgui_extract_api_example markdown index output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${markdown})
  file(READ ${markdown} rest)
  foreach(skip RANGE ${index})
    string(FIND "${rest}" "```cpp\n" start)
    if(start EQUAL -1)
      message(FATAL_ERROR "${markdown} holds no ```cpp block number ${index}")
    endif()
    math(EXPR start "${start} + 7")
    string(SUBSTRING "${rest}" ${start} -1 rest)
  endforeach()
  string(FIND "${rest}" "\n```" end)
  string(SUBSTRING "${rest}" 0 ${end} code)
  file(CONFIGURE OUTPUT ${output} CONTENT "${code}\n" @ONLY)
endfunction()
