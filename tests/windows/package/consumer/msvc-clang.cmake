# Clang for an MSVC target, linking with lld-link: MSVC's toolchain as far
# as a package sees it (CMAKE_C_SIMULATE_ID is MSVC), without its SDK or C
# runtime. WP_MSVC_TARGET: x86_64-pc-windows-msvc or i686-pc-windows-msvc.
#   WP_CLANG, WP_LLD_LINK, WP_LLVM_AR: the tools, by path.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${WP_CLANG})
set(CMAKE_C_COMPILER_TARGET ${WP_MSVC_TARGET})
set(CMAKE_AR ${WP_LLVM_AR})
# No C runtime to link a test program with: the compiler is checked by a
# static library, and the program has its own entry point and libraries.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_FLAGS_INIT "-ffreestanding")
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-fuse-ld=lld --ld-path=${WP_LLD_LINK} -nostdlib -Wl,/nodefaultlib -Wl,/entry:mainCRTStartup -Wl,/subsystem:console")
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "The program names what it links")
