/*
 * Checks the threshold step by itself, on two equal pixels in planar layout, for each colour mode.
 * The fake record is delivered by hand and the filter prepared without the start selector, so no
 * filling follows and the pixels show the threshold's result alone.
 */
#include <gtest/gtest.h>

#include "QuiltorTestSupport.h"

using namespace quiltor_test;

namespace {

// Planes beyond the given count must be 0 in both colours, since they are not stored and read back
// as 0.
struct ThresholdCase {
    int16 mode;
    int planes;
    Color before;
    Color after;
};

class Threshold : public testing::TestWithParam<ThresholdCase> {};

} // namespace

TEST_P(Threshold, DecidesEachPixelByItsMode)
{
    const ThresholdCase& c = GetParam();
    CFakeRecord fake(2, 1, c.mode, c.planes, Layout::Planar);
    fake.SetPixel(0, 0, c.before);
    // The second pixel shows that the loop moves on by the column step of 1, while the planes lie
    // 2 bytes apart.
    fake.SetPixel(1, 0, c.before);
    fake.Deliver();
    CQuiltor filter;
    filter.init(&fake.record, nullptr);
    // Set by hand, as DoStart is not called here.
    filter.mChannels = uint8(c.planes);
    filter.Threshold();
    EXPECT_EQ(fake.Pixel(0, 0), c.after);
    EXPECT_EQ(fake.Pixel(1, 0), c.after);
}

INSTANTIATE_TEST_SUITE_P(Modes, Threshold,
                         testing::Values(
                             // RGB: a channel sum below 384 is black.
                             ThresholdCase{plugInModeRGBColor, 3, {127, 128, 128, 0}, {0, 0, 0, 0}},
                             ThresholdCase{plugInModeRGBColor, 3, {128, 128, 128, 0}, {255, 255, 255, 0}},
                             ThresholdCase{plugInModeRGBColor, 3, {255, 0, 129, 0}, {255, 255, 255, 0}},
                             // CMYK (255 is no ink): only the black channel decides.
                             ThresholdCase{plugInModeCMYKColor, 4, {3, 250, 77, 128}, {255, 255, 255, 0}},
                             ThresholdCase{plugInModeCMYKColor, 4, {3, 250, 77, 129}, {255, 255, 255, 255}},
                             ThresholdCase{plugInModeCMYKColor, 4, {0, 0, 0, 0}, {255, 255, 255, 0}},
                             // Other modes are left alone.
                             ThresholdCase{plugInModeGrayScale, 1, {100, 0, 0, 0}, {100, 0, 0, 0}},
                             ThresholdCase{plugInModeLabColor, 3, {100, 128, 20, 0}, {100, 128, 20, 0}}));
