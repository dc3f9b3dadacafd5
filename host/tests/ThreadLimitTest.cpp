// The process's thread limit and the suite that hands it to the plug-ins.
#include <cstdlib>
#include <gtest/gtest.h>

#include "BasicSuite.h"
#include "PIUtilities.h"
#include "ThreadLimit.h"

namespace {

// FLAT_THREADS outranks OMP_NUM_THREADS: with 3 and 5 set the answer is 3, with the first removed
// it is 5, and with neither it is 0.
TEST(ThreadLimit, TheEnvironmentGivesAPositiveCountOrNothing)
{
    struct Case {
        const char* text;
        // The expected 0 stands for no usable count. OMP_NUM_THREADS may hold a comma-separated
        // list, so "4,2" gives its first number, while "4x" is no number at all.
        unsigned count;
    } cases[] = {{"4", 4}, {"4,2", 4}, {"1", 1}, {"0", 0}, {"-3", 0}, {"x", 0}, {"4x", 0}, {"", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(host::detail::LeadingCount(c.text), c.count) << c.text;
    EXPECT_EQ(host::detail::LeadingCount(nullptr), 0u);

    const char* flat = std::getenv("FLAT_THREADS");
    const char* omp = std::getenv("OMP_NUM_THREADS");
    // Copied before the first setenv, which may invalidate the pointers getenv gave; afterwards
    // flat and omp are only tested for null.
    const std::string keptFlat = flat ? flat : "", keptOmp = omp ? omp : "";
    setenv("FLAT_THREADS", "3", 1);
    setenv("OMP_NUM_THREADS", "5", 1);
    EXPECT_EQ(host::EnvironmentThreadLimit(), 3u);
    unsetenv("FLAT_THREADS");
    EXPECT_EQ(host::EnvironmentThreadLimit(), 5u);
    unsetenv("OMP_NUM_THREADS");
    EXPECT_EQ(host::EnvironmentThreadLimit(), 0u);
    flat ? (void)setenv("FLAT_THREADS", keptFlat.c_str(), 1) : (void)0;
    omp ? (void)setenv("OMP_NUM_THREADS", keptOmp.c_str(), 1) : (void)0;
}

// A plug-in asks the host's suite and never goes above its own count.
TEST(ThreadLimit, PluginsGetTheLimitThroughTheThreadsSuite)
{
    SPBasicSuite* basic = host::HostBasicSuite();
    host::SetThreadLimit(3);
    const void* suite = nullptr;
    ASSERT_EQ(basic->AcquireSuite(kHostThreadsSuite, kHostThreadsSuiteVersion1, &suite), kSPNoError);
    EXPECT_EQ(static_cast<const HostThreadsSuite1*>(suite)->ThreadLimit(), 3u);
    EXPECT_EQ(basic->AcquireSuite(kHostThreadsSuite, 2, &suite), kSPSuiteNotFoundError);
    // The lower count wins: 16 against the limit of 3 gives 3, and 2 stays 2.
    EXPECT_EQ(HostThreadLimit(basic, 16), 3u);
    EXPECT_EQ(HostThreadLimit(basic, 2), 2u);
    EXPECT_EQ(HostThreadLimit(nullptr, 16), 16u); // a host without the suite
    // Replaces the 3 set above, which would otherwise outlast this test; even then the limit reads
    // as at least 1.
    host::SetThreadLimit(0);
    EXPECT_GE(host::ThreadLimit(), 1u);
}

} // namespace
