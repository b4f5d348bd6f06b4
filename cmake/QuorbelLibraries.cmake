# Placeholder until the full library layer lands: the native build's libraries only.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QL REQUIRED IMPORTED_TARGET yaml-cpp re2 libzip libxml-2.0 poppler libutf8proc
                  libcmark-gfm libcurl)
add_library(quorbel_thirdparty INTERFACE)
target_link_libraries(quorbel_thirdparty INTERFACE PkgConfig::QL cmark-gfm-extensions)
target_compile_definitions(quorbel_thirdparty INTERFACE FMT_HEADER_ONLY)
add_library(quorbel_gtest INTERFACE)
target_link_libraries(quorbel_gtest INTERFACE gmock gtest Threads::Threads)
