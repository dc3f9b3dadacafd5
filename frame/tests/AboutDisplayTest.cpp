// The about box: its four texts, the logo, OK and the close button, and no display at all.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../../platform/toolkit/tests/ChildProcess.h"
#include "About.h"
#include "ToolkitTesting.h"

namespace {

// Runs the box on a real display, with a script acting as the user. The URL opener records each
// address in opened and reports success, so a click on the logo starts no browser.
class AboutBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The child process has no display, so ApplicationLoad could not succeed there.
        if (IsChild())
            GTEST_SKIP();
        ASSERT_TRUE(toolkit::ApplicationLoad()) << "needs a display (run under xvfb-run)";
        // FLAT_SOURCE_DIR must be set, because a std::string cannot be built from the null that
        // getenv gives otherwise.
        toolkit::SetResourcesFolder(std::string(getenv("FLAT_SOURCE_DIR")) + "/frame");
        toolkit::testing::SetURLOpener([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
    }
    void TearDown() override
    {
        // The opener captures this fixture, so it must be removed before the object is destroyed.
        toolkit::testing::SetURLOpener(nullptr);
        toolkit::testing::SetScript("");
        toolkit::SetResourcesFolder("");
    }

    // The script must be set before doAbout, which runs the box modally. The JSON describes the
    // box as that run left it.
    nlohmann::json Show(const std::string& script, const char* name = "Quiltor")
    {
        toolkit::testing::SetScript(script);
        doAbout(name, "A multi flood filter.", kMakerCopyright, "v2.3");
        return nlohmann::json::parse(toolkit::testing::LastModalState());
    }

    std::vector<std::string> opened;
};

TEST_F(AboutBox, ShowsItsFourTextsAndOKEndsIt)
{
    auto state = Show("press OK");
    EXPECT_EQ(state["window"], "About");
    EXPECT_EQ(state["code"], 1);
    auto& controls = state["controls"];
    EXPECT_EQ(controls["mTitle"]["text"], "Quiltor");
    EXPECT_EQ(controls["mDescription"]["text"], "A multi flood filter.");
    EXPECT_EQ(controls["mVersionLabel"]["text"], "v2.3");
    EXPECT_EQ(controls["mCopyright"]["text"], kMakerCopyright);
    EXPECT_TRUE(opened.empty());
}

TEST_F(AboutBox, LogoOpensTheSiteAndLeavesTheBoxOpen)
{
    // The logo is clicked twice because a box that closed on the first click would record one
    // address and leave steps pending.
    auto state = Show("click logoButton; click logoButton; press okButton");
    // Both steps after the first ran in the same modal run: the logo did not end it.
    EXPECT_EQ(toolkit::testing::PendingSteps(), 0u);
    EXPECT_EQ(state["code"], 1);
    EXPECT_EQ(opened, (std::vector<std::string>{kMakerSiteURL, kMakerSiteURL}));
}

TEST_F(AboutBox, CloseButtonEndsItAsOKDoes)
{
    // Closing the window gives code 1, the same as OK, so a caller cannot tell the two apart.
    auto state = Show("close-window");
    EXPECT_EQ(state["code"], 1);
    EXPECT_EQ(toolkit::testing::PendingSteps(), 0u);
}

// The focus trail has one entry per key, taken after that key. Shift-Tab moves the focus from
// okButton to logoButton and Return leaves it there, so those two keys give logoButton twice.
TEST_F(AboutBox, KeyboardEndsItAsOKAndTheLogoOpensOnlyWithSpace)
{
    const struct {
        const char* script;
        std::vector<std::string> focusTrail;
        size_t opened;
    } cases[] = {
        {"key Return", {"okButton"}, 0},
        {"key Escape", {"okButton"}, 0},
        // Return presses OK even when the logo has the focus; Space on the logo opens the site.
        {"key shift Tab; key Return", {"logoButton", "logoButton"}, 0},
        {"key shift Tab; key space; key Escape", {"logoButton", "logoButton", "logoButton"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // The list belongs to the fixture, so addresses from an earlier case would be counted
        // again.
        opened.clear();
        auto state = Show(c.script);
        EXPECT_EQ(state["code"], 1);
        EXPECT_EQ(state["focus trail"], c.focusTrail);
        EXPECT_EQ(opened.size(), c.opened);
        EXPECT_EQ(toolkit::testing::PendingSteps(), 0u);
    }
}

TEST_F(AboutBox, TitleNamesTheProductAndOKHasTheFocus)
{
    auto state = Show("press OK", "Sprend Pro");
    // The window is listed among its own controls, as myWindow, and its title is made from the
    // product name passed in.
    EXPECT_EQ(state["controls"]["myWindow"]["title"], "About Sprend Pro");
    EXPECT_EQ(state["focus"], "okButton");
}

TEST_F(AboutBox, TextsThatAreNotASCIIAreShownWithReplacements)
{
    // The sign is one character but three bytes in UTF-8 (e2 84 a2). Each byte outside ASCII
    // becomes one question mark, hence three.
    auto state = Show("press OK", "Sprend \xe2\x84\xa2 Pro");
    EXPECT_EQ(state["controls"]["mTitle"]["text"], "Sprend ??? Pro");
}

TEST_F(AboutBox, MissingInterfaceFileEndsAsClosed)
{
    // With no interface file there is no box to script or inspect, so the test asks only that
    // doAbout returns and leaves a line in the log.
    toolkit::SetResourcesFolder("/nonexistent");
    toolkit::testing::ClearLogLines();
    doAbout("Quiltor", "A multi flood filter.", kMakerCopyright, "v2.3");
    EXPECT_FALSE(toolkit::testing::LogLines().empty());
}

// Checks nothing itself: it produces the output that the parent test below reads.
TEST(AboutNoDisplayChild, PrintsTheTextsAndTheAlert)
{
    if (!IsChild())
        GTEST_SKIP() << "runs in the child process of AboutNoDisplay";
    doAbout("Sprend Pro", "Grows colour areas under the line art.", kMakerCopyright, "v2.2");
    doAlert("first line\nsecond line", "Sprend Pro");
}

TEST(AboutNoDisplay, AboutBoxPrintsItsTextsAndTheAlertGoesToStandardError)
{
    if (IsChild())
        GTEST_SKIP();
    // The filter must match the name of the child suite above, or the child would run nothing that
    // prints these texts.
    CChildResult child = RunWithoutDisplay("AboutNoDisplayChild.*", TestOutputPath("about-no-display"));
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    std::string texts =
        std::string("Sprend Pro\nGrows colour areas under the line art.\nv2.2\n") + kMakerCopyright;
    EXPECT_NE(child.out.find(texts), std::string::npos) << child.out;
    EXPECT_NE(child.err.find("Sprend Pro\nfirst line\nsecond line\n"), std::string::npos) << child.err;
}

} // namespace
