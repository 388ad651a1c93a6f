# Compiler flags shared by every target of the project.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM)
    add_link_options(-fuse-ld=mold)
endif()

add_compile_options(-Wall -Wextra -Werror -Wno-missing-field-initializers)
# Audio and rendering arithmetic must stay exact: never fast-math.
add_compile_options(-fno-fast-math)

# Debug sections compressed: a test binary of the sanitizer builds weighs a gigabyte without, and a machine with three
# builds and their cache runs out of disk.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-gz QUORVEL_COMPRESSES_DEBUG_SECTIONS)
if(QUORVEL_COMPRESSES_DEBUG_SECTIONS)
    add_compile_options(-gz)
    add_link_options(-gz)
endif()

if(QUORVEL_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(QUORVEL_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(QUORVEL_SANITIZE STREQUAL "fuzzer")
    # Every library is instrumented for coverage; only the fuzz targets link libFuzzer's own main.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
