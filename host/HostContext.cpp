#include "HostContext.h"

namespace host {

namespace {
// Plug-ins call the host on the thread that sent the selector, so each thread has its own.
thread_local const HostOptions* sCurrentOptions = nullptr;
} // namespace

const HostOptions* CurrentHostOptions()
{
    return sCurrentOptions;
}

CHostContextScope::CHostContextScope(const HostOptions* options) : mPrevious(sCurrentOptions)
{
    sCurrentOptions = options;
}

CHostContextScope::~CHostContextScope()
{
    sCurrentOptions = mPrevious;
}

} // namespace host
