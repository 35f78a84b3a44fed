# Helpers shared by the folders' CMakeLists.

# qf_library(<name> [DIR <folder>] [LINK <libs...>])
# A static library of every .cpp/.c below DIR (default: the current folder).
function(qf_library name)
    cmake_parse_arguments(ARG "" "DIR" "LINK" ${ARGN})
    if(NOT ARG_DIR)
        set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.c)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
endfunction()

# qf_test(<name> LABEL <label> [DIR <folder>] [LINK <libs...>])
# One GoogleTest executable of every .cpp below DIR, registered with CTest.
function(qf_test name)
    cmake_parse_arguments(ARG "" "DIR;LABEL" "LINK" ${ARGN})
    if(NOT ARG_DIR)
        set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
    if(NOT srcs)
        return()
    endif()
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gmock GTest::gtest_main)
    # Every test case runs in folders of its own (see RunIsolated.sh).
    set_target_properties(${name} PROPERTIES
        CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/cmake/RunIsolated.sh")
    include(GoogleTest)
    gtest_discover_tests(${name}
        PROPERTIES LABELS "${ARG_LABEL}"
        DISCOVERY_TIMEOUT 60
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
include(EmbedResources OPTIONAL)
