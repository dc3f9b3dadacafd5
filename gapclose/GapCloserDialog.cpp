/*
 * Runs the settings dialog from loading to result. GapCloserDialogShow builds a controller, whose
 * init connects the controls and button actions; SetSettings then fills the controls, doDialog
 * blocks until the modal loop ends, and GetSettings reads the controls back. The order matters:
 * the controls have nothing behind them until init has loaded the interface. The controls are read
 * twice, once by the OK action to decide whether the dialog may end, and once afterwards for the
 * values returned.
 */
#include "GapCloserDialog.h"

#include <string>

#include "About.h"

namespace {

using namespace gapcloser_settings;

// The ranges are those of the settings description.
std::string BadNumbers()
{
    return "The maximum gap must be 0 (automatic) or 1 to " + std::to_string(kMaxGap.maximum) +
           " pixels, the smallest area " + std::to_string(kMinArea.minimum) + " to " +
           std::to_string(kMinArea.maximum) + " pixels, and the review colour written as #rrggbb.";
}

} // namespace

GapCloserDialogController::~GapCloserDialogController()
{
    // The interface's objects go before the actions that its signal handlers call.
    mInterface.reset();
}

void GapCloserDialogController::init()
{
    (void)toolkit::ApplicationLoad();
    mInterface = toolkit::CInterface::Load("GapCloser", reinterpret_cast<const void*>(&GapCloserDialogShow),
                                           mSettings.Outlets({{"myWindow", &mWindow},
                                                              {"mMaxGapField", &mMaxGapField},
                                                              {"mMinAreaField", &mMinAreaField},
                                                              {"mSplinesBox", &mSplinesBox},
                                                              {"mSegmentsBox", &mSegmentsBox},
                                                              {"mGapMapBox", &mGapMapBox},
                                                              {"mReviewBox", &mReviewBox},
                                                              {"mReviewColorField", &mReviewColorField}}),
                                           {{"OK:",
                                             [this] {
                                                 // A scratch object takes the values, as only the
                                                 // verdict counts here. On a refused entry the modal
                                                 // loop is not stopped, so the window stays up for a
                                                 // correction after the alert.
                                                 CGapCloserParams check;
                                                 if (GetSettings(check))
                                                     toolkit::StopModalWithCode(1);
                                                 else
                                                     doAlert(BadNumbers().c_str(), "GapCloser");
                                             }},
                                            {"Cancel:", [] { toolkit::StopModalWithCode(0); }}});
    if (!mInterface || !mWindow)
        toolkit::Log("failed to load GapCloser xib");
}

// The window is only ordered out afterwards, so its controls can still be read once this returns.
int GapCloserDialogController::doDialog()
{
    mWindow.MakeKeyAndOrderFront();
    const int code = toolkit::RunModalForWindow(mWindow);
    mWindow.OrderOut();
    return code;
}

void GapCloserDialogController::SetSettings(const CGapCloserParams& params)
{
    mSettings.Show(params.Record());
}

bool GapCloserDialogController::GetSettings(CGapCloserParams& params) const
{
    return mSettings.Take(params.Record());
}

std::optional<CGapCloserParams> GapCloserDialogShow(const CGapCloserParams& current)
{
    try {
        auto controller = std::make_unique<GapCloserDialogController>();
        controller->init();
        // Without its window the dialog cannot run: the caller takes it as a cancel.
        if (!controller->HasWindow())
            return std::nullopt;
        controller->SetSettings(current);
        if (controller->doDialog() == 0)
            return std::nullopt;
        // Starting from the current settings keeps the value of anything that has no control in
        // the dialog.
        CGapCloserParams confirmed = current;
        if (!controller->GetSettings(confirmed))
            return std::nullopt;
        return confirmed;
    } catch (const toolkit::CToolkitException&) {
        // A toolkit failure at any step above looks like a cancel to the caller; other exceptions
        // pass through.
        return std::nullopt;
    }
}
