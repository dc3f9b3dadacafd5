// The Quiltor bundle loaded and run by the real host.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "Host.h"
#include "ImageFile.h"
#include "PluginAPI.h"
#include "TestFiles.h"

namespace {

namespace fs = std::filesystem;
using host::Descriptor;
using host::DescriptorValue;
using host::Document;
using host::KeyFromText;

const std::string kToleranceAlert =
    "The tolerance value is too large, use a value of 100 or less. A value of 5 to 10 is recommended";
const std::string kNotFoundAlert =
    "The color to fill was not found in the image!\nCheck the color in the Quiltored Color swatch.";

// Gives each test a folder of its own, named after the test, and points HOME and the alert log
// into it. Both are set through the process environment, so two of these tests must not run at the
// same time in one process.
class QuiltorContract : public testing::Test {
protected:
    fs::path mFolder;
    std::string mSavedHome;

    void SetUp() override
    {
        const char* output = std::getenv("FLAT_TEST_OUTPUT_DIR");
        mFolder = fs::path(output ? output : "/tmp") / "quiltor" /
                  testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears what an earlier run left behind. An old alerts.jsonl would otherwise be read by
        // Alerts() as if this test had raised those alerts.
        fs::remove_all(mFolder);
        fs::create_directories(mFolder / "home/Library/Preferences");
        fs::create_directories(mFolder / "presets/Color Swatches");
        if (const char* h = std::getenv("HOME"))
            mSavedHome = h;
        setenv("HOME", (mFolder / "home").c_str(), 1);
        setenv("FLAT_TOOLKIT_ALERT_LOG", AlertLog().c_str(), 1);
    }
    void TearDown() override
    {
        setenv("HOME", mSavedHome.c_str(), 1);
        unsetenv("FLAT_TOOLKIT_ALERT_LOG");
    }

    std::string AlertLog() const { return (mFolder / "alerts.jsonl").string(); }

    // Every alert so far, each checked for its headline.
    std::vector<std::string> Alerts() const
    {
        std::vector<std::string> messages;
        // The log holds one JSON object a line. Without a log file the stream fails to open, the
        // loop does not run and the list stays empty, which the tests that expect no alert rely
        // on.
        std::ifstream in(AlertLog());
        for (std::string line; std::getline(in, line);) {
            const nlohmann::json alert = nlohmann::json::parse(line);
            EXPECT_EQ(alert["headline"], "Quiltor");
            messages.push_back(alert["message"]);
        }
        return messages;
    }

    host::HostOptions Options() const
    {
        host::HostOptions options;
        // FLAT_PLUGIN_DIR must be set for the test run; unlike the output folder it has no
        // fallback.
        options.pluginFolders = {std::getenv("FLAT_PLUGIN_DIR")};
        options.presetsFolder = (mFolder / "presets").string();
        return options;
    }
};

host::RunOptions Playing(Descriptor descriptor)
{
    host::RunOptions options;
    options.descriptor = std::move(descriptor);
    return options;
}

// Builds a colour object whose keys are padded with spaces to four characters. With withGreen
// false the green argument is ignored and its key is left out, not written as 0.
Descriptor Colour(int red, int green, int blue, bool withGreen = true)
{
    Descriptor c;
    c.Set(KeyFromText("Rd  "), DescriptorValue::Integer(red));
    if (withGreen)
        c.Set(KeyFromText("Grn "), DescriptorValue::Integer(green));
    c.Set(KeyFromText("Bl  "), DescriptorValue::Integer(blue));
    return c;
}

// White areas split by black lines: columns 3 and 7 are black, and so is row 4.
Document Page(host::ColourMode mode)
{
    // The lines cut the 10 by 8 page into six white areas: columns 0-2, 4-6 and 8-9, each above
    // row 4 (rows 0-3) and below it (rows 5-7). Tests sample pixels by these positions, so moving
    // a line means changing their coordinates too.
    Document d = Document::Blank(10, 8, mode);
    const int planes = d.Planes();
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            const bool line = x == 3 || x == 7 || y == 4;
            for (int p = 0; p < planes; ++p) {
                // In CMYK white is four zeros, so an area and a line differ only in plane 3. In
                // the other modes the planes of a pixel share one value.
                uint8_t v = line ? 0 : 255;
                if (mode == host::ColourMode::CMYK) // held as ink: lines are black ink only
                    v = p == 3 && line ? 255 : 0;
                d.At(x, y)[p] = v;
            }
        }
    return d;
}

} // namespace

TEST_F(QuiltorContract, BundleOffersItsModesAndTerms)
{
    host::CHost host(Options());
    const host::PluginInfo* info = host.Find("Quiltor");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, "Quiltor");
    EXPECT_EQ(info->version, "2.3");
    EXPECT_EQ(info->modes.size(), 4u);
    EXPECT_TRUE(info->handlesTransparency);
    EXPECT_EQ(info->terms.size(), 12u);
}

// Terminology.json as the build writes it from the settings description, byte for byte.
TEST_F(QuiltorContract, TerminologyIsAsItWas)
{
    EXPECT_TRUE(flattest::BundleFileIsAsGolden("Quiltor", "Terminology.json", "quiltor/tests/golden"));
}

TEST_F(QuiltorContract, RunRecordsEveryKeyInOrderAndThe300ByteBlock)
{
    host::CHost host(Options());
    Document page = Page(host::ColourMode::RGB);
    // Only two of the twelve settings are played; the others must be recorded too, with the values
    // the plug-in starts from, such as 20 for FlgS.
    Descriptor played;
    played.Set(KeyFromText("BckC"),
               DescriptorValue::Object(KeyFromText("RGBC"), Colour(65535, 0, 65535, false)));
    played.Set(KeyFromText("PltF"), DescriptorValue::Text(std::string(300, 'p')));
    host::RunResult run = host.Run("Quiltor", page, Playing(played));
    EXPECT_EQ(run.result, filterNothingToDo); // no magenta on the page
    // A run that finds nothing to fill still records its settings, while one refused for its
    // tolerance records none.
    ASSERT_TRUE(run.recorded.has_value());

    std::vector<std::string> keys;
    for (const auto& [key, value] : run.recorded->items)
        keys.push_back(host::KeyToText(key));
    // Comparing whole vectors checks order and count as well: a missing, extra or moved key fails.
    EXPECT_EQ(keys, (std::vector<std::string>{"BckC", "Clr ", "PltF", "Tlrn", "RanD", "Ar  ", "FlaG", "JoiN",
                                              "FlgS", "JinS", "PaAp", "DsNb"}));
    // An action recorded before distinctNeighbours existed plays with it on.
    EXPECT_TRUE(run.recorded->Find(KeyFromText("DsNb"))->boolean);
    // A colour object without "Grn " reads green as 0.
    const DescriptorValue* fill = run.recorded->Find(KeyFromText("BckC"));
    ASSERT_TRUE(fill && fill->object);
    EXPECT_EQ(fill->objectClass, KeyFromText("RGBC"));
    EXPECT_EQ(fill->object->Find(KeyFromText("Rd  "))->integer, 65535);
    EXPECT_EQ(fill->object->Find(KeyFromText("Grn "))->integer, 0);
    EXPECT_EQ(fill->object->Find(KeyFromText("Bl  "))->integer, 65535);
    // A 300-byte path keeps its first 255 bytes.
    EXPECT_EQ(run.recorded->Find(KeyFromText("PltF"))->text, std::string(255, 'p'));
    EXPECT_EQ(run.recorded->Find(KeyFromText("FlgS"))->integer, 20);

    const auto block = host.ParameterBlock("Quiltor");
    ASSERT_TRUE(block.has_value());
    ASSERT_EQ(block->size(), 300u);
    // Read low byte first, these are 0x51754C74, or 1366641780, and then 4: the same two numbers
    // that open the preferences file in the dialog tests.
    EXPECT_EQ(std::vector<uint8_t>(block->begin(), block->begin() + 6),
              (std::vector<uint8_t>{0x74, 0x4C, 0x75, 0x51, 4, 0}));
    EXPECT_EQ((*block)[297], 1); // distinctNeighbours
    // The path starts at byte 14 and takes 256 bytes: 255 characters up to byte 268 and the
    // closing zero at 269. Without that zero a reader would run on into the settings behind it.
    EXPECT_EQ((*block)[14 + 254], 'p');
    EXPECT_EQ((*block)[14 + 255], 0);
    // Magenta is the fill colour now: no area of it on a black and white page.
    EXPECT_EQ(Alerts(), std::vector<std::string>{kNotFoundAlert});
}

TEST_F(QuiltorContract, PlayedToleranceKeepsItsLow16BitsAndIsRefused)
{
    host::CHost host(Options());
    Document page = Page(host::ColourMode::RGB);
    const Document before = page;
    Descriptor played;
    // 65637 is 65536 + 101, and 101 is the first value past the limit of 100 that
    // LimitsThemselvesRun plays with success. Together the two tests pin the boundary from both
    // sides.
    played.Set(KeyFromText("Tlrn"), DescriptorValue::Integer(65637)); // 101 in 16 bits
    host::RunResult run = host.Run("Quiltor", page, Playing(played));
    EXPECT_EQ(run.result, -30100);
    EXPECT_EQ(page.pixels, before.pixels);
    EXPECT_FALSE(run.recorded.has_value());
    EXPECT_EQ(Alerts(), std::vector<std::string>{kToleranceAlert});
}

TEST_F(QuiltorContract, LimitsThemselvesRun)
{
    host::CHost host(Options());
    Document page = Page(host::ColourMode::RGB);
    Descriptor played;
    // The three numbers are the largest their settings accept; a limit check that also refused
    // equality would fail here.
    played.Set(KeyFromText("Tlrn"), DescriptorValue::Integer(100));
    played.Set(KeyFromText("FlgS"), DescriptorValue::Integer(1000));
    played.Set(KeyFromText("JinS"), DescriptorValue::Integer(1000));
    played.Set(KeyFromText("PaAp"), DescriptorValue::Boolean(false));
    EXPECT_EQ(host.Run("Quiltor", page, Playing(played)).result, 0);
    EXPECT_TRUE(Alerts().empty());
}

TEST_F(QuiltorContract, EveryAreaGetsItsOwnColourAndLinesStayBlack)
{
    for (const host::ColourMode mode :
         {host::ColourMode::RGB, host::ColourMode::Grey, host::ColourMode::CMYK}) {
        // A new host for each mode keeps what one run leaves in the host, such as the parameter
        // block, out of the next.
        host::CHost host(Options());
        Document page = Page(mode);
        ASSERT_EQ(host.Run("Quiltor", page, Playing(Descriptor{})).result, 0) << host::NameOf(mode);
        const std::vector<uint8_t> black(size_t(page.Planes()), 0);
        std::vector<std::vector<uint8_t>> areas;
        // One pixel from each of four areas: the three above row 4 from left to right, then the
        // lower left one.
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{4, 0}, std::pair{8, 0}, std::pair{0, 5}}) {
            const uint8_t* p = page.At(x, y);
            areas.emplace_back(p, p + page.Planes());
        }
        for (size_t i = 0; i < areas.size(); ++i) {
            if (mode == host::ColourMode::CMYK)
                EXPECT_EQ(areas[i][3], 0) << "no black ink in a generated colour";
            else if (mode == host::ColourMode::Grey)
                EXPECT_GT(areas[i][0], 90);
            else
                EXPECT_NE(areas[i], std::vector<uint8_t>(3, 255));
        }
        // These two areas lie on either side of the black column 3, so they are neighbours and
        // need different colours.
        EXPECT_NE(areas[0], areas[1]) << host::NameOf(mode);
        // Lines keep their colour.
        const uint8_t* line = page.At(3, 2);
        if (mode == host::ColourMode::CMYK)
            EXPECT_EQ(line[3], 255);
        else
            EXPECT_EQ(line[0], 0);
        EXPECT_TRUE(Alerts().empty());
    }
}

TEST_F(QuiltorContract, CancelAfterTheFirstRowStillRecordsTheSettings)
{
    host::CHost host(Options());
    Document page = Page(host::ColourMode::RGB);
    std::atomic<bool> cancel{false};
    host::RunOptions options = Playing(Descriptor{});
    // The options hold a pointer to cancel and the callback a reference, so cancel has to live
    // until host.Run returns.
    options.abortFlag = &cancel;
    options.progress = [&](int32_t done, int32_t) {
        // The flag goes up once progress reports at least one step done, not before the run, so
        // this is a cancel in the middle of the work.
        if (done >= 1)
            cancel = true;
    };
    const host::RunResult run = host.Run("Quiltor", page, options);
    EXPECT_EQ(run.result, -128);
    EXPECT_TRUE(run.recorded.has_value());
}

TEST_F(QuiltorContract, SamplePageTwiceGivesTheSameFlatsOutsideTheFillColour)
{
    const char* source = std::getenv("FLAT_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    Document original;
    std::string error;
    ASSERT_TRUE(host::io::ReadDocument(std::string(source) + "/samples/fata_fatina.png", original, error))
        << error;

    std::vector<uint8_t> first;
    for (int run = 0; run < 2; ++run) {
        // Both runs start from a new host and an untouched copy of the original, so the second
        // cannot build on anything the first left in either.
        host::CHost host(Options());
        Document page = original;
        ASSERT_EQ(host.Run("Quiltor", page, Playing(Descriptor{})).result, 0);
        if (run == 0) {
            first = page.pixels;
            continue;
        }
        EXPECT_TRUE(page.pixels == first) << "the same page and generator state give the same flats";
        // After the threshold every pixel is a black line or a painted area: none is left white,
        // and no area is dark.
        size_t white = 0;
        size_t dark = 0;
        const int planes = page.Planes();
        for (size_t i = 0; i < page.pixels.size(); i += size_t(planes)) {
            const uint8_t* p = &page.pixels[i];
            const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
            white += p[0] == 255 && p[1] == 255 && p[2] == 255;
            // A pixel counts as dark when it is not pure black and none of its channels exceeds
            // 90: (90, 90, 90) counts, (91, 0, 0) does not.
            dark += !black && p[0] <= 90 && p[1] <= 90 && p[2] <= 90;
        }
        EXPECT_EQ(white, 0u);
        EXPECT_EQ(dark, 0u);
    }
}

TEST_F(QuiltorContract, RepeatUsesTheKeptBlock)
{
    host::CHost host(Options());
    Document page = Page(host::ColourMode::RGB);
    Descriptor played;
    played.Set(KeyFromText("Tlrn"), DescriptorValue::Integer(150));
    EXPECT_EQ(host.Run("Quiltor", page, Playing(played)).result, -30100);
    // The kept block now holds 150 (written by the parameters selector); a repeat refuses it too.
    host::RunOptions repeat;
    repeat.repeat = true;
    // The repeat carries no descriptor, so 150 can come only from the block kept by the refused
    // run. Starting from the defaults would give 0, as an empty descriptor does on this page.
    EXPECT_EQ(host.Run("Quiltor", page, repeat).result, -30100);
    EXPECT_EQ(Alerts(), (std::vector<std::string>{kToleranceAlert, kToleranceAlert}));
}
