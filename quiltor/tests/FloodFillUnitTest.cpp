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

TEST(FloodFill, OnePixelAreaIsCountedWithItsSeedAsBounds)
{
    CFillFixture f({"###", "#.#", "###"});
    f.FillFrom(1, 1);
    EXPECT_EQ(f.Result(), (std::vector<std::string>{"###", "#o#", "###"}));
    EXPECT_EQ(f.filter.mFillCount, 1);
    EXPECT_EQ(f.filter.mFillMinX, 1);
    EXPECT_EQ(f.filter.mFillMaxX, 1);
    EXPECT_EQ(f.filter.mFillMinY, 1);
    EXPECT_EQ(f.filter.mFillMaxY, 1);
}

TEST(FloodFill, UShapeJoinedAtTheBottomIsFilledWhole)
{
    CFillFixture f({
        ".##.#..",
        ".##.#.#",
        ".##...#",
        "......#",
        "#######",
    });
    f.FillFrom(0, 0);
    EXPECT_EQ(f.Result(), (std::vector<std::string>{
                              "o##o#oo",
                              "o##o#o#",
                              "o##ooo#",
                              "oooooo#",
                              "#######",
                          }));
    EXPECT_EQ(f.filter.mFillCount, 17);
    EXPECT_EQ(f.filter.mFillMaxX, 6);
    EXPECT_EQ(f.filter.mFillMaxY, 3);
}

TEST(FloodFill, AreasTouchingOnlyAtACornerAreSeparate)
{
    CFillFixture f({".#.", "#.#", ".#."});
    f.FillFrom(1, 1);
    EXPECT_EQ(f.Result(), (std::vector<std::string>{".#.", "#o#", ".#."}));
}

TEST(FloodFill, StopsAtAllFourEdgesOfTheBuffer)
{
    // The buffer is exactly the image: a test outside it would be caught by the sanitizers.
    CFillFixture f({".....", ".###.", ".....", "....."});
    f.FillFrom(4, 3);
    EXPECT_EQ(f.Result(), (std::vector<std::string>{"ooooo", "o###o", "ooooo", "ooooo"}));
    EXPECT_EQ(f.filter.mFillCount, 17);
    EXPECT_EQ(f.filter.mFillMinX, 0);
    EXPECT_EQ(f.filter.mFillMinY, 0);
    EXPECT_EQ(f.filter.mFillMaxX, 4);
    EXPECT_EQ(f.filter.mFillMaxY, 3);
}

TEST(FloodFill, SeedThatDoesNotMatchPaintsNothing)
{
    CFillFixture f({"..", "#."});
    f.filter.mFillCount = 7;
    f.filter.FloodFill(0, 1);
    EXPECT_EQ(f.Result(), (std::vector<std::string>{"..", "#."}));
    EXPECT_EQ(f.filter.mFillCount, 7);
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
