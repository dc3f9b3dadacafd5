// The parameters and about selectors: the settings dialog with the palettes found in the presets.
#include <boost/filesystem.hpp>

#include "About.h"
#include "CQuiltor.h"
#include "HVFolders.h"
#include "QuiltorDialog.h"

namespace {

const char* const kVersion = FLAT_BUNDLE_VERSION; // from PiPL.json
const char* const kPaletteExtension = ".aco";

// Releases the dialog when the selector ends, whichever way it ends.
struct CDialogRelease {
    ~CDialogRelease() { releaseQuiltorDialog(); }
};

} // namespace

int16 CQuiltor::DoAbout()
{
    doAbout("Quiltor", "A multi flood filter.", "Copyright (c) Korvel. All rights reserved.\n", kVersion);
    return noErr;
}

void CQuiltor::AddPalettePath(std::string& path, std::string& name)
{
    DialogAddPalettePath(path.c_str(), name.c_str());
}

void CQuiltor::DiscoverPalettes(const std::string& presetsFolder)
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
        std::string name = entry->path().filename().string();
        const size_t dot = name.rfind('.');
        // Exactly ".aco", with case; the entry's kind is not checked.
        if (dot == std::string::npos || name.compare(dot, std::string::npos, kPaletteExtension) != 0)
            continue;
        std::string path = entry->path().string();
        AddPalettePath(path, name);
    }
}

int16 CQuiltor::DoParameters()
{
    if (!initQuiltorDialog())
        return filterBadParameters;
    CDialogRelease release;
    setVersion(kVersion);

    ReadPrefs(mParams);
    if (!ReadScript(mParams)) {
        // Played without its dialog: the settings go straight to the start selector.
        WriteParamBlock(mParams);
        return noErr;
    }

    std::string userPresets;
    GetUserPresetsPath(userPresets);
    DiscoverPalettes(userPresets);
    std::string presets;
    GetPresetsPath(presets);
    DiscoverPalettes(presets);

    if (!doQuiltorDialog(&mParams))
        return userCanceledErr;
    WritePrefs(mParams);
    WriteParamBlock(mParams);
    return noErr;
}
