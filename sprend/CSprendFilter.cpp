// The line-fill filter object: construction, the about box, the parameters and prepare selectors
// and the three places where the settings are kept.
#include "CSprendFilter.h"

#include <string>

#include "About.h"
#include "CPSPersistence.h"
#include "HVSprendDialog.h"

namespace {

const char* const kProductName = "Sprend Pro";
const char* const kDescription = "Grows the flat colours under the line art.";
const char* const kVersion = FLAT_BUNDLE_VERSION; // from PiPL.json
const char* const kCopyright = "Copyright (c) Korvel. All rights reserved.\n";

_SSprendParams& Plain(CSprendParams& params)
{
    return params;
}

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

int16 CSprendFilter::DoParameters()
{
    ReadPrefs();
    int16 result = noErr;
    if (ReadScript(mParams)) {
        if (const std::optional<CSprendParams> confirmed = HVSprendDialogShow(mParams)) {
            mParams = *confirmed;
            WritePrefs();
        } else {
            result = userCanceledErr;
        }
    }
    // The block carries the settings to the start selector and to later repeats, cancelled or not.
    WriteParamBlock(mParams);
    return result;
}

int16 CSprendFilter::DoPrepare()
{
    filterRecord->maxSpace = 0;
    filterRecord->bufferSpace = 0;
    ReadPrefs();
    return noErr;
}

// The three places are those of the settings description; these are the filter's names for them.

void CSprendFilter::WriteParamBlock(CSprendParams& params)
{
    settings::WriteBlock(sprend_settings::kDescription, filterRecord, Plain(params));
}

bool CSprendFilter::ReadParamBlock(CSprendParams& params)
{
    return settings::ReadBlock(sprend_settings::kDescription, filterRecord, Plain(params));
}

bool CSprendFilter::ReadScript(CSprendParams& params)
{
    return settings::ReadScript(sprend_settings::kDescription, filterRecord, Plain(params));
}

int16 CSprendFilter::WriteScript(CSprendParams& params)
{
    return settings::WriteScript(sprend_settings::kDescription, filterRecord, Plain(params));
}

void CSprendFilter::ReadPrefs()
{
    settings::ReadBundlePrefs(sprend_settings::kDescription, Plain(mParams));
}

void CSprendFilter::WritePrefs()
{
    settings::WriteBundlePrefs(sprend_settings::kDescription, Plain(mParams));
}
