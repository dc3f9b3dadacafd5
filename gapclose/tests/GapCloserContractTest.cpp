// The GapCloser bundle through the real host: what it declares, the closure it paints in every
// mode and buffer layout, its settings in the parameter block, the descriptor and the preferences
// file, the refusal of settings out of range, and the chain on the sample page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Host.h"
#include "PluginAPI.h"
#include "TestFiles.h"
#include "io/ImageFile.h"

namespace fs = std::filesystem;
using host::ColourMode;
using host::Descriptor;
using host::DescriptorValue;
using host::Document;
using host::KeyFromText;

namespace {

const uint32_t kMaxGap = KeyFromText("MxGp");
const uint32_t kMinArea = KeyFromText("MnAr");
const uint32_t kReview = KeyFromText("RviW");
const uint32_t kReviewColor = KeyFromText("RvwC");

class GapCloserContract : public testing::Test {
protected:
    fs::path mFolder;
    std::string mSavedHome;

    void SetUp() override
    {
        const char* output = std::getenv("FLAT_TEST_OUTPUT_DIR");
        mFolder = fs::path(output ? output : "/tmp") / ("gapcloser-" + std::to_string(getpid())) /
                  testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(mFolder);
        fs::create_directories(mFolder / "home/Library/Preferences");
        if (const char* h = std::getenv("HOME"))
            mSavedHome = h;
        setenv("HOME", (mFolder / "home").c_str(), 1);
        setenv("FLAT_TOOLKIT_ALERT_LOG", (mFolder / "alerts.jsonl").c_str(), 1);
    }
    void TearDown() override
    {
        setenv("HOME", mSavedHome.c_str(), 1);
        unsetenv("FLAT_TOOLKIT_ALERT_LOG");
    }
    fs::path PrefsFile() const { return mFolder / "home/Library/Preferences/GapCloser Prefs"; }
    std::vector<std::string> Alerts() const
    {
        std::vector<std::string> messages;
        std::ifstream in(mFolder / "alerts.jsonl");
        for (std::string line; std::getline(in, line);) {
            const nlohmann::json alert = nlohmann::json::parse(line);
            EXPECT_EQ(alert["headline"], "GapCloser");
            messages.push_back(alert["message"]);
        }
        return messages;
    }
    static std::unique_ptr<host::CHost> MakeHost()
    {
        host::HostOptions options;
        options.pluginFolders = {std::getenv("FLAT_PLUGIN_DIR")};
        return std::make_unique<host::CHost>(options);
    }
};

// Sets a pixel to black ink or white paper in the document's own terms (CMYK holds ink).
void Paint(Document& d, int x, int y, bool ink)
{
    uint8_t* p = d.At(x, y);
    for (int c = 0; c < d.ColourPlanes(); ++c) {
        if (d.mode == ColourMode::CMYK)
            p[c] = ink && c == 3 ? 255 : 0;
        else
            p[c] = ink ? 0 : 255;
    }
}

// A 120 x 100 page: a box of 2 px lines whose left wall has a gap at rows 40 to 42.
Document BoxWithGap(ColourMode mode, bool transparency)
{
    Document d = Document::Blank(120, 100, mode, transparency, 200);
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            const bool wall = (x >= 20 && x <= 99 && (y == 20 || y == 21 || y == 78 || y == 79)) ||
                              (y >= 20 && y <= 79 && (x == 20 || x == 21 || x == 98 || x == 99));
            Paint(d, x, y, wall && !(x <= 21 && y >= 40 && y <= 42));
        }
    return d;
}

// The same page with the gap closed in the given colour (document samples).
Document Closed(Document d, const std::vector<uint8_t>& colour)
{
    for (int y = 40; y <= 42; ++y)
        for (int x = 20; x <= 21; ++x)
            std::copy(colour.begin(), colour.end(), d.At(x, y));
    return d;
}

host::RunOptions Playing(Descriptor descriptor)
{
    host::RunOptions options;
    options.descriptor = std::move(descriptor);
    return options;
}

Descriptor Settings(std::initializer_list<std::pair<uint32_t, DescriptorValue>> items)
{
    Descriptor d;
    for (const auto& item : items)
        d.Set(item.first, item.second);
    return d;
}

bool SameImage(const Document& actual, const Document& expected, const std::string& name)
{
    if (actual.pixels == expected.pixels)
        return true;
    if (const char* folder = std::getenv("FLAT_TEST_OUTPUT_DIR")) {
        const std::string stem = (fs::path(folder) / ("gapcloser-" + name)).string();
        std::string error;
        (void)host::io::WriteDocument(stem + ".actual.tif", actual, error);
        (void)host::io::WriteDocument(stem + ".expected.tif", expected, error);
    }
    return false;
}

} // namespace

TEST_F(GapCloserContract, TheBundleDeclaresItsModesAndSettings)
{
    auto host = MakeHost();
    const host::PluginInfo* info = host->Find("GapCloser");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, "GapCloser");
    EXPECT_EQ(info->modes, (std::vector<ColourMode>{ColourMode::Grey, ColourMode::RGB, ColourMode::CMYK}));
    std::vector<std::string> names;
    for (const auto& term : info->terms)
        names.push_back(term.name);
    EXPECT_EQ(names, (std::vector<std::string>{"maxGap", "minArea", "splines", "segments", "gapMap", "review",
                                               "reviewColor"}));
}

// Terminology.json as the build writes it from the settings description, byte for byte.
TEST(GapCloserTerminology, TerminologyIsAsItWas)
{
    EXPECT_TRUE(flattest::BundleFileIsAsGolden("GapCloser", "Terminology.json", "gapclose/tests/golden"));
}

TEST_F(GapCloserContract, ClosesTheGapInEveryModeAndLayout)
{
    struct {
        ColourMode mode;
        bool transparency;
        bool review;
        std::vector<uint8_t> colour; // of the closure, in document samples
    } cases[] = {
        {ColourMode::Grey, false, false, {0}},
        {ColourMode::RGB, false, false, {0, 0, 0}},
        {ColourMode::RGB, true, false, {0, 0, 0, 200}}, // transparency kept
        {ColourMode::CMYK, false, false, {0, 0, 0, 255}},
        {ColourMode::RGB, false, true, {255, 0, 255}},
        {ColourMode::Grey, false, true, {105}},
        {ColourMode::CMYK, false, true, {0, 255, 0, 0}},
    };
    for (const auto& c : cases) {
        for (host::BufferLayout layout :
             {host::BufferLayout::Interleaved, host::BufferLayout::PaddedRows, host::BufferLayout::Planar}) {
            SCOPED_TRACE(testing::Message() << host::NameOf(c.mode) << (c.transparency ? "+alpha" : "")
                                            << (c.review ? " review" : "") << " layout " << int(layout));
            auto host = MakeHost();
            Document document = BoxWithGap(c.mode, c.transparency);
            host::RunOptions options = Playing(Settings({{kReview, DescriptorValue::Boolean(c.review)}}));
            options.layout = layout;
            const host::RunResult run = host->Run("GapCloser", document, options);
            ASSERT_EQ(run.result, noErr) << run.message;
            EXPECT_TRUE(SameImage(document, Closed(BoxWithGap(c.mode, c.transparency), c.colour), "modes"));
        }
    }
}

TEST_F(GapCloserContract, SettingsAreRecordedKeptAndRead)
{
    // Played: recorded in full, and kept in the block that a repeat runs on.
    {
        auto host = MakeHost();
        Document document = BoxWithGap(ColourMode::RGB, false);
        const host::RunResult run =
            host->Run("GapCloser", document, Playing(Settings({{kMaxGap, DescriptorValue::Integer(2)}})));
        ASSERT_EQ(run.result, noErr) << run.message;
        EXPECT_TRUE(SameImage(document, BoxWithGap(ColourMode::RGB, false), "narrow")); // 3 px > 2 px
        ASSERT_TRUE(run.recorded.has_value());
        std::vector<std::string> keys;
        for (const auto& item : run.recorded->items)
            keys.push_back(host::KeyToText(item.first));
        EXPECT_EQ(keys, (std::vector<std::string>{"MxGp", "MnAr", "SplN", "SegM", "GpMp", "RviW", "RvwC"}));
        EXPECT_EQ(run.recorded->Find(kMaxGap)->integer, 2);
        EXPECT_EQ(run.recorded->Find(kMinArea)->integer, 50);
        const DescriptorValue* colour = run.recorded->Find(kReviewColor);
        ASSERT_TRUE(colour && colour->object);
        EXPECT_EQ(colour->object->Find(KeyFromText("Grn "))->integer, 0);
        EXPECT_EQ(colour->object->Find(KeyFromText("Bl  "))->integer, 65535);

        const std::optional<std::vector<uint8_t>> block = host->ParameterBlock("GapCloser");
        ASSERT_TRUE(block.has_value());
        ASSERT_EQ(block->size(), 24u);
        const std::vector<uint8_t> head = {'l', 'C', 'p', 'G', 1, 0, 2, 0, 50, 0, 0, 0, 1, 1, 1, 0};
        EXPECT_EQ(std::vector<uint8_t>(block->begin(), block->begin() + 16), head);

        // A repeat on the kept block: still 2 px.
        host::RunOptions repeat;
        repeat.repeat = true;
        Document again = BoxWithGap(ColourMode::RGB, false);
        ASSERT_EQ(host->Run("GapCloser", again, repeat).result, noErr);
        EXPECT_TRUE(SameImage(again, BoxWithGap(ColourMode::RGB, false), "repeat"));
    }
    // The preferences file, flags as raw bytes: read by a first run; one of another version is
    // ignored.
    using namespace std::string_literals;
    struct {
        std::string prefs;
        bool closed;
    } files[] = {{"1198539628 1 2 50 \x01 \x01 \x01 \x00 65535 0 65535\n"s, false},
                 {"1198539628 2 2 50 \x01 \x01 \x01 \x00 65535 0 65535\n"s, true},
                 {"1198539628 1 0 50 \x00 \x00 \x00 \x00 65535 0 65535\n"s, false},
                 {""s, true}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.prefs);
        std::ofstream(PrefsFile(), std::ios::binary) << f.prefs;
        auto host = MakeHost();
        Document document = BoxWithGap(ColourMode::RGB, false);
        ASSERT_EQ(host->Run("GapCloser", document, host::RunOptions{}).result, noErr);
        const Document open = BoxWithGap(ColourMode::RGB, false);
        EXPECT_TRUE(SameImage(document, f.closed ? Closed(open, {0, 0, 0}) : open, "prefs"));
    }
}

// The automatic gap is one and a half times the page's typical stroke width, 8 to 16 px, and the same
// whatever resolution the page reports (72 ppi is what editors report for a file without one);
// a chord may be a quarter longer than the gap, so the widest opening closed is floor(1.25 x gap).
TEST_F(GapCloserContract, TheAutomaticGapFollowsTheStrokesNotTheResolution)
{
    struct {
        int stroke; // the walls' width
        int closed; // widest gap closed; one more stays open
    } cases[] = {{2, 10}, {8, 15}};
    // A 400 x 400 page: a box, wide margins all round (a narrow margin would be a sliver at the
    // largest gaps), whose left wall is cut over gap rows from row 150.
    auto box = [](int stroke, int gap, double dpi) {
        Document d = Document::Blank(400, 400, ColourMode::Grey, false, 255);
        d.dpiX = d.dpiY = dpi;
        auto in = [](int v, int from, int stroke) { return v >= from && v < from + stroke; };
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) {
                const bool wall =
                    (x >= 60 && x <= 339 && (in(y, 60, stroke) || in(y, 340 - stroke, stroke))) ||
                    (y >= 60 && y <= 339 && (in(x, 60, stroke) || in(x, 340 - stroke, stroke)));
                Paint(d, x, y, wall && !(x < 60 + stroke && y >= 150 && y < 150 + gap));
            }
        return d;
    };
    for (const auto& c : cases)
        for (double dpi : {0.0, 72.0, 300.0, 600.0})
            for (int gap : {c.closed, c.closed + 1}) {
                SCOPED_TRACE(testing::Message() << c.stroke << " px strokes, " << dpi << " dpi, gap " << gap);
                auto host = MakeHost();
                Document document = box(c.stroke, gap, dpi);
                ASSERT_EQ(host->Run("GapCloser", document, Playing(Descriptor{})).result, noErr);
                const Document expected = box(c.stroke, gap == c.closed ? 0 : gap, dpi);
                EXPECT_TRUE(SameImage(document, expected, "resolution"));
            }
}

TEST_F(GapCloserContract, SettingsOutOfRangeAreRefusedWithAnAlert)
{
    struct {
        uint32_t key;
        int32_t value;
        const char* alert;
    } cases[] = {
        {kMaxGap, 65,
         "The maximum gap must be 1 to 64 pixels, or 0 for the automatic gap (from the page's stroke "
         "width)."},
        {kMaxGap, -1,
         "The maximum gap must be 1 to 64 pixels, or 0 for the automatic gap (from the page's stroke "
         "width)."},
        {kMinArea, 0, "The smallest area must be 1 to 1000000 pixels."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        fs::remove(mFolder / "alerts.jsonl");
        auto host = MakeHost();
        Document document = BoxWithGap(ColourMode::RGB, false);
        const host::RunResult run =
            host->Run("GapCloser", document, Playing(Settings({{c.key, DescriptorValue::Integer(c.value)}})));
        EXPECT_EQ(run.result, filterBadParameters);
        EXPECT_TRUE(SameImage(document, BoxWithGap(ColourMode::RGB, false), "refused"));
        EXPECT_EQ(Alerts(), std::vector<std::string>{c.alert});
    }
}

TEST_F(GapCloserContract, TheChainGivesTheSamplePagesFaceAndHairColoursOfTheirOwn)
{
    Document page;
    std::string error;
    const fs::path sample = fs::path(std::getenv("FLAT_SOURCE_DIR")) / "samples/fata_fatina.png";
    ASSERT_TRUE(host::io::ReadDocument(sample.string(), page, error)) << error;
    // A point of the face, one of the hair beside it, both paper in the inks.
    const int face[2] = {850, 400}, hair[2] = {650, 250};
    for (const int* p : {face, hair})
        ASSERT_GT(page.At(p[0], p[1])[0], 200);
    auto host = MakeHost();
    for (const char* filter : {"GapCloser", "Quiltor", "SprendPro"})
        ASSERT_EQ(host->Run(filter, page, host::RunOptions{}).result, noErr) << filter;
    const uint8_t* a = page.At(face[0], face[1]);
    const uint8_t* b = page.At(hair[0], hair[1]);
    EXPECT_FALSE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]);
}
