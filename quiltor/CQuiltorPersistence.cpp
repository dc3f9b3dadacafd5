// The settings in the host's parameter block, the scripting descriptor and the preferences file,
// as the settings description lays them out; these are the filter's names for them.
#include "CPSPersistence.h"
#include "CQuiltor.h"
#include "HVFolders.h"
#include "PIUtilities.h"

namespace {

_SQuiltorParams& Plain(CQuiltorParams& params)
{
    return params;
}

} // namespace

void CQuiltor::WriteParamBlock(CQuiltorParams& params)
{
    settings::WriteBlock(quiltor_settings::kDescription, filterRecord, Plain(params));
}

bool CQuiltor::ReadParamBlock(CQuiltorParams& params)
{
    return settings::ReadBlock(quiltor_settings::kDescription, filterRecord, Plain(params));
}

int16 CQuiltor::WriteScript(CQuiltorParams& params)
{
    (void)settings::WriteScript(quiltor_settings::kDescription, filterRecord, Plain(params));
    return noErr;
}

int16 CQuiltor::ReadColor(_t_ASRGBColor& color, PIOpaqueReadDescriptor*& reader)
{
    return settings::ReadColor(filterRecord, reader, color);
}

bool CQuiltor::ReadScript(CQuiltorParams& params)
{
    // The run tells a descriptor the host handed in from none at all.
    mReadDescriptor = filterRecord && HostDescriptorAvailable(filterRecord->descriptorParameters, nullptr) &&
                      filterRecord->descriptorParameters->descriptor != nullptr;
    return settings::ReadScript(quiltor_settings::kDescription, filterRecord, Plain(params));
}

std::string CQuiltor::PrefsPath() const
{
    // No separator between the folder and the name: stored files rely on this location.
    return HVGetPreferencesFolderPath() + kPrefsName;
}

void CQuiltor::WritePrefs(CQuiltorParams& params)
{
    settings::WritePrefsFile(quiltor_settings::kDescription, PrefsPath(), Plain(params));
}

void CQuiltor::ReadPrefs(CQuiltorParams& params)
{
    settings::ReadPrefsFile(quiltor_settings::kDescription, PrefsPath(), Plain(params));
}

int16 CQuiltor::DoPrepare()
{
    if (filterRecord) {
        filterRecord->maxSpace = 0;
        filterRecord->bufferSpace = 0;
    }
    return noErr;
}
