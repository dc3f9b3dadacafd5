// The line-fill filter object: construction, the about box and the dialog of the parameters
// selector; the frame keeps the settings.
#include "CSprendFilter.h"

#include <string>

#include "About.h"
#include "HVSprendDialog.h"

namespace {

const char* const kProductName = "Sprend Pro";
const char* const kDescription = "Grows the flat colours under the line art.";
const char* const kVersion = FLAT_BUNDLE_VERSION; // from PiPL.json
const char* const kCopyright = "Copyright (c) Korvel. All rights reserved.\n";

} // namespace

CSprendFilter::CSprendFilter(SSprendRunOptions options) : mRunOptions(options)
{
    pluginName = kProductName;
}

CSprendFilter::~CSprendFilter() = default;

int16 CSprendFilter::DoAbout()
{
    doAbout(kProductName, kDescription, kCopyright, kVersion);
    return noErr;
}

std::optional<CSprendParams> CSprendFilter::Dialog(const CSprendParams& current)
{
    return HVSprendDialogShow(current);
}
