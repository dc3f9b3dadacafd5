// Alerts: captured, logged for another process, shown and answered by a script.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "Toolkit.h"
#include "ToolkitTesting.h"

using namespace toolkit;

namespace {

// Follows alerts along each way they can be answered: recorded in memory, appended to a log file,
// shown and operated by a script, or printed when there is no display. MakeAlert gives these tests
// the same two-button alert with a line break in its text, so each way is checked for keeping the
// text whole. The display-less case takes two tests: one starts a child process, and the other
// does its work only inside that child. The replacement of the browser is tested here as well.
CAlert MakeAlert()
{
    CAlert alert;
    alert.AddButton("OK");
    alert.AddButton("Cancel");
    alert.SetMessageText("Quiltor");
    alert.SetInformativeText("Tolerance must be at most 100.\nSize limits at most 1000.");
    return alert;
}

TEST(ToolkitAlert, CapturedAlertsAreAnsweredWithTheFirstButton)
{
    toolkit::testing::ClearCapturedAlerts();
    toolkit::testing::CaptureAlerts(true);
    CAlert alert = MakeAlert();
    EXPECT_EQ(alert.RunModal(), kAlertFirstButtonReturn);
    // No button is added, yet the record below must list "OK".
    CAlert bare;
    bare.SetMessageText("bare");
    EXPECT_EQ(bare.RunModal(), kAlertFirstButtonReturn);
    // Switching capture off keeps the records, which are read afterwards.
    toolkit::testing::CaptureAlerts(false);

    auto alerts = toolkit::testing::CapturedAlerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].headline, "Quiltor");
    EXPECT_EQ(alerts[0].message, "Tolerance must be at most 100.\nSize limits at most 1000.");
    EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_EQ(alerts[0].style, 0);
    EXPECT_EQ(alerts[1].buttons, std::vector<std::string>{"OK"});
}

TEST(ToolkitAlert, AlertLogTakesOneJSONLinePerAlert)
{
    std::string path = TestOutputPath("toolkit-alerts.jsonl");
    // The log is appended to, so a line left by an earlier run would be read first.
    std::remove(path.c_str());
    setenv("FLAT_TOOLKIT_ALERT_LOG", path.c_str(), 1);
    MakeAlert().RunModal();
    // Cleared at once, or later alerts in this process would be logged instead of shown.
    unsetenv("FLAT_TOOLKIT_ALERT_LOG");
    std::ifstream in(path);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    auto alert = nlohmann::json::parse(line);
    EXPECT_EQ(alert["headline"], "Quiltor");
    EXPECT_EQ(alert["message"], "Tolerance must be at most 100.\nSize limits at most 1000.");
    EXPECT_EQ(alert["buttons"], (nlohmann::json{"OK", "Cancel"}));
}

TEST(ToolkitAlert, ShownAlertKeepsLineBreaksAndAnswersTheButtonPressed)
{
    ASSERT_TRUE(ApplicationLoad());
    // Cancel was added second, so its answer is the first button's code plus 1. Closing the window
    // counts as the first button, here OK, and not as Cancel.
    struct Case {
        const char* script;
        int answer;
    } cases[] = {{"press Cancel", kAlertFirstButtonReturn + 1},
                 {"press OK", kAlertFirstButtonReturn},
                 {"close-window", kAlertFirstButtonReturn}};
    for (const Case& c : cases) {
        toolkit::testing::SetScript(c.script);
        EXPECT_EQ(MakeAlert().RunModal(), c.answer) << c.script;
        // The state is written when a modal run ends, so it has to be read after RunModal.
        auto state = nlohmann::json::parse(toolkit::testing::LastModalState());
        EXPECT_EQ(state["window"], "alert");
        EXPECT_EQ(state["shown"],
                  (nlohmann::json{"Quiltor", "Tolerance must be at most 100.\nSize limits at most 1000."}));
        EXPECT_EQ(state["buttons"], (nlohmann::json{"OK", "Cancel"}));
    }
    toolkit::testing::SetScript("");
}

TEST(ToolkitBrowser, OpenerCanBeReplacedOrLogged)
{
    std::vector<std::string> opened;
    toolkit::testing::SetURLOpener([&](const std::string& url) {
        opened.push_back(url);
        // Returning false shows that OpenURL passes on the opener's own result.
        return false;
    });
    EXPECT_FALSE(OpenURL("https://a.example/"));
    // The opener refers to the local list, so it is taken out before that list goes away.
    toolkit::testing::SetURLOpener(nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{"https://a.example/"});

    std::string path = TestOutputPath("toolkit-urls.txt");
    std::remove(path.c_str());
    setenv("FLAT_TOOLKIT_URL_LOG", path.c_str(), 1);
    // The semicolon must reach the log unchanged, as plain text of the URL.
    EXPECT_TRUE(OpenURL("https://b.example/?q=1;rm"));
    unsetenv("FLAT_TOOLKIT_URL_LOG");
    EXPECT_EQ(ReadWholeFile(path), "https://b.example/?q=1;rm\n");
}

// Without a display nothing is shown, nothing aborts, and an alert still reaches the user.
TEST(ToolkitNoDisplayChild, FallsBackWithoutADisplay)
{
    // In an ordinary run of the whole suite this test is skipped, because a display may exist
    // there.
    if (!IsChild())
        GTEST_SKIP() << "runs in the child process of ToolkitNoDisplay";
    EXPECT_FALSE(ApplicationLoad());
    EXPECT_FALSE(HasDisplay());
    SetResourcesFolder(TOOLKIT_TEST_RESOURCES);
    CWindow window;
    EXPECT_FALSE(CInterface::Load("Controls", nullptr, {{"testWindow", &window}}, {}));
    // The failed load must leave the outlet empty, which is what the modal run below is then
    // given.
    EXPECT_FALSE(window);
    EXPECT_THROW(RunModalForWindow(window), CToolkitException);
    EXPECT_EQ(MakeAlert().RunModal(), kAlertFirstButtonReturn);
}

TEST(ToolkitNoDisplay, ChildWithoutDisplayPrintsAlertsAndThrowsForModalRuns)
{
    // Keeps a child from starting children of its own.
    if (IsChild())
        GTEST_SKIP();
    CChildResult child = RunWithoutDisplay("ToolkitNoDisplayChild.*", TestOutputPath("toolkit-no-display"));
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    EXPECT_NE(child.err.find("Quiltor\nTolerance must be at most 100.\nSize limits at most 1000.\n"),
              std::string::npos)
        << child.err;
    // A skipped test also exits with 0 but isn't counted as passed, so this line proves that the
    // child's test really ran.
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

} // namespace
