// The gap-closing filter object: construction, the about box and the dialog of the parameters
// selector; the frame keeps the settings.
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

std::optional<CGapCloserParams> CGapCloser::Dialog(const CGapCloserParams& current)
{
    return GapCloserDialogShow(current);
}
