// The closer's workers: the same marks at any worker count and on every run, with the gap map
// alone and with the end point closures.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "GapCloseCore.h"

using namespace gapclose;

// Draws one page from a fixed seed, then, for each settings choice, closes a copy with one worker
// and holds the runs with more workers to that result, in counts and in mask bytes. FindClosures
// marks the buffer it is given, so each run starts from a fresh copy of the page.
TEST(GapMapThreads, TheSameMarksAtAnyWorkerCount)
{
    // Random thick segments with random breaks: openings of every kind and direction.
    const int width = 640, height = 480;
    std::vector<uint8_t> page(size_t(width) * size_t(height), kBackground);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int line = 0; line < 300; ++line) {
        const double x0 = unit(random) * width, y0 = unit(random) * height;
        const double angle = unit(random) * 6.2832, length = 40 + unit(random) * 200;
        const double thickness = 1 + unit(random) * 5;
        for (double t = 0; t < length; t += 0.5) {
            // t restarts with each line, so steps 52.5 to 59.5 stay undrawn; a line shorter than
            // 52 px has no break.
            if (std::fmod(t, 60) > 52) // a break every 60 px
                continue;
            const int cx = int(x0 + t * std::cos(angle)), cy = int(y0 + t * std::sin(angle));
            // The brush is a square of 1 to 5 px, reaching right and down from the point.
            for (int dy = 0; dy < int(thickness); ++dy)
                for (int dx = 0; dx < int(thickness); ++dx) {
                    const int x = cx + dx, y = cy + dy;
                    if (x >= 0 && y >= 0 && x < width && y < height)
                        page[size_t(y) * size_t(width) + size_t(x)] = kInk;
                }
        }
    }
    SSettings all;
    all.splines = all.segments = true;
    for (const SSettings& settings : {SSettings{}, all}) {
        SCOPED_TRACE(settings.splines ? "every closure" : "gap map");
        std::vector<uint8_t> expected = page;
        const SResult one = FindClosures(expected.data(), width, height, settings, 1);
        // Without enough closures the comparisons below would pass while proving little.
        ASSERT_GT(one.closures, 10);
        if (settings.splines) {
            EXPECT_GT(one.splines + one.segments, 0);
        }
        // The second 16 repeats a count, to show differences between runs.
        for (unsigned workers : {2u, 3u, 8u, 16u, 16u}) {
            SCOPED_TRACE(workers);
            std::vector<uint8_t> mask = page;
            const SResult r = FindClosures(mask.data(), width, height, settings, workers);
            EXPECT_EQ(r.closures, one.closures);
            EXPECT_EQ(r.splines, one.splines);
            EXPECT_EQ(r.segments, one.segments);
            EXPECT_EQ(r.dropped, one.dropped);
            // Equal counts could still hide marks in different places.
            EXPECT_TRUE(mask == expected);
        }
    }
}
