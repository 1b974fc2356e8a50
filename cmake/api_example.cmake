# Writes the first ```cpp block of a Markdown file to a source file, and
# reconfigures when the Markdown file changes, so that the documented example
# is the one that is built.
function(fwgui_extract_api_example markdown output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${markdown})
  file(READ ${markdown} text)
  string(FIND "${text}" "```cpp\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${markdown} holds no ```cpp block")
  endif()
  math(EXPR start "${start} + 7")
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "\n```" end)
  string(SUBSTRING "${rest}" 0 ${end} code)
  file(CONFIGURE OUTPUT ${output} CONTENT "${code}\n" @ONLY)
endfunction()
