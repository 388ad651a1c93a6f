# Each folder of src/ is one layer, built as one static library that links only the layers above it
# (see docs/architecture.md). scripts/check-layers turns an include against that order into a build error.

set(QUORVEL_LAYERS base bridge host net core devices desktop shell app)

# quorvel_layer(NAME [LINKS target...]): the library quorvel_NAME from every source below src/NAME.
function(quorvel_layer name)
    cmake_parse_arguments(LAYER "" "" "LINKS;EXCLUDE" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
    foreach(pattern IN LISTS LAYER_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "${pattern}")
    endforeach()
    if(sources)
        add_library(quorvel_${name} STATIC ${sources})
        set(scope PUBLIC)
        add_dependencies(quorvel_${name} quorvel_layer_check)
    else()
        add_library(quorvel_${name} INTERFACE)  # A layer with headers only, so far.
        set(scope INTERFACE)
    endif()
    target_include_directories(quorvel_${name} ${scope} ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(quorvel_${name} ${scope} ${LAYER_LINKS})
endfunction()

# Re-checked whenever a source changes.
file(GLOB_RECURSE QUORVEL_ALL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.hpp ${CMAKE_SOURCE_DIR}/src/*.cpp)
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/layers.ok
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-layers ${CMAKE_SOURCE_DIR}/src
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/layers.ok
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/check-layers ${QUORVEL_ALL_SOURCES}
    COMMENT "Checking includes against the layers")
add_custom_target(quorvel_layer_check ALL DEPENDS ${CMAKE_BINARY_DIR}/layers.ok)
