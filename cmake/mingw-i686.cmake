# Cross build of the plug-ins, the archive-format module and the extractor as 32-bit Windows
# binaries with mingw-w64. The posix-thread flavour of the compiler is the one GoogleTest
# builds with (std::thread and std::mutex need it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KESTEL_MINGW_PREFIX i686-w64-mingw32)
find_program(KESTEL_MINGW_CC NAMES ${KESTEL_MINGW_PREFIX}-gcc-posix ${KESTEL_MINGW_PREFIX}-gcc REQUIRED)
find_program(KESTEL_MINGW_CXX NAMES ${KESTEL_MINGW_PREFIX}-g++-posix ${KESTEL_MINGW_PREFIX}-g++ REQUIRED)
set(CMAKE_C_COMPILER ${KESTEL_MINGW_CC})
set(CMAKE_CXX_COMPILER ${KESTEL_MINGW_CXX})
set(CMAKE_RC_COMPILER ${KESTEL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KESTEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run the programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
