// The frame's alert as a filter raises it, captured without a person.
#include <gtest/gtest.h>

#include <memory>

#include "About.h"
#include "CPSFilter.h"
#include "ToolkitTesting.h"

namespace {

// While capture is on, alerts are recorded instead of shown, so these tests need no display. The
// record outlives a single test, which is why it is cleared before capture starts.
class AlertCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        toolkit::testing::ClearCapturedAlerts();
        toolkit::testing::CaptureAlerts(true);
    }
    void TearDown() override { toolkit::testing::CaptureAlerts(false); }
};

TEST_F(AlertCapture, FilterAlertHasTheProductNameAndOneOKButton)
{
    std::unique_ptr<CPSFilter> filter(CreateFilterPlugin());
    filter->Alert("The tolerance must be from 0 to 100.\nPlease choose another one.");
    auto alerts = toolkit::testing::CapturedAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    // Alert receives only the message; the filter adds its product name as the headline.
    EXPECT_EQ(alerts[0].headline, "Frame Test");
    EXPECT_EQ(alerts[0].message, "The tolerance must be from 0 to 100.\nPlease choose another one.");
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(alerts[0].style, static_cast<int>(toolkit::CAlertStyle::kWarning));
}

// Replacement works on bytes, not characters: the accented letter is c3 a9 and gives two question
// marks, while ff and 80 give one each. A null message or title becomes an empty text, and the
// alert is still raised.
TEST_F(AlertCapture, TextsAreTakenAsASCII)
{
    doAlert("caf\xc3\xa9 \xff", nullptr);
    doAlert(nullptr, "T\x80");
    auto alerts = toolkit::testing::CapturedAlerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].message, "caf?? ?");
    EXPECT_EQ(alerts[0].headline, "");
    EXPECT_EQ(alerts[1].message, "");
    EXPECT_EQ(alerts[1].headline, "T?");
}

} // namespace
