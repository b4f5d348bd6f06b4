# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DQUORBEL_WINLIBS=<prefix> ...
# <prefix> is what `tools/winlibs` prints; without it, `tools/winlibs --prefix` is asked.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORBEL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORBEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORBEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORBEL_MINGW_TRIPLET}-windres)

if(NOT QUORBEL_WINLIBS AND DEFINED ENV{QUORBEL_WINLIBS})
    set(QUORBEL_WINLIBS "$ENV{QUORBEL_WINLIBS}")
endif()
if(NOT QUORBEL_WINLIBS)
    execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../tools/winlibs" --prefix
                    OUTPUT_VARIABLE QUORBEL_WINLIBS OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
endif()
set(QUORBEL_WINLIBS "${QUORBEL_WINLIBS}" CACHE PATH "Windows libraries built by tools/winlibs")
# try_compile projects re-read this file without the cache.
set(ENV{QUORBEL_WINLIBS} "${QUORBEL_WINLIBS}")

set(CMAKE_FIND_ROOT_PATH "${QUORBEL_WINLIBS}" /usr/${QUORBEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's .pc files describe Linux libraries; only the prefix's may be seen.
set(ENV{PKG_CONFIG_LIBDIR} "${QUORBEL_WINLIBS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# tools/winlibs puts a fixed copy of the compiler's <typeinfo> there (see fix_typeinfo in it).
if(EXISTS "${QUORBEL_WINLIBS}/fixincludes")
    set(CMAKE_CXX_FLAGS_INIT "-isystem ${QUORBEL_WINLIBS}/fixincludes")
endif()

# No DLLs beside the .exe: the C and C++ runtimes and winpthread are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
