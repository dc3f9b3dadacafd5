// The main of every test executable: publishes where the build put things as environment
// variables (unless already set), so tests and the programs they start find bundles and data.
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    setenv("FLAT_PLUGIN_DIR", FLAT_PLUGIN_DIR_DEFAULT, 0);
    setenv("FLAT_SHARE_DIR", FLAT_SHARE_DIR_DEFAULT, 0);
    setenv("FLAT_SOURCE_DIR", FLAT_SOURCE_DIR_DEFAULT, 0);
    setenv("FLAT_BUILD_DIR", FLAT_BUILD_DIR_DEFAULT, 0);
    setenv("FLAT_TEST_OUTPUT_DIR", FLAT_TEST_OUTPUT_DIR_DEFAULT, 0);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
