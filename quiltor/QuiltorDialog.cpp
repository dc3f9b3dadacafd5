/*
 * Shows the filter's settings in a modal window and hands back a changed copy once the user
 * confirms. The controller is first bound to the interface file, then given its palettes, and only
 * then are settings moved into the controls, because the palette choice is looked up among the
 * paths added so far. The button actions end the modal loop with a code, which decides whether the
 * controls are read back. The menu and mPalettePaths must grow together, since an entry's position
 * is the only link between them.
 */
#include "QuiltorDialog.h"

#include <glib.h>

#include <cstring>

#include "About.h"

namespace {

bool IsUTF8(const std::string& text)
{
    // The length is passed explicitly, so a zero byte inside the text makes it invalid instead of
    // ending the check early.
    return g_utf8_validate(text.data(), gssize(text.size()), nullptr);
}

// A 16-bit record component in the well is its high byte, and back again times 256.
void ColorToWell(const _t_ASRGBColor& color, ComKorvelPSColorWell& well)
{
    // Only the high byte survives the trip: 0x80FF becomes 0x80 in the well and returns as 0x8000,
    // and full 0xFFFF returns as 0xFF00.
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

// A typed number outside the setting's range becomes the nearest end of it.
void KeepInRange(toolkit::CTextField& field, const settings::SField& setting)
{
    // With a range of 1 to 100, 250 becomes 100 and 0 becomes 1; a value within the range is not
    // written back.
    const int64 value = field.IntValue();
    if (value > setting.maximum)
        field.SetIntValue(int(setting.maximum));
    else if (value < setting.minimum)
        field.SetIntValue(int(setting.minimum));
}

} // namespace

ComKorvelQuiltorDialogController::~ComKorvelQuiltorDialogController()
{
    dealloc();
}

bool ComKorvelQuiltorDialogController::init(const ColorPicker& pickColor)
{
    toolkit::ApplicationLoad();
    // Each name ties an object of the interface file to a member. The swatches pass their inner
    // mView, because the wells themselves are not toolkit controls.
    const std::vector<toolkit::COutlet> outlets = mSettings.Outlets({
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
    });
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
    mToplevelObjects = toolkit::CInterface::Load("Quiltor", reinterpret_cast<const void*>(&initQuiltorDialog),
                                                 outlets, actions);
    // The wells install their handlers on views that the load has just connected, so this has to
    // follow it.
    mFillSwatch.initWithFrame();
    mFlagSwatch.initWithFrame();
    mFillSwatch.mPickColor = pickColor;
    mFlagSwatch.mPickColor = pickColor;
    mPalettePaths.clear();
    // Success needs both the loaded interface and a connected window, as doDialog uses myWindow
    // without checking it.
    return mToplevelObjects && myWindow;
}

void ComKorvelQuiltorDialogController::dealloc()
{
    mToplevelObjects.reset();
    mPalettePaths.clear();
}

int ComKorvelQuiltorDialogController::doDialog()
{
    myWindow.MakeKeyAndOrderFront();
    // Blocks here until okPressed or cancelPressed stops the modal loop; their code, 1 or 0,
    // becomes the result.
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

void ComKorvelQuiltorDialogController::setParameters(const CQuiltorParams& params)
{
    ColorToWell(params.flagColor, mFlagSwatch);
    ColorToWell(params.fillColor, mFillSwatch);

    mToleranceEdit.SetIntValue(params.tolerance);
    mJoinEdit.SetIntValue(int(params.joinSize));
    mFlagEdit.SetIntValue(int(params.flagSize));

    mSettings.Show(params.Record());

    mSizeMatrix.SelectCellWithTag(params.sizeByArea ? mAreaRadio.Tag() : mXYRadio.Tag());

    // Entry 0 stands for random colours and is also the fallback for a path that is not in the
    // list. With duplicate paths the first one is selected.
    int entry = 0;
    // strnlen keeps the read inside the fixed array even if it holds no terminating zero.
    const std::string path(params.palettePath, strnlen(params.palettePath, kQuiltorPathSize));
    if (!params.randomColors && IsUTF8(path)) {
        for (size_t k = 0; k < mPalettePaths.size(); ++k) {
            if (mPalettePaths[k] == path) {
                entry = int(k) + 1;
                break;
            }
        }
    }
    mPalettePopup.SelectItemAtIndex(entry);

    // Comes after the check boxes have been set, because the enabled states are derived from them.
    updateEnabledState();
}

void ComKorvelQuiltorDialogController::getParameters(CQuiltorParams& params) const
{
    params.fillColor = WellToColor(mFillSwatch);
    params.flagColor = WellToColor(mFlagSwatch);

    params.tolerance = uint16(mToleranceEdit.IntValue());
    params.joinSize = uint32(mJoinEdit.IntValue());
    params.flagSize = uint32(mFlagEdit.IntValue());

    (void)mSettings.Take(params.Record()); // check boxes only: always taken

    // If mAreaRadio is not connected the result is 0, whatever cell is selected.
    params.sizeByArea = mAreaRadio && mSizeMatrix.SelectedCell() == mAreaRadio ? 1 : 0;

    const int entry = mPalettePopup.IndexOfSelectedItem();
    // Random colours leave palettePath untouched, so the last palette stays in the settings.
    if (entry == 0) {
        params.randomColors = 1;
        return;
    }
    // Nothing selected (no interface file) leaves the palette choice as it was.
    if (entry < 0 || size_t(entry - 1) >= mPalettePaths.size())
        return;
    params.randomColors = 0;
    // Entry 0 has no path, so entry 2 is the palette at index 1.
    const std::string& path = mPalettePaths[size_t(entry - 1)];
    // Clearing the whole array and copying at most one byte less than its size keeps the path
    // zero-terminated.
    std::memset(params.palettePath, 0, kQuiltorPathSize);
    if (IsUTF8(path))
        std::strncpy(params.palettePath, path.c_str(), kQuiltorPathSize - 1);
}

void ComKorvelQuiltorDialogController::addPalettePath(const char* path, const char* name)
{
    // The path is kept byte for byte, as it must still name the file; only the menu title is
    // repaired when it is not UTF-8.
    mPalettePaths.push_back(path);
    std::string title = name;
    if (!IsUTF8(title)) {
        // GLib returns a newly allocated string, which is copied into title and then has to be
        // released with g_free.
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

// Derives every enabled state from the three check boxes alone, so it can be called again after
// any change. Thresholding switches off the fill colour and tolerance, while the flag and join
// controls follow their own boxes.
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

void ComKorvelQuiltorDialogController::toleranceChange()
{
    // The limits come from the settings description, the same one Run checks against, so the
    // dialog and the run agree on the maximum.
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

std::unique_ptr<ComKorvelQuiltorDialogController> initQuiltorDialog(const ColorPicker& pickColor)
{
    try {
        auto dialog = std::make_unique<ComKorvelQuiltorDialogController>();
        // Without its interface file there is no window to run.
        if (!dialog->init(pickColor))
            return nullptr;
        // Ownership passes to the caller; on the failing paths the unique_ptr destroys the
        // half-built controller.
        return dialog;
    } catch (const toolkit::CToolkitException&) {
        return nullptr;
    }
}

void DialogAddPalettePath(ComKorvelQuiltorDialogController& dialog, const char* path, const char* name)
{
    // A toolkit failure is dropped here, so it does not reach the caller.
    try {
        dialog.addPalettePath(path, name);
    } catch (const toolkit::CToolkitException&) {
    }
}

void setVersion(ComKorvelQuiltorDialogController& dialog, const char* text)
{
    try {
        dialog.setVersion(text);
    } catch (const toolkit::CToolkitException&) {
    }
}

std::optional<CQuiltorParams> doQuiltorDialog(ComKorvelQuiltorDialogController& dialog,
                                              const CQuiltorParams& params)
{
    try {
        dialog.setParameters(params);
        if (dialog.doDialog() == 0)
            return std::nullopt;
        // Starting from a copy keeps the fields that no control changes, and the caller's own
        // settings stay as they were.
        CQuiltorParams confirmed = params;
        dialog.getParameters(confirmed);
        return confirmed;
    } catch (const toolkit::CToolkitException&) {
        return std::nullopt;
    }
}
