// The line-fill settings dialog: the maximum level as a number and a slider kept in step, and the
// white option. Loaded from the interface file "HVSprendDialog" of this bundle.
#pragma once

#include <memory>
#include <optional>

#include "CSprendParams.h"
#include "Toolkit.h"

// Bounds the numbers the level field accepts.
class HVLevelFormatter {
public:
    explicit HVLevelFormatter(toolkit::CTextField& field) : mField(field) {}
    void SetMinimum(int minimum);
    void SetMaximum(int maximum);
    int Minimum() const { return mMinimum; }
    int Maximum() const { return mMaximum; }

private:
    toolkit::CTextField& mField;
    int mMinimum = int(sprend_settings::kMaxLevel.minimum);
    int mMaximum = int(sprend_settings::kMaxLevel.maximum);
};

class HVSprendDialogController {
public:
    HVSprendDialogController();
    ~HVSprendDialogController();
    HVSprendDialogController(const HVSprendDialogController&) = delete;
    HVSprendDialogController& operator=(const HVSprendDialogController&) = delete;

    // Loads the toolkit and the interface file with this controller as owner; logs when the file
    // cannot be loaded (the controller then has no window).
    void init();
    bool HasWindow() const { return bool(_myWindow); }

    // Runs the window modally: 1 after OK, 0 after Cancel or the close button.
    int doDialog();

    // Actions.
    void depthEdit();
    void depthSlider();
    void OK();
    void Cancel();

    void SetMaxLevel(unsigned level);
    unsigned GetMaxLevel() const;
    void SetWhite(bool white);
    bool GetWhite() const;
    void SetLevelMin(int minimum, int maximum);

    // The controls of the interface file, by the names it gives them.
    toolkit::CWindow& myWindow() { return _myWindow; }
    void setMyWindow(const toolkit::CWindow& window) { _myWindow = window; }
    toolkit::CTextField& mMaxLevelTextField() { return _mMaxLevelTextField; }
    void setMMaxLevelTextField(const toolkit::CTextField& field) { _mMaxLevelTextField = field; }
    toolkit::CCheckBox& mWhiteCheckBox() { return _mWhiteCheckBox; }
    void setMWhiteCheckBox(const toolkit::CCheckBox& box) { _mWhiteCheckBox = box; }
    toolkit::CSlider& mMaxLevelSlider() { return _mMaxLevelSlider; }
    void setMMaxLevelSlider(const toolkit::CSlider& slider) { _mMaxLevelSlider = slider; }
    HVLevelFormatter& mLevelFormatter() { return _mLevelFormatter; }

private:
    toolkit::CWindow _myWindow;
    toolkit::CTextField _mMaxLevelTextField;
    toolkit::CCheckBox _mWhiteCheckBox;
    toolkit::CSlider _mMaxLevelSlider;
    HVLevelFormatter _mLevelFormatter{_mMaxLevelTextField};
    std::shared_ptr<toolkit::CInterface> mInterface;
};

// Shows the dialog on the given settings: the settings the user confirmed, or none after Cancel
// or when the dialog cannot be shown.
std::optional<CSprendParams> HVSprendDialogShow(const CSprendParams& current);
