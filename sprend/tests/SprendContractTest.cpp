// The SprendPro bundle through the real host: pixels in every mode and buffer layout, what it
// keeps in the parameter block, the descriptor and the preferences file, and the selector runs.
#include <gtest/gtest.h>

#include <atomic>

#include "PluginAPI.h"
#include "SprendContract.h"
#include "TestFiles.h"

using namespace sprendcontract;
using host::BufferLayout;
using host::ColourMode;
using host::Descriptor;
using host::DescriptorValue;
using host::Document;
using host::RunOptions;

namespace {

const uint32_t kMxLv = host::KeyFromText("MxLv");
const uint32_t kSkCo = host::KeyFromText("SkCo");

// A setting passed as nullopt leaves its key out of the descriptor altogether, which is how the
// tests see where the filter takes a missing setting from.
Descriptor Settings(std::optional<int32_t> maxLevel, std::optional<bool> white)
{
    Descriptor d;
    if (white)
        d.Set(kSkCo, DescriptorValue::Boolean(*white));
    if (maxLevel)
        d.Set(kMxLv, DescriptorValue::Integer(*maxLevel));
    return d;
}

RunOptions Playing(Descriptor descriptor)
{
    RunOptions options;
    options.descriptor = std::move(descriptor);
    return options;
}

// The start selector empties both requests, so the host sends no continue selector.
const std::vector<int16_t> kFullRun = {kParameters, kPrepare, kStart, kFinish};

} // namespace

TEST(SprendContract, TheBundleDeclaresItsModesAndKeys)
{
    // Declared before the host, so that the scratch folders are in place when the host is made and
    // are removed after it is gone.
    CScratchHome home;
    auto host = MakeHost();
    const host::PluginInfo* info = host->Find("SprendPro");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, "Sprend Pro");
    EXPECT_EQ(info->version, "2.2");
    EXPECT_TRUE(info->handlesTransparency);
    EXPECT_EQ(info->modes, (std::vector<ColourMode>{ColourMode::Grey, ColourMode::RGB, ColourMode::CMYK}));
    ASSERT_EQ(info->terms.size(), 2u);
    EXPECT_EQ(info->terms[0].key, kMxLv);
    EXPECT_EQ(info->terms[1].key, kSkCo);
}

// Terminology.json as the build writes it from the settings description, byte for byte.
TEST(SprendContract, TerminologyIsAsItWas)
{
    EXPECT_TRUE(flattest::BundleFileIsAsGolden("SprendPro", "Terminology.json", "sprend/tests/golden"));
}

TEST(SprendContract, FillsEveryModeAndLayoutTheHostDelivers)
{
    // Among donors at the same distance these pictures expect the one below first, then the one
    // above, before those at the sides: the top left pixel takes b from below, not a from the
    // right, and the middle of the last row takes d from above, not e. The bottom right pixel has
    // two line pixels beside it in the input and takes the diagonal d, although both of those are
    // filled in the result.
    const std::vector<std::string> before = {"#a#", "b#c", "#d#", "e##"};
    const std::vector<std::string> after = {"bac", "bdc", "edc", "edd"};
    struct {
        ColourMode mode;
        bool transparency;
    } documents[] = {{ColourMode::Grey, false},
                     {ColourMode::RGB, false},
                     {ColourMode::RGB, true},
                     {ColourMode::CMYK, false},
                     {ColourMode::CMYK, true}};
    for (const auto& d : documents) {
        // The expected picture is the same for all three layouts, so a mistake in a row, column or
        // plane step shows up as a wrong pixel.
        for (BufferLayout layout :
             {BufferLayout::Interleaved, BufferLayout::PaddedRows, BufferLayout::Planar}) {
            SCOPED_TRACE(testing::Message() << host::NameOf(d.mode) << (d.transparency ? "+alpha" : "")
                                            << " layout " << int(layout));
            CScratchHome home;
            auto host = MakeHost();
            // With transparency each pixel starts with alpha 123, and the expected picture has 123
            // as well: filling a line pixel must leave its alpha alone.
            Document document = Draw(before, d.mode, d.transparency);
            RunOptions options = Playing(Settings(256, false));
            options.layout = layout;
            const host::RunResult run = host->Run("SprendPro", document, options);
            EXPECT_EQ(run.result, noErr) << run.message;
            EXPECT_TRUE(SameImage(document, Draw(after, d.mode, d.transparency), "modes"));
        }
    }
}

TEST(SprendContract, CmykLineArtIsABlackBelow60InTheHostsData)
{
    CScratchHome home;
    auto host = MakeHost();
    // '5' is 59 in the host's data and counts as line, so it takes a. '6' is 60 and stays, and it
    // is the nearest colour for the full ink to its right, giving "aa66".
    Document document = Draw({"5a6#"}, ColourMode::CMYK);
    ASSERT_EQ(host->Run("SprendPro", document, Playing(Settings(256, false))).result, noErr);
    EXPECT_TRUE(SameImage(document, Draw({"aa66"}, ColourMode::CMYK), "cmyk"));
}

TEST(SprendContract, AnActionPlayedWithoutItsDialogRecordsTheSettings)
{
    // A played level keeps its low 16 bits: 70000 - 65536 = 4464. Without a prefs file a missing
    // key falls back to level 256 or to no white. In the last case the file gives level 12 and
    // white; the played 20 replaces the level and white stays.
    struct {
        const char* name;
        const char* prefs;
        Descriptor played;
        uint16_t maxLevel;
        bool white;
    } cases[] = {
        {"both keys", nullptr, Settings(300, true), 300, true},
        {"only MxLv above 16 bits", nullptr, Settings(70000, std::nullopt), 4464, false},
        {"only SkCo", nullptr, Settings(std::nullopt, true), 256, true},
        // Prepare reads the prefs file again; the start selector overlays the played descriptor.
        {"only MxLv over a prefs file", SPREND_PREFS_SIGNATURE " 1 12 W ", Settings(20, std::nullopt), 20,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScratchHome home;
        if (c.prefs)
            WriteFile(home.PrefsFile(), c.prefs);
        auto host = MakeHost();
        Document document = Draw({"#a"}, ColourMode::RGB);
        const host::RunResult run = host->Run("SprendPro", document, Playing(c.played));
        EXPECT_EQ(run.result, noErr) << run.message;
        EXPECT_EQ(run.selectorsSent, kFullRun);
        ExpectBlock(host->ParameterBlock("SprendPro"), c.maxLevel, c.white ? 'W' : 'B');
        // These two must be ASSERTs, since the lines below read the optional and index both items.
        ASSERT_TRUE(run.recorded.has_value());
        ASSERT_EQ(run.recorded->items.size(), 2u);
        // The recorded order is the reverse of the bundle's terms: kSkCo comes first here, kMxLv
        // first there.
        EXPECT_EQ(run.recorded->items[0].first, kSkCo);
        EXPECT_EQ(run.recorded->items[0].second.kind, DescriptorValue::Kind::Boolean);
        EXPECT_EQ(run.recorded->items[0].second.boolean, c.white);
        EXPECT_EQ(run.recorded->items[1].first, kMxLv);
        EXPECT_EQ(run.recorded->items[1].second.kind, DescriptorValue::Kind::Integer);
        EXPECT_EQ(run.recorded->items[1].second.integer, c.maxLevel);
        // Only a confirmed dialog writes the preferences file.
        if (c.prefs)
            EXPECT_EQ(ReadFile(home.PrefsFile()), c.prefs);
        else
            EXPECT_FALSE(std::filesystem::exists(home.PrefsFile()));
    }
}

TEST(SprendContract, SettingsComeFromThePrefsFileOrTheKeptBlock)
{
    // The line pixel's only donor is two to the right: maxLevel 1 with white makes it white.
    const std::vector<std::string> before = {"k#a"};
    // With the default level both line pixels reach the a, the left one at distance 2.
    const Document filled = Draw({"aaa"}, ColourMode::RGB);
    // Drawn for its size and its last pixel; the other two are overwritten. The first three bytes
    // are pixel 0, which finds only a line pixel at distance 1 and turns white. Pixel 1 has the a
    // right beside it and gets that colour, 200, 30, 30.
    Document whitened = Draw({"k#a"}, ColourMode::RGB);
    std::fill(whitened.pixels.begin(), whitened.pixels.begin() + 3, 255);
    whitened.At(1, 0)[0] = 200;
    whitened.At(1, 0)[1] = 30;
    whitened.At(1, 0)[2] = 30;

    // The cases fix which source wins. On a repeat without the dialog the prefs file (level 1,
    // white) beats a kept block with 256 and 'B'; on a repeat with the dialog and no prefs file
    // the kept block supplies the settings. A prefs file with 2 in place of the 1 after the
    // signature is not used. Neither repeat gets the parameters selector.
    struct {
        const char* name;
        const char* prefs;
        std::optional<std::vector<uint8_t>> kept;
        bool repeat;
        bool dialog;
        std::vector<int16_t> selectors;
        int16_t result;
        // Points at filled or whitened above, which must stay alive while the cases run.
        const Document* expected;
    } cases[] = {
        {"prefs of a first run", SPREND_PREFS_SIGNATURE " 1 1 W ", std::nullopt, false, false, kFullRun,
         noErr, &whitened},
        {"prefs of another version", SPREND_PREFS_SIGNATURE " 2 1 W ", std::nullopt, false, false, kFullRun,
         noErr, &filled},
        {"an empty prefs file", "", std::nullopt, false, false, kFullRun, noErr, &filled},
        {"prefs on a repeat",
         SPREND_PREFS_SIGNATURE " 1 1 W ",
         Block(256, 'B'),
         true,
         false,
         {kPrepare, kStart, kFinish},
         noErr,
         &whitened},
        {"the kept block on a repeat with the dialog",
         nullptr,
         Block(1, 'W'),
         true,
         true,
         {2, 3, 5},
         noErr,
         &whitened},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so that no prefs file or kept state carries over from the case
        // before.
        CScratchHome home;
        if (c.prefs)
            WriteFile(home.PrefsFile(), c.prefs);
        auto host = MakeHost();
        host->SetParameterBlock("SprendPro", c.kept);
        Document document = Draw(before, ColourMode::RGB);
        RunOptions options;
        options.repeat = c.repeat;
        options.showDialog = c.dialog;
        const host::RunResult run = host->Run("SprendPro", document, options);
        EXPECT_EQ(run.result, c.result) << run.message;
        EXPECT_EQ(run.selectorsSent, c.selectors);
        EXPECT_TRUE(SameImage(document, *c.expected, "settings"));
    }
}

TEST(SprendContract, AnInvalidKeptBlockEndsTheRunBeforeTheImageIsTouched)
{
    // Two ways for a block to be invalid: byte 8 holds 2 where Block writes 1, or the block has 8
    // bytes instead of 16 and ends before that byte.
    std::vector<uint8_t> version2 = Block(12, 'W');
    version2[8] = 2;
    const std::vector<uint8_t> shortBlock(version2.begin(), version2.begin() + 8);
    for (const std::vector<uint8_t>& kept : {version2, shortBlock}) {
        CScratchHome home;
        auto host = MakeHost();
        host->SetParameterBlock("SprendPro", kept);
        Document document = Draw({"#a"}, ColourMode::RGB);
        const Document original = document;
        RunOptions options;
        // Repeat together with the dialog is the combination in which the kept block supplies the
        // settings, as the test above shows.
        options.repeat = true;
        options.showDialog = true;
        const host::RunResult run = host->Run("SprendPro", document, options);
        EXPECT_EQ(run.result, filterBadParameters);
        // Prepare still passes; the start selector is the one that refuses the block, and no
        // finish selector follows.
        EXPECT_EQ(run.selectorsSent, (std::vector<int16_t>{kPrepare, kStart}));
        EXPECT_TRUE(SameImage(document, original, "invalid-block"));
    }
}

TEST(SprendContract, ACancelledRunLeavesTheImageAsItWas)
{
    CScratchHome home;
    auto host = MakeHost();
    Document document = Draw({"#a#", "b#c", "#d#", "e##"}, ColourMode::RGB);
    const Document original = document;
    // Set before the run begins, so the result does not depend on timing. The run holds only the
    // flag's address, so the flag must outlive it.
    std::atomic<bool> cancel{true};
    RunOptions options = Playing(Settings(256, true));
    options.abortFlag = &cancel;
    const host::RunResult run = host->Run("SprendPro", document, options);
    EXPECT_EQ(run.result, userCanceledErr);
    // The run ends in the start selector, without a finish.
    EXPECT_EQ(run.selectorsSent, (std::vector<int16_t>{kParameters, kPrepare, kStart}));
    EXPECT_TRUE(SameImage(document, original, "cancelled"));
}

TEST(SprendContract, ProgressEndsAtTheRowCount)
{
    CScratchHome home;
    auto host = MakeHost();
    // 500 rows need several chunks of kChunkRows: a single band would give 11 of 42 rows and a
    // last one of 38.
    Document document = Draw(std::vector<std::string>(500, "a#b"), ColourMode::RGB);
    std::vector<std::pair<int32_t, int32_t>> reports;
    RunOptions options = Playing(Settings(256, false));
    options.progress = [&](int32_t done, int32_t total) { reports.emplace_back(done, total); };
    ASSERT_EQ(host->Run("SprendPro", document, options).result, noErr);
    // Checked first because back() on an empty vector is undefined.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::make_pair(int32_t(500), int32_t(500)));
    // Equal neighbours are allowed: the calling thread reports on a timer, so two reports can fall
    // between the same finished chunks.
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_LE(reports[i - 1].first, reports[i].first);
}
