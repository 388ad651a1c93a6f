# The page table: the pages, each one self-contained document, compressed with brotli into a generated source.
# With ui/build.mjs the pages come from `node ui/build.mjs OUTDIR`; until the pages exist, from the small test
# pages of tests/e2e/pages. At run time no page folder is read.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

add_executable(embed_pages ${CMAKE_SOURCE_DIR}/cmake/embed_pages.cpp)
target_link_libraries(embed_pages PRIVATE PkgConfig::BROTLI)

set(QUORVEL_PAGE_FOLDER ${CMAKE_BINARY_DIR}/pages)
set(QUORVEL_PAGE_TABLE ${CMAKE_BINARY_DIR}/generated/page_table.cpp)

if(EXISTS ${CMAKE_SOURCE_DIR}/ui/build.mjs)
    find_program(NODE node REQUIRED)
    file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
    list(FILTER page_sources EXCLUDE REGEX "/node_modules/")
    add_custom_command(
        OUTPUT ${QUORVEL_PAGE_FOLDER}/index.html
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUORVEL_PAGE_FOLDER}
        COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/ui/build.mjs ${QUORVEL_PAGE_FOLDER}
        DEPENDS ${page_sources}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        COMMENT "Building the pages")
else()
    file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/pages/*)
    add_custom_command(
        OUTPUT ${QUORVEL_PAGE_FOLDER}/index.html
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUORVEL_PAGE_FOLDER}
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/tests/e2e/pages ${QUORVEL_PAGE_FOLDER}
        DEPENDS ${page_sources}
        COMMENT "Taking the test pages (no ui/build.mjs yet)")
endif()

add_custom_command(
    OUTPUT ${QUORVEL_PAGE_TABLE}
    COMMAND embed_pages ${QUORVEL_PAGE_TABLE} ${QUORVEL_PAGE_FOLDER}
    DEPENDS embed_pages ${QUORVEL_PAGE_FOLDER}/index.html
    COMMENT "Compressing the pages into the page table")

# The table alone, so that tests of the shell can use tables of their own.
add_library(quorvel_page_table STATIC ${QUORVEL_PAGE_TABLE})
target_include_directories(quorvel_page_table PUBLIC ${CMAKE_SOURCE_DIR}/src)
