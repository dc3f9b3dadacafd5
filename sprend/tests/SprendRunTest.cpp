// The start selector: settings, the image request, the worker bands, progress and cancel.
#include <cstring>

#include <gtest/gtest.h>

#include "SprendTestSupport.h"
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "SprendThread.h"

using namespace sprendtest;

namespace {

SRun Page(int width, int height, unsigned threads)
{
    SRun run;
    run.width = width;
    run.height = height;
    run.pixels = LineArtPage(width, height, 3, 7);
    run.threads = threads;
    return run;
}

} // namespace

TEST(SprendRun, EveryWorkerCountGivesTheSameImage)
{
    SRun lineArt = Page(240, 500, 1);
    // A solid block across several bands, so that the chunks differ much in cost and the workers
    // take them in any order.
    SRun blot = Page(120, 260, 1);
    for (int y = 60; y < 200; ++y)
        for (int x = 30; x < 100; ++x)
            for (int c = 0; c < 3; ++c)
                blot.pixels[(size_t(y) * blot.width + x) * 3 + c] = 0;
    blot.maxLevel = 300;
    blot.white = 'W';
    for (const SRun& page : {lineArt, blot}) {
        SCOPED_TRACE(testing::Message() << page.width << "x" << page.height);
        const std::vector<uint8> single = RunFill(page);
        ASSERT_NE(single, page.pixels);
        for (unsigned threads : {2u, 3u, 4u, 7u, 16u}) {
            SRun run = page;
            run.threads = threads;
            int16 result = -1;
            EXPECT_EQ(RunFill(run, &result), single) << threads << " workers";
            EXPECT_EQ(result, noErr);
        }
    }
}

TEST(SprendRun, BandsSplitTheRowsEvenlyWithTheRemainderLast)
{
    struct {
        int rows, count;
        std::vector<int> ends;
    } cases[] = {
        {1000, 4, {250, 500, 750, 1000}},
        {1002, 4, {250, 500, 750, 1002}},
        {3, 4, {0, 0, 0, 3}},
        {10, 1, {10}},
    };
    for (const auto& c : cases) {
        std::vector<int> ends;
        for (int i = 0; i < c.count; ++i)
            ends.push_back(SprendBandEnd(i, c.count, c.rows));
        EXPECT_EQ(ends, c.ends) << c.rows << " rows";
    }
}

TEST(SprendRun, RequestsTheWholeImageOnceAndRecordsTheSettings)
{
    SFilterOnHost on({1});
    on.host.SetImage(3, 100, plugInModeRGBColor, 3, 3, LineArtPage(3, 100, 3, 1));
    on.host.SetDescriptor({{kSprendKeyMaxLevel, typeInteger, 12}}, plugInDialogDontDisplay);
    EXPECT_EQ(on.filter.DoStart(), noErr);
    EXPECT_EQ(on.host.advanceCalls, 1);
    EXPECT_EQ(on.filter.mParams.maxLevel, 12);
    // The run ends the host's continue loop and reports each chunk against the row count.
    const Rect empty{0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&on.host.record.inRect, &empty, sizeof empty), 0);
    EXPECT_EQ(std::memcmp(&on.host.record.outRect, &empty, sizeof empty), 0);
    EXPECT_EQ(on.host.progress, (std::vector<std::pair<int32, int32>>{{42, 100}, {84, 100}, {100, 100}}));
    const std::vector<SValue> recorded = on.host.Recorded();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].value, 12);
}

TEST(SprendRun, MissingSettingsOrHostProceduresAreBadParameters)
{
    {
        SCOPED_TRACE("no block, no descriptor");
        SFilterOnHost on;
        on.host.SetImage(2, 2, plugInModeRGBColor, 3, 3, std::vector<uint8>(12, 0));
        EXPECT_EQ(on.filter.DoStart(), filterBadParameters);
        EXPECT_EQ(on.host.advanceCalls, 0);
    }
    {
        SCOPED_TRACE("the dialog asked for, no block");
        SFilterOnHost on;
        on.host.SetImage(2, 2, plugInModeRGBColor, 3, 3, std::vector<uint8>(12, 0));
        on.host.SetDescriptor({{kSprendKeyMaxLevel, typeInteger, 12}}, plugInDialogDisplay);
        EXPECT_EQ(on.filter.DoStart(), filterBadParameters);
        EXPECT_EQ(on.host.advanceCalls, 0);
        EXPECT_TRUE(on.host.Recorded().empty());
    }
    {
        SCOPED_TRACE("no advanceState");
        SFilterOnHost on;
        on.host.SetParameterBlock(BlockBytes(256, 'B'));
        on.host.record.advanceState = nullptr;
        EXPECT_EQ(on.filter.DoStart(), filterBadParameters);
    }
    {
        SCOPED_TRACE("advanceState fails");
        SFilterOnHost on;
        on.host.EnableDescriptors(true);
        on.host.SetParameterBlock(BlockBytes(256, 'B'));
        on.host.record.advanceState = []() -> OSErr { return memFullErr; };
        EXPECT_EQ(on.filter.DoStart(), memFullErr);
        EXPECT_EQ(on.host.Recorded().size(), 2u);
    }
}

TEST(SprendRun, ACancelledRunIsReportedAsCancelledAndStillRecordsTheSettings)
{
    // Ink beside colour: every row the fill reaches changes.
    const int rows = 300;
    std::vector<uint8> pixels;
    for (int y = 0; y < rows; ++y)
        pixels.insert(pixels.end(), {200, 30, 30, 0, 0, 0});
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << threads << " workers");
        SFilterOnHost on({threads});
        on.host.EnableDescriptors(true);
        on.host.SetImage(2, rows, plugInModeRGBColor, 3, 3, pixels);
        on.host.SetParameterBlock(BlockBytes(256, 'B'));
        on.host.abortAfterProgress = 0;
        EXPECT_EQ(on.filter.DoStart(), userCanceledErr);
        EXPECT_EQ(on.host.Recorded().size(), 2u);
        if (threads == 1) {
            // The single-thread run stops after its first chunk.
            on.host.Commit();
            for (int y = 0; y < rows; ++y)
                EXPECT_EQ(on.host.image[size_t(y) * 6 + 3], y < 42 ? 200 : 0) << "row " << y;
        }
    }
}

namespace {

// Workers held at their start until the test lets them go: a run that returned without stopping
// and joining them would leave them waiting there.
struct SHeldWorkers {
    boost::mutex mutex;
    boost::condition_variable changed;
    bool released = false;
    unsigned ended = 0;
} sHeld;

boost::thread* StartHeldWorkerOrRefuseTheThird(boost::thread_group& group, const SprendThread& worker,
                                               unsigned index)
{
    // The third worker's thread is refused, as a system out of threads would.
    if (index == 2)
        throw boost::thread_resource_error();
    SprendThread run = worker;
    return group.create_thread([run]() mutable {
        struct SEnd {
            ~SEnd()
            {
                boost::lock_guard<boost::mutex> lock(sHeld.mutex);
                ++sHeld.ended;
                sHeld.changed.notify_all();
            }
        } end;
        {
            // An interruption point: the run's stop request ends the wait.
            boost::unique_lock<boost::mutex> lock(sHeld.mutex);
            while (!sHeld.released)
                sHeld.changed.wait(lock);
        }
        run();
    });
}

} // namespace

TEST(SprendRun, AWorkerThatCannotStartStopsTheOthersFirst)
{
    {
        boost::lock_guard<boost::mutex> lock(sHeld.mutex);
        sHeld.released = false;
        sHeld.ended = 0;
    }
    const SRun page = Page(60, 800, 4);
    SFilterOnHost on({4, StartHeldWorkerOrRefuseTheThird});
    on.host.SetImage(page.width, page.height, plugInModeRGBColor, 3, 3, page.pixels);
    on.host.SetParameterBlock(BlockBytes(256, 'B'));
    EXPECT_EQ(on.filter.DoStart(), filterBadParameters);

    boost::unique_lock<boost::mutex> lock(sHeld.mutex);
    // Both started workers were stopped and have ended, before any did a row.
    EXPECT_EQ(sHeld.ended, 2u);
    EXPECT_EQ(on.filter.RowsDone(), 0u);
    // Should they not have been, let them finish, so that the test ends either way.
    sHeld.released = true;
    sHeld.changed.notify_all();
    while (sHeld.ended < 2)
        sHeld.changed.wait(lock);
}
