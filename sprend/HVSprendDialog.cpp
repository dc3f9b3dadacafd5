#include "HVSprendDialog.h"

#include "CSprendParams.h"

void HVLevelFormatter::SetMinimum(int minimum)
{
    mMinimum = minimum;
    mField.SetNumberRange(mMinimum, mMaximum);
}

void HVLevelFormatter::SetMaximum(int maximum)
{
    mMaximum = maximum;
    mField.SetNumberRange(mMinimum, mMaximum);
}

HVSprendDialogController::HVSprendDialogController() = default;

HVSprendDialogController::~HVSprendDialogController()
{
    // The interface's objects go before the actions that its signal handlers call.
    mInterface.reset();
}

void HVSprendDialogController::init()
{
    (void)toolkit::ApplicationLoad();
    mInterface =
        toolkit::CInterface::Load("HVSprendDialog", reinterpret_cast<const void*>(&HVSprendDialogShow),
                                  {{"myWindow", &_myWindow},
                                   {"mMaxLevelTextField", &_mMaxLevelTextField},
                                   {"mWhiteCheckBox", &_mWhiteCheckBox},
                                   {"mMaxLevelSlider", &_mMaxLevelSlider}},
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
    toolkit::StopModalWithCode(1);
}

void HVSprendDialogController::Cancel()
{
    toolkit::StopModalWithCode(0);
}

void HVSprendDialogController::SetMaxLevel(unsigned level)
{
    _mMaxLevelTextField.SetIntValue(int(level));
    _mMaxLevelSlider.SetIntValue(int(level));
}

unsigned HVSprendDialogController::GetMaxLevel() const
{
    return unsigned(_mMaxLevelTextField.IntValue());
}

void HVSprendDialogController::SetWhite(bool white)
{
    _mWhiteCheckBox.SetState(white);
}

bool HVSprendDialogController::GetWhite() const
{
    return _mWhiteCheckBox.State();
}

void HVSprendDialogController::SetLevelMin(int minimum, int maximum)
{
    _mLevelFormatter.SetMinimum(minimum);
    _mLevelFormatter.SetMaximum(maximum);
    _mMaxLevelSlider.SetMaxValue(maximum);
    _mMaxLevelSlider.SetMinValue(minimum);
}

std::optional<CSprendParams> HVSprendDialogShow(const CSprendParams& current)
{
    try {
        auto controller = std::make_unique<HVSprendDialogController>();
        controller->init();
        // Without its window the dialog cannot run: the caller takes it as a cancel.
        if (!controller->HasWindow())
            return std::nullopt;

        controller->SetMaxLevel(current.maxLevel);
        controller->SetWhite(current.White());
        controller->SetLevelMin(int(sprend_settings::kMaxLevel.minimum),
                                int(sprend_settings::kMaxLevel.maximum));
        if (controller->doDialog() == 0)
            return std::nullopt;
        CSprendParams confirmed = current;
        confirmed.maxLevel = uint16(controller->GetMaxLevel());
        confirmed.white = controller->GetWhite() ? kSprendWhite : kSprendKeep;
        return confirmed;
    } catch (const toolkit::CToolkitException&) {
        return std::nullopt;
    }
}
