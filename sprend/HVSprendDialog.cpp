/*
 * Takes a copy of the line-fill settings through a modal window and hands back a confirmed copy or
 * nothing. HVSprendDialogShow drives one controller per call in a fixed order: init fills the
 * outlets, SetSettings loads the controls, doDialog blocks until an action ends the modal loop,
 * and GetSettings reads the controls back. The two depth actions run inside that loop and copy the
 * level between field and slider.
 */
#include "HVSprendDialog.h"

HVSprendDialogController::HVSprendDialogController() = default;

HVSprendDialogController::~HVSprendDialogController()
{
    // The interface's objects go before the actions that its signal handlers call.
    mInterface.reset();
}

void HVSprendDialogController::init()
{
    (void)toolkit::ApplicationLoad();
    // The outlet addresses and the lambdas' this point into this controller, so it must stay in
    // place while mInterface lives.
    mInterface =
        toolkit::CInterface::Load("HVSprendDialog", reinterpret_cast<const void*>(&HVSprendDialogShow),
                                  mSettings.Outlets({{"myWindow", &_myWindow},
                                                     {"mMaxLevelTextField", &_mMaxLevelTextField},
                                                     {"mWhiteCheckBox", &_mWhiteCheckBox},
                                                     {"mMaxLevelSlider", &_mMaxLevelSlider}}),
                                  {{"depthEdit:", [this] { depthEdit(); }},
                                   {"depthSlider:", [this] { depthSlider(); }},
                                   {"OK:", [this] { OK(); }},
                                   {"Cancel:", [this] { Cancel(); }}});
    if (!mInterface || !_myWindow)
        toolkit::Log("failed to load HVSprendDialog xib");
}

int HVSprendDialogController::doDialog()
{
    _myWindow.MakeKeyAndOrderFront();
    const int code = toolkit::RunModalForWindow(_myWindow);
    _myWindow.OrderOut();
    return code;
}

void HVSprendDialogController::depthEdit()
{
    _mMaxLevelSlider.SetIntValue(_mMaxLevelTextField.IntValue());
}

void HVSprendDialogController::depthSlider()
{
    _mMaxLevelTextField.SetIntValue(_mMaxLevelSlider.IntValue());
}

void HVSprendDialogController::OK()
{
    // The code comes back out of RunModalForWindow in doDialog; HVSprendDialogShow takes 0 as a
    // cancel and anything else as a confirmation.
    toolkit::StopModalWithCode(1);
}

void HVSprendDialogController::Cancel()
{
    toolkit::StopModalWithCode(0);
}

void HVSprendDialogController::SetSettings(const CSprendParams& params)
{
    mSettings.Show(params.Record());
}

bool HVSprendDialogController::GetSettings(CSprendParams& params) const
{
    return mSettings.Take(params.Record());
}

std::optional<CSprendParams> HVSprendDialogShow(const CSprendParams& current)
{
    try {
        auto controller = std::make_unique<HVSprendDialogController>();
        controller->init();
        // Without its window the dialog cannot run: the caller takes it as a cancel.
        if (!controller->HasWindow())
            return std::nullopt;

        controller->SetSettings(current);
        if (controller->doDialog() == 0)
            return std::nullopt;
        // The field's range lets no other level through; should one get there, it is no OK.
        CSprendParams confirmed = current;
        // Signature and version have no control bound to them, so confirmed starts as a copy of
        // current.
        if (!controller->GetSettings(confirmed))
            return std::nullopt;
        return confirmed;
    } catch (const toolkit::CToolkitException&) {
        // Only toolkit exceptions become an empty result; others, such as a failed allocation,
        // pass on to the caller.
        return std::nullopt;
    }
}
