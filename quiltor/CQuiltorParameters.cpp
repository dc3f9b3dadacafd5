// The parameters and about selectors: the settings dialog with the palettes found in the presets.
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

int16 CQuiltor::DoParameters()
{
    ReadPrefs(mParams);
    if (!ReadScript(mParams)) {
        // Played without its dialog: the settings go straight to the start selector, and no
        // window is made.
        WriteParamBlock(mParams);
        return noErr;
    }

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
        return filterBadParameters;
    setVersion(*dialog, kVersion);

    std::string userPresets;
    GetUserPresetsPath(userPresets);
    DiscoverPalettes(*dialog, userPresets);
    std::string presets;
    GetPresetsPath(presets);
    DiscoverPalettes(*dialog, presets);

    const std::optional<CQuiltorParams> confirmed = doQuiltorDialog(*dialog, mParams);
    if (!confirmed)
        return userCanceledErr;
    mParams = *confirmed;
    WritePrefs(mParams);
    WriteParamBlock(mParams);
    return noErr;
}
