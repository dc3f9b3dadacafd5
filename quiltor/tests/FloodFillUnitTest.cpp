#include <gtest/gtest.h>

#include <cstring>

#include "QuiltorTestSupport.h"
#include "ScanFloodFill.h"

using namespace quiltor_test;

namespace {

const Color kWhite{255, 255, 255, 255};
const Color kBlack{0, 0, 0, 255};
const Color kPaint{10, 200, 30, 255};
const std::map<char, Color> kArt{{'.', kWhite}, {'#', kBlack}};

// A filter object ready to fill white with kPaint on a delivered RGB buffer.
struct CFillFixture {
    CFakeRecord fake;
    CQuiltor filter;

    explicit CFillFixture(const std::vector<std::string>& art, Layout layout = Layout::Interleaved,
                          int planes = 3, int colourPlanes = 0)
        : fake(int(art[0].size()), int(art.size()), plugInModeRGBColor, planes, layout, colourPlanes)
    {
        fake.Paint(art, kArt);
        fake.Deliver();
        filter.init(&fake.record, nullptr);
        filter.mChannels = 3;
        for (int c = 0; c < 4; ++c) {
            filter.mLowColor[c] = filter.mHighColor[c] = 255;
            filter.mPaintColor[c] = kPaint[size_t(c)];
        }
    }

    void FillFrom(unsigned short x, unsigned short y)
    {
        filter.mFillCount = 0;
        filter.mFillMinX = filter.mFillMaxX = x;
        filter.mFillMinY = filter.mFillMaxY = y;
        filter.FloodFill(x, y);
    }

    // The art with painted pixels as 'o'.
    std::vector<std::string> Result()
    {
        std::vector<std::string> rows;
        for (int y = 0; y < fake.height; ++y) {
            std::string row;
            for (int x = 0; x < fake.width; ++x) {
                Color p = fake.Pixel(x, y);
                p[3] = 255;
                row += p == kWhite                                 ? '.'
                       : p == kBlack                               ? '#'
                       : (p[0] == 10 && p[1] == 200 && p[2] == 30) ? 'o'
                                                                   : '?';
            }
            rows.push_back(row);
        }
        return rows;
    }
};

} // namespace

TEST(FloodFill, PaintsTheFourConnectedAreaOfTheSeedAndCountsIt)
{
    // count, bounds: what the fill leaves in mFillCount and mFillMin/Max X/Y; a seed that does not
    // match paints nothing and leaves the count as it was (7).
    struct {
        const char* name;
        std::vector<std::string> art;
        unsigned short x, y;
        std::vector<std::string> painted;
        long count;
        int minX, minY, maxX, maxY;
    } cases[] = {
        {"one pixel, its seed as bounds", {"###", "#.#", "###"}, 1, 1, {"###", "#o#", "###"}, 1, 1, 1, 1, 1},
        {"a U joined at the bottom, whole",
         {".##.#..", ".##.#.#", ".##...#", "......#", "#######"},
         0,
         0,
         {"o##o#oo", "o##o#o#", "o##ooo#", "oooooo#", "#######"},
         17,
         0,
         0,
         6,
         3},
        {"areas touching at a corner are separate",
         {".#.", "#.#", ".#."},
         1,
         1,
         {".#.", "#o#", ".#."},
         1,
         1,
         1,
         1,
         1},
        // The buffer is exactly the image: a test outside it would be caught by the sanitizers.
        {"stops at all four edges of the buffer",
         {".....", ".###.", ".....", "....."},
         4,
         3,
         {"ooooo", "o###o", "ooooo", "ooooo"},
         17,
         0,
         0,
         4,
         3},
        {"a seed that does not match", {"..", "#."}, 0, 1, {"..", "#."}, 7, 0, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFillFixture f(c.art);
        f.filter.mFillMinX = f.filter.mFillMaxX = c.x;
        f.filter.mFillMinY = f.filter.mFillMaxY = c.y;
        f.filter.mFillCount = 7;
        if (c.art[c.y][c.x] == '.')
            f.FillFrom(c.x, c.y);
        else
            f.filter.FloodFill(c.x, c.y);
        EXPECT_EQ(f.Result(), c.painted);
        EXPECT_EQ(f.filter.mFillCount, c.count);
        EXPECT_EQ(f.filter.mFillMinX, c.minX);
        EXPECT_EQ(f.filter.mFillMinY, c.minY);
        EXPECT_EQ(f.filter.mFillMaxX, c.maxX);
        EXPECT_EQ(f.filter.mFillMaxY, c.maxY);
    }
}

// Every layout the host can deliver: the channels beyond mChannels (here the transparency plane)
// keep their bytes, whatever the strides.
class FloodFillLayout : public testing::TestWithParam<Layout> {};

TEST_P(FloodFillLayout, PaintsOnlyTheColourChannels)
{
    CFillFixture f({"..#", "#..", "..."}, GetParam(), 4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            f.fake.At(x, y, 3) = uint8(40 + x + 3 * y);
    f.FillFrom(0, 0);
    EXPECT_EQ(f.Result(), (std::vector<std::string>{"oo#", "#oo", "ooo"}));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(f.fake.At(x, y, 3), uint8(40 + x + 3 * y)) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Layouts, FloodFillLayout,
                         testing::Values(Layout::Interleaved, Layout::PaddedRows, Layout::Planar));

TEST(FloodFill, DeepSerpentineNeedsNoCallStack)
{
    // A one-pixel-wide path that turns at every row: thousands of nested spans.
    const int width = 9;
    const int height = 4001;
    std::vector<std::string> art(height, std::string(width, '#'));
    for (int y = 0; y < height; y += 2) {
        art[size_t(y)] = std::string(width, '.');
        if (y + 1 < height)
            art[size_t(y + 1)][(y / 2) % 2 ? 0 : width - 1] = '.';
    }
    CFillFixture f(art);
    f.FillFrom(0, 0);
    const int64 expected = int64(width) * ((height + 1) / 2) + (height - 1) / 2;
    EXPECT_EQ(f.filter.mFillCount, expected);
}

TEST(FloodFill, ScanFloodFillCallsTheTestOnlyForItsRegion)
{
    // The engine on its own: a 4 x 3 region described by the test alone.
    static std::vector<std::pair<long, long>> painted;
    static bool grid[3][4];
    std::memset(grid, 0, sizeof grid);
    painted.clear();
    ScanFloodFill(1, 1, [](long x, long y) {
        if (x < 0 || y < 0 || x >= 4 || y >= 3 || grid[y][x])
            return false;
        grid[y][x] = true;
        painted.emplace_back(x, y);
        return true;
    });
    ASSERT_EQ(painted.size(), 12u);
    // The seed, then its row to the left and right, then the row above.
    EXPECT_EQ(painted[0], (std::pair<long, long>{1, 1}));
    EXPECT_EQ(painted[1], (std::pair<long, long>{0, 1}));
    EXPECT_EQ(painted[2], (std::pair<long, long>{2, 1}));
    EXPECT_EQ(painted[3], (std::pair<long, long>{3, 1}));
    EXPECT_EQ(painted[4].second, 0);
}
