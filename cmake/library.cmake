# The project's libraries are all built one way. The sources are compiled
# once, into objects with every symbol hidden but those that the library's
# export macro marks (FWGUI_API, FWGUI_IMAGE_API; see codec/export.h.in).
# From those objects come
#   fwgui_NAME         a static library: what the tool, the tests, the
#                      fuzzers, the benchmark and the page link, and the
#                      library installed as fwgui::NAME unless
#                      BUILD_SHARED_LIBS is set;
#   fwgui_NAME_shared  with BUILD_SHARED_LIBS, the shared library installed
#                      as fwgui::NAME (libfwgui_NAME.so.MAJOR.MINOR),
#                      exporting the public functions alone.
#
#   fwgui_add_library(NAME SOURCES file... INCLUDE dir...
#                     [LINK static-target shared-target])
#
# INCLUDE names the public header directories of the build tree; LINK the
# library this one is built on, in its static and its shared form.
function(fwgui_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;INCLUDE;LINK")
  string(TOUPPER ${name} upper)
  set(objects fwgui_${name}_objects)
  set(build_includes)
  foreach(dir ${arg_INCLUDE})
    list(APPEND build_includes $<BUILD_INTERFACE:${dir}>)
  endforeach()

  add_library(${objects} OBJECT ${arg_SOURCES})
  set_target_properties(${objects} PROPERTIES POSITION_INDEPENDENT_CODE ON
                                              CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_features(${objects} PUBLIC cxx_std_20)
  target_compile_definitions(${objects} PRIVATE FWGUI_BUILDING_${upper})
  target_include_directories(${objects} PUBLIC ${build_includes} PRIVATE ${PROJECT_SOURCE_DIR}/codec)
  if(arg_LINK)
    list(GET arg_LINK 0 static_dependency)
    target_link_libraries(${objects} PUBLIC ${static_dependency})
  endif()

  set(kinds STATIC)
  if(BUILD_SHARED_LIBS)
    list(APPEND kinds SHARED)
  endif()
  foreach(kind ${kinds})
    set(target fwgui_${name})
    set(link_index 0)
    if(kind STREQUAL "SHARED")
      set(target fwgui_${name}_shared)
      set(link_index 1)
    endif()
    add_library(${target} ${kind} $<TARGET_OBJECTS:${objects}>)
    target_compile_features(${target} PUBLIC cxx_std_20)
    target_include_directories(${target} PUBLIC ${build_includes} $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    if(arg_LINK)
      list(GET arg_LINK ${link_index} dependency)
      target_link_libraries(${target} PUBLIC ${dependency})
    endif()
  endforeach()

  if(BUILD_SHARED_LIBS)
    # Before 1.0 a minor version may change the interface, and so the ABI.
    # Installed, each finds the libraries it is built on beside it: an
    # executable's own run path does not reach a library's dependencies.
    set_target_properties(fwgui_${name}_shared PROPERTIES
      OUTPUT_NAME fwgui_${name} EXPORT_NAME ${name}
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
    if(APPLE)
      set_target_properties(fwgui_${name}_shared PROPERTIES INSTALL_RPATH "@loader_path")
    elseif(UNIX)
      set_target_properties(fwgui_${name}_shared PROPERTIES INSTALL_RPATH "$ORIGIN")
      target_link_options(fwgui_${name}_shared PRIVATE "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map")
      set_property(TARGET fwgui_${name}_shared APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/exports.map)
    endif()
    # The static one is then the project's own, under a name of its own (an
    # import library on Windows would take the plain one), and calls its
    # functions directly rather than through the DLL.
    set_target_properties(fwgui_${name} PROPERTIES OUTPUT_NAME fwgui_${name}_static)
    target_compile_definitions(fwgui_${name} PUBLIC FWGUI_${upper}_STATIC)
    add_library(fwgui::${name} ALIAS fwgui_${name}_shared)
  else()
    set_target_properties(fwgui_${name} PROPERTIES OUTPUT_NAME fwgui_${name} EXPORT_NAME ${name})
    add_library(fwgui::${name} ALIAS fwgui_${name})
  endif()
endfunction()
