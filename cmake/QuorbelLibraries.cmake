# Third-party libraries for both builds, as two INTERFACE targets:
#   quorbel_thirdparty  every library the program links, with its include dirs and defines
#   quorbel_gtest       GoogleTest and GoogleMock, without a main
# Natively they come from Debian's packages; for Windows from the prefix that tools/winlibs builds.
# stb is linked as a compiled library on both sides: do not define STB_*_IMPLEMENTATION.

include_guard(GLOBAL)
find_package(Threads REQUIRED)

add_library(quorbel_thirdparty INTERFACE)
add_library(quorbel_gtest INTERFACE)

# fmt is used header-only on both sides, so the program never depends on a libfmt build.
target_compile_definitions(quorbel_thirdparty INTERFACE FMT_HEADER_ONLY=1)

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    message(FATAL_ERROR "the Windows half of the library layer is not written yet")
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(QUORBEL_PC REQUIRED IMPORTED_TARGET
    yaml-cpp libcmark-gfm re2 libutf8proc libzip libxml-2.0 poppler libcurl stb)
pkg_check_modules(QUORBEL_RSVG IMPORTED_TARGET librsvg-2.0)
pkg_check_modules(QUORBEL_GTEST_PC REQUIRED IMPORTED_TARGET gtest gmock)

# fmt, toml++, nlohmann-json, dtl and cpp-httplib are used header-only from /usr/include, as in
# the Windows build; Debian's libfmt and libtomlplusplus are deliberately not linked.
target_link_libraries(quorbel_thirdparty INTERFACE PkgConfig::QUORBEL_PC Threads::Threads)
if(QUORBEL_RSVG_FOUND)
    target_link_libraries(quorbel_thirdparty INTERFACE PkgConfig::QUORBEL_RSVG)
    target_compile_definitions(quorbel_thirdparty INTERFACE QUORBEL_HAVE_RSVG=1)
endif()

target_link_libraries(quorbel_gtest INTERFACE PkgConfig::QUORBEL_GTEST_PC Threads::Threads)
