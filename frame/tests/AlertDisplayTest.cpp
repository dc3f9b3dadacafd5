// The frame's alert on screen: headline, the message on several lines, one OK button.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "About.h"
#include "CPSFilter.h"
#include "ToolkitTesting.h"

namespace {

TEST(AlertOnScreen, ShowsTheProductNameAboveTheLinesOfTheMessage)
{
    ASSERT_TRUE(toolkit::ApplicationLoad()) << "needs a display (run under xvfb-run)";
    std::unique_ptr<CPSFilter> filter(CreateFilterPlugin());
    // Set before Alert, which is modal and would otherwise wait for a person.
    toolkit::testing::SetScript("press OK");
    filter->Alert("first line\nsecond line");
    EXPECT_EQ(toolkit::testing::PendingSteps(), 0u);
    auto state = nlohmann::json::parse(toolkit::testing::LastModalState());
    EXPECT_EQ(state["window"], "alert");
    // The headline comes from the filter, not from the call. The message stays one string with its
    // line break.
    EXPECT_EQ(state["shown"], (nlohmann::json{"Frame Test", "first line\nsecond line"}));
    // The braces make a JSON array with one element, not a plain string.
    EXPECT_EQ(state["buttons"], nlohmann::json{"OK"});
    toolkit::testing::SetScript("");
}

} // namespace
