// The colour-services procedure as plug-ins call it: selectors, special colours, the picker.
#include <gtest/gtest.h>

#include <cstdlib>

#include <gtk/gtk.h>

#include "ColourServices.h"
#include "Host.h"

namespace {

using host::AnswerColourServices;
using host::HostOptions;

// Builds a request that is well formed apart from what the caller gets wrong on purpose.
// Components left out are 0, which suits spaces that use fewer than four.
ColorServicesInfo Request(int16 selector, int16 source, int16 result, int16 c0 = 0, int16 c1 = 0,
                          int16 c2 = 0, int16 c3 = 0)
{
    ColorServicesInfo info{};
    info.infoSize = sizeof(ColorServicesInfo);
    info.selector = selector;
    info.sourceSpace = source;
    info.resultSpace = result;
    info.colorComponents[0] = c0;
    info.colorComponents[1] = c1;
    info.colorComponents[2] = c2;
    info.colorComponents[3] = c3;
    return info;
}

ColorServicesInfo Special(int32 id, int16 result)
{
    // The RGB source space is only a valid filler here: the components stay 0, and the colour
    // comes from the options.
    ColorServicesInfo info = Request(plugIncolorServicesGetSpecialColor, plugIncolorServicesRGBSpace, result);
    info.selectorParameter.specialColorID = id;
    return info;
}

// Compares all four components, so the one a three-component space does not use is checked as
// well: 0 after a conversion, and its old value after a refusal or a cancel.
void ExpectComponents(const ColorServicesInfo& info, int c0, int c1, int c2, int c3)
{
    EXPECT_EQ(info.colorComponents[0], c0);
    EXPECT_EQ(info.colorComponents[1], c1);
    EXPECT_EQ(info.colorComponents[2], c2);
    EXPECT_EQ(info.colorComponents[3], c3);
}

TEST(ColourServices, ConvertsBetweenSpaces)
{
    HostOptions options;
    ColorServicesInfo info = Request(plugIncolorServicesConvertColor, plugIncolorServicesRGBSpace,
                                     plugIncolorServicesLabSpace, 255, 255, 255);
    // Asserted rather than expected, because after an error the components would still be those of
    // the request. White has full lightness, 255, and its neutral a and b sit at the offset of
    // 128.
    ASSERT_EQ(AnswerColourServices(&info, options), noErr);
    ExpectComponents(info, 255, 128, 128, 0);

    // Hue is given in degrees, the other two components from 0 to 255, so 240/255/255 is pure
    // blue. The whole request is built anew since the answer has overwritten the components.
    info = Request(plugIncolorServicesConvertColor, plugIncolorServicesHSBSpace, plugIncolorServicesRGBSpace,
                   240, 255, 255);
    ASSERT_EQ(AnswerColourServices(&info, options), noErr);
    ExpectComponents(info, 0, 0, 255, 0);
}

TEST(ColourServices, SpecialColoursComeFromTheOptions)
{
    HostOptions options;
    // The defaults: black foreground, white background.
    ColorServicesInfo info = Special(plugIncolorServicesForegroundColor, plugIncolorServicesGraySpace);
    ASSERT_EQ(AnswerColourServices(&info, options), noErr);
    ExpectComponents(info, 0, 0, 0, 0);
    info = Special(plugIncolorServicesBackgroundColor, plugIncolorServicesLabSpace);
    ASSERT_EQ(AnswerColourServices(&info, options), noErr);
    ExpectComponents(info, 255, 128, 128, 0);

    // The same options object is changed between calls, so the procedure has to read the colours
    // on each call and not keep those of the first.
    options.foreground[0] = 10;
    options.foreground[1] = 20;
    options.foreground[2] = 30;
    options.background[0] = 0;
    options.background[1] = 255;
    options.background[2] = 0;
    info = Special(plugIncolorServicesForegroundColor, plugIncolorServicesRGBSpace);
    ASSERT_EQ(AnswerColourServices(&info, options), noErr);
    ExpectComponents(info, 10, 20, 30, 0);
    info = Special(plugIncolorServicesBackgroundColor, plugIncolorServicesHSBSpace);
    ASSERT_EQ(AnswerColourServices(&info, options), noErr);
    ExpectComponents(info, 120, 255, 255, 0);
}

TEST(ColourServices, ThePickerStartsOnTheGivenColourAndAnswersInTheResultSpace)
{
    HostOptions options;
    uint8_t seen[3] = {};
    // The three RGB bytes carry the colour both ways: the start colour on entry and the chosen one
    // on return, with true meaning that the user accepted. The start colour is therefore saved in
    // seen before it is overwritten.
    options.colourPicker = [&](uint8_t(&rgb)[3]) {
        std::copy(rgb, rgb + 3, seen);
        rgb[0] = 0;
        rgb[1] = 0;
        rgb[2] = 255;
        return true;
    };
    // Grey 128 in, HSB out.
    ColorServicesInfo info = Request(plugIncolorServicesChooseColor, plugIncolorServicesGraySpace,
                                     plugIncolorServicesHSBSpace, 128);
    info.selectorParameter.pickerPrompt = nullptr;
    ASSERT_EQ(AnswerColourServices(&info, options), noErr);
    EXPECT_EQ(seen[0], 128);
    EXPECT_EQ(seen[1], 128);
    EXPECT_EQ(seen[2], 128);
    // The picker's blue is converted from RGB into the result space, giving hue 240. The grey
    // source space matters only for the start colour.
    ExpectComponents(info, 240, 255, 255, 0);
}

TEST(ColourServices, ACancelledPickerLeavesTheColourAlone)
{
    HostOptions options;
    options.colourPicker = [](uint8_t(&rgb)[3]) {
        rgb[0] = 1; // a picker may change its copy before the user cancels
        return false;
    };
    ColorServicesInfo info = Request(plugIncolorServicesChooseColor, plugIncolorServicesRGBSpace,
                                     plugIncolorServicesRGBSpace, 9, 8, 7, 6);
    // The picker's change to its first byte must not reach the request, so the procedure may write
    // the components only after the picker has returned true. The fourth value, 6, shows that the
    // unused component is left alone too.
    EXPECT_EQ(AnswerColourServices(&info, options), userCanceledErr);
    ExpectComponents(info, 9, 8, 7, 6);
}

TEST(ColourServices, WithoutAPickerOrADisplayThePickerIsAnError)
{
    // An open display would let the chooser appear and wait for a user, and changing the
    // environment does not close it.
    if (gdk_display_get_default())
        GTEST_SKIP() << "a display is already open in this process";
    // With no callback in the options the picker needs a display, so both variables that could
    // lead to one are dealt with before the call.
    setenv("DISPLAY", "", 1);
    unsetenv("WAYLAND_DISPLAY");
    HostOptions options;
    ColorServicesInfo info = Request(plugIncolorServicesChooseColor, plugIncolorServicesRGBSpace,
                                     plugIncolorServicesRGBSpace, 9, 8, 7, 6);
    EXPECT_EQ(AnswerColourServices(&info, options), errPlugInHostInsufficient);
    ExpectComponents(info, 9, 8, 7, 6);
}

TEST(ColourServices, MalformedRequestsAreRefused)
{
    HostOptions options;
    // This picker accepts at once, so the refusal of the picker case can come only from its result
    // space, not from a cancel or a lack of display.
    options.colourPicker = [](uint8_t(&)[3]) { return true; };
    EXPECT_EQ(AnswerColourServices(nullptr, options), paramErr);

    struct Case {
        const char* what;
        ColorServicesInfo info;
    };
    // Selector and spaces are valid here, which leaves infoSize as the only reason to refuse these
    // two requests.
    ColorServicesInfo small = Request(plugIncolorServicesConvertColor, 0, 3, 1, 2, 3, 4);
    small.infoSize = 52;
    ColorServicesInfo large = small;
    large.infoSize = 60;
    // Each case has one fault. The 7 to 7 conversion shows that equal spaces are still checked for
    // being known, although nothing would need converting.
    const Case cases[] = {
        {"infoSize too small", small},
        {"infoSize too large", large},
        {"selector 2", Request(2, 0, 3, 1, 2, 3, 4)},
        {"selector 4", Request(4, 0, 3, 1, 2, 3, 4)},
        {"selector -1", Request(-1, 0, 3, 1, 2, 3, 4)},
        {"source space 5", Request(plugIncolorServicesConvertColor, 5, 0, 1, 2, 3, 4)},
        {"result space -1", Request(plugIncolorServicesConvertColor, 0, -1, 1, 2, 3, 4)},
        {"same unknown space", Request(plugIncolorServicesConvertColor, 7, 7, 1, 2, 3, 4)},
        {"picker into space 5", Request(plugIncolorServicesChooseColor, 0, 5, 1, 2, 3, 4)},
        {"special colour 2", Special(2, 0)},
        {"special colour into space 6", Special(0, 6)},
    };
    // Taken by value because the procedure needs a request it can write to, while the table is
    // const.
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        const int16 before[4] = {c.info.colorComponents[0], c.info.colorComponents[1],
                                 c.info.colorComponents[2], c.info.colorComponents[3]};
        EXPECT_EQ(AnswerColourServices(&c.info, options), paramErr);
        ExpectComponents(c.info, before[0], before[1], before[2], before[3]);
    }
}

} // namespace
