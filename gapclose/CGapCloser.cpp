// The gap-closing filter object: construction, the about box, the parameters and prepare
// selectors.
#include "CGapCloser.h"

#include "About.h"
#include "GapCloserDialog.h"

namespace {

const char* const kProductName = "GapCloser";
const char* const kDescription = "Closes the gaps in the inks, so that no area leaks into its neighbour.";
const char* const kVersion = FLAT_BUNDLE_VERSION; // from PiPL.json

} // namespace

CGapCloser::CGapCloser()
{
    pluginName = kProductName;
}

CGapCloser::~CGapCloser() = default;

int16 CGapCloser::DoAbout()
{
    doAbout(kProductName, kDescription, kMakerCopyright, kVersion);
    return noErr;
}

int16 CGapCloser::DoParameters()
{
    ReadPrefs();
    int16 result = noErr;
    if (ReadScript(mParams)) {
        if (GapCloserDialogShow(mParams))
            WritePrefs();
        else
            result = userCanceledErr;
    }
    // The block carries the settings to the start selector and to later repeats, cancelled or not.
    WriteParamBlock(mParams);
    return result;
}

int16 CGapCloser::DoPrepare()
{
    filterRecord->maxSpace = 0;
    filterRecord->bufferSpace = 0;
    ReadPrefs();
    return noErr;
}
