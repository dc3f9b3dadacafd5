// The settings dialog of the multi flood-fill filter and its plain entry points.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CPSSettingsControls.h"
#include "CQuiltorParams.h"
#include "ComKorvelPSColorWell.h"
#include "Toolkit.h"

class ComKorvelQuiltorDialogController {
public:
    toolkit::CWindow myWindow;
    toolkit::CCheckBox mAACheck;
    ComKorvelPSColorWell mFillSwatch;
    ComKorvelPSColorWell mFlagSwatch;
    toolkit::CTextField mToleranceEdit;
    toolkit::CTextField mJoinEdit;
    toolkit::CTextField mFlagEdit;
    toolkit::CCheckBox mJoinCheck;
    toolkit::CCheckBox mFlagCheck;
    toolkit::CMatrix mSizeMatrix;
    toolkit::CButtonCell mXYRadio;
    toolkit::CButtonCell mAreaRadio;
    toolkit::CPopUpButton mPalettePopup;
    toolkit::CTextField mVersionLabel;

    // The check boxes, by setting name; the numbers, colours and the palette menu are moved by
    // setParameters and getParameters.
    settings::CDialogBinding mSettings{
        quiltor_settings::kDescription,
        {{"antiAlias", &mAACheck}, {"joinAreas", &mJoinCheck}, {"flagAreas", &mFlagCheck}}};

    std::vector<std::string> mPalettePaths; // menu entry k + 1 is the palette at path k
    std::shared_ptr<toolkit::CInterface> mToplevelObjects;

    ComKorvelQuiltorDialogController() = default;
    ~ComKorvelQuiltorDialogController();
    ComKorvelQuiltorDialogController(const ComKorvelQuiltorDialogController&) = delete;
    ComKorvelQuiltorDialogController& operator=(const ComKorvelQuiltorDialogController&) = delete;

    // Loads the toolkit and the interface file "Quiltor" with this controller as owner; false when
    // the file could not be loaded (the controller then has no window to run).
    bool init(const ColorPicker& pickColor);
    void dealloc();
    int doDialog();

    void okPressed();
    void cancelPressed();
    void logoPressed();

    // Moves the settings into the controls, and out of them into the fields they show.
    void setParameters(const CQuiltorParams& params);
    void getParameters(CQuiltorParams& params) const;
    void addPalettePath(const char* path, const char* name);
    void setVersion(const char* text);

    void updateEnabledState();
    void paintAAChanged();
    void flagAreasChanged();
    void joinAreasChanged();
    void toleranceChange();
    void joinChange();
    void flagChange();
};

// The plain entry points. A controller lives for one parameters selector: made by
// initQuiltorDialog (null when it cannot be made), given its palettes and version, then run.
std::unique_ptr<ComKorvelQuiltorDialogController> initQuiltorDialog(const ColorPicker& pickColor);
void DialogAddPalettePath(ComKorvelQuiltorDialogController& dialog, const char* path, const char* name);
void setVersion(ComKorvelQuiltorDialogController& dialog, const char* text);
// The settings the user confirmed, or none after Cancel or a toolkit failure.
std::optional<CQuiltorParams> doQuiltorDialog(ComKorvelQuiltorDialogController& dialog,
                                              const CQuiltorParams& params);
