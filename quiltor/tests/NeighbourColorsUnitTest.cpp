// Touching areas in different colours, and the run's own generator.
#include <gtest/gtest.h>

#include <cstring>

#include "QuiltorTestSupport.h"
#include "ToolkitTesting.h"

using namespace quiltor_test;

namespace {

const Color kWhite{255, 255, 255, 0};
const Color kBlack{0, 0, 0, 0};
const Color kA{200, 0, 0, 0};
const Color kB{0, 200, 0, 0};
const Color kC{0, 0, 200, 0};
const Color kD{200, 200, 0, 0};

// Areas 1, 2, 3 above a line, 4 and 5 below it; 4 touches 1 and 2 across the line, 5 touches
// 2 and 3, and 4 and 5 touch across the short line between them. 5 has a stroke of its own
// inside it, with 5 on both sides.
const std::vector<std::string> kPage = {
    "111#222#333", //
    "111#222#333", //
    "###########", //
    "44444#55555", //
    "44444#55#55", //
    "44444#55#55", //
    "44444#55555",
};
struct SArea {
    int x;
    int y;
};
const SArea kAreas[] = {{0, 0}, {4, 0}, {8, 0}, {0, 3}, {6, 3}};

struct SChoiceCase {
    const char* what;
    std::vector<Color> palette;
    bool distinct;
    std::vector<Color> expected; // areas 1 to 5
    std::string warning;
};

class NeighbourColors : public testing::TestWithParam<SChoiceCase> {
protected:
    void SetUp() override
    {
        toolkit::testing::CaptureAlerts(true);
        toolkit::testing::ClearCapturedAlerts();
    }
    void TearDown() override { toolkit::testing::CaptureAlerts(false); }
};

TEST_P(NeighbourColors, TouchingAreasTakeTheNextColourNoneOfThemHas)
{
    const SChoiceCase& c = GetParam();
    for (const auto loops : {CQuiltor::ELoops::kSpecialised, CQuiltor::ELoops::kPlain}) {
        toolkit::testing::ClearCapturedAlerts();
        CFakeRecord f(11, 7, plugInModeRGBColor, 3);
        std::map<char, Color> art{{'#', kBlack}};
        for (char area = '1'; area <= '5'; ++area)
            art[area] = kWhite;
        f.Paint(kPage, art);
        CQuiltorParams p;
        p.antiAlias = 0;
        p.distinctNeighbours = c.distinct;
        std::strcpy(p.palettePath, WritePalette("short", c.palette).c_str());
        f.SetParameterBlock(p);
        CQuiltor filter(loops);
        filter.init(&f.record, nullptr);
        ASSERT_EQ(filter.DoStart(), noErr);

        std::vector<Color> painted;
        for (const SArea& a : kAreas) {
            Color colour = f.Pixel(a.x, a.y);
            colour[3] = 0;
            painted.push_back(colour);
        }
        EXPECT_EQ(painted, c.expected) << c.what;
        // Each area is one colour throughout.
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 11; ++x) {
                const char area = kPage[size_t(y)][size_t(x)];
                if (area == '#')
                    continue;
                Color colour = f.Pixel(x, y);
                colour[3] = 0;
                EXPECT_EQ(colour, painted[size_t(area - '1')]) << c.what << " at " << x << "," << y;
            }
        }
        std::vector<std::string> alerts;
        for (const auto& a : toolkit::testing::CapturedAlerts())
            alerts.push_back(a.message);
        if (c.warning.empty())
            EXPECT_TRUE(alerts.empty()) << c.what << ": " << (alerts.empty() ? "" : alerts[0]);
        else
            EXPECT_EQ(alerts, std::vector<std::string>{c.warning}) << c.what;
    }
}

const std::string kTwoShared =
    "The palette has too few colours to keep every touching area apart: 2 areas have "
    "the colour of an area they touch. A palette with more colours avoids this.";

INSTANTIATE_TEST_SUITE_P(
    Palettes, NeighbourColors,
    testing::Values(
        // The plain sequence gives 4 the colour of 1 and 5 that of 2, across the line.
        SChoiceCase{"off: the plain sequence", {kA, kB, kC}, false, {kA, kB, kC, kA, kB}, ""},
        SChoiceCase{"three colours are enough", {kA, kB, kC}, true, {kA, kB, kC, kC, kA}, ""},
        SChoiceCase{"four colours: the sequence goes on after the one taken",
                    {kA, kB, kC, kD},
                    true,
                    {kA, kB, kC, kD, kA},
                    ""},
        // 4 touches A and B, 5 touches B, A and 4's B: each keeps the colour the sequence gives.
        SChoiceCase{"two colours are too few", {kA, kB}, true, {kA, kB, kA, kB, kA}, kTwoShared},
        SChoiceCase{"one colour: every area keeps it",
                    {kA},
                    true,
                    {kA, kA, kA, kA, kA},
                    "The palette has too few colours to keep every touching area apart: 4 areas have the "
                    "colour of an area they touch. A palette with more colours avoids this."}),
    [](const testing::TestParamInfo<SChoiceCase>& info) { return "case" + std::to_string(info.index); });

TEST(NeighbourMasks, TheAntiAliasPassMakesTheMaskThePixelsGive)
{
    // A page wider than a word of the masks, of anti-aliased strokes: the packed RGB run finds the
    // fill colour in the pass, the plain loops from the pixels; the flats are the same.
    std::vector<uint8> flats[2];
    for (const auto loops : {CQuiltor::ELoops::kSpecialised, CQuiltor::ELoops::kPlain}) {
        CFakeRecord f(203, 23, plugInModeRGBColor, 3);
        for (int y = 0; y < 23; ++y) {
            for (int x = 0; x < 203; ++x) {
                const bool stroke = (x * 7 + y * 3) % 29 < 3 || (x + 2 * y) % 37 == 0 || y == 11;
                const uint8 v = stroke ? uint8((x * 13 + y * 5) % 140) : uint8(150 + (x * y) % 106);
                f.SetPixel(x, y, {v, v, uint8(255 - v / 4), 255});
            }
        }
        CQuiltorParams p;
        p.randomColors = 1;
        f.SetParameterBlock(p);
        CQuiltor filter(loops);
        filter.init(&f.record, nullptr);
        ASSERT_EQ(filter.DoStart(), noErr);
        flats[loops == CQuiltor::ELoops::kPlain] = f.buffer;
    }
    EXPECT_TRUE(flats[0] == flats[1]);
}

TEST(RunGenerator, GivesTheSequenceEarlierVersionsDrewAndEachRunStartsItAfresh)
{
    // The first draws of the GNU C library's rand() after srand(1) and srand(7).
    CSequenceRandom one(1);
    for (const int expected : {1804289383, 846930886, 1681692777, 1714636915, 1957747793})
        EXPECT_EQ(one.Next(), expected);
    CSequenceRandom seven(7);
    for (const int expected : {1045618677, 1863967299, 1272579899})
        EXPECT_EQ(seven.Next(), expected);

    // Generated colours: two filters run in turn, and one filter run twice, paint alike.
    auto run = [](CQuiltor& filter) {
        CFakeRecord f(9, 1, plugInModeRGBColor, 3);
        f.Paint({"..#..#..."}, {{'.', kWhite}, {'#', kBlack}});
        CQuiltorParams p;
        p.antiAlias = 0;
        p.randomColors = 1;
        f.SetParameterBlock(p);
        filter.init(&f.record, nullptr);
        EXPECT_EQ(filter.DoStart(), noErr);
        return f.buffer;
    };
    CQuiltor first;
    CQuiltor second;
    const std::vector<uint8> once = run(first);
    EXPECT_EQ(run(second), once);
    EXPECT_EQ(run(first), once);
    // The colours std::rand() gave after srand(1): the first area's bytes.
    EXPECT_EQ(std::vector<uint8>(once.begin(), once.begin() + 3), (std::vector<uint8>{70, 168, 115}));
}

} // namespace
