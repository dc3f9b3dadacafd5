// The threaded fill, small enough to run under ThreadSanitizer: workers share the input, the
// settings and the row count, write disjoint bands and stop on the host's cancel.
#include <gtest/gtest.h>

#include "SprendTestSupport.h"

using namespace sprendtest;

TEST(SprendThreads, WorkersFillTheirBandsAsOneThreadWould)
{
    SRun run;
    run.width = 90;
    run.height = 200;
    run.pixels = LineArtPage(run.width, run.height, 3, 11);
    const std::vector<uint8> single = RunFill(run);
    run.threads = 8;
    int16 result = -1;
    EXPECT_EQ(RunFill(run, &result), single);
    EXPECT_EQ(result, noErr);
}

TEST(SprendThreads, ACancelStopsEveryWorker)
{
    SFilterOnHost on({8});
    on.host.SetImage(90, 400, plugInModeRGBColor, 3, 3, LineArtPage(90, 400, 3, 5));
    on.host.SetParameterBlock(BlockBytes(256, 'W'));
    on.host.abortAfterProgress = 0;
    EXPECT_EQ(on.filter.DoStart(), userCanceledErr);
    ASSERT_FALSE(on.host.progress.empty());
    EXPECT_EQ(on.host.progress.back().first, int32(on.filter.RowsDone()));
    EXPECT_EQ(on.host.progress.back().second, 400);
}
