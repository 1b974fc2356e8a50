# Install rules: the fwgui executable and its man page, the codec, image and
# C interface libraries with their public headers, a CMake package
# (find_package(fwgui) gives fwgui::codec, fwgui::image and fwgui::capi), a
# pkg-config file, README and LICENSE, and the Markdown files of docs/ that
# the README links to.
include(CMakePackageConfigHelpers)

set(FWGUI_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/fwgui)

# The libraries installed are the shared ones with BUILD_SHARED_LIBS, the
# static ones otherwise (see codec/CMakeLists.txt).
if(BUILD_SHARED_LIBS)
  set(FWGUI_INSTALLED_LIBRARIES fwgui_codec_shared fwgui_image_shared fwgui_capi_shared)
else()
  set(FWGUI_INSTALLED_LIBRARIES fwgui_codec fwgui_image fwgui_capi)
endif()
install(TARGETS ${FWGUI_INSTALLED_LIBRARIES} EXPORT fwguiTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/codec/include/fwgui ${PROJECT_SOURCE_DIR}/image/include/fwgui
                  ${PROJECT_SOURCE_DIR}/capi/include/fwgui ${PROJECT_BINARY_DIR}/capi/include/fwgui
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(FWGUI_BUILD_TOOL)
  install(TARGETS fwgui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/fwgui.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(EXPORT fwguiTargets NAMESPACE fwgui:: DESTINATION ${FWGUI_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/fwguiConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/fwguiConfig.cmake
                              INSTALL_DESTINATION ${FWGUI_CMAKE_DIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/fwguiConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/fwguiConfig.cmake ${PROJECT_BINARY_DIR}/fwguiConfigVersion.cmake
        DESTINATION ${FWGUI_CMAKE_DIR})

# The .pc file finds the prefix from where it lies, so that the installed
# tree may be moved (or installed with --prefix).
file(RELATIVE_PATH FWGUI_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" FWGUI_PC_TO_PREFIX "${FWGUI_PC_TO_PREFIX}")
# It asks no language standard of its users: a C user of <fwgui/fwgui.h>
# needs none, a C++ user of the C++ headers C++20 or later. Linking the
# static libraries takes the C++ runtime, which a C compiler does not add:
# with them, the .pc names it (the shared libraries bring it themselves).
set(FWGUI_PC_RUNTIME "")
if(NOT BUILD_SHARED_LIBS)
  foreach(library ${FWGUI_CXX_RUNTIME_LIBRARIES})
    string(APPEND FWGUI_PC_RUNTIME " -l${library}")
  endforeach()
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/fwgui.pc.in ${PROJECT_BINARY_DIR}/fwgui.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/fwgui.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB fwgui_docs ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${fwgui_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
