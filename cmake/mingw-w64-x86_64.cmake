# Cross-compiling fwgui.exe for 64-bit Windows with MinGW-w64 (Debian:
# g++-mingw-w64-x86-64). Programs built for the target run under Wine
# (Debian: wine64) where one is installed, for the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The POSIX thread model, for std::thread and std::mutex in GoogleTest.
find_program(FWGUI_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++ REQUIRED)
find_program(FWGUI_MINGW_CC NAMES x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-gcc REQUIRED)
set(CMAKE_CXX_COMPILER ${FWGUI_MINGW_CXX})
set(CMAKE_C_COMPILER ${FWGUI_MINGW_CC})  # GoogleTest's project enables C
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable with nothing beside it: the C and C++ runtimes and the
# thread library are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(FWGUI_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(FWGUI_WINE NAMES wine64 wine)
if(FWGUI_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FWGUI_WINE})
endif()
