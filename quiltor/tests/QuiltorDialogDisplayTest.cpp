// The settings dialog, run by the real host under a virtual display through the toolkit's hook.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "Host.h"
#include "PluginAPI.h"
#include "QuiltorDialogRun.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads a 16-bit number stored low byte first: the bytes 0x00 0xFF give 0xFF00, or 65280. The
// block must reach at least to offset + 1.
uint16_t Get16(const std::vector<uint8_t>& b, size_t offset)
{
    return uint16_t(b[offset] | (b[offset + 1] << 8));
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t offset)
{
    // Each byte is widened to uint32_t before its shift. Left as a byte it would become a signed
    // int, and a top byte of 128 or more shifted by 24 would reach the sign bit.
    return uint32_t(b[offset]) | uint32_t(b[offset + 1]) << 8 | uint32_t(b[offset + 2]) << 16 |
           uint32_t(b[offset + 3]) << 24;
}

std::string PathIn(const std::vector<uint8_t>& b)
{
    // Copies up to the first zero byte, so it needs the closing zero that the block keeps behind
    // the path, even behind the longest one of 255 characters.
    return std::string(reinterpret_cast<const char*>(&b[14]));
}

// Drives the dialog by script: RunDialog takes the steps, such as typing into a field or pressing
// a button. The tests then read what the dialog showed from state.jsonl, and what it stored from
// the host's parameter block and the preferences file.
class QuiltorDialog : public quiltor_test::DialogRun {
protected:
    fs::path mPresets;     // the host's presets folder
    fs::path mUserPresets; // the user's, derived from it

    void SetUp() override
    {
        StartIn("quiltor-dialog");
        mPresets = mFolder / "Applications/Photo Host/Presets";
        // The options name only mPresets. This folder repeats its last two parts, "Photo
        // Host/Presets", and the plug-in finds it without being told, so the two paths must change
        // together.
        mUserPresets = mFolder / "home/Library/Application Support/Adobe/Photo Host/Presets";
        fs::create_directories(mPresets / "Color Swatches");
        fs::create_directories(mUserPresets / "Color Swatches");
        mOptions.presetsFolder = mPresets.string();
        // The two reds differ, so a test can tell from red alone which colour a well took: 10 is
        // the foreground, 40 the background.
        mOptions.foreground[0] = 10, mOptions.foreground[1] = 20, mOptions.foreground[2] = 30;
        mOptions.background[0] = 40, mOptions.background[1] = 50, mOptions.background[2] = 60;
    }

    // The controls when the last modal run ended.
    json LastState() const
    {
        // Keeps the last line that is not empty. With no file or no such line the result is a null
        // json, and looking up "controls" in it gives null again, which a test can check for.
        std::ifstream in(mFolder / "state.jsonl");
        std::string line, last;
        while (std::getline(in, line))
            if (!line.empty())
                last = line;
        return last.empty() ? json() : json::parse(last);
    }

    // The file lies directly in home/Library: "Preferences" is the start of its name here, with no
    // slash after it.
    fs::path PrefsFile() const { return mFolder / "home/Library/PreferencesQuiltor Prefs"; }
};

} // namespace

TEST_F(QuiltorDialog, DefaultRecordShowsRandomColoursAndItsEnabledStates)
{
    host::CHost host(mOptions);
    const host::RunResult run = RunDialog(host, "press Cancel");
    EXPECT_EQ(run.result, -128);
    const json controls = LastState()["controls"];
    ASSERT_FALSE(controls.is_null());
    EXPECT_EQ(controls["mPalettePopup"]["selected"], 0);
    EXPECT_EQ(controls["mPalettePopup"]["items"].size(), 1u);
    EXPECT_EQ(controls["mAACheck"]["state"], true);
    EXPECT_EQ(controls["mFillSwatch"]["enabled"], false);
    EXPECT_EQ(controls["mToleranceEdit"]["enabled"], false);
    EXPECT_EQ(controls["mFlagSwatch"]["enabled"], false);
    EXPECT_EQ(controls["mFlagEdit"]["enabled"], false);
    EXPECT_EQ(controls["mJoinEdit"]["enabled"], false);
    // A disabled field still shows its number, here the defaults 20 and 10.
    EXPECT_EQ(controls["mFlagEdit"]["text"], "20");
    EXPECT_EQ(controls["mJoinEdit"]["text"], "10");
    EXPECT_EQ(controls["mVersionLabel"]["text"], "v2.3");
    // Cancel stores nothing.
    EXPECT_FALSE(fs::exists(PrefsFile()));
    EXPECT_FALSE(host.ParameterBlock("Quiltor").has_value());
}

// The ranges are those the run accepts: a typed number beyond one becomes its nearest end.
TEST_F(QuiltorDialog, ADialogWithoutItsInterfaceFileCannotBeMadeAndStoresNothing)
{
    const fs::path plugins = mFolder / "plugins";
    fs::create_directories(plugins);
    // Works on a copy of the bundle, since removing the file from the shared plug-in folder would
    // break the other tests.
    fs::copy(fs::path(mOptions.pluginFolders.at(0)) / "Quiltor.plugin", plugins / "Quiltor.plugin",
             fs::copy_options::recursive);
    fs::remove(plugins / "Quiltor.plugin/Contents/Resources/Quiltor.ui");
    mOptions.pluginFolders = {plugins.string()};
    host::CHost host(mOptions);

    EXPECT_EQ(RunDialog(host, "press OK").result, -30100); // filterBadParameters
    // The state is written when a modal run ends, so a missing file shows that no dialog opened
    // and the scripted OK was never pressed.
    EXPECT_FALSE(fs::exists(mFolder / "state.jsonl")) << "no modal run";
    EXPECT_FALSE(fs::exists(PrefsFile()));
    EXPECT_FALSE(host.ParameterBlock("Quiltor").has_value());
}

TEST_F(QuiltorDialog, TypedNumbersAreCorrectedWhenEditingEnds)
{
    host::CHost host(mOptions);
    // Each row holds three typed numbers, then what they must become. Tolerance is kept within 0
    // to 100 and the two sizes within 1 to 1000, so 150 becomes 100, 0 becomes 1 and -3 becomes 1.
    const struct {
        const char* tolerance;
        const char* join;
        const char* flag;
        const char* tolerance2;
        const char* join2;
        const char* flag2;
    } cases[] = {{"150", "0", "5000", "100", "1", "1000"}, {"-5", "5000", "-3", "0", "1000", "1"}};
    for (const auto& c : cases) {
        // The check boxes come first because the three fields are disabled in the default record.
        // Each end-edit is what sets off the correction, and Cancel then leaves the corrected
        // texts to be read from the state.
        const std::string script =
            std::string("check mAACheck off; check mJoinCheck on; check mFlagCheck on; ") +
            "type mToleranceEdit " + c.tolerance + "; end-edit mToleranceEdit; " + "type mJoinEdit " +
            c.join + "; end-edit mJoinEdit; " + "type mFlagEdit " + c.flag +
            "; end-edit mFlagEdit; press Cancel";
        // Cancel stores nothing, so the second row starts from the same defaults although the host
        // is the same.
        EXPECT_EQ(RunDialog(host, script).result, -128);
        const json controls = LastState()["controls"];
        EXPECT_EQ(controls["mToleranceEdit"]["text"], c.tolerance2) << c.tolerance;
        EXPECT_EQ(controls["mJoinEdit"]["text"], c.join2) << c.join;
        EXPECT_EQ(controls["mFlagEdit"]["text"], c.flag2) << c.flag;
        EXPECT_EQ(controls["mFillSwatch"]["enabled"], true);
        EXPECT_EQ(controls["mFlagSwatch"]["enabled"], true);
    }
}

TEST_F(QuiltorDialog, OKStoresTheRecordWithDialogColoursInPrefsAndBlock)
{
    host::CHost host(mOptions);
    const host::RunResult run = RunDialog(
        host, "check mJoinCheck on; select-tag mSizeMatrix 1; check distinctNeighbours off; press OK");
    EXPECT_EQ(run.result, 0);
    const auto block = host.ParameterBlock("Quiltor");
    ASSERT_TRUE(block.has_value());
    // The dialog's colours are 8-bit values times 256, so 255 becomes 65280 and not the 65535 that
    // a descriptor can carry.
    EXPECT_EQ(Get16(*block, 8), 65280); // white through the dialog
    EXPECT_EQ(Get16(*block, 12), 65280);
    EXPECT_EQ(Get16(*block, 276), 65280); // magenta
    EXPECT_EQ(Get16(*block, 278), 0);
    EXPECT_EQ((*block)[273], 1); // random colours: the menu's first entry
    EXPECT_EQ((*block)[274], 1); // by pixel count
    EXPECT_EQ((*block)[288], 1);
    EXPECT_EQ((*block)[297], 0); // distinctNeighbours, by its check box
    // Opened as binary because the file mixes text with raw bytes: the two flags read below are
    // stored as bytes 1 and 0, not as digits.
    std::ifstream prefs(PrefsFile(), std::ios::binary);
    std::string line;
    std::getline(prefs, line);
    // Only the first 33 characters are compared, up to the space after the fourth colour-related
    // number; what follows on this line is left unchecked.
    EXPECT_EQ(line.substr(0, 33), "1366641780 4 65280 65280 65280 0 ");
    std::getline(prefs, line); // the palette's path
    std::getline(prefs, line);
    EXPECT_EQ(line, std::string(1, '\1')); // antiAlias
    std::getline(prefs, line);
    // Built with an explicit length, since a literal "\0" would turn into an empty string and not
    // match a line of one zero byte.
    EXPECT_EQ(line, std::string(1, '\0')); // distinctNeighbours
}

TEST_F(QuiltorDialog, PalettesOfBothFoldersAreListedAndChosenByFullPath)
{
    // The same file name in both folders makes two entries that look alike, so only the stored
    // path can tell them apart.
    for (const fs::path& folder : {mUserPresets, mPresets})
        std::ofstream(folder / "Color Swatches/A.aco") << "x";
    // Neither this file nor the next may be listed: the ending must be exactly ".aco", in lower
    // case and at the end of the name. Leaves.aco is listed although it is a folder, which makes
    // four items with the first entry.
    std::ofstream(mPresets / "Color Swatches/Sea.ACO") << "x";
    std::ofstream(mPresets / "Color Swatches/Sea.aco.bak") << "x";
    fs::create_directories(mPresets / "Color Swatches/Leaves.aco");

    host::CHost host(mOptions);
    EXPECT_EQ(RunDialog(host, "choose mPalettePopup 1; press OK").result, 0);
    const json items = LastState()["controls"]["mPalettePopup"]["items"];
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1], "A.aco"); // the user's folder first
    // Compared as a set because the order within the host's folder is not fixed; hostEntry below
    // is looked up for the same reason.
    EXPECT_EQ((std::set<std::string>{items[2], items[3]}), (std::set<std::string>{"A.aco", "Leaves.aco"}));
    auto block = host.ParameterBlock("Quiltor");
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(PathIn(*block), (mUserPresets / "Color Swatches/A.aco").string());
    EXPECT_EQ((*block)[273], 0);

    // The host's A.aco is its own entry with its own path; the next dialog shows the choice.
    const int hostEntry = items[2] == "A.aco" ? 2 : 3;
    EXPECT_EQ(RunDialog(host, "choose mPalettePopup " + std::to_string(hostEntry) + "; press OK").result, 0);
    block = host.ParameterBlock("Quiltor");
    EXPECT_EQ(PathIn(*block), (mPresets / "Color Swatches/A.aco").string());
    EXPECT_EQ(RunDialog(host, "press Cancel").result, -128);
    // Matching the stored choice by name alone would select entry 1, the user's A.aco; matching by
    // path gives hostEntry.
    EXPECT_EQ(LastState()["controls"]["mPalettePopup"]["selected"], hostEntry);
}

TEST_F(QuiltorDialog, NoPalettesMeansOnlyTheFirstEntry)
{
    host::CHost host(mOptions);
    EXPECT_EQ(RunDialog(host, "press OK").result, 0);
    // SetUp makes both Color Swatches folders, so this is the case of empty folders, not of
    // missing ones.
    EXPECT_EQ(LastState()["controls"]["mPalettePopup"]["items"].size(), 1u);
    EXPECT_EQ((*host.ParameterBlock("Quiltor"))[273], 1);
}

TEST_F(QuiltorDialog, WellClicksTakeTheHostsColoursByModifier)
{
    // Option takes the background (40 * 256 = 10240) and command the foreground (10 * 256 = 2560);
    // with both held, option wins. Without a modifier the red is 70, which belongs to neither of
    // the host's colours.
    const struct {
        const char* keys;
        uint16_t red;
    } cases[] = {{"option", 40 * 256}, {"command", 10 * 256}, {"option command", 40 * 256}, {"", 70 * 256}};
    for (const auto& c : cases) {
        host::CHost host(mOptions);
        // The fill well is disabled while mAACheck is on, so the box is cleared before the click.
        const std::string script = std::string("check mAACheck off; click-view mFillSwatch ") + c.keys +
                                   "; click-view mFlagSwatch; press OK";
        // The colour taken is nowhere on the white page: the run goes through with nothing to do.
        EXPECT_EQ(RunDialog(host, script).result, filterNothingToDo) << c.keys;
        const auto block = host.ParameterBlock("Quiltor");
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ(Get16(*block, 8), c.red) << c.keys;
        // The flag well is disabled by default: the click changed nothing.
        EXPECT_EQ(Get16(*block, 276), 65280) << c.keys;
        EXPECT_EQ(Get16(*block, 278), 0) << c.keys;
    }
}

TEST_F(QuiltorDialog, CancelAfterChangingEverythingStoresNothing)
{
    host::CHost host(mOptions);
    const std::string script =
        "check mAACheck off; check mJoinCheck on; check mFlagCheck on; type mToleranceEdit 9; "
        "end-edit mToleranceEdit; select-tag mSizeMatrix 1; click-view mFillSwatch option; press Cancel";
    EXPECT_EQ(RunDialog(host, script).result, -128);
    EXPECT_FALSE(fs::exists(PrefsFile()));
    EXPECT_FALSE(host.ParameterBlock("Quiltor").has_value());
}

TEST_F(QuiltorDialog, ActionPlayedWithoutDialogOverlaysThePrefsWithItsDescriptor)
{
    {
        // The inner scope ends this host before the next one is made, so 33 can reach the second
        // host only through the preferences file and not through a kept block.
        host::CHost host(mOptions);
        ASSERT_EQ(
            RunDialog(host, "check mFlagCheck on; type mFlagEdit 33; end-edit mFlagEdit; press OK").result,
            0);
    }
    // Removes the state left by the dialog above; otherwise the later check that no dialog was
    // shown would find it.
    fs::remove(mFolder / "state.jsonl");
    host::CHost host(mOptions);
    host::Descriptor played;
    // Only JinS is played. FlgS is left out on purpose, so its value has to come from the file and
    // shows that the descriptor does not replace the whole record.
    played.Set(host::KeyFromText("JinS"), host::DescriptorValue::Integer(44));
    host::RunOptions options;
    options.descriptor = played;
    host::Document page = host::Document::Blank(4, 4, host::ColourMode::RGB, false, 255);
    // The parameters selector (1) alone, then finish (5): it stores the preferences overlaid with
    // the descriptor.
    EXPECT_EQ(
        host.SendSelectors("Quiltor", page, {filterSelectorParameters, filterSelectorFinish}, options).result,
        0);
    EXPECT_FALSE(fs::exists(mFolder / "state.jsonl")) << "no dialog was shown";
    const auto block = host.ParameterBlock("Quiltor");
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(Get32(*block, 284), 33u); // from the preferences file
    EXPECT_EQ(Get32(*block, 292), 44u); // from the descriptor
    EXPECT_EQ((*block)[275], 1);

    // The whole run: the start selector reads the played descriptor again and records it.
    host::RunResult run = host.Run("Quiltor", page, options);
    EXPECT_EQ(run.result, 0);
    ASSERT_TRUE(run.recorded.has_value());
    const host::DescriptorValue* joinSize = run.recorded->Find(host::KeyFromText("JinS"));
    ASSERT_NE(joinSize, nullptr);
    EXPECT_EQ(joinSize->integer, 44);
}

TEST_F(QuiltorDialog, AboutBoxShowsNameDescriptionAndVersion)
{
    host::CHost host(mOptions);
    // About is called directly and not through RunDialog, so the script has to be in the
    // environment before the call.
    setenv("FLAT_TOOLKIT_SCRIPT", "wait 7; press OK", 1);
    EXPECT_EQ(host.About("Quiltor"), 0);
    const json controls = LastState()["controls"];
    EXPECT_EQ(controls["mTitle"]["text"], "Quiltor");
    EXPECT_EQ(controls["mDescription"]["text"], "A multi flood filter.");
    EXPECT_EQ(controls["mVersionLabel"]["text"], "v2.3");
}
