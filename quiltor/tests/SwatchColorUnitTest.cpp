// Swatch entries converted into the image's space through the host's colour services.
#include <gtest/gtest.h>

#include <vector>

#include "CPSPalette.h"
#include "CQuiltor.h"
#include "../../frame/tests/FakeColorServices.h"

namespace {

// This state is shared by all the tests here, so it is replaced by a fresh one before each test
// and each case; otherwise old requests and answers would be counted again.
SColorServicesFake& sFake = sColorServicesFake;

CPSPaletteColor Swatch(int16 space, uint16 c0, uint16 c1, uint16 c2, uint16 c3)
{
    CPSPaletteColor swatch;
    swatch.colorSpace = space;
    swatch.components[0] = c0, swatch.components[1] = c1;
    swatch.components[2] = c2, swatch.components[3] = c3;
    return swatch;
}

class SwatchColor : public testing::Test {
protected:
    FilterRecord mRecord{};
    CQuiltor mFilter;

    void SetUp() override
    {
        sFake = SColorServicesFake{};
        // A grey image makes the result a single component, in space 4, the same number that a
        // grey swatch has as its source.
        mRecord.imageMode = plugInModeGrayScale;
        mRecord.colorServices = FakeColorServices;
        mFilter.init(&mRecord, nullptr);
    }
};

} // namespace

TEST_F(SwatchColor, ComponentsAreScaledPerSpace)
{
    // RGB and CMYK send the high byte: 32767 becomes 127. Hue 181 is 0.99 of a degree and is cut
    // to 0. Lightness and grey go by steps of 39, so 38 gives 0, 39 gives 1 and 10000 gives 256,
    // one more than a byte holds. For Lab's a and b, hundredths are cut toward zero before 128 is
    // added: -150 gives 127 and -99 gives 128.
    struct Case {
        const char* name;
        CPSPaletteColor swatch;
        int16 sourceSpace;
        std::vector<int> sent;
    } cases[] = {
        {"rgb", Swatch(0, 65535, 32767, 256, 999), 0, {255, 127, 1, 0}},
        {"hsb top hue", Swatch(1, 65535, 0x8000, 0xFFFF, 5), 1, {360, 128, 255, 0}},
        {"hsb hue 181", Swatch(1, 181, 0, 0, 0), 1, {0, 0, 0, 0}},
        {"cmyk", Swatch(2, 0xFF00, 0x00FF, 0x1200, 0xABCD), 2, {255, 0, 0x12, 0xAB}},
        {"lab extremes", Swatch(7, 10000, uint16(-12800), 12700, 3), 3, {256, 0, 255, 0}},
        {"lab toward zero", Swatch(7, 38, uint16(-150), 150, 0), 3, {0, 127, 129, 0}},
        {"lab -99", Swatch(7, 39, uint16(-99), 99, 0), 3, {1, 128, 128, 0}},
        {"gray", Swatch(8, 10000, 1, 2, 3), 4, {256, 0, 0, 0}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        sFake = SColorServicesFake{};
        sFake.answer[0] = 77;
        // The old values must all be gone afterwards, also in the components a grey result does
        // not use.
        unsigned char color[4] = {1, 2, 3, 4};
        ASSERT_TRUE(mFilter.ConvertColor(c.swatch, color));
        ASSERT_EQ(sFake.requests.size(), 1u);
        const ColorServicesInfo& info = sFake.requests.back();
        EXPECT_EQ(info.infoSize, 56);
        EXPECT_EQ(info.selector, plugIncolorServicesConvertColor);
        EXPECT_EQ(info.sourceSpace, c.sourceSpace);
        EXPECT_EQ(info.resultSpace, 4);
        EXPECT_EQ(std::vector<int>(info.colorComponents, info.colorComponents + 4), c.sent);
        EXPECT_EQ(std::vector<int>(color, color + 4), (std::vector<int>{77, 0, 0, 0}));
    }
}

TEST_F(SwatchColor, FailuresLeaveTheColourUnchanged)
{
    const std::vector<int> before = {9, 8, 7, 6};

    // A swatch space the host cannot convert: no request at all.
    for (int16 space : {3, 4, 5, 6, 9, -1}) {
        // The components are valid numbers, so only the space can be the reason for the refusal.
        CPSPaletteColor swatch = Swatch(space, 1000, 1000, 1000, 1000);
        unsigned char color[4] = {9, 8, 7, 6};
        EXPECT_FALSE(mFilter.ConvertColor(swatch, color));
        EXPECT_EQ(std::vector<int>(color, color + 4), before);
    }
    EXPECT_TRUE(sFake.requests.empty());

    // The host refuses.
    sFake.result = userCanceledErr;
    // An answer is ready as well, so a filter that copied it before looking at the result code
    // would change the colour.
    sFake.answer[0] = 1;
    CPSPaletteColor swatch = Swatch(0, 0, 0, 0, 0);
    unsigned char color[4] = {9, 8, 7, 6};
    EXPECT_FALSE(mFilter.ConvertColor(swatch, color));
    EXPECT_EQ(std::vector<int>(color, color + 4), before);
}
