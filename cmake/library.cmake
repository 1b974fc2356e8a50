# The project's libraries are all built one way. Their sources are compiled
# into objects with every symbol hidden; in the objects of a shared library
# the functions that the library's export macro marks (FWGUI_API,
# FWGUI_IMAGE_API, FWGUI_C_API; see <fwgui/export.h>) are exported. From
# those objects come
#   fwgui_NAME         a static library, whose symbols stay hidden from
#                      whatever links it (a user's shared library exports
#                      its own functions, not fwgui's): what the tool, the
#                      tests, the fuzzers, the benchmark, the Python module
#                      and the page link, and the library installed as
#                      fwgui::NAME unless BUILD_SHARED_LIBS is set;
#   fwgui_NAME_shared  with BUILD_SHARED_LIBS, the shared library installed
#                      as fwgui::NAME (libfwgui_NAME.so.MAJOR.MINOR),
#                      exporting the public functions alone, from objects
#                      of its own.
#
#   fwgui_add_library(NAME SOURCES file... INCLUDE dir...
#                     [LINK static-target shared-target] [C_INTERFACE])
#
# INCLUDE names the public header directories of the build tree; LINK the
# library this one is built on, in its static and its shared form.
# C_INTERFACE: the library's interface is C, so its users need no C++: it
# asks nothing of their compiler, and the libraries it is built on are its
# own business (a static one is linked in after it all the same).
# The C++ runtime's libraries, which a C compiler does not link by itself:
# a user of the C interface that links the static libraries needs them.
set(FWGUI_CXX_RUNTIME_LIBRARIES ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_DUPLICATES FWGUI_CXX_RUNTIME_LIBRARIES)
list(REMOVE_ITEM FWGUI_CXX_RUNTIME_LIBRARIES c gcc gcc_s gcc_eh)

function(fwgui_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "C_INTERFACE" "" "SOURCES;INCLUDE;LINK")
  set(usage PUBLIC)
  if(arg_C_INTERFACE)
    set(usage PRIVATE)
  endif()
  string(TOUPPER ${name} upper)
  set(build_includes)
  foreach(dir ${arg_INCLUDE})
    list(APPEND build_includes $<BUILD_INTERFACE:${dir}>)
  endforeach()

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
    set(objects ${target}_objects)
    set(dependency)
    if(arg_LINK)
      list(GET arg_LINK ${link_index} dependency)
    endif()

    add_library(${objects} OBJECT ${arg_SOURCES})
    set_target_properties(${objects} PROPERTIES POSITION_INDEPENDENT_CODE ON
                                                CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_compile_features(${objects} ${usage} cxx_std_20)
    if(kind STREQUAL "SHARED")
      target_compile_definitions(${objects} PRIVATE FWGUI_BUILDING_${upper}_SHARED)
    endif()
    target_include_directories(${objects} PUBLIC ${build_includes} PRIVATE ${PROJECT_SOURCE_DIR}/codec)
    target_link_libraries(${objects} ${usage} ${dependency})

    add_library(${target} ${kind} $<TARGET_OBJECTS:${objects}>)
    if(NOT arg_C_INTERFACE)
      target_compile_features(${target} PUBLIC cxx_std_20)
    endif()
    target_include_directories(${target} PUBLIC ${build_includes} $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    target_link_libraries(${target} ${usage} ${dependency})
    if(arg_C_INTERFACE AND kind STREQUAL "STATIC")
      target_link_libraries(${target} INTERFACE ${FWGUI_CXX_RUNTIME_LIBRARIES})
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
    # import library on Windows would take the plain one).
    set_target_properties(fwgui_${name} PROPERTIES OUTPUT_NAME fwgui_${name}_static)
    add_library(fwgui::${name} ALIAS fwgui_${name}_shared)
  else()
    set_target_properties(fwgui_${name} PROPERTIES OUTPUT_NAME fwgui_${name} EXPORT_NAME ${name})
    add_library(fwgui::${name} ALIAS fwgui_${name})
  endif()
endfunction()
