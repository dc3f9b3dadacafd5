// The settings dialog of the multi flood-fill filter and its plain entry points.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

    ComKorvelQuiltorDialogController() = default;
    ~ComKorvelQuiltorDialogController();
    ComKorvelQuiltorDialogController(const ComKorvelQuiltorDialogController&) = delete;
    ComKorvelQuiltorDialogController& operator=(const ComKorvelQuiltorDialogController&) = delete;

    // Loads the toolkit and the interface file "Quiltor" with this controller as owner.
    void init();
    void dealloc();
    int doDialog();

    void okPressed();
    void cancelPressed();
    void logoPressed();

    void setParameters(CQuiltorParams* params);
    void getParameters(CQuiltorParams* params);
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

// The dialog code's globals: the discovered palettes (menu entry k + 1 is path k), the loaded
// interface file and the controller of the last initQuiltorDialog.
extern std::unique_ptr<std::vector<std::string>> mPalettePaths;
extern std::shared_ptr<toolkit::CInterface> mHVToplevelObjects;
extern ComKorvelQuiltorDialogController* sDialogController;

bool initQuiltorDialog();
void DialogAddPalettePath(const char* path, const char* name);
void setVersion(const char* text);
bool doQuiltorDialog(CQuiltorParams* params);
// Releases the controller of the last initQuiltorDialog.
void releaseQuiltorDialog();
