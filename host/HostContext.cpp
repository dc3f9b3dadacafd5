#include "HostContext.h"

namespace host {

namespace {
// Plug-ins call the host on the thread that sent the selector, so each thread has its own.
thread_local const HostOptions* sCurrentOptions = nullptr;
thread_local std::vector<std::string>* sCurrentAlerts = nullptr;
} // namespace

const HostOptions* CurrentHostOptions()
{
    return sCurrentOptions;
}

std::vector<std::string>* CurrentAlerts()
{
    return sCurrentAlerts;
}

CHostContextScope::CHostContextScope(const HostOptions* options, std::vector<std::string>* alerts)
    : mPrevious(sCurrentOptions), mPreviousAlerts(sCurrentAlerts)
{
    sCurrentOptions = options;
    sCurrentAlerts = alerts;
}

CHostContextScope::~CHostContextScope()
{
    sCurrentOptions = mPrevious;
    sCurrentAlerts = mPreviousAlerts;
}

} // namespace host
