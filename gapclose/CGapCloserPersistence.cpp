// The three places where the gap closer keeps its settings, each in the shared encoding of its
// settings description: the parameter block, the scripting descriptor and "GapCloser Prefs".
#include <string>

#include "CGapCloser.h"
#include "CPSPersistence.h"
#include "PIUtilities.h"

using gapcloser_settings::kDescription;

namespace {

_SGapCloserParams& Plain(CGapCloserParams& params)
{
    return params;
}

const _SGapCloserParams& Plain(const CGapCloserParams& params)
{
    return params;
}

} // namespace

void CGapCloser::WriteParamBlock(const CGapCloserParams& params)
{
    settings::WriteBlock(kDescription, filterRecord, Plain(params));
}

bool CGapCloser::ReadParamBlock(CGapCloserParams& params)
{
    return settings::ReadBlock(kDescription, filterRecord, Plain(params));
}

bool CGapCloser::ReadScript(CGapCloserParams& params)
{
    // The run tells a descriptor the host handed in from none at all.
    mReadDescriptor = filterRecord && HostDescriptorAvailable(filterRecord->descriptorParameters, nullptr) &&
                      filterRecord->descriptorParameters->descriptor != nullptr;
    return settings::ReadScript(kDescription, filterRecord, Plain(params));
}

int16 CGapCloser::WriteScript(const CGapCloserParams& params)
{
    return settings::WriteScript(kDescription, filterRecord, Plain(params));
}

void CGapCloser::ReadPrefs()
{
    settings::ReadBundlePrefs(kDescription, Plain(mParams));
}

void CGapCloser::WritePrefs()
{
    settings::WriteBundlePrefs(kDescription, Plain(mParams));
}
