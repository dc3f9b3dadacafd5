/*
 * Checks how a filter turns a fill colour and tolerance into a byte range per channel, which paint
 * colours it then accepts, and in what order NextColor hands them out. Each test builds a fixture
 * around a one-pixel fake record and sets the fill colour first, because validation measures a
 * colour against that range. The sequence tests then add a palette or a generator seed, call
 * NextColor and read mPaintColor, the host's conversion count or the palette cursor.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "CPSPalette.h"
#include "QuiltorTestSupport.h"

using namespace quiltor_test;

namespace {

const Color kRed{200, 0, 0, 255};
const Color kGreen{0, 200, 0, 255};
const Color kBlue{0, 0, 200, 255};
const Color kWhite{255, 255, 255, 255};
const Color kDarkGrey{50, 50, 50, 255};

struct CColorFixture {
    CFakeRecord fake;
    CQuiltor filter;

    explicit CColorFixture(int16 mode = plugInModeRGBColor, int planes = 3) : fake(1, 1, mode, planes)
    {
        filter.init(&fake.record, nullptr);
        // The tests here do not run DoStart, so the channel count has to be set by hand.
        filter.mChannels = uint8(planes);
    }

    void FillWhite(unsigned tolerance = 0)
    {
        _t_ASRGBColor white{65535, 65535, 65535};
        filter.SetFillColor(white, tolerance);
    }

    Color Paint() const
    {
        return {filter.mPaintColor[0], filter.mPaintColor[1], filter.mPaintColor[2], filter.mPaintColor[3]};
    }
};

// low is value minus tolerance but at least 0, high is value plus tolerance but at most 255. For
// {3, 10} that is -7, clipped to 0, and 13; {155, 100} reaches 255 exactly, without clipping.
struct RangeCase {
    uint8 value;
    unsigned tolerance;
    uint8 low;
    uint8 high;
};

class FillRange : public testing::TestWithParam<RangeCase> {};

} // namespace

TEST_P(FillRange, IsTheValueWithinToleranceClippedToBytes)
{
    const RangeCase& c = GetParam();
    CColorFixture f(plugInModeGrayScale, 1);
    _t_ASRGBColor grey = RGB16(c.value, c.value, c.value);
    f.filter.SetFillColor(grey, c.tolerance);
    EXPECT_EQ(f.filter.mLowColor[0], c.low);
    EXPECT_EQ(f.filter.mHighColor[0], c.high);
}

INSTANTIATE_TEST_SUITE_P(Values, FillRange,
                         testing::Values(RangeCase{255, 5, 250, 255}, RangeCase{3, 10, 0, 13},
                                         RangeCase{250, 10, 240, 255}, RangeCase{77, 0, 77, 77},
                                         RangeCase{10, 10, 0, 20}, RangeCase{155, 100, 55, 255}));

TEST(FillRange, WhiteInRGBWithTolerance5)
{
    CColorFixture f;
    f.FillWhite(5);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(f.filter.mLowColor[c], 250);
        EXPECT_EQ(f.filter.mHighColor[c], 255);
    }
}

TEST(ValidateColor, RejectsColoursInsideTheRangeAndDarkOnes)
{
    CColorFixture f;
    f.FillWhite();
    // With tolerance 0 the range is white alone. One channel above 90 passes the dark test, so
    // {91, 0, 0} is valid and {90, 90, 90} is not. allowDark lifts just the dark test: white stays
    // refused, and its fourth byte of 0 makes no difference in RGB.
    const struct {
        Color color;
        bool allowDark;
        bool valid;
    } cases[] = {
        {{90, 90, 90, 255}, false, false},  {{91, 0, 0, 255}, false, true},
        {{255, 255, 255, 0}, false, false}, {{90, 90, 90, 255}, true, true},
        {{255, 255, 255, 0}, true, false},  {{0, 0, 0, 255}, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.filter.ValidateColor(c.color.data(), c.allowDark), c.valid)
            << int(c.color[0]) << " allowDark " << c.allowDark;
}

TEST(ValidateColor, InCMYKOnlyTheBlackByteMakesAColourDark)
{
    CColorFixture f(plugInModeCMYKColor, 4);
    f.FillWhite(); // the fake converts white to (255, 255, 255, 255)
    // The limit lies between 199 and 200. Both colours are far from white in their first three
    // bytes, so the different answers come from the fourth byte.
    const Color dark{0, 0, 0, 199};
    const Color light{0, 0, 0, 200};
    const Color lightCyan{250, 255, 255, 200};
    EXPECT_FALSE(f.filter.ValidateColor(dark.data(), false));
    EXPECT_TRUE(f.filter.ValidateColor(light.data(), false));
    EXPECT_TRUE(f.filter.ValidateColor(lightCyan.data(), false));
}

TEST(NextColor, FollowsThePaletteSkippingUnusableEntriesWithWrapAround)
{
    CColorFixture f;
    f.FillWhite();
    f.filter.mPalette =
        new CPSPalette(WritePalette("sequence", {kRed, kWhite, kGreen, kDarkGrey, kBlue}).c_str());
    const Color expected[] = {kRed, kGreen, kBlue, kRed, kGreen, kBlue};
    for (const Color& e : expected) {
        // Cleared so that the comparison below, which expects 255 here, shows that NextColor sets
        // the fourth byte on each call.
        f.filter.mPaintColor[3] = 0;
        f.filter.NextColor();
        EXPECT_EQ(f.Paint(), e);
    }
}

TEST(NextColor, EntriesWithoutAConvertibleSpaceUseUpTheirTurn)
{
    CColorFixture f;
    f.FillWhite();
    // A colour-book entry (space 3) is declined without asking the host.
    f.filter.mPalette =
        new CPSPalette(WriteRawPalette("book", {{{3, 1, 2, 3, 4}}, {{0, 0, 51400, 0, 0}}}).c_str());
    // Taken after FillWhite, whose own conversion of the fill colour also counts as a host call.
    const int before = f.fake.colourCalls;
    f.filter.NextColor();
    // 51400 is 200 * 257, the 16-bit form of byte 200, so the second entry arrives as kGreen.
    EXPECT_EQ(f.Paint(), kGreen);
    EXPECT_EQ(f.fake.colourCalls - before, 1);
    EXPECT_EQ(f.filter.mPalette->next, 2u);
}

TEST(NextColor, FallsBackToGeneratedColoursAfterTenPaletteDraws)
{
    CColorFixture f;
    f.FillWhite();
    f.filter.mPalette = new CPSPalette(WritePalette("white", {kWhite, kWhite, kWhite}).c_str());
    const int before = f.fake.colourCalls;
    f.filter.NextColor();
    // The host converts each white entry before the range test can refuse it, hence ten calls for
    // ten draws.
    EXPECT_EQ(f.fake.colourCalls - before, 10);
    EXPECT_EQ(f.filter.mPalette->next, 1u); // 10 draws from 3 entries: the cursor wrapped three times
    EXPECT_TRUE(f.filter.ValidatePaintColor(false));
    EXPECT_EQ(f.filter.mPaintColor[3], 255);
}

TEST(NextColor, GeneratedColoursAreValidAndEachByteFollowsTheOneBefore)
{
    for (const bool emptyPalette : {false, true}) {
        CColorFixture f;
        f.FillWhite();
        if (emptyPalette)
            f.filter.mPalette = new CPSPalette();
        f.filter.mRandom.Seed(7);
        for (int i = 0; i < 2000; ++i) {
            f.filter.NextColor();
            const Color c = f.Paint();
            ASSERT_TRUE(f.filter.ValidatePaintColor(false));
            ASSERT_EQ(c[3], 255);
            for (int b = 1; b < 3; ++b) {
                if (c[size_t(b - 1)] < 128)
                    ASSERT_GE(c[size_t(b)], 63);
                else
                    ASSERT_LE(c[size_t(b)], 191);
            }
        }
        // The one call is FillWhite's: generated colours are made directly in the mode's bytes.
        EXPECT_EQ(f.fake.colourCalls, 1) << "no palette conversions";
    }
}

TEST(NextColor, GivesUpAfterAHundredTriesWhenNothingCanLeaveTheRange)
{
    // Grey 155 with tolerance 100 covers 55 to 255: every generated byte (at most 254) is inside
    // or dark. The last try stays, with its fourth byte 255.
    CColorFixture f(plugInModeGrayScale, 1);
    _t_ASRGBColor grey = RGB16(155, 155, 155);
    // Bytes 0 to 54 lie outside this range but count as dark, so no grey value can pass.
    f.filter.SetFillColor(grey, 100);
    f.filter.mRandom.Seed(3);
    f.filter.NextColor();
    EXPECT_FALSE(f.filter.ValidatePaintColor(false));
    EXPECT_EQ(f.filter.mPaintColor[3], 255);
}
