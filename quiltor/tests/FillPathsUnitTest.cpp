// The specialised fills, threshold and scan against the plain function-pointer fill: whole runs on
// random and adversarial images must leave the same bytes, seeds and bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include "QuiltorTestSupport.h"
#include "ToolkitTesting.h"

using namespace quiltor_test;

namespace {

// What a pixel of a drawing is: the fill colour, a line, a grey edge or a colour near the fill's.
enum Ink : uint8 { kFill, kLine, kGrey, kNear };
using Drawing = std::vector<std::vector<Ink>>;

// Each drawing has exactly this size, because Paint indexes it by the record's width and height.
constexpr int kWidth = 61;
constexpr int kHeight = 47;

// The outer vector holds the rows, so a pixel is d[y][x].
Drawing Blank(Ink ink = kFill)
{
    return Drawing(kHeight, std::vector<Ink>(kWidth, ink));
}

// lineShare covers kLine and kGrey together. With 0.3, about 21% of the pixels become kLine, 9%
// kGrey, 56% kFill and 14% kNear. The fixed seed lets a failing drawing be made again.
Drawing Noise(double lineShare, unsigned seed)
{
    std::mt19937 random(seed);
    std::bernoulli_distribution line(lineShare);
    std::uniform_int_distribution<int> kind(0, 9);
    Drawing d = Blank();
    for (auto& row : d)
        for (Ink& ink : row)
            ink = line(random) ? (kind(random) < 7 ? kLine : kGrey) : (kind(random) < 8 ? kFill : kNear);
    return d;
}

// A square spiral wall: one corridor that turns inwards to the centre.
Drawing Spiral()
{
    Drawing d = Blank();
    // top starts at 1, so row 0 stays fill and forms an area along the edge of the image.
    int left = 0, top = 1, right = kWidth - 1, bottom = kHeight - 1;
    int x = 0, y = 1;
    while (left <= right && top <= bottom) {
        for (x = left; x <= right; ++x)
            d[size_t(top)][size_t(x)] = kLine;
        for (y = top; y <= bottom; ++y)
            d[size_t(y)][size_t(right)] = kLine;
        for (x = right; x >= left; --x)
            d[size_t(bottom)][size_t(x)] = kLine;
        for (y = bottom; y >= top + 2; --y)
            d[size_t(y)][size_t(left)] = kLine;
        // Every wall moves in by two pixels, which leaves one pixel between neighbouring turns:
        // the top walls lie at y = 1, 3, 5 and so on. The loop ends when top passes bottom, after
        // the turn with top 23 and bottom 24.
        left += 2;
        top += 2;
        right -= 2;
        bottom -= 2;
        if (left <= right)
            d[size_t(top - 1)][size_t(left - 1)] = kLine;
    }
    return d;
}

// Nested U shapes, open alternately at the top and the bottom, and combs of teeth of every length
// hanging from a bar: children found left of the parent's start and far to the right of its end.
Drawing Combs()
{
    Drawing d = Blank();
    // Walls stand two columns apart and leave three rows open at alternate ends: x = 2 covers rows
    // 0 to 43, x = 4 covers rows 3 to 46. The fill between them therefore has to go down one
    // column and up the next.
    for (int x = 2; x < kWidth / 2; x += 2)
        for (int y = (x / 2) % 2 ? 0 : 3; y < kHeight - ((x / 2) % 2 ? 3 : 0); ++y)
            d[size_t(y)][size_t(x)] = kLine;
    for (int x = kWidth / 2; x < kWidth; ++x)
        d[kHeight / 2][size_t(x)] = kLine;
    // Tooth lengths come from (x * 7) % 22: 19 at x = 31, 11 at x = 33, 3 at x = 35. The longest
    // is 21 pixels, which ends at row 44, so the last two rows stay open and join the gaps between
    // the teeth.
    for (int x = kWidth / 2 + 1; x < kWidth; x += 2)
        for (int y = kHeight / 2 + 1; y < kHeight / 2 + 1 + (x * 7) % (kHeight / 2 - 1); ++y)
            d[size_t(y)][size_t(x)] = kLine;
    return d;
}

// Many one- and two-pixel areas, several along every edge, and a few large rectangles of line.
Drawing Specks(unsigned seed)
{
    std::mt19937 random(seed);
    Drawing d = Blank(kLine);
    std::uniform_int_distribution<int> px(0, kWidth - 1), py(0, kHeight - 1), side(1, 9);
    for (int i = 0; i < 400; ++i) {
        const int x = px(random), y = py(random);
        d[size_t(y)][size_t(x)] = kFill;
        // One speck in three gets a second pixel on its right; the width test keeps that pixel
        // inside the row.
        if (side(random) < 4 && x + 1 < kWidth)
            d[size_t(y)][size_t(x + 1)] = kFill;
    }
    for (int i = 0; i < kWidth; i += 3) {
        d[0][size_t(i)] = d[kHeight - 1][size_t(i)] = kFill;
        // i runs over the width, which is larger than the height, so the remainder keeps the row
        // valid: i = 48 writes row 1.
        d[size_t(i % kHeight)][0] = d[size_t(i % kHeight)][kWidth - 1] = kFill;
    }
    return d;
}

// colourPlanes is the number of planes that carry colour when a transparency plane follows them,
// such as 3 of 4; 0 means that no plane is set apart.
struct SLayoutCase {
    const char* name;
    int16 mode;
    int planes;
    Layout layout;
    int colourPlanes;
};

struct SSettings {
    const char* name;
    CQuiltorParams params;
};

std::vector<SSettings> Settings()
{
    std::vector<SSettings> all;
    // p is changed step by step and copied into the list at each stage, so a setting carries over
    // into the entries after it: "flag by area" still has antiAlias off and tolerance 6. Moving or
    // inserting a step changes the later cases too. The palette case starts again from the
    // defaults.
    CQuiltorParams p;
    all.push_back({"defaults", p});
    p.antiAlias = 0;
    p.tolerance = 6;
    all.push_back({"tolerance", p});
    p.flagAreas = 1;
    p.flagSize = 5;
    p.sizeByArea = 1;
    all.push_back({"flag by area", p});
    p.joinAreas = 1;
    p.joinSize = 2;
    all.push_back({"flag and join by area", p});
    p.sizeByArea = 0;
    p.flagSize = 9;
    p.joinSize = 4;
    p.antiAlias = 1;
    all.push_back({"flag and join by box", p});
    CQuiltorParams palette;
    palette.flagAreas = 1;
    palette.flagSize = 3;
    // The third colour is close to the default white fill but, with tolerance 0, still outside its
    // range, so it can be used as a paint colour.
    std::strcpy(palette.palettePath,
                WritePalette("fill-paths", {{200, 0, 0, 0}, {0, 200, 0, 0}, {250, 250, 252, 0}}).c_str());
    all.push_back({"palette", palette});
    return all;
}

// What one run leaves behind, copied out because the record and the filter end with RunWith. fill
// holds the pixel count, then the minimum x and y, then the maximum x and y, as they stand at the
// end of the run.
struct SRun {
    int16 result = 0;
    std::vector<uint8> bytes;
    std::vector<uint32> seeds;
    int progressCalls = 0;
    int64 fill[5] = {};
};

class FillPaths : public testing::TestWithParam<SLayoutCase> {
protected:
    void SetUp() override
    {
        toolkit::testing::CaptureAlerts(true);
        toolkit::testing::ClearCapturedAlerts();
    }
    void TearDown() override { toolkit::testing::CaptureAlerts(false); }

    // The drawing's inks as this mode's bytes; the extra planes get bytes of their own.
    static void Paint(CFakeRecord& fake, const Drawing& d, const CQuiltorParams& params, unsigned seed)
    {
        // This filter does not run; it just converts the fill colour to the mode's bytes. With
        // tolerance 0 the low bound is the fill colour itself.
        CQuiltor probe;
        probe.init(&fake.record, nullptr);
        probe.mChannels = uint8(std::min(fake.planes, 4));
        probe.SetFillColor(const_cast<CQuiltorParams&>(params).fillColor, 0);
        // Both runs of a pair pass the same seed and so start from the same image, random bytes
        // included.
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> byte(0, 255), nudge(-9, 9);
        for (int y = 0; y < fake.height; ++y)
            for (int x = 0; x < fake.width; ++x)
                for (int c = 0; c < fake.planes; ++c) {
                    const int fill = c < 4 ? probe.mLowColor[c] : 255;
                    int v = fill;
                    switch (d[size_t(y)][size_t(x)]) {
                    case kFill:
                        break;
                    case kLine:
                        // The far end of the scale in each plane, 0 for a fill of 255 and 255 for
                        // a fill of 0, so a line stays outside the range at the tolerances used
                        // here.
                        v = fill > 127 ? 0 : 255;
                        break;
                    case kGrey:
                        // Drawn anew for each plane, so in a colour mode the planes of such a
                        // pixel do not match.
                        v = byte(random);
                        break;
                    case kNear:
                        // The nudge reaches past the tolerance of 6 used in Settings, so near
                        // pixels fall on both sides of the limit: with a fill of 255, 251 is
                        // inside the range and 247 is outside.
                        v = std::clamp(fill + nudge(random), 0, 255);
                        break;
                    }
                    // Planes that are not colour get random bytes whatever the ink, so a loop that
                    // wrongly reads or paints them gives a different result from the plain one.
                    if (c >= probe.mChannels || (GetParam().colourPlanes && c >= GetParam().colourPlanes))
                        v = byte(random);
                    fake.At(x, y, c) = uint8(v);
                }
    }

    // A new record and filter for each call, so nothing carries over from one run to the next. The
    // two runs of a pair differ in the loops chosen and in nothing else.
    SRun RunWith(const Drawing& d, const CQuiltorParams& params, bool plain)
    {
        const SLayoutCase& l = GetParam();
        CFakeRecord fake(kWidth, kHeight, l.mode, l.planes, l.layout, l.colourPlanes);
        Paint(fake, d, params, 11);
        fake.SetParameterBlock(params);
        CQuiltor filter(plain ? CQuiltor::ELoops::kPlain : CQuiltor::ELoops::kSpecialised);
        filter.init(&fake.record, nullptr);
        // A fixed seed, so that generated colours are the same in both runs.
        filter.mRunSeed = 5;
        SRun run;
        run.result = filter.DoStart();
        run.bytes = fake.buffer;
        run.seeds = filter.mJoinSeeds;
        run.progressCalls = fake.ProgressCalls();
        const int64 fill[5] = {filter.mFillCount, filter.mFillMinX, filter.mFillMinY, filter.mFillMaxX,
                               filter.mFillMaxY};
        std::copy(fill, fill + 5, run.fill);
        return run;
    }
};

} // namespace

// Each layout goes through six settings and six drawings, two runs for each pair. The plain run is
// the reference, so a change in behaviour that both kinds of loop share passes unnoticed here.
TEST_P(FillPaths, WholeRunsLeaveTheSameBytesAsThePlainFill)
{
    const std::vector<std::pair<const char*, Drawing>> drawings{{"sparse noise", Noise(0.3, 1)},
                                                                {"dense noise", Noise(0.45, 2)},
                                                                {"spiral", Spiral()},
                                                                {"combs", Combs()},
                                                                {"specks", Specks(3)},
                                                                {"blank", Blank()}};
    for (const SSettings& settings : Settings()) {
        for (const auto& [name, drawing] : drawings) {
            SCOPED_TRACE(std::string(settings.name) + ", " + name);
            const SRun plain = RunWith(drawing, settings.params, true);
            const SRun fast = RunWith(drawing, settings.params, false);
            // The plain run found areas, so the comparison covers fills. Four RGB channels after
            // the threshold are never the fill colour, whose fourth byte is 0: only the threshold
            // is compared there.
            const SLayoutCase& l = GetParam();
            // The exception needs antiAlias on: with it off, four-channel RGB must find areas as
            // well.
            if (!(l.mode == plugInModeRGBColor && l.planes == 4 && !l.colourPlanes &&
                  settings.params.antiAlias)) {
                EXPECT_GT(plain.fill[0], 0);
            }
            EXPECT_EQ(fast.result, plain.result);
            EXPECT_EQ(fast.progressCalls, plain.progressCalls);
            EXPECT_EQ(fast.seeds, plain.seeds);
            EXPECT_TRUE(std::equal(fast.fill, fast.fill + 5, plain.fill));
            // Has to stop the test on failure, because the loop below indexes both buffers by the
            // size of one.
            ASSERT_EQ(fast.bytes.size(), plain.bytes.size());
            // Counting gives a failure message with one number instead of two whole buffers.
            size_t differing = 0;
            for (size_t i = 0; i < fast.bytes.size(); ++i)
                differing += fast.bytes[i] != plain.bytes[i];
            EXPECT_EQ(differing, 0u);
        }
    }
}

// Every mode and layout the host can deliver, with a transparency plane where it can have one.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FillPaths,
    testing::Values(SLayoutCase{"RGB", plugInModeRGBColor, 3, Layout::Interleaved, 0},
                    SLayoutCase{"RGBTransparencyPadded", plugInModeRGBColor, 4, Layout::PaddedRows, 3},
                    SLayoutCase{"RGBTransparencyInterleaved", plugInModeRGBColor, 4, Layout::Interleaved, 3},
                    SLayoutCase{"RGBPlanar", plugInModeRGBColor, 3, Layout::Planar, 0},
                    SLayoutCase{"RGBFourPlanes", plugInModeRGBColor, 4, Layout::Interleaved, 0},
                    SLayoutCase{"Grey", plugInModeGrayScale, 1, Layout::Interleaved, 0},
                    SLayoutCase{"GreyTransparencyPlanar", plugInModeGrayScale, 2, Layout::Planar, 1},
                    SLayoutCase{"CMYK", plugInModeCMYKColor, 4, Layout::Interleaved, 0},
                    SLayoutCase{"CMYKPlanar", plugInModeCMYKColor, 4, Layout::Planar, 0},
                    SLayoutCase{"Lab", plugInModeLabColor, 3, Layout::PaddedRows, 0}),
    [](const testing::TestParamInfo<SLayoutCase>& info) { return std::string(info.param.name); });
