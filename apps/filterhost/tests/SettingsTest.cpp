// Settings as the real bundles declare them, swatch files by name and from GIMP palettes, and the
// commands a user looks things up with: the program in a subprocess with its own HOME.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>

#include "CliTestSupport.h"
#include "ImageFile.h"
#include "Palettes.h"

namespace fs = std::filesystem;

namespace {

using cli_test::ReadText;
using cli_test::Result;

// Fixture that runs the program through the shell with its own HOME, state and cache folders.
// SetUp writes one small page that the tests pass to the program. Settings remembered and presets
// saved by one Run are seen by the next in the same test, so the order of the calls matters; gtest
// builds a new fixture for each test, so nothing carries over between tests.
class SettingsCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        mFolder = cli_test::FreshTestFolder("filterhost-settings");
        // A white page with one ink line: every filter of the chain has something to do.
        host::Document page = host::Document::Blank(8, 6, host::ColourMode::RGB, false);
        // Three bytes make a pixel and a row has eight, so (i / 3) % 8 is the column, and column 3
        // becomes black in each row. Byte 33, for example, belongs to pixel 11, which is column 3
        // of the second row.
        for (size_t i = 0; i < page.pixels.size(); ++i)
            page.pixels[i] = (i / 3) % 8 == 3 ? 0 : 255;
        std::string error;
        // If this ASSERT fails, gtest skips the test body but still calls TearDown.
        ASSERT_TRUE(host::io::WriteDocument(Page(), page, error)) << error;
    }
    void TearDown() override { fs::remove_all(mFolder); }

    std::string Page() const { return (mFolder / "page.png").string(); }
    std::string Out() const { return (mFolder / "out.png").string(); }
    fs::path Home() const { return mFolder / "home"; }

    Result Run(const std::vector<std::string>& args)
    {
        // Inside single quotes the shell takes everything literally except the quote itself. That
        // one is written by closing the string, adding an escaped quote and opening it again: it's
        // becomes 'it'\''s'.
        auto quote = [](const std::string& s) {
            std::string q = "'";
            for (char c : s)
                q += c == '\'' ? std::string("'\\''") : std::string(1, c);
            return q + "'";
        };
        // The -u options take the user's desktop folders out first, and the assignments then set
        // the test's own. mEnvironment goes in unchanged, so it can set XDG_DATA_DIRS again but
        // has to bring its own quotes.
        std::string command =
            "env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_DATA_DIRS " +
            mEnvironment + " HOME=" + quote(Home().string()) +
            " XDG_STATE_HOME=" + quote((mFolder / "state").string()) +
            " XDG_CACHE_HOME=" + quote(mCacheHome.empty() ? (mFolder / "cache").string() : mCacheHome) + " " +
            quote(std::string(std::getenv("FLAT_BUILD_DIR")) + "/bin/filterhost");
        for (const std::string& arg : args)
            command += " " + quote(arg);
        command += " >" + quote((mFolder / "stdout").string()) + " 2>" + quote((mFolder / "stderr").string());
        int status = std::system(command.c_str());
        // -1 stands for a shell that did not exit normally, and no test expects that code.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(mFolder / "stdout"),
                ReadText(mFolder / "stderr")};
    }

    fs::path mFolder;
    std::string mCacheHome;   // XDG_CACHE_HOME; empty for the test folder's "cache"
    std::string mEnvironment; // more NAME=VALUE for the program, quoted
};

// The line of the settings table for name, without its padding.
std::string Row(const std::string& table, const std::string& name)
{
    // The two spaces before and the one after the name tie the match to the start of a row, so a
    // name inside a longer word or a description is not taken.
    size_t at = table.find("  " + name + " ");
    // A missing row gives an empty string, which then fails the caller's comparison instead of
    // reading at an invalid position.
    if (at == std::string::npos)
        return {};
    // If the last line has no line end, find gives npos; the length is then very large and substr
    // cuts it to what is there.
    std::string line = table.substr(at, table.find('\n', at) - at);
    std::string squeezed;
    // Drops a space at the start and one that follows another space, so "  maxLevel   integer"
    // becomes "maxLevel integer" and the tests do not depend on column widths.
    for (char c : line)
        if (!(c == ' ' && (squeezed.empty() || squeezed.back() == ' ')))
            squeezed += c;
    return squeezed;
}

TEST_F(SettingsCommands, SettingsAreCheckedAgainstTheDeclaredRangeBeforeAnythingRuns)
{
    const std::string chain = "GapCloser,Quiltor,SprendPro";
    // The accepted values include both ends of the range, 1 and 300. Among the refused ones, 65541
    // and 65546 are 65536 plus 5 and plus 10: cut to 16 bits they would fall inside the ranges and
    // pass unnoticed. The number with twenty digits does not fit 64 bits either.
    struct Case {
        std::string set;
        const char* expected; // nullptr: taken
    } cases[] = {
        {"SprendPro.maxLevel=300", nullptr},
        {"SprendPro.maxLevel=1", nullptr},
        {"maxLevel=20", nullptr}, // one step has it: no prefix needed
        {"Quiltor.tolerance=100", nullptr},
        {"SprendPro.maxLevel=65541", "maxLevel=65541: above the range: SprendPro's maxLevel takes 1 to 300"},
        {"Quiltor.tolerance=65546", "above the range: Quiltor's tolerance takes 0 to 100"},
        {"SprendPro.maxLevel=0", "below the range: SprendPro's maxLevel takes 1 to 300"},
        {"SprendPro.maxLevel=-1", "below the range"},
        {"SprendPro.maxLevel=99999", "above the range"},
        {"SprendPro.maxLevel=99999999999999999999",
         "not a whole number; SprendPro's maxLevel takes 1 to 300"},
        {"Quiltor.joinSize=0",
         "below the range: Quiltor's joinSize takes 1 to 1000 (size limit for joining, in pixels)"},
        {"Quiltor.tolerance=500", "above the range"},
        {"GapCloser.maxGap=65", "GapCloser's maxGap takes 0 to 64"},
        {"SprendPro.maxLevel=1.5", "not a whole number"},
        {"Quiltor.antiAlias=maybe", "not true or false"},
        {"Quiltor.fillColor=#fffff", "not a colour"},
        {"Quiltor.tolerence=5", "Quiltor has no setting \"tolerence\""},
        {"tolerence=5",
         "no plug-in of the chain (GapCloser, Quiltor, SprendPro) has a setting \"tolerence\"; did you "
         "mean tolerance?"},
        {"GapCloser.maxgap=5", "GapCloser has no setting \"maxgap\"; did you mean maxGap?"},
        {"nosuch=5", "no plug-in of the chain (GapCloser, Quiltor, SprendPro) has a setting \"nosuch\"; in a "
                     "chain, name the plug-in as NAME.KEY=VALUE"},
    };
    for (const Case& c : cases) {
        // The output of an earlier accepted case would otherwise make a refused one look as if it
        // had run.
        fs::remove(Out());
        Result r = Run({"run", chain, Page(), "-o", Out(), "--no-save", "--set", c.set});
        if (!c.expected) {
            EXPECT_EQ(r.code, 0) << c.set << "\n" << r.err;
            EXPECT_TRUE(fs::exists(Out())) << c.set;
            continue;
        }
        // Status 2 together with the missing output shows that the value was refused before the
        // chain wrote anything.
        EXPECT_EQ(r.code, 2) << c.set << "\n" << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.set << "\n" << r.err;
        EXPECT_FALSE(fs::exists(Out())) << c.set;
    }

    // A value out of range from an action file is refused as well, naming where it came from.
    std::ofstream(mFolder / "action.json")
        << R"({"format": "filterhost action", "version": 1, "steps": [{"plugin": "SprendPro", "descriptor": )"
           R"([{"key": "MxLv", "type": "integer", "value": 70000}]}]})";
    Result action =
        Run({"run", "SprendPro", Page(), "-o", Out(), "--action", (mFolder / "action.json").string()});
    EXPECT_EQ(action.code, 2) << action.err;
    EXPECT_NE(
        action.err.find("SprendPro.maxLevel=70000: out of range, it takes 1 to 300 (from the action file)"),
        std::string::npos)
        << action.err;
    EXPECT_FALSE(fs::exists(Out()));
}

TEST_F(SettingsCommands, SettingsShowsEachValueTheNextRunUsesAndWhereItComesFrom)
{
    // Without a name, the installed chain's settings, step by step.
    Result chain = Run({"settings"});
    ASSERT_EQ(chain.code, 0) << chain.err;
    for (const char* step : {"GapCloser version", "\nQuiltor version", "\nSprendPro version"})
        EXPECT_NE(chain.out.find(step), std::string::npos) << step << "\n" << chain.out;
    Result fresh = Run({"settings", "SprendPro"});
    ASSERT_EQ(fresh.code, 0) << fresh.err;
    // After the type and the range come the default, the value the next run would use and where
    // that value comes from. The two numbers are equal here because nothing has been set yet.
    EXPECT_EQ(
        Row(fresh.out, "maxLevel"),
        "maxLevel integer 1-300 256 256 default search radius, in rings of pixels around each line pixel");

    // Runs without --no-save on purpose: these values become the last run's settings, which --last
    // looks up below.
    ASSERT_EQ(Run({"run", "Quiltor,SprendPro", Page(), "-o", Out(), "--set", "Quiltor.flagAreas=true",
                   "--set", "maxLevel=40"})
                  .code,
              0);
    // --set goes on top of --last, so this one table has to show both sources.
    Result last = Run({"settings", "Quiltor,SprendPro", "--last", "--set", "SprendPro.white=true"});
    ASSERT_EQ(last.code, 0) << last.err;
    EXPECT_NE(last.out.find("SprendPro version 2.2; in a chain --set SprendPro.KEY=VALUE"), std::string::npos)
        << last.out;
    // rfind with position 0 matches at the start only, so the description that ends the row is
    // left out of the comparison.
    EXPECT_EQ(Row(last.out, "flagAreas").rfind("flagAreas boolean true/false false true last run", 0), 0u)
        << last.out;
    EXPECT_EQ(Row(last.out, "maxLevel").rfind("maxLevel integer 1-300 256 40 last run", 0), 0u) << last.out;
    EXPECT_EQ(Row(last.out, "white").rfind("white boolean true/false false true --set", 0), 0u) << last.out;
    // What an earlier run played is not what the next plain run plays.
    Result plain = Run({"settings", "Quiltor"});
    EXPECT_EQ(Row(plain.out, "flagAreas").rfind("flagAreas boolean true/false false false default", 0), 0u)
        << plain.out;

    // A preset sits between the defaults and --set.
    ASSERT_EQ(
        Run({"run", "SprendPro", Page(), "-o", Out(), "--set", "white=true", "--save-preset", "white"}).code,
        0);
    // Asked for as "White" though saved as "white": preset names are found whatever their case.
    Result preset = Run({"settings", "SprendPro", "--preset", "White"});
    // A preset of one step plays in a chain that has it, and a chain's in a part of it.
    EXPECT_EQ(Run({"settings", "Quiltor,SprendPro", "--preset", "white"}).code, 0);
    // --no-save leaves the last run's settings alone but does not keep the preset from being
    // saved, as the next lookup shows.
    ASSERT_EQ(
        Run({"run", "Quiltor,SprendPro", Page(), "-o", Out(), "--no-save", "--save-preset", "pair"}).code, 0);
    EXPECT_EQ(Run({"settings", "SprendPro", "--preset", "pair"}).code, 0);
    EXPECT_EQ(Row(preset.out, "white").rfind("white boolean true/false false true preset", 0), 0u)
        << preset.out;
    // maxLevel was not set for the preset, yet its source is the preset: a preset holds all of a
    // step's values, those at their default too.
    EXPECT_EQ(Row(preset.out, "maxLevel").rfind("maxLevel integer 1-300 256 256 preset", 0), 0u)
        << preset.out;

    // --no-save keeps the last run's settings as they were.
    Result verbose = Run({"run", "SprendPro", Page(), "-o", Out(), "--no-save", "-v"});
    ASSERT_EQ(verbose.code, 0) << verbose.err;
    EXPECT_NE(verbose.err.find("settings: " + Page() + " SprendPro: maxLevel=256 white=false\n"),
              std::string::npos)
        << verbose.err;
    // white=true comes from the run that saved the preset. The two --no-save runs since then, the
    // latter with white=false, must not have replaced it.
    Result again = Run({"run", "SprendPro", Page(), "-o", Out(), "-v", "--last"});
    EXPECT_NE(again.err.find("SprendPro: maxLevel=256 white=true\n"), std::string::npos) << again.err;
}

TEST_F(SettingsCommands, APaletteIsFoundByNameOrPathAndAGimpPaletteBecomesASwatchFile)
{
    const fs::path user =
        Home() / "Library" / "Application Support" / "Adobe" / "filterhost" / "Presets" / "Color Swatches";
    const fs::path shipped =
        fs::path(std::getenv("FLAT_BUILD_DIR")) / "share" / "filterhost" / "Presets" / "Color Swatches";
    fs::create_directories(user);
    // Mixes what such files may contain: both kinds of line end, header lines, a comment, an empty
    // line, numbers padded with spaces, a name after a tab, a name of two words and a colour
    // without a name.
    const std::string gimp = "GIMP Palette\r\nName: Mine\nColumns: 3\n# a comment\n\n255   0   0\tRed\n"
                             "  0 128 255 Sky blue\n 1 2 3\n";
    std::ofstream(user / "Mine.gpl") << gimp;
    std::ofstream(user / "Broken.gpl") << "GIMP Palette\n255 0\n";
    // The length is given because the text contains zero bytes, and a plain literal would end at
    // the first one. The four bytes are version 1 and a count of 0 colours.
    std::ofstream(user / "Empty.aco") << std::string("\0\1\0\0", 4);
    std::ofstream(mFolder / "Local.gpl") << gimp;

    // The swatch file the conversion must give: version 1 (10 bytes a colour), then version 2
    // with each name in UTF-16 and its length counting the closing 0.
    auto be = [](std::initializer_list<int> words) {
        std::string s;
        for (int w : words)
            s += {char(w >> 8), char(w & 0xff)};
        return s;
    };
    // The length takes two words, of which the high one is 0 for these short names. "Red" becomes
    // 0, 4, the three letters and a closing 0. One word per character is enough because the names
    // are plain ASCII.
    auto utf16 = [&](const std::string& name) {
        std::string s = be({0, int(name.size() + 1)});
        for (char c : name)
            s += be({c});
        return s + be({0});
    };
    // A colour is five words: 0 for RGB, then red, green, blue and an unused 0. Multiplying by 257
    // stretches 0 to 255 over 0 to 65535, so 255 becomes 65535 and 1, 2, 3 become 257, 514, 771.
    // The colour without a name still gets an entry in version 2, with length 1 for the closing 0.
    const std::string expected =
        be({1, 3, 0, 65535, 0, 0, 0, 0, 0, 128 * 257, 65535, 0, 0, 257, 514, 771, 0}) +
        be({2, 3, 0, 65535, 0, 0, 0}) + utf16("Red") + be({0, 0, 128 * 257, 65535, 0}) + utf16("Sky blue") +
        be({0, 257, 514, 771, 0}) + utf16("");

    struct Case {
        std::string value;
        std::string found;    // the file it resolves to; "" for a converted palette
        std::string expected; // empty: taken
    } cases[] = {
        {"Tango", (shipped / "Tango.aco").string(), ""},
        {"Tango.aco", (shipped / "Tango.aco").string(), ""},
        {(shipped / "Tango.aco").string(), (shipped / "Tango.aco").string(), ""},
        {"Mine", "", ""},
        {(mFolder / "Local.gpl").string(), "", ""},
        {"Nowhere", "", "no swatch file named \"Nowhere\" in \"" + user.string()},
        {"Broken", "", "Broken.gpl: line 2: expected red, green and blue from 0 to 255"},
        {"Empty", "", "Empty.aco: a swatch file without colours"},
        {Page(), "", "page.png: not a swatch file (.aco)"},
        {(mFolder / "missing.aco").string(), "", "missing.aco: no such file"},
    };
    for (const Case& c : cases) {
        // The user's folder is listed before the shipped one, and the message for a name found
        // nowhere starts with it.
        std::vector<std::string> folders = {user.string(), shipped.string()};
        std::string path, error;
        bool taken =
            host::settings::ResolveSwatchFile(c.value, folders, (mFolder / "cache").string(), path, error);
        ASSERT_EQ(taken, c.expected.empty()) << c.value << ": " << error;
        if (!c.expected.empty()) {
            EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        } else if (!c.found.empty()) {
            EXPECT_EQ(path, c.found);
        } else {
            // Called directly, the function puts the converted file straight into the folder it is
            // given. The program run further down uses filterhost/palettes below its cache folder.
            EXPECT_EQ(fs::path(path).parent_path(), mFolder / "cache");
            EXPECT_EQ(ReadText(path), expected) << c.value;
        }
    }

    // Through the command line: the name resolves, the run uses the converted file, and an
    // unusable palette stops the run before any page.
    Result mine = Run({"run", "Quiltor", Page(), "-o", Out(), "--set", "palette=Mine", "-v"});
    ASSERT_EQ(mine.code, 0) << mine.err;
    EXPECT_NE(mine.err.find("palette=" + (mFolder / "cache").string() + "/filterhost/palettes/Mine-"),
              std::string::npos)
        << mine.err;
    // The run before has written this file, so it has to go before its absence can mean that the
    // next run was refused.
    fs::remove(Out());
    Result broken = Run({"run", "Quiltor", Page(), "-o", Out(), "--set", "palette=Broken"});
    EXPECT_EQ(broken.code, 2);
    EXPECT_FALSE(fs::exists(Out()));

    // A cache folder so long that no converted palette's path fits what Quiltor keeps is named.
    mCacheHome = (mFolder / std::string(200, 'c')).string();
    Result longCache = Run({"run", "Quiltor", Page(), "-o", Out(), "--set", "palette=Mine"});
    EXPECT_EQ(longCache.code, 2);
    EXPECT_NE(longCache.err.find("the folder for converted palettes, " + mCacheHome +
                                 "/filterhost/palettes, is too long; set XDG_CACHE_HOME to a shorter folder"),
              std::string::npos)
        << longCache.err;
    EXPECT_NE(longCache.err.find("longer than the 255 Quiltor keeps"), std::string::npos) << longCache.err;
    EXPECT_FALSE(fs::exists(Out()));
}

TEST_F(SettingsCommands, PalettesAreFoundWhereGimpKritaAndMyPaintKeepThem)
{
    // A fake tree: the user's GIMP and Krita folders under HOME, a system folder in XDG_DATA_DIRS.
    const fs::path system = mFolder / "share";
    // Creates the folders above the file as well, because an ofstream does not create them and
    // would fail without a word.
    auto palette = [](const fs::path& path, const std::string& colours) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "GIMP Palette\nName: any\n" << colours;
    };
    // Run clears XDG_CONFIG_HOME and XDG_DATA_HOME, so the standard places below HOME apply:
    // .config and .local/share.
    const fs::path gimpUser = Home() / ".config" / "GIMP" / "2.10" / "palettes" / "Skin Tones.gpl";
    const fs::path gimpSystem = system / "gimp" / "2.0" / "palettes" / "Greys.gpl";
    const fs::path krita = Home() / ".local" / "share" / "krita" / "palettes" / "ps.gpl";
    const fs::path myPaint = system / "mypaint" / "palettes" / "Broken.gpl";
    palette(gimpUser, "255 220 200 light\n200 150 120 mid\n90 60 40 dark\n");
    palette(gimpSystem, "10 10 10\n");
    palette(krita, "255 0 0\n0 0 255\n");
    // 300 is above 255, so this palette cannot be used. It must still be listed, marked as
    // unusable, and must not make the command fail.
    palette(myPaint, "300 0 0\n");
    mEnvironment = "XDG_DATA_DIRS='" + system.string() + "'";

    Result list = Run({"palettes"});
    ASSERT_EQ(list.code, 0) << list.err;
    std::string squeezed; // the table with its padding taken out
    for (char c : list.out)
        if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' '))
            squeezed += c;
    // Each row starts at a line end, so that a name cannot match in the middle of another. The
    // last one stops at the opening bracket and leaves the reason open.
    for (const std::string& row :
         {"\nSkin Tones 3 GIMP " + gimpUser.string() + "\n", "\nGreys 1 GIMP " + gimpSystem.string() + "\n",
          "\nps 2 Krita " + krita.string() + "\n", "\nBroken unusable MyPaint " + myPaint.string() + " ("})
        EXPECT_NE(squeezed.find(row), std::string::npos) << row << "\n" << list.out;

    // Any case, with or without the extension, or with the editor's name before it.
    for (const char* name : {"skin tones", "Skin Tones.GPL", "greys", "krita_ps", "PS.gpl"}) {
        Result r = Run(
            {"run", "Quiltor", Page(), "-o", Out(), "--no-save", "--set", std::string("palette=") + name});
        EXPECT_EQ(r.code, 0) << name << "\n" << r.err;
    }
    // ps exists, but as a Krita palette. The prefix has to name the editor the file belongs to, so
    // krita_ps is found above and gimp_ps is not.
    Result missing = Run({"run", "Quiltor", Page(), "-o", Out(), "--set", "palette=gimp_ps"});
    EXPECT_EQ(missing.code, 2) << missing.err;
    EXPECT_NE(missing.err.find("no swatch file named \"gimp_ps\""), std::string::npos) << missing.err;
}

TEST_F(SettingsCommands, APaletteThatGimpWroteKeepsItsColoursAndOrder)
{
    if (std::system("command -v gimp >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GIMP is not installed (scripts/setup.sh installs it)";
    const fs::path gimpHome = mFolder / "gimp-home";
    fs::create_directories(gimpHome);
    // Runs GIMP without a window, brushes or fonts. HOME points into the test's folder so that the
    // palette is saved there and not among the user's own, and gimp-quit is needed to end the
    // batch.
    std::string batch = "HOME='" + gimpHome.string() +
                        "' gimp -i -d -f -b '(let* ((p (car (gimp-palette-new \"FromGimp\")))) "
                        "(gimp-palette-add-entry p \"Red\" (list 255 0 0)) "
                        "(gimp-palette-add-entry p \"Sky blue\" (list 0 128 255)) "
                        "(gimp-palette-add-entry p \"Grey\" (list 7 7 7)) (gimp-quit 0))' >/dev/null 2>&1";
    ASSERT_EQ(std::system(batch.c_str()), 0) << batch;
    fs::path written;
    // Searched for at any depth, because the folder GIMP keeps its palettes in depends on its
    // version.
    for (const auto& entry : fs::recursive_directory_iterator(gimpHome))
        if (entry.path().filename() == "FromGimp.gpl")
            written = entry.path();
    ASSERT_FALSE(written.empty()) << "GIMP wrote no FromGimp.gpl below " << gimpHome;

    std::string path, error;
    ASSERT_TRUE(host::settings::ResolveSwatchFile("FromGimp", {written.parent_path().string()},
                                                  (mFolder / "cache").string(), path, error))
        << error;
    // The first section, as Quiltor reads it: version 1, three RGB colours in GIMP's order.
    const std::string bytes = ReadText(path);
    // Gives the 16-bit word at index i, high byte first. The casts matter where char is signed: a
    // byte of 255 would otherwise enter the sum as -1.
    auto word = [&](size_t i) { return (uint8_t(bytes[2 * i]) << 8) | uint8_t(bytes[2 * i + 1]); };
    // Two words of header and three colours of five words make 17 words, or 34 bytes, so the reads
    // below stay inside the file.
    ASSERT_GE(bytes.size(), 34u);
    EXPECT_EQ(word(0), 1);
    EXPECT_EQ(word(1), 3);
    const int expected[3][3] = {{255, 0, 0}, {0, 128, 255}, {7, 7, 7}};
    for (size_t n = 0; n < 3; ++n) {
        // Colour n starts at word 2 + 5 * n, and its red, green and blue follow. The blue of the
        // second colour is word 3 + 5 + 2 = 10 and must be 255 * 257 = 65535.
        EXPECT_EQ(word(2 + 5 * n), 0) << n; // RGB
        for (size_t c = 0; c < 3; ++c)
            EXPECT_EQ(word(3 + 5 * n + c), expected[n][c] * 257) << n << "," << c;
    }
}

TEST_F(SettingsCommands, EveryCommandHasHelpAndTheVersionNamesEveryBundle)
{
    // The options listed are a minimum: help may mention more, but it must not lose one of these.
    struct Command {
        std::string name;
        std::vector<std::string> options;
    } commands[] = {
        {"list", {"--plugins", "--presets", "--quiet"}},
        {"about", {"NAME", "--plugins"}},
        {"settings", {"NAME", "--set", "--action", "--preset", "--last", "--reset", "--plugins"}},
        {"presets", {}},
        {"version", {"--plugins"}},
        {"run",
         {"NAME", "INPUT", "--output", "--out-dir", "--set", "--action", "--preset", "--last", "--reset",
          "--no-save", "--save-preset", "--record", "--dialog", "--jobs", "--layers", "--verbose"}},
        {"help", {"COMMAND"}},
    };
    for (const Command& c : commands) {
        Result help = Run({c.name, "--help"});
        EXPECT_EQ(help.code, 0) << c.name;
        for (const std::string& option : c.options)
            EXPECT_NE(help.out.find(option), std::string::npos) << c.name << " --help lacks " << option;
        // Both ways of asking for help have to give the same text, byte for byte.
        Result topic = Run({"help", c.name});
        EXPECT_EQ(topic.code, 0) << c.name;
        EXPECT_EQ(topic.out, help.out) << c.name;
    }
    // -v only where it does something.
    for (const char* command : {"list", "about"})
        EXPECT_EQ(Run({command, "--help"}).out.find("--verbose"), std::string::npos) << command;
    // An unknown help topic and a call without a command both count as wrong usage and give 2, not
    // a help text with status 0.
    EXPECT_EQ(Run({"help", "nope"}).code, 2);
    EXPECT_EQ(Run({}).code, 2);

    Result version = Run({"--version"});
    ASSERT_EQ(version.code, 0) << version.err;
    // Compared as a whole, so a new bundle or a changed version number has to be entered here too.
    // Run passes no --plugins, so the names are those the program finds by itself.
    EXPECT_EQ(version.out,
              "filterhost 1.0 (plug-in interface 1)\nGapCloser 1.0\nQuiltor 2.3\nSprendPro 2.2\n");
}

TEST_F(SettingsCommands, MisplacedSettingsAndMissingOutputFolders)
{
    // --set takes one value, so white=true is left over and is read as another input page. The
    // message has to show the command as it was probably meant.
    Result misplaced = Run({"run", "SprendPro", Page(), "-o", Out(), "--set", "maxLevel=3", "white=true"});
    EXPECT_EQ(misplaced.code, 2);
    EXPECT_NE(
        misplaced.err.find("\"white=true\" is no file, but looks like a setting: give each its own --set "
                           "(--set maxLevel=3 --set white=true)"),
        std::string::npos)
        << misplaced.err;

    // Neither "new" nor "folder" exists, so the program has to create both levels before it can
    // write the page.
    const fs::path nested = mFolder / "new" / "folder" / "out.png";
    Result o = Run({"run", "SprendPro", Page(), "-o", nested.string()});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(fs::is_regular_file(nested));
}

} // namespace
