// Conversions among the colour-services spaces, straight through the converter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ColourConversion.h"

namespace {

using host::CColourConverter;

constexpr int16 kRGB = plugIncolorServicesRGBSpace;
constexpr int16 kHSB = plugIncolorServicesHSBSpace;
constexpr int16 kCMYK = plugIncolorServicesCMYKSpace;
constexpr int16 kLab = plugIncolorServicesLabSpace;
constexpr int16 kGray = plugIncolorServicesGraySpace;

struct Components {
    int16 c[4];
};

Components Convert(const CColourConverter& converter, int16 from, int16 to, Components in)
{
    Components out{{-1, -1, -1, -1}};
    EXPECT_TRUE(converter.Convert(from, to, in.c, out.c));
    return out;
}

void ExpectComponents(const Components& actual, std::initializer_list<int> expected, int tolerance = 0)
{
    int i = 0;
    for (int value : expected) {
        EXPECT_NEAR(actual.c[i], value, tolerance) << "component " << i;
        ++i;
    }
}

bool HasDefaultProfile()
{
    return std::ifstream(host::kDefaultCmykProfile).good();
}

TEST(ColourConversion, IntoTheSameSpaceReturnsTheComponentsUnchanged)
{
    // Even out-of-range values and the unused fourth component pass through untouched.
    const Components given{{17, 300, -5, 99}};
    for (int16 space : {kRGB, kHSB, kCMYK, kLab, kGray}) {
        SCOPED_TRACE(space);
        ExpectComponents(Convert(CColourConverter::Default(), space, space, given), {17, 300, -5, 99});
    }
}

TEST(ColourConversion, WhiteAndBlackIntoEverySpace)
{
    struct Case {
        int16 space;
        std::initializer_list<int> white, black;
    };
    const Case cases[] = {
        {kLab, {255, 128, 128, 0}, {0, 128, 128, 0}},
        {kGray, {255, 0, 0, 0}, {0, 0, 0, 0}},
        {kHSB, {0, 0, 255, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.space);
        const Components white = Convert(CColourConverter::Default(), kRGB, c.space, {{255, 255, 255, 0}});
        const Components black = Convert(CColourConverter::Default(), kRGB, c.space, {{0, 0, 0, 0}});
        ExpectComponents(white, c.white);
        ExpectComponents(black, c.black);
        ExpectComponents(Convert(CColourConverter::Default(), c.space, kRGB, white), {255, 255, 255, 0});
        ExpectComponents(Convert(CColourConverter::Default(), c.space, kRGB, black), {0, 0, 0, 0});
    }
}

TEST(ColourConversion, KnownSrgbColoursIntoLab)
{
    // sRGB primaries under D50 (relative colorimetric): L*, a*, b* encoded as plug-ins see them.
    ExpectComponents(Convert(CColourConverter::Default(), kRGB, kLab, {{255, 0, 0, 0}}),
                     {138 /* 54.3 */, 128 + 81, 128 + 70, 0}, 1);
    ExpectComponents(Convert(CColourConverter::Default(), kRGB, kLab, {{0, 0, 255, 0}}),
                     {75 /* 29.6 */, 128 + 68, 128 - 112, 0}, 1);
    // Neutral mid grey has no chroma.
    ExpectComponents(Convert(CColourConverter::Default(), kRGB, kLab, {{128, 128, 128, 0}}),
                     {137, 128, 128, 0}, 1);
}

TEST(ColourConversion, LightnessBeyondTheTopIsClampedNotWrapped)
{
    // A swatch with L 100 reaches the host as 256.
    ExpectComponents(Convert(CColourConverter::Default(), kLab, kRGB, {{256, 128, 128, 0}}),
                     {255, 255, 255, 0});
}

TEST(ColourConversion, NeutralGreysKeepTheirValue)
{
    for (int g = 0; g <= 255; ++g) {
        SCOPED_TRACE(g);
        const auto v = static_cast<int16>(g);
        ExpectComponents(Convert(CColourConverter::Default(), kRGB, kGray, {{v, v, v, 0}}), {g, 0, 0, 0});
        ExpectComponents(Convert(CColourConverter::Default(), kGray, kRGB, {{v, 0, 0, 0}}), {g, g, g, 0});
    }
}

TEST(ColourConversion, HueRunsFromZeroTo359)
{
    struct Case {
        Components rgb;
        int hue;
    };
    const Case cases[] = {
        {{{255, 0, 0, 0}}, 0},   {{{255, 255, 0, 0}}, 60}, {{{0, 255, 0, 0}}, 120},
        {{{0, 0, 255, 0}}, 240}, {{{255, 0, 4, 0}}, 359},  {{{255, 0, 1, 0}}, 0}, // 359.8 wraps to 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(Convert(CColourConverter::Default(), kRGB, kHSB, c.rgb).c[0], c.hue);

    // Hue 360 is red, as is 0.
    ExpectComponents(Convert(CColourConverter::Default(), kHSB, kRGB, {{360, 255, 255, 0}}), {255, 0, 0, 0});
}

TEST(ColourConversion, RoundTripsLoseNoMoreThanRounding)
{
    const CColourConverter& converter = CColourConverter::Default();
    for (int r = 0; r <= 255; r += 17)
        for (int g = 0; g <= 255; g += 17)
            for (int b = 0; b <= 255; b += 17) {
                SCOPED_TRACE(::testing::Message() << r << "," << g << "," << b);
                const Components rgb{{int16(r), int16(g), int16(b), 0}};
                // Whole-degree hues cost up to two levels of RGB.
                const Components hsb = Convert(converter, kRGB, kHSB, rgb);
                EXPECT_GE(hsb.c[0], 0);
                EXPECT_LE(hsb.c[0], 359);
                ExpectComponents(Convert(converter, kHSB, kRGB, hsb), {r, g, b, 0}, 2);
                // 8-bit Lab is coarser than RGB near the gamut's edges, so the Lab side is compared:
                // a Lab colour through RGB comes back within one step.
                const Components lab = Convert(converter, kRGB, kLab, rgb);
                const Components again = Convert(converter, kRGB, kLab, Convert(converter, kLab, kRGB, lab));
                ExpectComponents(again, {lab.c[0], lab.c[1], lab.c[2], 0}, 1);
            }
}

TEST(ColourConversion, CmykIsAnsweredInvertedWithTheProfile)
{
    if (!HasDefaultProfile())
        GTEST_SKIP() << "no CMYK profile at " << host::kDefaultCmykProfile;
    const CColourConverter& converter = CColourConverter::Default();
    ASSERT_TRUE(converter.HasCmykProfile());

    // White is no ink at all: 255 in every plate, as in the host's CMYK image data.
    ExpectComponents(Convert(converter, kRGB, kCMYK, {{255, 255, 255, 0}}), {255, 255, 255, 255});
    // Black carries heavy black ink, so a small value in the fourth component.
    EXPECT_LT(Convert(converter, kRGB, kCMYK, {{0, 0, 0, 0}}).c[3], 64);
    // Full cyan ink alone is a cyan: little red, much green and blue.
    const Components cyan = Convert(converter, kCMYK, kRGB, {{0, 255, 255, 255}});
    EXPECT_LT(cyan.c[0], 64);
    EXPECT_GT(cyan.c[1], 128);
    EXPECT_GT(cyan.c[2], 192);
    // Black ink alone is dark.
    const Components black = Convert(converter, kCMYK, kGray, {{255, 255, 255, 0}});
    EXPECT_LT(black.c[0], 64);
}

TEST(ColourConversion, WithoutAProfileCmykUsesTheSimpleConversion)
{
    const CColourConverter simple("/nonexistent/profile.icc");
    EXPECT_FALSE(simple.HasCmykProfile());
    struct Case {
        Components rgb;
        std::initializer_list<int> cmyk;
    };
    const Case cases[] = {
        {{{255, 255, 255, 0}}, {255, 255, 255, 255}}, {{{0, 0, 0, 0}}, {255, 255, 255, 0}},
        {{{255, 0, 0, 0}}, {255, 0, 0, 255}},         {{{0, 128, 255, 0}}, {0, 128, 255, 255}},
        {{{128, 128, 128, 0}}, {255, 255, 255, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rgb.c[0] << "," << c.rgb.c[1] << "," << c.rgb.c[2]);
        const Components cmyk = Convert(simple, kRGB, kCMYK, c.rgb);
        ExpectComponents(cmyk, c.cmyk);
        ExpectComponents(Convert(simple, kCMYK, kRGB, cmyk), {c.rgb.c[0], c.rgb.c[1], c.rgb.c[2], 0});
    }
}

TEST(ColourConversion, AFileThatIsNoCmykProfileFallsBackToTheSimpleConversion)
{
    // The system's RGB profile is an ICC profile, but not a CMYK one.
    const CColourConverter converter("/usr/share/color/icc/ghostscript/default_rgb.icc");
    EXPECT_FALSE(converter.HasCmykProfile());
    ExpectComponents(Convert(converter, kRGB, kCMYK, {{255, 0, 0, 0}}), {255, 0, 0, 255});
}

TEST(ColourConversion, UnknownSpacesAreRefusedAndLeaveTheResultAlone)
{
    for (auto [from, to] : {std::pair<int16, int16>{5, kRGB}, {kRGB, 5}, {-1, kLab}, {kGray, 9}}) {
        const int16 in[4] = {1, 2, 3, 4};
        int16 out[4] = {7, 7, 7, 7};
        EXPECT_FALSE(CColourConverter::Default().Convert(from, to, in, out));
        EXPECT_EQ(out[0], 7);
        EXPECT_EQ(out[3], 7);
    }
}

} // namespace
