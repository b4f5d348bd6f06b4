# The preview page's asset table, for include() in the Windows build: runs build.mjs (npm ci when
# node_modules doesn't match the lock file, vendor/ filled) and compiles the generated table into
# the static library quorbel_preview_assets, whose users include "views/preview_assets.h".
find_program(QUORBEL_NODE node REQUIRED)

set(QUORBEL_PREVIEW_DIR ${CMAKE_CURRENT_LIST_DIR})
set(QUORBEL_PREVIEW_OUT ${CMAKE_CURRENT_BINARY_DIR}/preview_assets)
set(QUORBEL_PREVIEW_INPUTS
  build.mjs package.json package-lock.json .npmrc
  README.md index.html preview.css preview.js inline.html inline.js)
list(TRANSFORM QUORBEL_PREVIEW_INPUTS PREPEND ${QUORBEL_PREVIEW_DIR}/)

add_custom_command(
  OUTPUT ${QUORBEL_PREVIEW_OUT}/preview_assets.cpp ${QUORBEL_PREVIEW_OUT}/preview_assets_blob.cpp
         ${QUORBEL_PREVIEW_OUT}/preview_assets.bin
  COMMAND ${QUORBEL_NODE} ${QUORBEL_PREVIEW_DIR}/build.mjs --out ${QUORBEL_PREVIEW_OUT}
  DEPENDS ${QUORBEL_PREVIEW_INPUTS}
  WORKING_DIRECTORY ${QUORBEL_PREVIEW_DIR}
  COMMENT "Building the preview page's asset table"
  VERBATIM)

# The blob's .cpp takes the .bin in with the assembler's .incbin, which the compiler's dependency
# scan can't see.
set_source_files_properties(${QUORBEL_PREVIEW_OUT}/preview_assets_blob.cpp
  PROPERTIES OBJECT_DEPENDS ${QUORBEL_PREVIEW_OUT}/preview_assets.bin)
add_library(quorbel_preview_assets STATIC
  ${QUORBEL_PREVIEW_OUT}/preview_assets.cpp ${QUORBEL_PREVIEW_OUT}/preview_assets_blob.cpp)
target_include_directories(quorbel_preview_assets PRIVATE ${QUORBEL_PREVIEW_DIR}/../src)
target_compile_features(quorbel_preview_assets PUBLIC cxx_std_20)
