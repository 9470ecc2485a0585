# Cross-build for 64-bit Windows with MinGW-w64 (the -posix flavour, for std::thread),
# running the built programs under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RVCONV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RVCONV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RVCONV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RVCONV_MINGW_TRIPLE}-windres)

# Static libpng, zlib and GoogleTest come from scripts/build-mingw-deps.sh.
if(NOT RVCONV_MINGW_DEPS)
  get_filename_component(RVCONV_MINGW_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/mingw-deps" ABSOLUTE)
endif()
# try_compile projects re-read this file; hand the folder on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RVCONV_MINGW_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${RVCONV_MINGW_TRIPLE} "${RVCONV_MINGW_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(RVCONV_WINE wine)
if(RVCONV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${RVCONV_WINE}")
endif()
