// The start selector on a fake record: scan order, colours, small areas and the run's limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "QuiltorTestSupport.h"
#include "ToolkitTesting.h"

using namespace quiltor_test;

namespace {

const Color kWhite{255, 255, 255, 0};
const Color kBlack{0, 0, 0, 0};
const Color kRed{200, 0, 0, 0};
const Color kGreen{0, 200, 0, 0};
const Color kBlue{0, 0, 200, 0};
const Color kMagenta{255, 0, 255, 0};
// The entries g and r lie on either side of the limit for dark colours: 90 in all three channels
// is still too dark to be joined to, while a single channel of 91 is enough.
const std::map<char, Color> kArt{{'.', kWhite}, {'#', kBlack},          {'R', kRed},
                                 {'G', kGreen}, {'g', {90, 90, 90, 0}}, {'r', {91, 0, 0, 0}}};

// Alerts are captured and the list emptied before each test, so that a test can also claim that
// its run raised none.
class Run : public testing::Test {
protected:
    void SetUp() override
    {
        toolkit::testing::CaptureAlerts(true);
        toolkit::testing::ClearCapturedAlerts();
    }
    void TearDown() override { toolkit::testing::CaptureAlerts(false); }

    static std::vector<std::string> Alerts()
    {
        std::vector<std::string> texts;
        for (const auto& a : toolkit::testing::CapturedAlerts()) {
            EXPECT_EQ(a.headline, "Quiltor");
            texts.push_back(a.message);
        }
        return texts;
    }

public:
    // Settings without the threshold, filling white with a palette of red, green and blue.
    static CQuiltorParams Plain(const std::string& palette = WritePalette("rgb", {kRed, kGreen, kBlue}))
    {
        CQuiltorParams p;
        p.antiAlias = 0;
        std::strcpy(p.palettePath, palette.c_str());
        return p;
    }
};

// Clears the fourth value so that a pixel compares equal to the constants above, which all hold 0
// there.
Color RGBOf(CFakeRecord& f, int x, int y)
{
    Color c = f.Pixel(x, y);
    c[3] = 0;
    return c;
}

} // namespace

TEST_F(Run, AreasTakeThePaletteInScanOrderWithWrapAround)
{
    // Five areas; the first two start in row 0, the left one is the smaller.
    CFakeRecord f(9, 3, plugInModeRGBColor, 3);
    // The white areas lie at x = 0, 2 to 5 and 7, and their topmost pixels are met from left to
    // right in row 0, so they take red, green and blue in that order.
    f.Paint({".#....#.#", "##....#.#", "#########"}, kArt);
    EXPECT_EQ(RunStart(f, Plain()), noErr);
    EXPECT_EQ(RGBOf(f, 0, 0), kRed);
    EXPECT_EQ(RGBOf(f, 2, 0), kGreen);
    EXPECT_EQ(RGBOf(f, 5, 1), kGreen);
    EXPECT_EQ(RGBOf(f, 7, 0), kBlue);
    EXPECT_EQ(f.advanceCalls, 1);
    // Progress is reported once a row, not once an area; the cancel test below tells the two
    // apart, as two areas are painted there after a single call.
    EXPECT_EQ(f.ProgressCalls(), 3);
    EXPECT_TRUE(Alerts().empty());
}

TEST_F(Run, PaletteEntriesThatMatchTheFillColourOrAreDarkAreSkipped)
{
    CFakeRecord f(9, 1, plugInModeRGBColor, 3);
    f.Paint({".#.#.#.#."}, kArt);
    // Only red and green are usable: white equals the fill colour and 40, 40, 40 is too dark. The
    // second area passes over white to green, the third passes over the dark entry and wraps round
    // to red, and so on for five areas.
    const std::string palette = WritePalette("skips", {kRed, kWhite, kGreen, {40, 40, 40, 0}});
    EXPECT_EQ(RunStart(f, Plain(palette)), noErr);
    const Color expected[] = {kRed, kGreen, kRed, kGreen, kRed};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(RGBOf(f, 2 * i, 0), expected[i]) << i;
}

TEST_F(Run, UnreadablePaletteMeansGeneratedColours)
{
    CFakeRecord f(5, 1, plugInModeRGBColor, 3);
    f.Paint({".#.#."}, kArt);
    EXPECT_EQ(RunStart(f, Plain("/nonexistent/None.aco")), noErr);
    std::set<Color> colours;
    // Generated colours have no fixed values to compare with, so a second filter, set up for the
    // same record and fill colour, judges each of them by the filter's own rule.
    CQuiltor check;
    check.init(&f.record, nullptr);
    _t_ASRGBColor white{65535, 65535, 65535};
    check.SetFillColor(white, 0);
    for (int x : {0, 2, 4}) {
        const Color c = f.Pixel(x, 0);
        EXPECT_TRUE(check.ValidateColor(c.data(), false)) << x;
        colours.insert(c);
    }
    EXPECT_TRUE(Alerts().empty());
}

TEST_F(Run, GreyPaintsOneChannelAndCMYKAllFourWithoutBlackInk)
{
    {
        // Two planes of which one is colour give a column step of 2. The second plane holds 17, 18
        // and 19, a different value a pixel, so that a write into it or a wrong step would show.
        CFakeRecord f(3, 1, plugInModeGrayScale, 2, Layout::Interleaved, 1); // grey with transparency
        f.SetPixel(0, 0, {255, 17, 0, 0});
        f.SetPixel(1, 0, {0, 18, 0, 0});
        f.SetPixel(2, 0, {255, 19, 0, 0});
        EXPECT_EQ(RunStart(f, Plain(WritePalette("greys", {{180, 180, 180, 0}, {120, 120, 120, 0}}))), noErr);
        EXPECT_EQ(f.Pixel(0, 0), (Color{180, 17, 0, 0}));
        EXPECT_EQ(f.Pixel(2, 0), (Color{120, 19, 0, 0}));
        EXPECT_EQ(f.Pixel(1, 0), (Color{0, 18, 0, 0}));
    }
    {
        CFakeRecord f(3, 1, plugInModeCMYKColor, 4);
        f.SetPixel(0, 0, {255, 255, 255, 255});
        f.SetPixel(1, 0, {255, 255, 255, 0});
        f.SetPixel(2, 0, {255, 255, 255, 255});
        CQuiltorParams p = Plain();
        // With the threshold on, only the black channel decides in CMYK: 255, no ink, stays white
        // and is filled, while the middle pixel's 0 stays a line. The painted areas keep 255 in
        // that channel, so no black ink is added.
        p.antiAlias = 1;
        EXPECT_EQ(RunStart(f, p), noErr);
        EXPECT_EQ(f.Pixel(0, 0), (Color{200, 0, 0, 255}));
        EXPECT_EQ(f.Pixel(2, 0), (Color{0, 200, 0, 255}));
        EXPECT_EQ(f.Pixel(1, 0), (Color{255, 255, 255, 0}));
    }
}

TEST_F(Run, LimitsAreCheckedInOrderBeforeAnythingIsRequested)
{
    // The first limit exceeded ends the checks, so 150 with 2000 and 2000 raises the tolerance
    // alert alone. The limits themselves, 100 and 1000, still pass. Both sizes are checked
    // although the test sets neither flagAreas nor joinAreas.
    const std::string tolerance =
        "The tolerance value is too large, use a value of 100 or less. A value of 5 to 10 is recommended";
    const std::string flag = "The flag area size is too large, use a value of 1000 or less.";
    const std::string join = "The join area size is too large, use a value of 1000 or less.";
    struct {
        uint16 tolerance;
        uint32 flagSize;
        uint32 joinSize;
        int16 result;
        std::string alert;
    } cases[] = {
        {100, 1000, 1000, noErr, ""},
        {101, 20, 10, filterBadParameters, tolerance},
        {150, 2000, 2000, filterBadParameters, tolerance},
        {0, 1001, 1001, filterBadParameters, flag},
        {0, 20, 1001, filterBadParameters, join},
    };
    for (const auto& c : cases) {
        toolkit::testing::ClearCapturedAlerts();
        CFakeRecord f(2, 1, plugInModeRGBColor, 3);
        f.Paint({".#"}, kArt);
        CQuiltorParams p = Plain();
        p.tolerance = c.tolerance;
        p.flagSize = c.flagSize;
        p.joinSize = c.joinSize;
        EXPECT_EQ(RunStart(f, p), c.result) << c.tolerance << " " << c.flagSize << " " << c.joinSize;
        // A refused run must not have asked the host for any data.
        EXPECT_EQ(f.advanceCalls, c.result == noErr ? 1 : 0);
        const std::vector<std::string> alerts = Alerts();
        EXPECT_EQ(alerts, c.alert.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.alert});
    }
}

TEST_F(Run, NoAreaOfTheFillColourIsReported)
{
    CFakeRecord f(2, 2, plugInModeRGBColor, 3);
    f.Paint({"#R", "G#"}, kArt);
    EXPECT_EQ(RunStart(f, Plain()), filterNothingToDo);
    EXPECT_EQ(Alerts(),
              std::vector<std::string>{"The color to fill was not found in the image!\nCheck the color in "
                                       "the Quiltored Color swatch."});
    EXPECT_EQ(RGBOf(f, 1, 0), kRed);
}

TEST_F(Run, MissingParameterBlockOrAdvanceStateIsRefusedSilently)
{
    CFakeRecord f(2, 1, plugInModeRGBColor, 3);
    // RunStart would supply a parameter block, so the filter is driven by hand. The block is added
    // before advanceState is taken away, which leaves one thing missing at each call.
    CQuiltor filter;
    filter.init(&f.record, nullptr);
    EXPECT_EQ(filter.DoStart(), filterBadParameters);
    f.SetParameterBlock(Plain());
    f.record.advanceState = nullptr;
    EXPECT_EQ(filter.DoStart(), filterBadParameters);
    EXPECT_TRUE(Alerts().empty());
}

TEST_F(Run, AFailedDeliveryEndsTheRunWithTheHostsCodeAndTouchesNothing)
{
    CFakeRecord f(3, 2, plugInModeRGBColor, 3);
    f.Paint({".#.", "#.."}, kArt);
    const std::vector<uint8> before = f.buffer;
    f.SetParameterBlock(Plain());
    // Replaces the fake's own callback, so Advance and Deliver do not run and the record gets no
    // data. The host's code has to come back as it is, with outRect empty again.
    f.record.advanceState = []() -> OSErr { return memFullErr; };
    CQuiltor filter;
    filter.init(&f.record, nullptr);
    EXPECT_EQ(filter.DoStart(), memFullErr);
    const Rect empty{0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&f.record.outRect, &empty, sizeof empty), 0);
    EXPECT_EQ(f.buffer, before);
    EXPECT_EQ(f.ProgressCalls(), 0);
    EXPECT_TRUE(Alerts().empty());
}

TEST_F(Run, CancelAfterTheFirstRowKeepsTheAreasMetSoFarWhole)
{
    CFakeRecord f(5, 3, plugInModeRGBColor, 3);
    // The pixel at (1, 2) touches the first two areas only by its corners. Areas connect along
    // sides, so it is one of its own, first met in row 2, and stays white when the run ends after
    // row 0. The other two are filled down into rows the scan never reached.
    f.Paint({".#.##", ".#...", "#.#.#"}, kArt);
    f.abortAfterProgress = 1;
    EXPECT_EQ(RunStart(f, Plain()), userCanceledErr);
    EXPECT_EQ(f.ProgressCalls(), 1);
    EXPECT_EQ(RGBOf(f, 0, 1), kRed);   // the first area, also in row 1
    EXPECT_EQ(RGBOf(f, 4, 1), kGreen); // the second, reaching into row 1
    EXPECT_EQ(RGBOf(f, 1, 2), kWhite); // first met in row 2: not examined
    EXPECT_TRUE(Alerts().empty());
}

TEST_F(Run, AreasNoColourCanLeaveAreLeftAsTheyAreAndConsideredOnce)
{
    // Grey 155 with tolerance 100: the fill range is 55 to 255. The palette's one entry is inside
    // it and so is nearly every generated grey; the last try of a colour either stays inside
    // (the area is left as it is) or is a rejected dark grey below 55 (the area is painted with
    // it). Either way the run ends and every area is met exactly once.
    const std::vector<std::string> art = {"..#..", "..#..", "##..."};
    const std::string palette = WritePalette("grey", {{150, 150, 150, 0}});
    int untouched = 0;
    // The generated greys depend on the seed, so thirty runs are made to cover many draws rather
    // than one lucky one.
    for (unsigned seed = 1; seed <= 30; ++seed) {
        CFakeRecord f(5, 3, plugInModeGrayScale, 1);
        f.Paint(art, {{'.', {160, 0, 0, 0}}, {'#', {0, 0, 0, 0}}});
        // Gives the right area a second grey. Both 160 and 200 lie between 55 and 255, so the area
        // stays a single one.
        f.SetPixel(4, 2, {200, 0, 0, 0});
        const std::vector<uint8> before = f.buffer;
        CQuiltorParams p = Plain(palette);
        p.fillColor = RGB16(155, 155, 155);
        p.tolerance = 100;
        ASSERT_EQ(RunStart(f, p, seed), noErr);
        // One conversion for the fill range, ten palette draws for each of the two areas.
        EXPECT_EQ(f.colourCalls, 1 + 2 * 10) << seed;
        // One pixel from each area is enough. An unchanged 160 cannot be mistaken for paint, since
        // a painted area ends below 55.
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{3, 0}}) {
            const uint8 v = f.Pixel(x, y)[0];
            if (v == before[size_t(y * 5 + x)])
                ++untouched;
            else
                EXPECT_LT(v, 55) << seed;
        }
        EXPECT_TRUE(Alerts().empty());
    }
    // Thirty runs of two areas make 60 outcomes, of which more than half must be areas left alone.
    EXPECT_GT(untouched, 30);
}

namespace {

// With byArea the limit applies to the number of pixels, otherwise to the width and the height,
// each on its own. The name becomes the last part of the test's name, so it may hold only letters,
// digits and underscores.
struct SizeCase {
    const char* name;
    bool byArea;
    int width;
    int height;
    bool joined;
};

class SmallAreas : public testing::TestWithParam<SizeCase> {
protected:
    void SetUp() override { toolkit::testing::CaptureAlerts(true); }
    void TearDown() override { toolkit::testing::CaptureAlerts(false); }
};

} // namespace

// A rectangle of the given size below a line, under a large area: joined, it takes the large
// area's colour (red, the first of the palette); otherwise it keeps its own (green).
TEST_P(SmallAreas, SizeLimitIncludesTheLimitItself)
{
    const SizeCase& c = GetParam();
    // The line above is 14 pixels by count and by width, over the limit of 10 either way, so it is
    // not joined itself and can give its red to the rectangle.
    const int w = 14;
    std::vector<std::string> art;
    art.push_back(std::string(w, '.'));
    art.push_back(std::string(w, '#'));
    for (int y = 0; y < c.height; ++y)
        art.push_back(std::string(size_t(c.width), '.') + std::string(size_t(w - c.width), '#'));
    CFakeRecord f(w, int(art.size()), plugInModeRGBColor, 3);
    f.Paint(art, kArt);
    CQuiltorParams p = Run::Plain(WritePalette("size", {kRed, kGreen, kBlue}));
    p.joinAreas = 1;
    p.joinSize = 10;
    p.sizeByArea = c.byArea;
    EXPECT_EQ(RunStart(f, p), noErr);
    EXPECT_EQ(RGBOf(f, 0, 2), c.joined ? kRed : kGreen);
    // The first check reads the rectangle's top left pixel, this one its bottom right, as its rows
    // run from 2 to height + 1.
    EXPECT_EQ(RGBOf(f, c.width - 1, c.height + 1), c.joined ? kRed : kGreen);
}

// Each limit is met exactly and then passed by one. 5 by 2 is 10 pixels and joins by count; 10 by
// 3 is 30 pixels yet joins by size, as neither side is above 10; 3 by 11 fails by its height
// alone.
INSTANTIATE_TEST_SUITE_P(
    Limits, SmallAreas,
    testing::Values(SizeCase{"count10", true, 10, 1, true}, SizeCase{"count11", true, 11, 1, false},
                    SizeCase{"count5x2", true, 5, 2, true}, SizeCase{"size10x3", false, 10, 3, true},
                    SizeCase{"size11x1", false, 11, 1, false}, SizeCase{"size3x11", false, 3, 11, false}),
    [](const testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

TEST_F(Run, JoiningComesBeforeFlagging)
{
    // Below a 25-pixel area, areas of 8 and 15 pixels; by count, flag up to 20, join up to 10.
    CFakeRecord f(25, 3, plugInModeRGBColor, 3);
    f.Paint(
        {std::string(25, '.'), std::string(25, '#'), std::string(8, '.') + "#" + std::string(15, '.') + "#"},
        kArt);
    CQuiltorParams p = Plain();
    p.sizeByArea = 1;
    p.flagAreas = 1;
    p.flagSize = 20;
    p.joinAreas = 1;
    p.joinSize = 10;
    // The area of 8 pixels is within both limits, so it is the one that shows the order; the area
    // of 15 is beyond joining and within flagging only.
    EXPECT_EQ(RunStart(f, p), noErr);
    EXPECT_EQ(RGBOf(f, 24, 0), kRed);     // 25 pixels: its own colour
    EXPECT_EQ(RGBOf(f, 3, 2), kRed);      // 8 pixels: joined to the area above, not green
    EXPECT_EQ(RGBOf(f, 12, 2), kMagenta); // 15 pixels: flagged
}

TEST_F(Run, BlackFlagColourRepaintsAndJoinsNothing)
{
    CFakeRecord f(6, 3, plugInModeRGBColor, 3);
    f.Paint({"......", "######", "..#..."}, kArt);
    CQuiltorParams p = Plain();
    // With black as the flag colour neither step changes anything, though both are switched on:
    // the three areas keep red, green and blue, their own entries in scan order.
    p.flagColor = {0, 0, 0};
    p.flagAreas = 1;
    p.joinAreas = 1;
    EXPECT_EQ(RunStart(f, p), noErr);
    EXPECT_EQ(RGBOf(f, 0, 0), kRed);
    EXPECT_EQ(RGBOf(f, 0, 2), kGreen);
    EXPECT_EQ(RGBOf(f, 3, 2), kBlue);
}

TEST_F(Run, JoinPassesOverDarkNeighboursToTheFirstUsableOne)
{
    CFakeRecord f(5, 5, plugInModeRGBColor, 3);
    // The white pixel in the middle is ringed by g and then by r. The search goes past the nearer
    // g to r, though the channels of g add up to 270 and those of r to 91: one channel above 90
    // counts, not the sum.
    f.Paint({"rrrrr", "rgggr", "rg.gr", "rgggr", "rrrrr"}, kArt);
    CQuiltorParams p = Plain();
    p.joinAreas = 1;
    EXPECT_EQ(RunStart(f, p), noErr);
    EXPECT_EQ(RGBOf(f, 2, 2), (Color{91, 0, 0, 0}));
}

TEST_F(Run, JoinedAreaCanTakeTheColourOfOneJoinedBefore)
{
    // A (2, 0) is joined first and takes G; B (2, 2) then finds A before R.
    CFakeRecord f(5, 3, plugInModeRGBColor, 3);
    // The palette begins with red, so the green at A comes from G, two pixels to its right. A and
    // R are both two pixels from B, so the order of the search decides between them, not the
    // distance.
    f.Paint({"##.#G", "#####", "R#.##"}, kArt);
    CQuiltorParams p = Plain();
    p.joinAreas = 1;
    EXPECT_EQ(RunStart(f, p), noErr);
    EXPECT_EQ(RGBOf(f, 2, 0), kGreen);
    EXPECT_EQ(RGBOf(f, 2, 2), kGreen);
}

TEST_F(Run, SmallAreaWithoutUsableNeighbourWithin256PixelsKeepsTheFlagColour)
{
    // The white pixel is 256 pixels from every edge, so the search has its full reach inside the
    // image. The rest of the buffer starts out as 0, black, and the red corner is about 362 pixels
    // away. The flag colour remains although the test does not set flagAreas.
    const int side = 513;
    CFakeRecord f(side, side, plugInModeRGBColor, 3);
    f.SetPixel(256, 256, kWhite);
    f.SetPixel(0, 0, kRed); // farther than 256 pixels
    CQuiltorParams p = Plain();
    p.joinAreas = 1;
    EXPECT_EQ(RunStart(f, p), noErr);
    EXPECT_EQ(RGBOf(f, 256, 256), kMagenta);
}
