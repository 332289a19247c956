# What both mingw-w64 toolchain files share; they set WINDOWPLAY_MINGW_PREFIX
# and CMAKE_SYSTEM_PROCESSOR first. The compiler's own Windows headers and
# import libraries are the SDK.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${WINDOWPLAY_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${WINDOWPLAY_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${WINDOWPLAY_MINGW_PREFIX}-windres)

# Headers and libraries from the target's tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${WINDOWPLAY_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
