// The settings parser every client of the host uses: values typed and checked by a plug-in's
// terminology, file kinds, chain names, the editors' settings text and the structured errors.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Palettes.h"
#include "Settings.h"

using namespace host::settings;
using host::Descriptor;
using host::DescriptorValue;
using host::KeyFromText;
namespace fs = std::filesystem;

namespace {

// Each call builds a fresh PluginInfo, so a test may add terms or set a range without affecting
// another. The order of the terms matters: one test reaches amount as the first term, and the
// message for an unknown setting must list the names in this order.
host::PluginInfo Probe()
{
    host::PluginInfo info;
    info.bundleName = "CliProbe";
    info.name = "CLI Probe";
    info.terms = {{"amount", KeyFromText("Amnt"), "integer", 0, {}},
                  {"invert", KeyFromText("Invt"), "boolean", 0, {}},
                  {"label", KeyFromText("Labl"), "text", 0, {}},
                  {"tint", KeyFromText("Tint"), "object", KeyFromText("RGBC"), {}},
                  {"shape", KeyFromText("Shap"), "object", KeyFromText("Shpe"), {}}};
    return info;
}

TEST(Settings, ValuesAreTypedByTheTerminology)
{
    host::PluginInfo probe = Probe();
    Descriptor d;
    SettingError error;
    // These stop the test on failure because the lookups below dereference what Find returns for
    // each key.
    ASSERT_TRUE(ApplySetting(probe, "amount", "-12", d, error)) << error.problem;
    ASSERT_TRUE(ApplySetting(probe, "invert", "off", d, error)) << error.problem;
    ASSERT_TRUE(ApplySetting(probe, "label", "a=b", d, error)) << error.problem;
    ASSERT_TRUE(ApplySetting(probe, "tint", "#ff8001", d, error)) << error.problem;
    ASSERT_TRUE(ApplySetting(probe, "amount", "40", d, error)) << error.problem; // the later one wins
    EXPECT_EQ(d.Find(KeyFromText("Amnt"))->integer, 40);
    EXPECT_FALSE(d.Find(KeyFromText("Invt"))->boolean);
    // Only the first equals sign separates key from value in a setting, so a text value may hold
    // more of them.
    EXPECT_EQ(d.Find(KeyFromText("Labl"))->text, "a=b");
    const DescriptorValue* tint = d.Find(KeyFromText("Tint"));
    ASSERT_EQ(tint->kind, DescriptorValue::Kind::Object);
    EXPECT_EQ(tint->objectClass, KeyFromText("RGBC"));
    EXPECT_EQ(tint->object->Find(KeyFromText("Rd  "))->integer, 65535);
    // Each 8-bit channel is multiplied by 257, which takes 255 exactly to 65535: ff gives 65535,
    // 80 gives 128 * 257 = 32896 and 01 gives 257.
    EXPECT_EQ(tint->object->Find(KeyFromText("Grn "))->integer, 128 * 257);
    EXPECT_EQ(tint->object->Find(KeyFromText("Bl  "))->integer, 257);

    struct Bad {
        const char* key;
        const char* value;
        // Each expected text is a fragment of the message. 3000000000 is all digits but above
        // 2147483647, the most an int32_t holds, so it must be refused and not wrapped. Amount
        // shows that the case of a key counts, though the message suggests the right spelling.
        const char* expected;
    } bad[] = {{"amount", "12x", "whole number"},
               {"amount", "3000000000", "whole number"},
               {"amount", "", "whole number"},
               {"invert", "maybe", "true or false"},
               {"tint", "#12345", "colour"},
               {"tint", "1,2,256", "colour"},
               {"shape", "1", "class Shpe"},
               {"Amount", "1", "did you mean amount?"},
               {"nothing", "1", "amount, invert, label, tint"}};
    for (const Bad& b : bad) {
        // A new descriptor for each case shows that a refused setting stores nothing, not even an
        // empty entry.
        Descriptor untouched;
        EXPECT_FALSE(ApplySetting(probe, b.key, b.value, untouched, error)) << b.key << "=" << b.value;
        EXPECT_NE(error.problem.find(b.expected), std::string::npos) << error.problem;
        EXPECT_TRUE(untouched.Empty());
    }
}

TEST(Settings, AFileSettingNamesAReadableRegularFileThatFits)
{
    // The process id keeps test runs that overlap apart; remove_all clears what an earlier process
    // with the same id may have left.
    fs::path folder = fs::temp_directory_path() / ("filterhost-settings-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "ok.aco") << "x";
    // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(mkfifo((folder / "pipe.aco").c_str(), 0600), 0);
    // Folder, slash and filler make 301 bytes whatever the folder's own length, provided that it
    // stays below 300.
    const std::string longName = (folder / std::string(300 - folder.string().size(), 'a')).string();
    // The first 255 bytes of the long path name a file that exists. A parser that cut the path to
    // the limit would therefore accept the wrong file.
    std::ofstream(longName.substr(0, 255)) << "the file a cut path would name";

    host::PluginInfo plugin = Probe();
    // The last two values mark the term as a file setting and limit its path to 255 bytes.
    plugin.terms.push_back({"palette", KeyFromText("PltF"), "text", 0, {}, true, 255});
    struct Case {
        std::string value;
        const char* expected; // nullptr: taken
    } cases[] = {
        {(folder / "ok.aco").string(), nullptr},
        {"", nullptr}, // no palette
        {(folder / "missing.aco").string(), "No such file or directory"},
        {folder.string(), "a folder, not a file"},
        {(folder / "pipe.aco").string(), "not a regular file"},
        {longName, "bytes, longer than the 255 CliProbe keeps"},
    };
    for (const Case& c : cases) {
        Descriptor d;
        SettingError error;
        bool taken = ApplySetting(plugin, "palette", c.value, d, error);
        EXPECT_EQ(taken, c.expected == nullptr) << c.value << ": " << error.problem;
        if (c.expected) {
            EXPECT_NE(error.problem.find(c.expected), std::string::npos) << error.problem;
            EXPECT_TRUE(d.Empty());
        } else {
            // The empty value is stored too, so choosing no palette leaves an entry in the
            // descriptor and differs from not setting it.
            EXPECT_EQ(d.Find(KeyFromText("PltF"))->text, c.value);
        }
    }
    fs::remove_all(folder);
}

// A setting is a swatch file because its bundle declares the kind, whatever its description says.
TEST(Settings, TheDeclaredFileKindDecidesHowAFileIsFound)
{
    fs::path folder = fs::temp_directory_path() / ("filterhost-kinds-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "Warm.aco", std::ios::binary) << SwatchFileBytes({{{200, 80, 20}, "warm"}});
    // The first member lists the folders to search. The cache path lies inside the scratch folder,
    // so the clean-up at the end covers it as well.
    SettingContext context{{folder.string()}, (folder / "cache").string()};
    host::PluginInfo plugin = Probe();
    plugin.terms.push_back({"swatches", KeyFromText("Swch"), "text", 0, {}, true, 255});
    plugin.terms.back().fileKind = kSwatchFileKind;
    // This term has the same flags as swatches but no kind, and its description speaks of
    // swatches. A lookup guided by the description would wrongly find Warm.
    plugin.terms.push_back({"colours", KeyFromText("Clrs"), "text", 0, {}, true, 255});
    plugin.terms.back().description = "a colour swatch file (.aco)"; // no kind declared
    Descriptor d;
    SettingError error;
    ASSERT_TRUE(ApplySetting(plugin, "swatches", "Warm", d, error, context)) << error.problem;
    // The bare name Warm is stored as the full path of Warm.aco, with folder and extension filled
    // in.
    EXPECT_EQ(d.Find(KeyFromText("Swch"))->text, (folder / "Warm.aco").string());
    EXPECT_FALSE(ApplySetting(plugin, "colours", "Warm", d, error, context));
    EXPECT_EQ(error.kind, SettingErrorKind::BadFile);
    EXPECT_NE(error.problem.find("cannot open the file"), std::string::npos) << error.problem;
    fs::remove_all(folder);
}

TEST(Settings, ColoursAndChainNames)
{
    uint8_t rgb[3];
    ASSERT_TRUE(ParseColour("10,0,255", rgb));
    EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 265);
    ASSERT_TRUE(ParseColour("#0A0b0C", rgb));
    // Hex digits may mix upper and lower case: 0C is 12.
    EXPECT_EQ(rgb[2], 12);
    for (const char* bad : {"", "1,2", "1,2,3,4", "#12345g", "red", "-1,0,0", "1, 2,3"})
        EXPECT_FALSE(ParseColour(bad, rgb)) << bad;

    host::PluginInfo a = Probe();
    host::PluginInfo b;
    b.bundleName = "SprendPro";
    b.name = "Sprend Pro";
    // 9 is no position in a chain of two, so the check for 1 cannot pass on an untouched value.
    size_t index = 9;
    std::string key, value;
    SettingError error;
    // The prefix matches the display name without regard to case. The plug-in b declares no terms,
    // so a prefixed key is split off without a check that the setting exists.
    ASSERT_TRUE(SplitSetting("sprend pro.maxLevel=3=4", {&a, &b}, index, key, value, error)) << error.problem;
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(key, "maxLevel");
    EXPECT_EQ(value, "3=4");
    ASSERT_TRUE(SplitSetting("CLIPROBE.amount=1", {&a, &b}, index, key, value, error));
    EXPECT_EQ(index, 0u);
    // Without a prefix: taken when one step of the chain has the setting, else refused.
    ASSERT_TRUE(SplitSetting("amount=1", {&a, &b}, index, key, value, error)) << error.problem;
    EXPECT_EQ(index, 0u);
    // The same plug-in twice makes amount ambiguous, since both steps have it. The message offers
    // one prefixed form for each step, which here are equal.
    EXPECT_FALSE(SplitSetting("amount=1", {&a, &a}, index, key, value, error));
    EXPECT_NE(error.problem.find("NAME.KEY=VALUE: CliProbe.amount or CliProbe.amount"), std::string::npos)
        << error.problem;
    EXPECT_FALSE(SplitSetting("maxLevel=1", {&a, &b}, index, key, value, error));
    EXPECT_NE(error.problem.find("no plug-in of the chain (CliProbe, SprendPro) has a setting \"maxLevel\""),
              std::string::npos)
        << error.problem;
    // A missing equals sign is an error, but an empty value is not. Whether empty suits the type
    // is for ApplySetting to decide, which refuses it for an integer.
    EXPECT_FALSE(SplitSetting("amount", {&a}, index, key, value, error));
    ASSERT_TRUE(SplitSetting("amount=", {&a}, index, key, value, error));
    EXPECT_EQ(key, "amount");
    EXPECT_EQ(value, "");
}

// The parser says what is wrong and with which setting and range, so that each client words it.
TEST(Settings, ErrorsAreStructured)
{
    host::PluginInfo probe = Probe();
    // This points into probe.terms, so adding a term after it could leave it dangling.
    host::PluginInfo::Term* amount = &probe.terms.at(0);
    amount->hasRange = true;
    amount->minimum = -100;
    amount->maximum = 100;
    // The first value past the range, 100 + 1 = 101, serves below both as a new setting and as a
    // kept one.
    const std::string above = std::to_string(amount->maximum + 1);
    struct Case {
        std::string key, value;
        SettingErrorKind kind;
        // For a bad value this is KEY=VALUE as given; for an unknown setting it is the key alone.
        std::string given;
    } cases[] = {
        {"amount", above, SettingErrorKind::AboveRange, "amount=" + above},
        {"amount", "x", SettingErrorKind::NotWhole, "amount=x"},
        {"invert", "2", SettingErrorKind::NotBoolean, "invert=2"},
        {"tint", "red", SettingErrorKind::NotColour, "tint=red"},
        {"nothing", "1", SettingErrorKind::UnknownSetting, "nothing"},
    };
    for (const Case& c : cases) {
        Descriptor d;
        SettingError error;
        ASSERT_FALSE(ApplySetting(probe, c.key, c.value, d, error)) << c.key;
        EXPECT_EQ(error.kind, c.kind) << c.key << ": " << error.problem;
        EXPECT_EQ(error.given, c.given);
        EXPECT_EQ(error.bundle, "CliProbe");
        EXPECT_EQ(error.setting, c.key);
        // An option's spelling belongs to one client, so the shared message must not mention it.
        EXPECT_EQ(error.problem.find("--set"), std::string::npos) << error.problem;
    }
    Descriptor d;
    SettingError error;
    ASSERT_FALSE(ApplySetting(probe, "amount", above, d, error));
    // The limits also travel as numbers, so a client can word the range without parsing the
    // message.
    EXPECT_TRUE(error.hasRange);
    EXPECT_EQ(error.minimum, amount->minimum);
    EXPECT_EQ(error.maximum, amount->maximum);

    // A kept value out of range names where it came from.
    StepSettings step{&probe, {}, {}};
    // The order of the overlays counts: the saved 101 goes over the default of the same key, and
    // its source replaces Default, so the check names Saved.
    step.Overlay(DefaultDescriptor(probe), SettingSource::Default);
    Descriptor kept;
    kept.Set(amount->key, DescriptorValue::Integer(int32_t(amount->maximum + 1)));
    step.Overlay(kept, SettingSource::Saved);
    ASSERT_FALSE(CheckSettings(step, error));
    EXPECT_EQ(error.kind, SettingErrorKind::AboveRange);
    EXPECT_EQ(error.source, SettingSource::Saved);
    // Here the bundle's name precedes the key, unlike the plain amount=101 that ApplySetting
    // reports.
    EXPECT_EQ(error.given, "CliProbe.amount=" + above);
}

// The editors keep settings as one text; it splits into pairs or is refused whole.
TEST(Settings, SettingsTextSplitsIntoPairsOrIsRefused)
{
    // Spaces, tabs, newlines and semicolons separate pairs. Double quotes protect a space inside
    // them and are dropped, whether they enclose a value or a whole pair: B.b="x y" becomes B.b=x
    // y. Empty text is valid and gives no pairs, while a pair needs a key and an equals sign.
    struct Case {
        const char* text;
        std::vector<std::string> pairs; // empty with refused
        bool refused;
    } cases[] = {
        {"", {}, false},
        {"a=1 B.b=\"x y\";c=2\td=", {"a=1", "B.b=x y", "c=2", "d="}, false},
        {"\"SprendPro.maxLevel=40\"", {"SprendPro.maxLevel=40"}, false},
        {"a=1\nb=2", {"a=1", "b=2"}, false},
        // A newline inside quotes would split the pair where the helper's lines are read.
        {"\"SprendPro.maxLevel=40\nSprendPro.white=true\"", {}, true},
        {"a=\"open", {}, true},
        {"novalue", {}, true},
        {"=1", {}, true},
        {"a=\x01", {}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> pairs;
        std::string error;
        EXPECT_EQ(SplitSettingsText(c.text, pairs, error), !c.refused) << c.text << ": " << error;
        // After a refusal only the message is checked, so callers should not rely on what pairs
        // then holds.
        if (!c.refused)
            EXPECT_EQ(pairs, c.pairs) << c.text;
        else
            EXPECT_FALSE(error.empty());
    }
}

} // namespace
