/*
 * Checks how CHost finds plug-in bundles on disk, which of them it offers and how it reports the
 * rest. Most tests write small bundles into scratch folders, construct a host over these folders
 * and compare Plugins() and Find() with Problems(). The bundles are complete before the host is
 * constructed. Calls to Run and About then show what waits until a plug-in is used: its code is
 * mapped and its entry point looked up only then, and a failure there adds to Problems().
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Bundles.h"
#include "Host.h"
#include "HostTestSupport.h"
#include "PluginAPI.h"

namespace host {
namespace {

using test::CScratchFolder;
using test::MakeBundle;

// Bundles made from this text share the display name Good, so the tests tell them apart by bundle
// name, which comes from the folder.
const char* kGoodPiPL =
    R"({"name": "Good", "entryPoint": "PluginMain", "interfaceVersion": 1, "modes": ["grey", "rgb"]})";

// Linux lists the files mapped into the process in /proc/self/maps, so finding the library's path
// there means that it is loaded. The kernel writes resolved paths, so a path through a symbolic
// link would not be found.
bool Mapped(const std::string& path)
{
    return test::ReadFile("/proc/self/maps").find(path) != std::string::npos;
}

// Gives the first problem of a bundle, or null. The slash and the extension make the name match
// whole: Good does not match NoGood.plugin. The result points into the host's list, so it is
// fetched again after a call that may add a problem.
const BundleProblem* ProblemOf(const CHost& host, const std::string& bundle)
{
    for (const BundleProblem& problem : host.Problems()) {
        if (problem.bundlePath.find("/" + bundle + ".plugin") != std::string::npos)
            return &problem;
    }
    return nullptr;
}

TEST(Bundles, TestFoldersBundlesAreReadFromTheirResources)
{
    CHost host(test::OptionsFor({test::TestPluginFolder()}));
    ASSERT_EQ(host.Plugins().size(), 2u);
    // Lookup ignores case and takes the name with spaces as well as the bundle name.
    const PluginInfo* info = host.Find("test filter two");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->bundleName, "TestFilterTwo");
    EXPECT_EQ(info->category, "Tests");
    EXPECT_EQ(info->version, "1.0");
    EXPECT_TRUE(info->handlesTransparency);
    EXPECT_EQ(info->modes, (std::vector<ColourMode>{ColourMode::Grey, ColourMode::RGB, ColourMode::CMYK,
                                                    ColourMode::Lab}));
    // Comparing addresses shows that Find returns the host's own entry and not a copy.
    EXPECT_EQ(host.Find("TESTFILTER"), &host.Plugins()[0]);
    EXPECT_EQ(host.Find("Quiltor"), nullptr);

    ASSERT_EQ(info->terms.size(), 4u);
    EXPECT_EQ(info->terms[0].name, "failAt");
    EXPECT_EQ(info->terms[0].key, FourCC("FlSl"));
    const PluginInfo::Term& colour = info->terms[3];
    EXPECT_EQ(colour.type, "object");
    EXPECT_EQ(colour.objectClass, FourCC("RGBC"));
    ASSERT_EQ(colour.keys.size(), 3u);
    // Keys have four characters, so shorter ones are filled up with spaces.
    EXPECT_EQ(colour.keys[2].key, FourCC("Bl  "));
}

TEST(Bundles, BrokenBundlesAreReportedAndTheRestAreUsable)
{
    CScratchFolder folder("broken-bundles");
    MakeBundle(folder.Path(), "Good", kGoodPiPL);
    // The last argument leaves out the binary; the PiPL itself is good, so the missing library is
    // the only fault.
    MakeBundle(folder.Path(), "NoBinary", kGoodPiPL, false);
    MakeBundle(folder.Path(), "BadJson", "{\"name\": \"Bad\", ");
    MakeBundle(folder.Path(), "BadMode", R"({"name": "Bad", "interfaceVersion": 1, "modes": ["hsb"]})");
    MakeBundle(folder.Path(), "NoModes", R"({"name": "Bad", "interfaceVersion": 1})");
    MakeBundle(folder.Path(), "NoVersion", R"({"name": "Bad", "modes": ["rgb"]})");
    MakeBundle(folder.Path(), "NewerVersion", R"({"name": "Bad", "interfaceVersion": 2, "modes": ["rgb"]})");
    MakeBundle(folder.Path(), "TextVersion", R"({"name": "Bad", "interfaceVersion": "1", "modes": ["rgb"]})");
    // This PiPL is well formed, and the wrong entry point cannot be seen without loading the code.
    // The bundle is therefore listed as usable until its first call.
    MakeBundle(
        folder.Path(), "NoEntry",
        R"({"name": "No Entry", "entryPoint": "NoSuchEntry", "interfaceVersion": 1, "modes": ["rgb"]})");
    MakeBundle(folder.Path(), "PipedPiPL", kGoodPiPL);
    std::filesystem::path piped = folder.Path() / "PipedPiPL.plugin" / "Contents" / "Resources" / "PiPL.json";
    // MakeBundle has written a regular file here, and mkfifo fails on an existing path, so the
    // file has to go first. With no writer on the pipe, a plain blocking read of the PiPL would
    // hang the host.
    std::filesystem::remove(piped);
    ASSERT_EQ(mkfifo(piped.c_str(), 0600), 0);

    CHost host(test::OptionsFor({folder.Path().string(), folder.Path().string() + "/does-not-exist"}));
    std::vector<std::string> names;
    for (const PluginInfo& info : host.Plugins())
        names.push_back(info.bundleName);
    EXPECT_EQ(names, (std::vector<std::string>{"Good", "NoEntry"}));

    struct Expected {
        const char* bundle;
        const char* says;
    };
    for (Expected e :
         {Expected{"NoBinary", "NoBinary.so is missing"}, Expected{"BadJson", "PiPL.json is malformed"},
          Expected{"BadMode", "unknown mode"}, Expected{"NoModes", "\"modes\""},
          Expected{"NoVersion", "states no \"interfaceVersion\" (this host speaks version 1)"},
          Expected{"NewerVersion", "built for plug-in interface version 2, this host speaks version 1"},
          Expected{"TextVersion", "\"interfaceVersion\" is not a whole number"},
          Expected{"PipedPiPL", "PiPL.json is not a regular file"}}) {
        const BundleProblem* problem = ProblemOf(host, e.bundle);
        ASSERT_NE(problem, nullptr) << e.bundle;
        // Finding the prefix at position 0 means that the reason starts with the bundle's name, so
        // it can be shown without the path.
        EXPECT_EQ(problem->reason.rfind(std::string(e.bundle) + ": ", 0), 0u) << problem->reason;
        EXPECT_NE(problem->reason.find(e.says), std::string::npos) << problem->reason;
    }
    // Eight faulty bundles give one problem each. The folder that does not exist gives none, and
    // neither does NoEntry so far.
    EXPECT_EQ(host.Problems().size(), 8u);

    // The missing entry point shows at the first call, which fails cleanly.
    Document document = Document::Blank(2, 2, ColourMode::RGB);
    RunResult result = host.Run("NoEntry", document);
    EXPECT_EQ(result.result, filterBadParameters);
    EXPECT_TRUE(result.selectorsSent.empty());
    EXPECT_NE(result.message.find("NoSuchEntry"), std::string::npos) << result.message;
    const BundleProblem* problem = ProblemOf(host, "NoEntry");
    ASSERT_NE(problem, nullptr);
    EXPECT_NE(problem->reason.find("no entry point"), std::string::npos);
    EXPECT_EQ(host.About("NoEntry"), filterBadParameters);
    // Run added the ninth problem. About failed on the same entry point without adding a tenth.
    EXPECT_EQ(host.Problems().size(), 9u);

    // The failed run leaves both the host and the document usable.
    EXPECT_EQ(host.Run("Good", document).result, noErr);
}

// What a bundle declares of itself: its place in the default chain, what its result is, the review
// layers it marks and its file settings' kinds; a declaration that names no such setting is refused.
TEST(Bundles, DeclarationsAreReadAndCheckedAgainstTheSettings)
{
    CScratchFolder folder("declaring-bundles");
    const std::string terminology =
        R"({"keys": [{"name": "tint", "key": "Tint", "type": "object", "class": "RGBC", "keys": []},
                     {"name": "flag", "key": "Flag", "type": "boolean"},
                     {"name": "swatch", "key": "Swch", "type": "text", "file": true}]})";
    // Every bundle gets the same terminology, so only the declarations decide the outcome. They
    // are spliced in behind the modes and must start with a comma unless empty. MakeBundle has to
    // come first, because an ofstream does not create the folders it writes into.
    auto make = [&](const std::string& name, const std::string& declarations) {
        MakeBundle(folder.Path(), name,
                   R"({"name": ")" + name + R"(", "interfaceVersion": 1, "modes": ["rgb"])" + declarations +
                       "}");
        std::ofstream(folder.Path() / (name + ".plugin") / "Contents" / "Resources" / "Terminology.json")
            << terminology;
    };
    // Second is made before First, so the order of creation cannot give the chain expected below;
    // chainOrder 10 before 20 does.
    make("Second", R"(, "chainOrder": 20, "fileSettings": {"swatch": "swatches"},
        "reviewLayers": [{"name": "Marks", "marks": "painted", "colourSetting": "tint", "onlyWhen": "flag"}])");
    make("First", R"(, "chainOrder": 10, "output": "inks",
        "reviewLayers": [{"name": "Strokes", "marks": "changed", "colour": "#FF8000"}])");
    // Without a chainOrder a bundle is still usable, but the default chain leaves it out.
    make("Unordered", "");
    struct Refused {
        const char* bundle;
        const char* declarations;
        const char* says;
    } refused[] = {
        {"TextOrder", R"(, "chainOrder": "1")", "\"chainOrder\" is not a whole number"},
        {"BadOutput", R"(, "output": "paint")", "\"output\" is \"inks\" or \"flats\""},
        {"NoMarks", R"(, "reviewLayers": [{"name": "L", "colour": "#000000"}])", "needs \"marks\""},
        {"NoColour", R"(, "reviewLayers": [{"name": "L", "marks": "changed"}])", "needs a \"colour\" or"},
        {"BadColour", R"(, "reviewLayers": [{"name": "L", "marks": "changed", "colour": "red"}])",
         "not #rrggbb"},
        {"NotAColour", R"(, "reviewLayers": [{"name": "L", "marks": "changed", "colourSetting": "flag"}])",
         "names no colour setting"},
        {"NotABoolean",
         R"(, "reviewLayers": [{"name": "L", "marks": "changed", "colour": "#000000", "onlyWhen": "tint"}])",
         "names no true/false setting"},
        {"NotAFile", R"(, "fileSettings": {"flag": "swatches"})", "\"flag\" is no file setting"},
    };
    // Each of these bundles has a single bad declaration, which alone makes the host report it.
    for (const Refused& r : refused)
        make(r.bundle, r.declarations);

    CHost host(test::OptionsFor({folder.Path().string()}));
    for (const Refused& r : refused) {
        const BundleProblem* problem = ProblemOf(host, r.bundle);
        ASSERT_NE(problem, nullptr) << r.bundle;
        EXPECT_NE(problem->reason.find(r.says), std::string::npos) << problem->reason;
    }
    EXPECT_EQ(DefaultChain(host.Plugins()), "First,Second");

    const PluginInfo* first = host.Find("First");
    const PluginInfo* second = host.Find("Second");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->outputIsInks);
    EXPECT_FALSE(second->outputIsInks);
    ASSERT_EQ(first->reviewLayers.size(), 1u);
    EXPECT_EQ(first->reviewLayers[0].name, "Strokes");
    EXPECT_TRUE(first->reviewLayers[0].hasColour);
    // The three channels are packed into one number to compare them at once: 255 * 65536 + 128 *
    // 256 + 0 = 0xFF8000.
    EXPECT_EQ(first->reviewLayers[0].colour[0] * 65536 + first->reviewLayers[0].colour[1] * 256 +
                  first->reviewLayers[0].colour[2],
              0xFF8000);
    ASSERT_EQ(second->reviewLayers.size(), 1u);
    EXPECT_EQ(second->reviewLayers[0].marks, PluginInfo::ReviewLayer::Marks::Painted);
    EXPECT_EQ(second->reviewLayers[0].colourSetting, "tint");
    EXPECT_EQ(second->reviewLayers[0].onlyWhen, "flag");
    // The kind stands in the PiPL under fileSettings, but the host puts it on the matching term,
    // here the third of the terminology.
    EXPECT_EQ(second->terms.at(2).fileKind, "swatches");
    EXPECT_FALSE(host.Find("Unordered")->chainOrder);
}

TEST(Bundles, CodeIsLoadedOnlyAtTheFirstCall)
{
    CScratchFolder folder("lazy-load");
    MakeBundle(folder.Path(), "Lazy", kGoodPiPL);
    std::string binary = (folder.Path() / "Lazy.plugin/Contents/Linux/Lazy.so").string();

    CHost host(test::OptionsFor({folder.Path().string()}));
    ASSERT_NE(host.Find("Lazy"), nullptr);
    // Finding a plug-in needs only its resources. Loading a library runs its static initialisers,
    // so code that is never called should stay unmapped.
    EXPECT_FALSE(Mapped(binary));
    EXPECT_EQ(host.About("Lazy"), noErr);
    EXPECT_TRUE(Mapped(binary));
}

TEST(Bundles, AnEarlierFolderWinsANameClash)
{
    CScratchFolder first("clash-first");
    CScratchFolder second("clash-second");
    MakeBundle(first.Path(), "Same", kGoodPiPL);
    MakeBundle(second.Path(), "Same", kGoodPiPL);
    CHost host(test::OptionsFor({first.Path().string(), second.Path().string()}));
    ASSERT_EQ(host.Plugins().size(), 1u);
    // Both bundles are called Same, so the order of the folders in the options decides. The loser
    // is reported under its own path and not dropped silently.
    EXPECT_EQ(host.Plugins()[0].bundlePath, (first.Path() / "Same.plugin").string());
    ASSERT_EQ(host.Problems().size(), 1u);
    EXPECT_EQ(host.Problems()[0].bundlePath, (second.Path() / "Same.plugin").string());
}

TEST(Bundles, ModesThePluginDoesNotListAreRefusedBeforeAnySelector)
{
    CScratchFolder folder("modes");
    // Despite its name the bundle lists three modes. It lacks Lab and declares nothing about
    // transparency, which are the two refusals tested here.
    MakeBundle(folder.Path(), "GreyOnly",
               R"({"name": "Grey Only", "interfaceVersion": 1, "modes": ["grey", "rgb", "cmyk"]})");
    CHost host(test::OptionsFor({folder.Path().string()}));

    Document lab = Document::Blank(2, 2, ColourMode::Lab, false, 40);
    RunResult result = host.Run("GreyOnly", lab);
    EXPECT_EQ(result.result, filterBadMode);
    // The message uses the bundle name, not the display name Grey Only, and lists the modes in the
    // order of the PiPL.
    EXPECT_EQ(result.message, "GreyOnly does not work on Lab images; it works on grey, RGB, CMYK");
    // No selector sent means that the plug-in was not called at all, so it never sees an image it
    // cannot handle.
    EXPECT_TRUE(result.selectorsSent.empty());

    // Grey is a listed mode, so this refusal comes from the transparency alone. The result code is
    // the same as for a wrong mode, and only the message tells them apart.
    Document layer = Document::Blank(2, 2, ColourMode::Grey, true);
    result = host.Run("GreyOnly", layer);
    EXPECT_EQ(result.result, filterBadMode);
    EXPECT_NE(result.message.find("transparency"), std::string::npos);
    EXPECT_TRUE(result.selectorsSent.empty());
}

} // namespace
} // namespace host
