# Third-party libraries for both builds, as two INTERFACE targets:
#   quorbel_thirdparty  every library the program links, with its include dirs and defines
#   quorbel_gtest       GoogleTest and GoogleMock (without a main), and cpp-httplib for mock services
# Natively they come from Debian's packages; for Windows from the prefix that tools/winlibs builds.
# stb is linked as a compiled library on both sides: do not define STB_*_IMPLEMENTATION.

include_guard(GLOBAL)
find_package(Threads REQUIRED)

add_library(quorbel_thirdparty INTERFACE)
add_library(quorbel_gtest INTERFACE)

# fmt is used header-only on both sides, so the program never depends on a libfmt build.
target_compile_definitions(quorbel_thirdparty INTERFACE FMT_HEADER_ONLY=1)
# cmark-gfm's short names (NODE_TEXT, NODE_DOCUMENT...) collide with <windows.h>'s msxml.h.
target_compile_definitions(quorbel_thirdparty INTERFACE CMARK_NO_SHORT_NAMES)

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    if(NOT QUORBEL_WINLIBS OR NOT EXISTS "${QUORBEL_WINLIBS}/.winlibs-complete")
        message(FATAL_ERROR "No finished Windows libraries at '${QUORBEL_WINLIBS}': run tools/winlibs "
                            "and configure with -DQUORBEL_WINLIBS=<the prefix it prints>")
    endif()
    set(_winlibs "${QUORBEL_WINLIBS}")

    # One imported static library per archive, with the archives and Win32 libraries it needs,
    # so the linker sees them in dependency order.
    function(_quorbel_winlib name archive)
        if(NOT EXISTS "${_winlibs}/lib/${archive}")
            message(FATAL_ERROR "${_winlibs}/lib/${archive} is missing: rebuild with tools/winlibs")
        endif()
        add_library(quorbel_win_${name} STATIC IMPORTED)
        set_target_properties(quorbel_win_${name} PROPERTIES
            IMPORTED_LOCATION "${_winlibs}/lib/${archive}"
            INTERFACE_LINK_LIBRARIES "${ARGN}")
    endfunction()

    _quorbel_winlib(zlib libz.a)
    _quorbel_winlib(yaml_cpp libyaml-cpp.a)
    _quorbel_winlib(cmark_gfm libcmark-gfm.a)
    _quorbel_winlib(cmark_gfm_extensions libcmark-gfm-extensions.a quorbel_win_cmark_gfm)
    _quorbel_winlib(re2 libre2.a)
    _quorbel_winlib(utf8proc libutf8proc.a)
    _quorbel_winlib(zip libzip.a quorbel_win_zlib bcrypt advapi32)
    _quorbel_winlib(xml2 libxml2.a ws2_32)
    _quorbel_winlib(freetype libfreetype.a quorbel_win_zlib)
    _quorbel_winlib(poppler libpoppler.a quorbel_win_freetype quorbel_win_zlib gdi32 shell32 advapi32)
    _quorbel_winlib(stb libstb.a)
    _quorbel_winlib(gtest libgtest.a)
    _quorbel_winlib(gmock libgmock.a quorbel_win_gtest)

    # The prefix's include folder never holds Linux headers; headers/ holds only the
    # header-only libraries copied from /usr/include.
    target_include_directories(quorbel_thirdparty SYSTEM INTERFACE
        "${_winlibs}/include" "${_winlibs}/include/poppler" "${_winlibs}/include/libxml2"
        "${_winlibs}/headers" "${_winlibs}/headers/stb")
    target_compile_definitions(quorbel_thirdparty INTERFACE
        YAML_CPP_STATIC_DEFINE CMARK_GFM_STATIC_DEFINE CMARK_GFM_EXTENSIONS_STATIC_DEFINE
        UTF8PROC_STATIC ZIP_STATIC LIBXML_STATIC POPPLER_PRIVATE_STATIC_DEFINE)
    target_link_libraries(quorbel_thirdparty INTERFACE
        quorbel_win_yaml_cpp quorbel_win_cmark_gfm_extensions quorbel_win_re2
        quorbel_win_utf8proc quorbel_win_zip quorbel_win_xml2 quorbel_win_poppler quorbel_win_stb
        winhttp crypt32 ws2_32 bcrypt advapi32 Threads::Threads)

    target_include_directories(quorbel_gtest SYSTEM INTERFACE "${_winlibs}/include" "${_winlibs}/headers")
    target_link_libraries(quorbel_gtest INTERFACE quorbel_win_gmock ws2_32 Threads::Threads)
    return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(QUORBEL_PC REQUIRED IMPORTED_TARGET
    yaml-cpp libcmark-gfm re2 libutf8proc libzip libxml-2.0 poppler libcurl stb)
pkg_check_modules(QUORBEL_RSVG IMPORTED_TARGET librsvg-2.0)
pkg_check_modules(QUORBEL_GTEST_PC REQUIRED IMPORTED_TARGET gtest gmock cpp-httplib)

# fmt, toml++, nlohmann-json and dtl are used header-only from /usr/include, as in the Windows
# build; Debian's libfmt and libtomlplusplus are deliberately not linked.
target_link_libraries(quorbel_thirdparty INTERFACE PkgConfig::QUORBEL_PC Threads::Threads)
if(QUORBEL_RSVG_FOUND)
    target_link_libraries(quorbel_thirdparty INTERFACE PkgConfig::QUORBEL_RSVG)
    target_compile_definitions(quorbel_thirdparty INTERFACE QUORBEL_HAVE_RSVG=1)
endif()

target_link_libraries(quorbel_gtest INTERFACE PkgConfig::QUORBEL_GTEST_PC Threads::Threads)
