// The line-fill settings dialog: the maximum level as a number and a slider kept in step, and the
// white option. Loaded from the interface file "HVSprendDialog" of this bundle; the controls are
// bound to the settings by name, so their ranges are those of the settings description.
#pragma once

#include <memory>
#include <optional>

#include "CPSSettingsControls.h"
#include "CSprendParams.h"
#include "Toolkit.h"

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

    // Moves the settings into the controls, and out of them; false when the field holds no level
    // in range.
    void SetSettings(const CSprendParams& params);
    bool GetSettings(CSprendParams& params) const;

private:
    toolkit::CWindow _myWindow;
    toolkit::CTextField _mMaxLevelTextField;
    toolkit::CCheckBox _mWhiteCheckBox;
    toolkit::CSlider _mMaxLevelSlider;
    // The field takes only levels in range, as a number formatter on it would.
    settings::CDialogBinding mSettings{sprend_settings::kDescription,
                                       {{"maxLevel", &_mMaxLevelTextField, true},
                                        {"maxLevel", &_mMaxLevelSlider},
                                        {"white", &_mWhiteCheckBox}}};
    std::shared_ptr<toolkit::CInterface> mInterface;
};

// Shows the dialog on the given settings: the settings the user confirmed, or none after Cancel
// or when the dialog cannot be shown.
std::optional<CSprendParams> HVSprendDialogShow(const CSprendParams& current);
