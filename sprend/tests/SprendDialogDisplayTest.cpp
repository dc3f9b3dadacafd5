// The settings dialog inside a real run, driven by the toolkit's script hook under a display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "PluginAPI.h"
#include "SprendContract.h"

using namespace sprendcontract;
using host::ColourMode;
using host::Document;
using host::RunOptions;

namespace {

// Runs SprendPro with its dialog, answered by script; the controls as the dialog ended in state.
host::RunResult RunDialog(host::CHost& host, Document& document, const std::string& script,
                          const std::filesystem::path& stateLog)
{
    // Only the script variable is cleared after the run. The log path stays in the environment
    // until a later setenv replaces it, which the last argument, 1, permits. A caller therefore
    // passes a path of its own and reads that file once the run has returned.
    setenv("FLAT_TOOLKIT_STATE_LOG", stateLog.c_str(), 1);
    setenv("FLAT_TOOLKIT_SCRIPT", script.c_str(), 1);
    RunOptions options;
    options.showDialog = true;
    host::RunResult run = host.Run("SprendPro", document, options);
    unsetenv("FLAT_TOOLKIT_SCRIPT");
    return run;
}

// The log holds one JSON value per line, and the last line is the state the dialog ended in.
// Trailing newlines are skipped first. With no text left the result is a JSON null, which the
// callers catch with is_object.
nlohmann::json LastState(const std::filesystem::path& stateLog)
{
    const std::string text = ReadFile(stateLog);
    const size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return {};
    // Looks backwards from the last line's final character for the newline before it. In a log of
    // one line there is none, and the text is then taken from position 0.
    const size_t start = text.find_last_of('\n', end);
    return nlohmann::json::parse(text.substr(start == std::string::npos ? 0 : start + 1, end + 1));
}

} // namespace

TEST(SprendDialog, ScriptedRuns)
{
    struct {
        const char* script;
        int16_t result;
        // The level and white letter expected in the parameter block, which can differ from what
        // the controls show. In the Cancel case the box ends ticked, so box is true, while white
        // stays 'B'.
        uint16_t maxLevel;
        char white;
        const char* prefs; // nullptr: no file written
        std::string text;
        int slider;
        bool box;
    } cases[] = {
        {"press OK", noErr, 256, 'B', SPREND_PREFS_SIGNATURE " 1 256 B ", "256", 256, false},
        {"type mMaxLevelTextField 120; end-edit mMaxLevelTextField; press OK", noErr, 120, 'B',
         SPREND_PREFS_SIGNATURE " 1 120 B ", "120", 120, false},
        {"type mMaxLevelTextField 77\npress OK", noErr, 77, 'B', SPREND_PREFS_SIGNATURE " 1 77 B ", "77", 77,
         false},
        {"slide mMaxLevelSlider 300; press OK", noErr, 300, 'B', SPREND_PREFS_SIGNATURE " 1 300 B ", "300",
         300, false},
        {"check mWhiteCheckBox on; press OK", noErr, 256, 'W', SPREND_PREFS_SIGNATURE " 1 256 W ", "256", 256,
         true},
        // The field takes only 1 to 300: anything else goes back to the last accepted value.
        {"type mMaxLevelTextField 999; end-edit mMaxLevelTextField; press OK", noErr, 256, 'B',
         SPREND_PREFS_SIGNATURE " 1 256 B ", "256", 256, false},
        {"check mWhiteCheckBox on; press Cancel", userCanceledErr, 256, 'B', nullptr, "256", 256, true},
        {"close-window", userCanceledErr, 256, 'B', nullptr, "256", 256, false},
    };
    // The expected values assume that a case starts from 256 and 'B': the white box case follows
    // the one that ends at 300 and still expects 256. Home and host are therefore made anew, so
    // that settings saved by one case do not become the next one's start.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        CScratchHome home;
        auto host = MakeHost();
        // One ink pixel beside one coloured pixel is the smallest picture that shows whether the
        // fill ran: "#a" becomes "aa" after OK and stays "#a" after a cancel.
        Document document = Draw({"#a"}, ColourMode::RGB);
        const host::RunResult run = RunDialog(*host, document, c.script, home.Path() / "state.jsonl");
        EXPECT_EQ(run.result, c.result) << run.message;
        // The block carries the settings whether the dialog was confirmed or not.
        ExpectBlock(host->ParameterBlock("SprendPro"), c.maxLevel, c.white);
        // The text must match to the byte, including the space at its end. A cancelled dialog must
        // leave no file at all, not merely an unchanged one.
        if (c.prefs)
            EXPECT_EQ(ReadFile(home.PrefsFile()), c.prefs);
        else
            EXPECT_FALSE(std::filesystem::exists(home.PrefsFile()));
        // A cancel ends the run at the parameters call, so prepare, start and finish are not sent
        // and the document keeps its pixels.
        if (c.result == noErr) {
            EXPECT_EQ(run.selectorsSent, (std::vector<int16_t>{kParameters, kPrepare, kStart, kFinish}));
            EXPECT_TRUE(SameImage(document, Draw({"aa"}, ColourMode::RGB), "dialog"));
        } else {
            EXPECT_EQ(run.selectorsSent, (std::vector<int16_t>{kParameters}));
            EXPECT_TRUE(SameImage(document, Draw({"#a"}, ColourMode::RGB), "dialog-cancelled"));
        }

        const nlohmann::json state = LastState(home.Path() / "state.jsonl");
        // Indexing a const JSON null by key throws, so a missing or empty log has to stop here.
        // ASSERT returns from the whole test, and the cases after this one are then not run.
        ASSERT_TRUE(state.is_object());
        EXPECT_EQ(state["window"], "HVSprendDialog");
        const nlohmann::json& controls = state["controls"];
        EXPECT_EQ(controls["mMaxLevelTextField"]["text"], c.text);
        EXPECT_EQ(controls["mMaxLevelSlider"]["value"].get<double>(), c.slider);
        EXPECT_EQ(controls["mMaxLevelSlider"]["min"].get<double>(), 1);
        EXPECT_EQ(controls["mMaxLevelSlider"]["max"].get<double>(), 300);
        // Compared as JSON values, so the logged state has to be a boolean: a number 1 would not
        // equal true.
        EXPECT_EQ(controls["mWhiteCheckBox"]["state"], c.box);
    }
}

TEST(SprendDialog, ADialogWithoutItsInterfaceFileIsACancel)
{
    CScratchHome home;
    const std::filesystem::path plugins = home.Path() / "plugins";
    std::filesystem::create_directories(plugins);
    // The test works on a copy of the bundle because it deletes a file from it, and the host is
    // then pointed at the folder holding that copy.
    std::filesystem::copy(std::filesystem::path(PluginFolder()) / "SprendPro.plugin",
                          plugins / "SprendPro.plugin", std::filesystem::copy_options::recursive);
    std::filesystem::remove(plugins / "SprendPro.plugin/Contents/Resources/HVSprendDialog.ui");
    auto host = MakeHost(plugins.string());

    // The system log goes to standard error: catch it for the length of the run.
    const std::filesystem::path errors = home.Path() / "stderr.txt";
    fflush(stderr);
    // Keeps a second descriptor for the real standard error, since dup2 below closes what
    // descriptor 2 refers to. It is put back after the run.
    const int saved = dup(2);
    const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Checked before descriptor 2 is redirected, so a failed open ends the test with standard
    // error still in place.
    ASSERT_GE(file, 0);
    dup2(file, 2);
    Document document = Draw({"#a"}, ColourMode::RGB);
    // Had the dialog opened, pressing OK would have confirmed it with noErr, as in ScriptedRuns.
    // The cancel expected below thus shows that the script was not played.
    const host::RunResult run = RunDialog(*host, document, "press OK; press OK", home.Path() / "state.jsonl");
    // Buffered text has to reach the file before descriptor 2 is restored. Flushed later, it would
    // go to the real standard error and be missing from the file read below.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(file);

    EXPECT_EQ(run.result, userCanceledErr);
    EXPECT_NE(ReadFile(errors).find("failed to load HVSprendDialog xib"), std::string::npos)
        << ReadFile(errors);
    // No modal run took place.
    EXPECT_FALSE(std::filesystem::exists(home.Path() / "state.jsonl"));
    // Even without a dialog the parameter block is filled in, with the same 256 and 'B' that an
    // untouched dialog gives.
    ExpectBlock(host->ParameterBlock("SprendPro"), 256, 'B');
}

TEST(SprendDialog, AboutBoxShowsTheProductAndVersion)
{
    CScratchHome home;
    auto host = MakeHost();
    // The about box is opened through About, not Run, so RunDialog cannot be used and the two
    // variables are set here by hand.
    setenv("FLAT_TOOLKIT_STATE_LOG", (home.Path() / "about.jsonl").c_str(), 1);
    setenv("FLAT_TOOLKIT_SCRIPT", "press okButton", 1);
    EXPECT_EQ(host->About("SprendPro"), noErr);
    unsetenv("FLAT_TOOLKIT_SCRIPT");
    const nlohmann::json state = LastState(home.Path() / "about.jsonl");
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["controls"]["mTitle"]["text"], "Sprend Pro");
    EXPECT_EQ(state["controls"]["mVersionLabel"]["text"], "v2.2");
}

TEST(SprendDialog, KeyboardReturnConfirmsEscapeCancelsAndTabVisitsEveryControl)
{
    struct {
        const char* script;
        int16_t result;
        uint16_t maxLevel;
        char white;
        // One entry for each key command, naming the control that has the focus after it; type and
        // check add none. In the third case space ticks the box and leaves the focus there, hence
        // mWhiteCheckBox twice. The last Tab wraps from okButton to the text field, where Return
        // then confirms.
        std::vector<std::string> focusTrail;
    } cases[] = {
        // The number typed and not yet ended is taken by Return, and the slider follows it.
        {"type mMaxLevelTextField 120; key Return", noErr, 120, 'B', {"mMaxLevelTextField"}},
        {"check mWhiteCheckBox on; key Escape", userCanceledErr, 256, 'B', {"mMaxLevelTextField"}},
        {"key Tab; key Tab; key space; key Tab; key Tab; key Tab; key Return",
         noErr,
         256,
         'W',
         {"mMaxLevelSlider", "mWhiteCheckBox", "mWhiteCheckBox", "cancelButton", "okButton",
          "mMaxLevelTextField", "mMaxLevelTextField"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        CScratchHome home;
        auto host = MakeHost();
        Document document = Draw({"#a"}, ColourMode::RGB);
        const host::RunResult run = RunDialog(*host, document, c.script, home.Path() / "state.jsonl");
        EXPECT_EQ(run.result, c.result) << run.message;
        ExpectBlock(host->ParameterBlock("SprendPro"), c.maxLevel, c.white);
        const nlohmann::json state = LastState(home.Path() / "state.jsonl");
        ASSERT_TRUE(state.is_object());
        EXPECT_EQ(state["controls"]["myWindow"]["title"], "Sprend Pro");
        EXPECT_EQ(state["focus trail"], c.focusTrail);
        // The block's level can stand for the slider here because the cancelled case changes only
        // the box, leaving both at 256.
        EXPECT_EQ(state["controls"]["mMaxLevelSlider"]["value"].get<double>(), c.maxLevel);
        // The maximum level's unit: beside the field and in the tooltips of field and slider.
        EXPECT_EQ(state["controls"]["levelLabel"]["text"], "Maximum level:");
        EXPECT_EQ(state["controls"]["levelUnitLabel"]["text"], "pixels");
        // A missing tooltip reads as an empty string, so it fails the search for the text instead
        // of throwing.
        for (const char* control : {"mMaxLevelTextField", "mMaxLevelSlider"})
            EXPECT_NE(state["controls"][control].value("tooltip", "").find("radius in pixels"),
                      std::string::npos)
                << control;
    }
}
