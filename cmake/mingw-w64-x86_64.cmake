# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 GCC. The "posix" thread model is the
# one whose libstdc++ has std::thread and std::mutex.
#
# VELK_WINDOWS_DEPS_PREFIX names the directory the Windows builds of velk's libraries were
# installed into (scripts/build-windows fills it); it is searched beside the MinGW sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELK_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${VELK_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELK_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# try_compile projects read this file again; they must see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELK_WINDOWS_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${VELK_MINGW_TRIPLET})
if(VELK_WINDOWS_DEPS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VELK_WINDOWS_DEPS_PREFIX})
endif()
# Programs run on the build machine; headers, libraries and packages come from the target only,
# never from the Linux system.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
