// Modal runs of a window with every control kind, driven by scripts as a user would.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "TestOwner.h"

using namespace toolkit;

namespace {

// Every test starts from its own freshly loaded owner. If SetUp fails an ASSERT, googletest skips
// the test body but still calls TearDown.
class ToolkitScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ApplicationLoad()) << "these tests need a display (run them under xvfb-run)";
        ASSERT_TRUE(owner.Load());
        // Clearing comes after Load, so Logged sees only what the test itself causes, not messages
        // from loading.
        toolkit::testing::ClearLogLines();
    }
    void TearDown() override { toolkit::testing::SetScript(""); }

    bool Logged(const std::string& part)
    {
        for (auto& line : toolkit::testing::LogLines()) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    CTestOwner owner;
};

TEST_F(ToolkitScript, DrivesEveryControlKindThroughItsAction)
{
    owner.levelField.SetNumberRange(1, 300);
    owner.levelSlider.SetMaxValue(300);
    // Titles may repeat. The menu already holds "Random colours" at index 0, so the two "A.aco"
    // items take 1 and 2 and "B.aco" takes 3, the index expected below.
    owner.paletteMenu.AddItemWithTitle("A.aco");
    owner.paletteMenu.AddItemWithTitle("A.aco");
    owner.paletteMenu.AddItemWithTitle("B.aco");

    // One step for each kind of control, ending with the button that closes the run. The word
    // "alt" arrives as Option and "control" as Command. A button can be named by "OK" here and by
    // okButton elsewhere.
    int code =
        owner.Run("type levelField 120; end-edit levelField; check whiteCheck on; select-tag sizeMatrix 7;"
                  "choose paletteMenu B.aco; click-view well alt control; press OK");

    EXPECT_EQ(code, 1);
    EXPECT_EQ(toolkit::testing::PendingSteps(), 0u);
    // The exact list also proves what did not run: moving the slider from the edited field adds no
    // "levelSlid", and the click on the view is recorded in downs and ups instead.
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"levelEdited", "whiteToggled", "sizeChanged",
                                                     "paletteChosen", "okPressed"}));
    EXPECT_EQ(owner.levelSlider.IntValue(), 120);
    EXPECT_TRUE(owner.whiteCheck.State());
    EXPECT_EQ(owner.sizeMatrix.SelectedTag(), 7);
    EXPECT_EQ(owner.sizeMatrix.SelectedCell(), owner.areaRadio);
    EXPECT_EQ(owner.paletteMenu.IndexOfSelectedItem(), 3);
    // Fatal checks, because the lines below index into the vector.
    ASSERT_EQ(owner.downs.size(), 1u);
    ASSERT_EQ(owner.ups.size(), 1u);
    EXPECT_TRUE(owner.ups[0].Option());
    EXPECT_TRUE(owner.ups[0].Command());
    EXPECT_FALSE(owner.ups[0].Shift());
    EXPECT_FALSE(owner.window.IsVisible());
}

// The window system may move the focus between two steps (a busy X server, another window):
// the field's editing then ends when it is left, and the scripted end-edit must not act again.
TEST_F(ToolkitScript, AFocusChangeBetweenStepsRunsTheFieldsActionOnce)
{
    owner.levelField.SetNumberRange(1, 300);
    owner.levelSlider.SetMaxValue(300);
    // Once the typing step is over, and before any later step: a high-priority idle runs first.
    auto leave = +[](gpointer editable) -> gboolean {
        // The event is made by hand and emitted straight at the entry, so its focus-out handlers
        // run without depending on the real focus of the display.
        GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
        event->focus_change.in = FALSE;
        gboolean handled = FALSE;
        g_signal_emit_by_name(editable, "focus-out-event", event, &handled);
        gdk_event_free(event);
        return G_SOURCE_REMOVE;
    };
    // A lambda turned into a C function pointer cannot capture, so the flag is static. It keeps
    // its value when the test is repeated in one process, hence the separate reset.
    static bool left;
    left = false;
    auto leaveWhenTyped = +[](GtkEditable* editable, gpointer leave) {
        // "changed" can also fire for intermediate texts while the entry is being filled; only the
        // finished "120" counts, and only once.
        if (left || std::string(gtk_entry_get_text(GTK_ENTRY(editable))) != "120")
            return;
        left = true;
        // Queued rather than emitted here, because this handler still runs inside the typing step.
        // The callback returns G_SOURCE_REMOVE, so it runs a single time.
        g_idle_add_full(G_PRIORITY_HIGH, reinterpret_cast<GSourceFunc>(leave), editable, nullptr);
    };
    g_signal_connect_after(owner.levelField.Object(), "changed", G_CALLBACK(leaveWhenTyped),
                           reinterpret_cast<gpointer>(leave));

    EXPECT_EQ(owner.Run("type levelField 120; end-edit levelField; press OK"), 1);
    // Leaving the field already ran levelEdited; a second entry here would mean that end-edit had
    // acted again on unchanged text.
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"levelEdited", "okPressed"}));
    EXPECT_EQ(owner.levelSlider.IntValue(), 120);
}

TEST_F(ToolkitScript, ClickViewPassesEachModifierSetAndPosition)
{
    owner.Run(
        "click-view well; click-view well option; click-view well command at 3 4; click-view well shift alt;"
        "press okButton");
    ASSERT_EQ(owner.ups.size(), 4u);
    // Whole flag words are compared, so a stray extra modifier fails too. No modifier words give
    // 0, and "shift alt" gives both bits whatever their order.
    EXPECT_EQ(owner.ups[0].modifierFlags, 0u);
    EXPECT_EQ(owner.ups[1].modifierFlags, kModifierOption);
    EXPECT_EQ(owner.ups[2].modifierFlags, kModifierCommand);
    EXPECT_EQ(owner.ups[2].x, 3);
    EXPECT_EQ(owner.ups[2].y, 4);
    EXPECT_EQ(owner.ups[3].modifierFlags, kModifierOption | kModifierShift);
}

TEST_F(ToolkitScript, SliderReachesItsMaximumAndRewritesTheField)
{
    // The file's adjustment has a page size that would keep the top out of reach.
    owner.levelSlider.SetMaxValue(300);
    // GTK limits what a user can reach on a range to the upper bound minus the page size: with 300
    // and a page size of, say, 10, the slider would stop at 290.
    EXPECT_EQ(owner.Run("slide levelSlider 300; press okButton"), 1);
    EXPECT_EQ(owner.levelSlider.IntValue(), 300);
    // The field is never typed into here; its text comes from the slider's action, which therefore
    // has to run before the button's.
    EXPECT_EQ(owner.levelField.StringValue(), "300");
    EXPECT_EQ(owner.calls.front(), "levelSlid");
}

TEST_F(ToolkitScript, NumberRangeAcceptsOrRestoresWhenEditingEnds)
{
    // The field starts at 10, which a refused entry brings back. Refused are values outside 1 to
    // 300, text that is no number and a number with trailing letters; surrounding spaces are
    // dropped and the upper bound itself is accepted.
    struct Case {
        const char* typed;
        const char* shown;
        bool acted;
    } cases[] = {{"500", "10", false}, {"0", "10", false},   {"abc", "10", false},
                 {"12x", "10", false}, {" 42 ", "42", true}, {"300", "300", true}};
    for (const Case& c : cases) {
        // A new owner for each case, so that neither the value nor the recorded calls of the
        // previous one carry over.
        CTestOwner fresh;
        ASSERT_TRUE(fresh.Load());
        fresh.levelField.SetNumberRange(1, 300);
        fresh.levelSlider.SetMaxValue(300);
        // Pressing a button ends the editing of the changed field first.
        std::string script = std::string("type levelField \"") + c.typed + "\"; press okButton";
        // A refused entry does not hold up the button: the run still ends with 1.
        EXPECT_EQ(fresh.Run(script), 1) << c.typed;
        EXPECT_EQ(fresh.levelField.StringValue(), c.shown) << c.typed;
        // For "500" the first call is okPressed, for " 42 " it is levelEdited. The slider follows
        // only in the second case, to 42, and otherwise stays at 10.
        bool acted = !fresh.calls.empty() && fresh.calls.front() == "levelEdited";
        EXPECT_EQ(acted, c.acted) << c.typed;
        EXPECT_EQ(fresh.levelSlider.IntValue(), acted ? fresh.levelField.IntValue() : 10) << c.typed;
    }
}

TEST_F(ToolkitScript, ValuesSetByTheProgramRunNoActions)
{
    owner.levelField.SetIntValue(33);
    owner.levelSlider.SetIntValue(44);
    owner.whiteCheck.SetState(true);
    owner.sizeMatrix.SelectCellWithTag(7);
    owner.paletteMenu.AddItemWithTitle("A.aco");
    owner.paletteMenu.SelectItemAtIndex(1);
    owner.plainField.SetStringValue("x");
    EXPECT_TRUE(owner.calls.empty());
    EXPECT_EQ(owner.levelField.IntValue(), 33);
    EXPECT_EQ(owner.levelSlider.IntValue(), 44);
    EXPECT_EQ(owner.sizeMatrix.SelectedCell(), owner.areaRadio);
    EXPECT_EQ(owner.xyRadio.Tag(), 0);
    EXPECT_EQ(owner.areaRadio.Tag(), 7);
    // No cell has tag 3, so the call reports false.
    EXPECT_FALSE(owner.sizeMatrix.SelectCellWithTag(3));
    // The menu has items 0 and 1 only; an index beyond them leaves the selection where it was.
    owner.paletteMenu.SelectItemAtIndex(5);
    EXPECT_EQ(owner.paletteMenu.IndexOfSelectedItem(), 1);

    // A field set by the program and then left without typing runs no action either.
    EXPECT_EQ(owner.Run("press okButton"), 1);
    EXPECT_EQ(owner.calls, std::vector<std::string>{"okPressed"});
}

TEST_F(ToolkitScript, CloseButtonGoesToTheDelegateAndEndsTheRun)
{
    // Closing only hides the window, so the same owner can run it again below.
    EXPECT_EQ(owner.Run("close-window"), kModalResponseStop);
    EXPECT_EQ(owner.calls, std::vector<std::string>{"windowWillClose"});
    EXPECT_FALSE(owner.window.IsVisible());

    bool closed = false;
    // A delegate that stops the run itself decides the result: its 5 comes back instead of
    // kModalResponseStop.
    owner.window.SetDelegate([&] {
        closed = true;
        StopModalWithCode(5);
    });
    EXPECT_EQ(owner.Run("close-window"), 5);
    EXPECT_TRUE(closed);
}

TEST_F(ToolkitScript, StepsThatCannotBeDoneEndTheRunAsCancel)
{
    // Each script fails in its own way: unknown control, step unfit for the control's kind,
    // unknown step, bad argument, absent tag or item. The last one is valid but leaves the window
    // open with no steps left.
    const char* scripts[] = {"press noSuchButton",
                             "slide whiteCheck 3",
                             "frobnicate",
                             "wait soon",
                             "check whiteCheck maybe",
                             "select-tag sizeMatrix 9",
                             "choose paletteMenu 4",
                             "type plainField unfinished"};
    for (const char* script : scripts) {
        CTestOwner fresh;
        ASSERT_TRUE(fresh.Load());
        // Cleared for every script, or a message from an earlier one would satisfy the check.
        toolkit::testing::ClearLogLines();
        EXPECT_EQ(fresh.Run(script), kModalResponseStop) << script;
        EXPECT_TRUE(Logged("toolkit script")) << script;
        EXPECT_EQ(toolkit::testing::PendingSteps(), 0u) << script;
    }
}

TEST_F(ToolkitScript, DisabledControlsIgnoreTheUser)
{
    owner.whiteCheck.SetEnabled(false);
    owner.well.SetEnabled(false);
    // A step aimed at a disabled control counts as done without effect, unlike an impossible step,
    // so the script goes on to okButton and returns 1.
    EXPECT_EQ(owner.Run("press disabledButton; click whiteCheck; click-view well alt; press okButton"), 1);
    EXPECT_EQ(owner.calls, std::vector<std::string>{"okPressed"});
    EXPECT_FALSE(owner.whiteCheck.State());
    EXPECT_TRUE(owner.ups.empty());
}

TEST_F(ToolkitScript, QuotedWordsKeepSeparatorsAndEscapes)
{
    // Inside quotes the semicolon and both spaces are kept and a backslash lets a quote through.
    // Outside them a newline separates steps just as a semicolon does.
    EXPECT_EQ(owner.Run("type plainField \"a; b  \\\"c\\\"\"\nend-edit plainField\npress okButton"), 1);
    EXPECT_EQ(owner.plainField.StringValue(), "a; b  \"c\"");
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"plainEdited", "okPressed"}));
}

TEST_F(ToolkitScript, StateLogDescribesTheWindowAtTheEndOfEachRun)
{
    std::string path = TestOutputPath("toolkit-state.jsonl");
    // Both runs add a line to one file, so a leftover file could supply the wrong first line.
    std::remove(path.c_str());
    setenv("FLAT_TOOLKIT_STATE_LOG", path.c_str(), 1);
    owner.paletteMenu.AddItemWithTitle("A.aco");
    owner.well.SetStateDescription("255 0 0");
    owner.levelField.SetEnabled(false);
    owner.Run("type plainField hello; end-edit plainField; choose paletteMenu 1; press cancelButton");
    owner.Run("press okButton");
    // The variable belongs to the whole process; left set, it would make later tests write to this
    // file.
    unsetenv("FLAT_TOOLKIT_STATE_LOG");

    std::ifstream in(path);
    std::string first, second;
    // Fatal, since parsing an empty string as JSON would throw.
    ASSERT_TRUE(std::getline(in, first));
    ASSERT_TRUE(std::getline(in, second));
    EXPECT_EQ(second, toolkit::testing::LastModalState());
    auto state = nlohmann::json::parse(first);
    EXPECT_EQ(state["window"], "Controls");
    EXPECT_EQ(state["code"], 0);
    auto& controls = state["controls"];
    EXPECT_EQ(controls["plainField"]["text"], "hello");
    EXPECT_EQ(controls["levelField"]["enabled"], false);
    EXPECT_EQ(controls["levelField"]["text"], "10");
    EXPECT_EQ(controls["paletteMenu"]["selected"], 1);
    EXPECT_EQ(controls["paletteMenu"]["items"], (nlohmann::json{"Random colours", "A.aco"}));
    EXPECT_EQ(controls["whiteCheck"]["state"], false);
    EXPECT_EQ(controls["areaRadio"]["tag"], 7);
    EXPECT_EQ(controls["sizeMatrix"]["selected tag"], 0);
    EXPECT_EQ(controls["levelSlider"]["value"], 10);
    EXPECT_EQ(controls["well"]["state"], "255 0 0");
    EXPECT_EQ(controls["versionLabel"]["text"], "v0");
    // Tested with contains because operator[] on a non-const JSON object would insert the missing
    // key.
    EXPECT_FALSE(controls.contains("otherLabel"));
    EXPECT_EQ(nlohmann::json::parse(second)["code"], 1);
}

TEST_F(ToolkitScript, EnvironmentScriptRunsAcrossRunsAndNeverWaitsForAPerson)
{
    // The steps outlive a run: the first ends at cancelButton with 0, and the second takes up the
    // remaining step and ends with 1.
    setenv("FLAT_TOOLKIT_SCRIPT", "press cancelButton; press okButton", 1);
    EXPECT_EQ(owner.RunAsIs(), 0);
    EXPECT_EQ(owner.RunAsIs(), 1);
    // The same value again is not read again: no steps are left, so the run ends at once.
    EXPECT_EQ(owner.RunAsIs(), kModalResponseStop);
    EXPECT_TRUE(Logged("no steps left"));
    // The trailing space makes the value differ from the last one, which is what gets it read
    // again.
    setenv("FLAT_TOOLKIT_SCRIPT", "press okButton ", 1);
    EXPECT_EQ(owner.RunAsIs(), 1);
    unsetenv("FLAT_TOOLKIT_SCRIPT");
}

TEST_F(ToolkitScript, StepsContinueIntoAnAlertRaisedByAnAction)
{
    int answer = 0;
    // The alert runs inside the OK action, so its modal loop is nested in the window's. It takes
    // the next step, "press Cancel", and only then can the outer run end with 1.
    owner.beforeOk = [&] {
        CAlert alert;
        alert.AddButton("OK");
        alert.AddButton("Cancel");
        alert.SetMessageText("Quiltor");
        alert.SetInformativeText("first line\nsecond line");
        answer = alert.RunModal();
    };
    EXPECT_EQ(owner.Run("press okButton; press Cancel"), 1);
    // Buttons are numbered in the order they were added, so Cancel, the second, returns one more
    // than the first.
    EXPECT_EQ(answer, kAlertFirstButtonReturn + 1);
}

TEST_F(ToolkitScript, SnapshotWritesThePNG)
{
    std::string path = TestOutputPath("toolkit-snapshot.png");
    std::remove(path.c_str());
    EXPECT_EQ(owner.Run("snapshot " + path + "; press okButton"), 1);
    std::string png = ReadWholeFile(path);
    // A PNG file opens with an eight-byte signature whose bytes 1 to 3 spell "PNG"; byte 0 is not
    // a letter.
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

// A plain TEST, because the fixture's SetUp demands a successful load.
TEST(ToolkitInterface, UnloadableFilesLeaveOutletsEmptyAndCallsHarmless)
{
    ASSERT_TRUE(ApplicationLoad());
    toolkit::testing::ClearLogLines();
    for (const char* name : {"Missing", "Broken"}) {
        CTestOwner owner;
        EXPECT_FALSE(owner.Load(name)) << name;
        EXPECT_FALSE(owner.window);
        owner.levelField.SetIntValue(5);
        owner.levelSlider.SetMaxValue(3);
        owner.paletteMenu.AddItemWithTitle("x");
        owner.well.SetNeedsDisplay();
        owner.window.MakeKeyAndOrderFront();
        // An empty outlet remembers nothing: the 5 set above reads back as 0, and selections read
        // as -1. Only the modal run throws.
        EXPECT_EQ(owner.levelField.IntValue(), 0);
        EXPECT_EQ(owner.paletteMenu.IndexOfSelectedItem(), -1);
        EXPECT_EQ(owner.sizeMatrix.SelectedTag(), -1);
        EXPECT_THROW(RunModalForWindow(owner.window), CToolkitException) << name;
    }
    EXPECT_FALSE(toolkit::testing::LogLines().empty());
}

TEST(ToolkitInterface, OutletsOfAnotherKindStayEmptyAndOutletsEmptyWithTheirInterface)
{
    ASSERT_TRUE(ApplicationLoad());
    SetResourcesFolder(TOOLKIT_TEST_RESOURCES);
    CSlider wrong;
    CTextField label;
    // An outlet of the wrong kind does not fail the load; it alone stays empty while the label
    // beside it is connected.
    auto ui = CInterface::Load("Controls", nullptr, {{"whiteCheck", &wrong}, {"versionLabel", &label}}, {});
    ASSERT_TRUE(ui);
    EXPECT_FALSE(wrong);
    ASSERT_TRUE(label);
    EXPECT_EQ(label.StringValue(), "v0");
    // GTK text must be UTF-8, where the byte FF cannot occur; it comes back as U+FFFD, encoded EF
    // BF BD.
    label.SetStringValue("bad \xff byte");
    EXPECT_EQ(label.StringValue(), "bad \xef\xbf\xbd byte");
    // The label object outlives the interface, so it has to become empty rather than keep pointing
    // at a destroyed widget.
    ui.reset();
    EXPECT_FALSE(label);
}

TEST(ToolkitBundle, ResourcesFolderIsBesideTheModulesLinuxFolder)
{
    SetResourcesFolder("");
    // The test executable is in no bundle.
    EXPECT_EQ(BundleResourcesFolder(reinterpret_cast<const void*>(&ApplicationLoad)), "");
    SetResourcesFolder("/some/folder");
    // A folder set explicitly wins over the search by address, so even a null address gives it
    // back.
    EXPECT_EQ(BundleResourcesFolder(nullptr), "/some/folder");
    SetResourcesFolder("");
}

} // namespace
