// The about box, and the settings dialog with the palettes found in the presets.
#include <boost/filesystem.hpp>

#include "About.h"
#include "CQuiltor.h"
#include "HVFolders.h"
#include "QuiltorDialog.h"

namespace {

const char* const kVersion = FLAT_BUNDLE_VERSION; // from PiPL.json
const char* const kPaletteExtension = ".aco";

} // namespace

int16 CQuiltor::DoAbout()
{
    doAbout("Quiltor", "A multi flood filter.", "Copyright (c) Korvel. All rights reserved.\n", kVersion);
    return noErr;
}

void CQuiltor::DiscoverPalettes(ComKorvelQuiltorDialogController& dialog, const std::string& presetsFolder)
{
    // Without a presets folder there is nothing to search (not a folder relative to wherever
    // the host happens to run).
    if (presetsFolder.empty())
        return;
    namespace fs = boost::filesystem;
    const fs::path folder = fs::path(presetsFolder) / kPaletteFolder;
    boost::system::error_code error;
    fs::directory_iterator entry(folder, error);
    for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const size_t dot = name.rfind('.');
        // Exactly ".aco", with case; the entry's kind is not checked.
        if (dot == std::string::npos || name.compare(dot, std::string::npos, kPaletteExtension) != 0)
            continue;
        DialogAddPalettePath(dialog, entry->path().string().c_str(), name.c_str());
    }
}

std::optional<CQuiltorParams> CQuiltor::Dialog(const CQuiltorParams& current)
{
    // The wells take the host's colours through this filter.
    const ColorPicker pickColor = [this](EColorPick pick, unsigned char(&color)[4]) {
        switch (pick) {
        case EColorPick::Background:
            return GetBackColor(color, true);
        case EColorPick::Foreground:
            return GetForeColor(color, true);
        case EColorPick::Picker:
            break;
        }
        return LetUserPickColor(color, true);
    };
    const std::unique_ptr<ComKorvelQuiltorDialogController> dialog = initQuiltorDialog(pickColor);
    if (!dialog)
        throw CPSDialogUnavailable("the Quiltor dialog cannot be made");
    setVersion(*dialog, kVersion);

    std::string userPresets;
    GetUserPresetsPath(userPresets);
    DiscoverPalettes(*dialog, userPresets);
    std::string presets;
    GetPresetsPath(presets);
    DiscoverPalettes(*dialog, presets);

    return doQuiltorDialog(*dialog, current);
}
