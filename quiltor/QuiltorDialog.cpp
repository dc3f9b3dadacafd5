#include "QuiltorDialog.h"

#include <glib.h>

#include <cstring>

#include "About.h"

std::unique_ptr<std::vector<std::string>> mPalettePaths;
std::shared_ptr<toolkit::CInterface> mHVToplevelObjects;
ComKorvelQuiltorDialogController* sDialogController = nullptr;

namespace {

bool IsUTF8(const std::string& text)
{
    return g_utf8_validate(text.data(), gssize(text.size()), nullptr);
}

// A 16-bit record component in the well is its high byte, and back again times 256.
void ColorToWell(const _t_ASRGBColor& color, ComKorvelPSColorWell& well)
{
    well.mFilterColor[0] = uint8(color.red >> 8);
    well.mFilterColor[1] = uint8(color.green >> 8);
    well.mFilterColor[2] = uint8(color.blue >> 8);
    well.mFilterColor[3] = 0;
    well.setNeedsDisplay();
}

_t_ASRGBColor WellToColor(const ComKorvelPSColorWell& well)
{
    return _t_ASRGBColor{uint16(well.mFilterColor[0] * 256), uint16(well.mFilterColor[1] * 256),
                         uint16(well.mFilterColor[2] * 256)};
}

} // namespace

ComKorvelQuiltorDialogController::~ComKorvelQuiltorDialogController()
{
    dealloc();
}

void ComKorvelQuiltorDialogController::init()
{
    toolkit::ApplicationLoad();
    const std::vector<toolkit::COutlet> outlets = {
        {"myWindow", &myWindow},
        {"mAACheck", &mAACheck},
        {"mFillSwatch", &mFillSwatch.mView},
        {"mFlagSwatch", &mFlagSwatch.mView},
        {"mToleranceEdit", &mToleranceEdit},
        {"mJoinEdit", &mJoinEdit},
        {"mFlagEdit", &mFlagEdit},
        {"mJoinCheck", &mJoinCheck},
        {"mFlagCheck", &mFlagCheck},
        {"mSizeMatrix", &mSizeMatrix},
        {"mXYRadio", &mXYRadio},
        {"mAreaRadio", &mAreaRadio},
        {"mPalettePopup", &mPalettePopup},
        {"mVersionLabel", &mVersionLabel},
    };
    const std::vector<toolkit::CAction> actions = {
        {"okPressed:", [this] { okPressed(); }},
        {"cancelPressed:", [this] { cancelPressed(); }},
        {"logoPressed:", [this] { logoPressed(); }},
        {"paintAAChanged:", [this] { paintAAChanged(); }},
        {"flagAreasChanged:", [this] { flagAreasChanged(); }},
        {"joinAreasChanged:", [this] { joinAreasChanged(); }},
        {"toleranceChange:", [this] { toleranceChange(); }},
        {"joinChange:", [this] { joinChange(); }},
        {"flagChange:", [this] { flagChange(); }},
    };
    // The interface file of the bundle that holds this code.
    mHVToplevelObjects = toolkit::CInterface::Load(
        "Quiltor", reinterpret_cast<const void*>(&initQuiltorDialog), outlets, actions);
    mFillSwatch.initWithFrame();
    mFlagSwatch.initWithFrame();
    mPalettePaths = std::make_unique<std::vector<std::string>>();
}

void ComKorvelQuiltorDialogController::dealloc()
{
    mHVToplevelObjects.reset();
    mPalettePaths.reset();
}

int ComKorvelQuiltorDialogController::doDialog()
{
    myWindow.MakeKeyAndOrderFront();
    const int code = toolkit::RunModalForWindow(myWindow);
    myWindow.OrderOut();
    return code;
}

void ComKorvelQuiltorDialogController::okPressed()
{
    toolkit::StopModalWithCode(1);
}

void ComKorvelQuiltorDialogController::cancelPressed()
{
    toolkit::StopModalWithCode(0);
}

void ComKorvelQuiltorDialogController::logoPressed()
{
    toolkit::OpenURL(kMakerSiteURL);
}

void ComKorvelQuiltorDialogController::setParameters(CQuiltorParams* params)
{
    ColorToWell(params->flagColor, mFlagSwatch);
    ColorToWell(params->fillColor, mFillSwatch);

    mToleranceEdit.SetIntValue(params->tolerance);
    mJoinEdit.SetIntValue(int(params->joinSize));
    mFlagEdit.SetIntValue(int(params->flagSize));

    mJoinCheck.SetState(params->joinAreas != 0);
    mFlagCheck.SetState(params->flagAreas != 0);
    mAACheck.SetState(params->antiAlias != 0);

    mSizeMatrix.SelectCellWithTag(params->sizeByArea ? mAreaRadio.Tag() : mXYRadio.Tag());

    int entry = 0;
    const std::string path(params->palettePath, strnlen(params->palettePath, kQuiltorPathSize));
    if (!params->randomColors && mPalettePaths && IsUTF8(path)) {
        for (size_t k = 0; k < mPalettePaths->size(); ++k) {
            if ((*mPalettePaths)[k] == path) {
                entry = int(k) + 1;
                break;
            }
        }
    }
    mPalettePopup.SelectItemAtIndex(entry);

    updateEnabledState();
}

void ComKorvelQuiltorDialogController::getParameters(CQuiltorParams* params)
{
    params->fillColor = WellToColor(mFillSwatch);
    params->flagColor = WellToColor(mFlagSwatch);

    params->tolerance = uint16(mToleranceEdit.IntValue());
    params->joinSize = uint32(mJoinEdit.IntValue());
    params->flagSize = uint32(mFlagEdit.IntValue());

    params->joinAreas = mJoinCheck.State() ? 1 : 0;
    params->flagAreas = mFlagCheck.State() ? 1 : 0;
    params->antiAlias = mAACheck.State() ? 1 : 0;

    params->sizeByArea = mAreaRadio && mSizeMatrix.SelectedCell() == mAreaRadio ? 1 : 0;

    const int entry = mPalettePopup.IndexOfSelectedItem();
    if (entry == 0) {
        params->randomColors = 1;
        return;
    }
    // Nothing selected (no interface file) leaves the palette choice as it was.
    if (entry < 0 || !mPalettePaths || size_t(entry - 1) >= mPalettePaths->size())
        return;
    params->randomColors = 0;
    const std::string& path = (*mPalettePaths)[size_t(entry - 1)];
    std::memset(params->palettePath, 0, kQuiltorPathSize);
    if (IsUTF8(path))
        std::strncpy(params->palettePath, path.c_str(), kQuiltorPathSize - 1);
}

void ComKorvelQuiltorDialogController::addPalettePath(const char* path, const char* name)
{
    if (!mPalettePaths)
        mPalettePaths = std::make_unique<std::vector<std::string>>();
    mPalettePaths->push_back(path);
    std::string title = name;
    if (!IsUTF8(title)) {
        gchar* valid = g_utf8_make_valid(title.data(), gssize(title.size()));
        title = valid;
        g_free(valid);
    }
    mPalettePopup.AddItemWithTitle(title);
}

void ComKorvelQuiltorDialogController::setVersion(const char* text)
{
    mVersionLabel.SetStringValue(text);
}

void ComKorvelQuiltorDialogController::updateEnabledState()
{
    const bool threshold = mAACheck.State();
    mFillSwatch.setEnabled(!threshold);
    mToleranceEdit.SetEnabled(!threshold);
    const bool flag = mFlagCheck.State();
    mFlagSwatch.setEnabled(flag);
    mFlagEdit.SetEnabled(flag);
    mJoinEdit.SetEnabled(mJoinCheck.State());
}

void ComKorvelQuiltorDialogController::paintAAChanged()
{
    updateEnabledState();
}

void ComKorvelQuiltorDialogController::flagAreasChanged()
{
    updateEnabledState();
}

void ComKorvelQuiltorDialogController::joinAreasChanged()
{
    updateEnabledState();
}

namespace {

// A typed number outside the setting's range becomes the nearest end of it.
void KeepInRange(toolkit::CTextField& field, const settings::SField& setting)
{
    const int64 value = field.IntValue();
    if (value > setting.maximum)
        field.SetIntValue(int(setting.maximum));
    else if (value < setting.minimum)
        field.SetIntValue(int(setting.minimum));
}

} // namespace

void ComKorvelQuiltorDialogController::toleranceChange()
{
    KeepInRange(mToleranceEdit, quiltor_settings::kTolerance);
}

void ComKorvelQuiltorDialogController::joinChange()
{
    KeepInRange(mJoinEdit, quiltor_settings::kJoinSize);
}

void ComKorvelQuiltorDialogController::flagChange()
{
    KeepInRange(mFlagEdit, quiltor_settings::kFlagSize);
}

// ---------------------------------------------------------------------------------------------
// Entry points: toolkit exceptions end here.

bool initQuiltorDialog()
{
    try {
        releaseQuiltorDialog();
        sDialogController = new ComKorvelQuiltorDialogController;
        sDialogController->init();
        return true;
    } catch (const toolkit::CToolkitException&) {
        return sDialogController != nullptr;
    }
}

void releaseQuiltorDialog()
{
    delete sDialogController;
    sDialogController = nullptr;
}

void DialogAddPalettePath(const char* path, const char* name)
{
    try {
        if (sDialogController)
            sDialogController->addPalettePath(path, name);
    } catch (const toolkit::CToolkitException&) {
    }
}

void setVersion(const char* text)
{
    try {
        if (sDialogController)
            sDialogController->setVersion(text);
    } catch (const toolkit::CToolkitException&) {
    }
}

bool doQuiltorDialog(CQuiltorParams* params)
{
    if (!sDialogController)
        return false;
    try {
        sDialogController->setParameters(params);
        const int code = sDialogController->doDialog();
        sDialogController->getParameters(params);
        return code != 0;
    } catch (const toolkit::CToolkitException&) {
        return false;
    }
}
