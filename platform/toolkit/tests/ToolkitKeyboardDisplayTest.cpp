// The keyboard in a modal window: Return, Escape, Tab and a custom view that takes the focus,
// driven by the script's key step.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "Toolkit.h"
#include "ToolkitTesting.h"

using namespace toolkit;

namespace {

// Sends scripted keys to a modal window and checks which actions ran, in what order, and where the
// focus went. SetUp loads the interface and binds actions that add to calls; Run then queues a
// script, puts the focus on the field, runs the window and parses the state recorded at the end.
// GoogleTest builds a new fixture for each test, but runs within one test share the window and the
// list, so calls is cleared between them where needed.
class ToolkitKeyboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ApplicationLoad()) << "these tests need a display (run them under xvfb-run)";
        SetResourcesFolder(TOOLKIT_TEST_RESOURCES);
        ui = CInterface::Load(
            "Keyboard", nullptr,
            {{"keyWindow", &window}, {"field", &field}, {"well", &well}, {"okButton", &ok}},
            {{"fieldEdited:", [this] { calls.push_back("fieldEdited " + field.StringValue()); }},
             {"okPressed:",
              [this] {
                  calls.push_back("okPressed");
                  StopModalWithCode(1);
              }},
             {"cancelPressed:",
              [this] {
                  calls.push_back("cancelPressed");
                  StopModalWithCode(0);
              }},
             {"windowWillClose:", [this] { calls.push_back("windowWillClose"); }}});
        ASSERT_TRUE(ui);
        // With this range 42 is accepted and 999 refused, which the first two Return cases depend
        // on.
        field.SetNumberRange(1, 300);
        well.SetActivateHandler([this] { calls.push_back("wellActivated"); });
    }
    void TearDown() override
    {
        // Steps left over from a failed test would otherwise be performed by the next modal run.
        toolkit::testing::SetScript("");
        SetResourcesFolder("");
    }

    int Run(const std::string& script)
    {
        toolkit::testing::SetScript(script);
        // Each run starts where a freshly loaded window does: on the field.
        gtk_widget_grab_focus(GTK_WIDGET(field.Object()));
        window.MakeKeyAndOrderFront();
        const int code = RunModalForWindow(window);
        window.OrderOut();
        // Only now does the recorded state belong to this run.
        state = nlohmann::json::parse(toolkit::testing::LastModalState());
        return code;
    }

    CWindow window;
    CTextField field;
    CCustomView well;
    CButton ok;
    std::shared_ptr<CInterface> ui;
    std::vector<std::string> calls;
    nlohmann::json state;
};

TEST_F(ToolkitKeyboard, ReturnPressesTheDefaultButtonAndEscapeClosesTheWindow)
{
    using Calls = std::vector<std::string>;
    // In the second case 999 is refused, so no fieldEdited appears, yet OK still acts. In the
    // fourth, two Tabs lead from the field over the check box to the view, where Return and space
    // each activate it and Escape then ends the run with 0.
    const struct {
        const char* script;
        int code;
        Calls calls;
    } cases[] = {
        // A changed field ends its editing before OK acts; a refused number goes back first.
        {"type field 42; key Return", 1, {"fieldEdited 42", "okPressed"}},
        {"type field 999; key KP_Enter", 1, {"okPressed"}},
        // Return goes to the default button wherever the focus is, except on a view that takes it.
        {"key Tab; key Return", 1, {"okPressed"}},
        {"key Tab; key Tab; key Return; key space; key Escape",
         0,
         {"wellActivated", "wellActivated", "windowWillClose"}},
        {"key Escape", 0, {"windowWillClose"}},
        // Keys with Control held are not the dialog's.
        {"key control Return; key Escape", 0, {"windowWillClose"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        calls.clear();
        EXPECT_EQ(Run(c.script), c.code);
        EXPECT_EQ(calls, c.calls);
        // An empty queue shows that the run didn't end before its last step.
        EXPECT_EQ(toolkit::testing::PendingSteps(), 0u);
    }
}

TEST_F(ToolkitKeyboard, TabFollowsTheLayoutSkipsDisabledControlsAndEndsEditing)
{
    EXPECT_EQ(Run("key Tab; key Tab; key Tab; key Tab; key Tab; key shift Tab; key Escape"), 0);
    // One entry per key step, naming the focus after it: five Tabs go round and back to the field,
    // shift Tab steps back to okButton, and Escape leaves the focus there, hence the name twice.
    EXPECT_EQ(state["focus trail"],
              (nlohmann::json{"check", "well", "cancelButton", "okButton", "field", "okButton", "okButton"}));

    well.SetEnabled(false);
    calls.clear();
    EXPECT_EQ(Run("type field 7; key Tab; key Tab; key Escape"), 0);
    // The type step adds no entry, so three keys give three names, and the disabled view is passed
    // over.
    EXPECT_EQ(state["focus trail"], (nlohmann::json{"check", "cancelButton", "cancelButton"}));
    // The first Tab leaves the changed field and ends its editing; the second finds nothing
    // changed.
    EXPECT_EQ(calls, (std::vector<std::string>{"fieldEdited 7", "windowWillClose"}));
}

TEST_F(ToolkitKeyboard, ReturnGoesToTheFocusedFieldWhenTheDefaultButtonIsDisabled)
{
    ok.SetEnabled(false);
    EXPECT_EQ(Run("key Return; key Escape"), 0);
    // Return runs the field's action although nothing was typed, and doesn't end the run; Escape
    // does that.
    EXPECT_EQ(calls, (std::vector<std::string>{"fieldEdited 10", "windowWillClose"}));
}

TEST_F(ToolkitKeyboard, UnknownKeysAndModifiersEndTheRunAsCancel)
{
    // Each script has a key step that can't be carried out: an unknown key, an unknown modifier,
    // no key at all. The run must stop there, so "press OK" never adds okPressed.
    for (const char* script : {"key NoSuchKey; press OK", "key hyper Return; press OK", "key"}) {
        SCOPED_TRACE(script);
        calls.clear();
        EXPECT_EQ(Run(script), kModalResponseStop);
        EXPECT_TRUE(calls.empty());
    }
}

// Notes the window an alert on screen is transient for, once it is there.
gboolean NoteAlertParent(gpointer data)
{
    // first tells whether an alert has been seen, second is the window it belongs to. The pair
    // lives in the test, which must keep it alive while the timer can fire.
    auto* parent = static_cast<std::pair<bool, GtkWindow*>*>(data);
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
            *parent = {true, gtk_window_get_transient_for(GTK_WINDOW(item->data))};
        }
    }
    // Frees only the list; the windows in it belong to GTK.
    g_list_free(windows);
    return parent->first ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

TEST_F(ToolkitKeyboard, AnAlertOpensOverTheDialogAndReturnOrEscapeAnswersItsFirstButton)
{
    std::vector<int> answers;
    std::pair<bool, GtkWindow*> parent{false, nullptr};
    // Replaces the handler from SetUp. It uses locals by reference, which is fine because Run
    // returns before they go out of scope.
    well.SetActivateHandler([&] {
        CAlert alert;
        alert.AddButton("OK");
        alert.AddButton("Cancel");
        alert.SetMessageText("Keys");
        // RunModal blocks, so the look at the open alert has to come from a timer that fires
        // inside the alert's own loop.
        const guint source = g_timeout_add(10, NoteAlertParent, &parent);
        answers.push_back(alert.RunModal());
        if (!parent.first)
            g_source_remove(source);
    });
    // The alert's run is nested in the dialog's and takes the next steps of the same queue. The
    // first space opens an alert that Return answers, the second opens one that Escape answers,
    // and the last Escape closes the dialog with 0.
    EXPECT_EQ(Run("key Tab; key Tab; key space; key Return; key space; key Escape; key Escape"), 0);
    EXPECT_EQ(answers, (std::vector<int>{kAlertFirstButtonReturn, kAlertFirstButtonReturn}));
    EXPECT_TRUE(parent.first);
    EXPECT_EQ(parent.second, GTK_WINDOW(window.Object()));
}

} // namespace
