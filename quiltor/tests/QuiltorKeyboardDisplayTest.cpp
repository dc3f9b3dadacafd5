// The settings dialog from the keyboard, run by the real host under a virtual display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "Host.h"
#include "PluginAPI.h"
#include "QuiltorDialogRun.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

uint16_t Get16(const std::vector<uint8_t>& b, size_t offset)
{
    return uint16_t(b[offset] | (b[offset + 1] << 8));
}

class QuiltorKeyboard : public quiltor_test::DialogRun {
protected:
    void SetUp() override
    {
        StartIn("quiltor-keyboard");
        mOptions.presetsFolder = (mFolder / "Presets").string();
    }

    // The controls when the dialog last ended (an alert of the run may follow it).
    json LastState() const
    {
        std::ifstream in(mFolder / "state.jsonl");
        std::string line;
        json last;
        while (std::getline(in, line)) {
            if (line.empty())
                continue;
            json state = json::parse(line);
            if (state["window"] == "Quiltor")
                last = state;
        }
        return last;
    }

    static std::string Tabs(int count)
    {
        std::string keys;
        for (int i = 0; i < count; ++i)
            keys += "key Tab; ";
        return keys;
    }
};

} // namespace

TEST_F(QuiltorKeyboard, ReturnConfirmsTheTypedValuesAndEscapeCancels)
{
    host::CHost host(mOptions);
    // The tolerance typed and not yet ended is taken, corrected, by Return.
    EXPECT_EQ(RunDialog(host, "check mAACheck off; type mToleranceEdit 150; key Return").result, 0);
    auto block = host.ParameterBlock("Quiltor");
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(Get16(*block, 270), 100);
    EXPECT_EQ((*block)[296], 0); // anti-alias off

    EXPECT_EQ(RunDialog(host, "type mToleranceEdit 9; check mAACheck on; key Escape").result, -128);
    block = host.ParameterBlock("Quiltor");
    EXPECT_EQ(Get16(*block, 270), 100);
    EXPECT_EQ(LastState()["code"], 0);
    EXPECT_EQ(LastState()["controls"]["myWindow"]["title"], "Quiltor");
}

TEST_F(QuiltorKeyboard, TabReachesEveryEnabledControlAndSpaceOpensTheFocusedWellsPicker)
{
    host::CHost host(mOptions);
    // The default settings disable both wells: Tab passes them by.
    EXPECT_EQ(RunDialog(host, Tabs(8) + "key Escape").result, -128);
    EXPECT_EQ(LastState()["focus trail"],
              (json{"distinctNeighbours", "mAACheck", "mFlagCheck", "mJoinCheck", "mXYRadio", "logoButton",
                    "cancelButton", "okButton", "okButton"}));

    // Every control enabled: Tab goes through them in the order of the layout, wells included,
    // and round again from the palette menu.
    EXPECT_EQ(RunDialog(host, "check mAACheck off; check mFlagCheck on; check mJoinCheck on; " + Tabs(17) +
                                  "key space; key Tab; key Return")
                  .result,
              filterNothingToDo); // the colour picked is not on the white page
    const json expected = {"distinctNeighbours", "mAACheck",      "mFillSwatch",        "mToleranceEdit",
                           "mFlagCheck",         "mFlagEdit",     "mFlagSwatch",        "mJoinCheck",
                           "mJoinEdit",          "mXYRadio",      "logoButton",         "cancelButton",
                           "okButton",           "mPalettePopup", "distinctNeighbours", "mAACheck",
                           "mFillSwatch",        "mFillSwatch",   "mToleranceEdit",     "mToleranceEdit"};
    EXPECT_EQ(LastState()["focus trail"], expected);
    const auto block = host.ParameterBlock("Quiltor");
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(Get16(*block, 8), 70 * 256); // the picker's colour, taken by Space on the fill well
    EXPECT_EQ(Get16(*block, 276), 65280);  // the flag well was only passed by
}

TEST_F(QuiltorKeyboard, EverySettingHasATooltipWithItsUnitAndTheTextsSpellColour)
{
    host::CHost host(mOptions);
    EXPECT_EQ(RunDialog(host, "key Escape").result, -128);
    const json controls = LastState()["controls"];
    const struct {
        const char* control;
        const char* part;
    } cases[] = {
        {"mPalettePopup", "swatch file (.aco)"}, {"mAACheck", "black and white"},
        {"mFillSwatch", "colour picker"},        {"mToleranceEdit", "in levels per channel (0-100"},
        {"mFlagCheck", "flag colour"},           {"mFlagEdit", "in pixels (1-1000)"},
        {"mFlagSwatch", "colour picker"},        {"mJoinCheck", "nearest area"},
        {"mJoinEdit", "in pixels (1-1000)"},     {"mXYRadio", "width and its height, in pixels"},
        {"mAreaRadio", "number of pixels"},      {"distinctNeighbours", "touch each other"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(controls[c.control].contains("tooltip")) << c.control;
        EXPECT_NE(controls[c.control]["tooltip"].get<std::string>().find(c.part), std::string::npos)
            << c.control << ": " << controls[c.control]["tooltip"];
    }
    EXPECT_EQ(controls["toleranceUnitLabel"]["text"], "levels");
    // One spelling in what the dialog shows; "Color Swatches" is the presets folder's name.
    for (const auto& [name, control] : controls.items()) {
        for (const char* field : {"text", "title", "tooltip", "items"}) {
            if (!control.contains(field))
                continue;
            std::string text = control[field].dump();
            for (size_t at = text.find("Color Swatches"); at != std::string::npos;
                 at = text.find("Color Swatches"))
                text.erase(at, 14);
            EXPECT_EQ(text.find("olor"), std::string::npos) << name << ": " << text;
        }
    }
}
