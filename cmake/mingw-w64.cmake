# Cross-builds the core, the Windows platform layer, the tools and their tests for 64-bit Windows
# with mingw-w64 (the posix thread variant: the win32 one has no std::thread), statically linked so
# no runtime DLL has to travel with a program. Tests run through scripts/wine.sh, which keeps its
# own Wine prefix.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DTQ_MINGW_PREFIX="$(bash scripts/mingw-deps.sh)"
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(tq_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${tq_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tq_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${tq_mingw}-windres)
# The mingw sysroot, and the prefix of the libraries cross-built from Debian's source.
set(CMAKE_FIND_ROOT_PATH /usr/${tq_mingw} ${TQ_MINGW_PREFIX})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TQ_MINGW_PREFIX TQ_MINGW_SHARED_RUNTIME)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The host's pkg-config would hand Linux libraries to a Windows build.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${tq_mingw}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# Without Qt every program is linked statically. With Qt (the program and its window tests) the
# C++ runtime is the one Qt's DLLs use (libstdc++-6, libgcc_s_seh-1, libwinpthread-1 DLLs, which
# ship beside the program): one runtime in the process, not two.
option(TQ_MINGW_SHARED_RUNTIME "Link the mingw C++ runtime as DLLs (the Qt build)" OFF)
if(NOT TQ_MINGW_SHARED_RUNTIME)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endif()
set(TQ_MINGW_RUNTIME_DLLS
  /usr/lib/gcc/${tq_mingw}/12-posix/libstdc++-6.dll
  /usr/lib/gcc/${tq_mingw}/12-posix/libgcc_s_seh-1.dll
  /usr/${tq_mingw}/lib/libwinpthread-1.dll)
# Unicode Win32 calls (the W functions) unless a call names its A form on purpose.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine.sh)
