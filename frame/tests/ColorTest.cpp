/*
 * Checks which requests the filter's colour methods send to the host's colour services and what
 * they do with the answers. A test sets the image mode in the record and the fake's answer or
 * result, calls the filter, then inspects the request the fake kept. The filter works on the
 * fixture's own record, so a change to mRecord takes effect without another init.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CPSFilter.h"
#include "FakeColorServices.h"

namespace {

SColorServicesFake& sFake = sColorServicesFake;

class ColorTest : public testing::Test {
protected:
    // Declared before the filter and so destroyed after it, because the filter keeps using this
    // record.
    FilterRecord mRecord{};
    std::unique_ptr<CPSFilter> mFilter{CreateFilterPlugin()};

    void SetUp() override
    {
        // The fake's state is global, so requests and answers from an earlier test would otherwise
        // remain.
        sFake = SColorServicesFake{};
        mRecord.imageMode = plugInModeRGBColor;
        mRecord.colorServices = FakeColorServices;
        mFilter->init(&mRecord, nullptr);
    }

    // EXPECT_EQ does not end the test, so an empty list needs something to return; that object is
    // static because a reference leaves the function. A reference into the list is valid only
    // until the next request or reset.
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
};

// Covers the parts of a request that are the same for special colours, the picker and conversions.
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
    // Each pair is an image mode and its expected space. Modes 1, 4, 6 and 9 have a space of their
    // own; the rest, even -1 and 99, fall back to 0.
    const std::pair<int16, int16> cases[] = {{0, 0}, {1, 4}, {2, 0}, {3, 0},  {4, 2},  {5, 0},  {6, 1},
                                             {7, 0}, {8, 0}, {9, 3}, {10, 0}, {11, 0}, {-1, 0}, {99, 0}};
    for (const auto& [mode, space] : cases) {
        mRecord.imageMode = mode;
        EXPECT_EQ(mFilter->GetPluginServicesSpace(), space) << "mode " << mode;
    }
}

TEST_F(ColorTest, SpecialColoursAndPickerFillTheRequest)
{
    // The three methods share one signature, so a member pointer can drive them all. Fore and back
    // use the same selector and differ only in the special colour's number, 0 or 1.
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
    // In CMYK mode the two result spaces differ, 2 for the image and 0 for RGB. In an RGB image
    // both would be 0 and the flag would have no visible effect.
    mRecord.imageMode = plugInModeCMYKColor;
    for (const Case& c : cases) {
        for (bool asRGB : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (asRGB ? " rgb" : " image"));
            // Reset on each pass, since OnlyRequest expects exactly one request.
            sFake = SColorServicesFake{};
            // These values tell truncation from other conversions: 0x1234 must give 0x34, where
            // clamping would give 0xFF and the high byte 0x12.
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
    // The high byte is the value shifted right by 8: 65535 gives 255, 32768 gives 128 and 255
    // gives 0, where rounding to the nearest byte would give 1. The fourth component is sent as 0.
    _t_ASRGBColor rgb{65535, 32768, 255};
    unsigned char color[4] = {};
    ASSERT_TRUE(mFilter->ConvertColor(rgb, color));
    const ColorServicesInfo& info = OnlyRequest();
    ExpectWellFormed(info);
    EXPECT_EQ(info.selector, plugIncolorServicesConvertColor);
    EXPECT_EQ(info.sourceSpace, 0);
    EXPECT_EQ(info.resultSpace, 3);
    EXPECT_EQ(Components(info), (std::vector<int>{255, 128, 0, 0}));
    // All four answered components are stored, although the colour sent had three.
    EXPECT_EQ(std::vector<int>(color, color + 4), (std::vector<int>{50, 128, 200, 7}));
}

TEST_F(ColorTest, FailuresLeaveTheColourUnchanged)
{
    const std::vector<int> before = {9, 8, 7, 6};
    auto unchanged = [&](const unsigned char(&color)[4]) {
        return std::vector<int>(color, color + 4) == before;
    };

    // The host refuses.
    sFake.result = userCanceledErr;
    // The fake writes no answer when it refuses, so this 1 must not appear in the colour.
    sFake.answer[0] = 1;
    {
        unsigned char color[4] = {9, 8, 7, 6};
        EXPECT_FALSE(mFilter->LetUserPickColor(color, false));
        EXPECT_TRUE(unchanged(color));
        _t_ASRGBColor rgb{1, 2, 3};
        // The high bytes of 1, 2 and 3 are all 0, so copying the refused request back would turn
        // the colour to zeros and be noticed.
        EXPECT_FALSE(mFilter->ConvertColor(rgb, color));
        EXPECT_TRUE(unchanged(color));
    }

    // No colour services, or no filter record.
    mRecord.colorServices = nullptr;
    // One array serves the next three calls and is checked once at the end, since none of them may
    // write to it.
    unsigned char color[4] = {9, 8, 7, 6};
    EXPECT_FALSE(mFilter->GetForeColor(color, true));
    mFilter->init(nullptr, nullptr);
    EXPECT_FALSE(mFilter->GetBackColor(color, true));
    _t_ASRGBColor rgb{1, 2, 3};
    EXPECT_FALSE(mFilter->ConvertColor(rgb, color));
    EXPECT_TRUE(unchanged(color));
}
