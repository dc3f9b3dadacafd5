# flat_add_test(NAME SOURCES ... LIBRARIES ... [DISPLAY] [LABELS ...])
#
# A GoogleTest executable whose cases become CTest tests. Tests learn where the build put the
# bundles, the host's share folder and the shipped samples through environment variables.
# DISPLAY marks tests that open windows: they are labelled "display" (the test command runs the
# suite under xvfb-run).
include(GoogleTest)

function(flat_add_test name)
    cmake_parse_arguments(T "DISPLAY" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBRARIES} GTest::gtest GTest::gtest_main GTest::gmock)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    set(labels ${T_LABELS})
    if(T_DISPLAY)
        list(APPEND labels display)
    endif()
    set(env
        "FLAT_PLUGIN_DIR=${FLAT_PLUGIN_DIR}"
        "FLAT_SHARE_DIR=${FLAT_SHARE_DIR}"
        "FLAT_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
        "FLAT_BUILD_DIR=${CMAKE_BINARY_DIR}"
        "FLAT_TEST_OUTPUT_DIR=${CMAKE_BINARY_DIR}/test-output")
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "${labels}" ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()
