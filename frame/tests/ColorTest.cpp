#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CPSFilter.h"
#include "CPSPalette.h"

namespace {

// What the fake colour services saw and what they answer.
struct SColorServicesFake {
    std::vector<ColorServicesInfo> requests;
    OSErr result = noErr;
    int16 answer[4] = {0, 0, 0, 0};
};
SColorServicesFake sFake;

OSErr FakeColorServices(ColorServicesInfo* info)
{
    sFake.requests.push_back(*info);
    if (sFake.result == noErr)
        for (int c = 0; c < 4; ++c)
            info->colorComponents[c] = sFake.answer[c];
    return sFake.result;
}

class ColorTest : public testing::Test {
protected:
    FilterRecord mRecord{};
    std::unique_ptr<CPSFilter> mFilter{CreateFilterPlugin()};

    void SetUp() override
    {
        sFake = SColorServicesFake{};
        mRecord.imageMode = plugInModeRGBColor;
        mRecord.colorServices = FakeColorServices;
        mFilter->init(&mRecord, nullptr);
    }

    const ColorServicesInfo& OnlyRequest()
    {
        EXPECT_EQ(sFake.requests.size(), 1u);
        static ColorServicesInfo none{};
        return sFake.requests.empty() ? none : sFake.requests.back();
    }

    static std::vector<int> Components(const ColorServicesInfo& info)
    {
        return {info.colorComponents[0], info.colorComponents[1], info.colorComponents[2],
                info.colorComponents[3]};
    }

    static CPSPaletteColor Swatch(int16 space, uint16 c0, uint16 c1, uint16 c2, uint16 c3)
    {
        CPSPaletteColor swatch;
        swatch.colorSpace = space;
        swatch.components[0] = c0, swatch.components[1] = c1;
        swatch.components[2] = c2, swatch.components[3] = c3;
        return swatch;
    }
};

void ExpectWellFormed(const ColorServicesInfo& info)
{
    EXPECT_EQ(info.infoSize, 56);
    EXPECT_EQ(info.reservedSourceSpaceInfo, nullptr);
    EXPECT_EQ(info.reservedResultSpaceInfo, nullptr);
    EXPECT_EQ(info.reserved, nullptr);
}

} // namespace

TEST_F(ColorTest, ImageModeGivesTheServicesSpace)
{
    const std::pair<int16, int16> cases[] = {{0, 0}, {1, 4}, {2, 0}, {3, 0},  {4, 2},  {5, 0},  {6, 1},
                                             {7, 0}, {8, 0}, {9, 3}, {10, 0}, {11, 0}, {-1, 0}, {99, 0}};
    for (const auto& [mode, space] : cases) {
        mRecord.imageMode = mode;
        EXPECT_EQ(mFilter->GetPluginServicesSpace(), space) << "mode " << mode;
    }
}

TEST_F(ColorTest, SpecialColoursAndPickerFillTheRequest)
{
    struct Case {
        const char* name;
        bool (CPSFilter::*call)(unsigned char (&)[4], bool);
        int16 selector;
        int32 parameter;
    } cases[] = {
        {"fore", &CPSFilter::GetForeColor, plugIncolorServicesGetSpecialColor, 0},
        {"back", &CPSFilter::GetBackColor, plugIncolorServicesGetSpecialColor, 1},
        {"picker", &CPSFilter::LetUserPickColor, plugIncolorServicesChooseColor, 0},
    };
    mRecord.imageMode = plugInModeCMYKColor;
    for (const Case& c : cases) {
        for (bool asRGB : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (asRGB ? " rgb" : " image"));
            sFake = SColorServicesFake{};
            sFake.answer[0] = 0x1234, sFake.answer[1] = -1, sFake.answer[2] = 0x00FF,
            sFake.answer[3] = 0x0100;
            unsigned char color[4] = {10, 20, 30, 40};
            ASSERT_TRUE((mFilter.get()->*c.call)(color, asRGB));
            const ColorServicesInfo& info = OnlyRequest();
            ExpectWellFormed(info);
            EXPECT_EQ(info.selector, c.selector);
            EXPECT_EQ(info.sourceSpace, 0);
            EXPECT_EQ(info.resultSpace, asRGB ? 0 : 2);
            EXPECT_EQ(Components(info), (std::vector<int>{10, 20, 30, 40}));
            if (c.selector == plugIncolorServicesGetSpecialColor)
                EXPECT_EQ(info.selectorParameter.specialColorID, c.parameter);
            else
                EXPECT_EQ(info.selectorParameter.pickerPrompt, nullptr);
            // The low byte of each answered component.
            EXPECT_EQ(std::vector<int>(color, color + 4), (std::vector<int>{0x34, 0xFF, 0xFF, 0x00}));
        }
    }
}

TEST_F(ColorTest, RgbColourSendsItsHighBytes)
{
    mRecord.imageMode = plugInModeLabColor;
    sFake.answer[0] = 50, sFake.answer[1] = 128, sFake.answer[2] = 200, sFake.answer[3] = 7;
    _t_ASRGBColor rgb{65535, 32768, 255};
    unsigned char color[4] = {};
    ASSERT_TRUE(mFilter->ConvertColor(rgb, color));
    const ColorServicesInfo& info = OnlyRequest();
    ExpectWellFormed(info);
    EXPECT_EQ(info.selector, plugIncolorServicesConvertColor);
    EXPECT_EQ(info.sourceSpace, 0);
    EXPECT_EQ(info.resultSpace, 3);
    EXPECT_EQ(Components(info), (std::vector<int>{255, 128, 0, 0}));
    EXPECT_EQ(std::vector<int>(color, color + 4), (std::vector<int>{50, 128, 200, 7}));
}

TEST_F(ColorTest, SwatchComponentsAreScaledPerSpace)
{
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
    mRecord.imageMode = plugInModeGrayScale;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        sFake = SColorServicesFake{};
        sFake.answer[0] = 77;
        unsigned char color[4] = {1, 2, 3, 4};
        ASSERT_TRUE(mFilter->ConvertColor(c.swatch, color));
        const ColorServicesInfo& info = OnlyRequest();
        ExpectWellFormed(info);
        EXPECT_EQ(info.selector, plugIncolorServicesConvertColor);
        EXPECT_EQ(info.sourceSpace, c.sourceSpace);
        EXPECT_EQ(info.resultSpace, 4);
        EXPECT_EQ(Components(info), c.sent);
        EXPECT_EQ(std::vector<int>(color, color + 4), (std::vector<int>{77, 0, 0, 0}));
    }
}

TEST_F(ColorTest, FailuresLeaveTheColourUnchanged)
{
    const std::vector<int> before = {9, 8, 7, 6};
    auto unchanged = [&](const unsigned char(&color)[4]) {
        return std::vector<int>(color, color + 4) == before;
    };

    // A swatch space the host cannot convert: no request at all.
    for (int16 space : {3, 4, 5, 6, 9, -1}) {
        CPSPaletteColor swatch = Swatch(space, 1000, 1000, 1000, 1000);
        unsigned char color[4] = {9, 8, 7, 6};
        EXPECT_FALSE(mFilter->ConvertColor(swatch, color));
        EXPECT_TRUE(unchanged(color));
    }
    EXPECT_TRUE(sFake.requests.empty());

    // The host refuses.
    sFake.result = userCanceledErr;
    sFake.answer[0] = 1;
    {
        unsigned char color[4] = {9, 8, 7, 6};
        EXPECT_FALSE(mFilter->LetUserPickColor(color, false));
        EXPECT_TRUE(unchanged(color));
        CPSPaletteColor swatch = Swatch(0, 0, 0, 0, 0);
        EXPECT_FALSE(mFilter->ConvertColor(swatch, color));
        _t_ASRGBColor rgb{1, 2, 3};
        EXPECT_FALSE(mFilter->ConvertColor(rgb, color));
        EXPECT_TRUE(unchanged(color));
    }

    // No colour services, or no filter record.
    mRecord.colorServices = nullptr;
    unsigned char color[4] = {9, 8, 7, 6};
    EXPECT_FALSE(mFilter->GetForeColor(color, true));
    mFilter->init(nullptr, nullptr);
    EXPECT_FALSE(mFilter->GetBackColor(color, true));
    _t_ASRGBColor rgb{1, 2, 3};
    EXPECT_FALSE(mFilter->ConvertColor(rgb, color));
    EXPECT_TRUE(unchanged(color));
}
