# flat_add_test(NAME SOURCES ... LIBRARIES ... [DISPLAY] [LABELS ...])
#
# A GoogleTest executable whose cases become CTest tests. Tests learn where the build put the
# bundles, the host's share folder and the sources through environment variables that the
# shared test main sets (FLAT_PLUGIN_DIR, FLAT_SHARE_DIR, FLAT_SOURCE_DIR, FLAT_BUILD_DIR,
# FLAT_TEST_OUTPUT_DIR) unless the caller already set them.
# Every test executable turns the toolkit's test hook on (ToolkitTestHost.cpp).
# DISPLAY marks tests that open windows: they are labelled "display" (the test command runs the
# suite under xvfb-run).
include(GoogleTest)

set(FLAT_TEST_MAIN ${CMAKE_CURRENT_LIST_DIR}/FlatTestMain.cpp)
set(FLAT_TOOLKIT_TEST_HOST ${CMAKE_CURRENT_LIST_DIR}/ToolkitTestHost.cpp)

function(flat_add_test name)
    cmake_parse_arguments(T "DISPLAY" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES} ${FLAT_TEST_MAIN} ${FLAT_TOOLKIT_TEST_HOST})
    target_link_libraries(${name} PRIVATE ${T_LIBRARIES} GTest::gtest GTest::gmock)
    # The bundles the test loads find the toolkit hook's switch in the executable.
    target_link_options(${name} PRIVATE -Wl,--export-dynamic-symbol=FlatToolkitTestHost)
    target_compile_definitions(${name} PRIVATE
        FLAT_PLUGIN_DIR_DEFAULT="${FLAT_PLUGIN_DIR}"
        FLAT_SHARE_DIR_DEFAULT="${FLAT_SHARE_DIR}"
        FLAT_SOURCE_DIR_DEFAULT="${PROJECT_SOURCE_DIR}"
        FLAT_BUILD_DIR_DEFAULT="${CMAKE_BINARY_DIR}"
        FLAT_TEST_OUTPUT_DIR_DEFAULT="${CMAKE_BINARY_DIR}/test-output")
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    set(labels ${T_LABELS})
    if(T_DISPLAY)
        list(APPEND labels display)
    endif()
    set(properties TIMEOUT 300)
    if(labels)
        # One property value per list item would be split by the discovery script: join them.
        string(REPLACE ";" "," labels_joined "${labels}")
        list(APPEND properties LABELS "${labels_joined}")
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        NO_PRETTY_VALUES
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${properties})
endfunction()
