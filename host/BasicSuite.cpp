/*
 * Gives plug-ins the host's function tables by name and version. A plug-in calls AcquireSuite
 * through the table from HostBasicSuite and gets a pointer to one of four suites. Alerts raised
 * through the alert suite land in the list CurrentAlerts names for the running call.
 */
#include "BasicSuite.h"

#include <cstring>

#include "ColourServices.h"
#include "HostContext.h"
#include "ThreadLimit.h"

namespace host {

namespace {

// The alert's text, on one line; the headline is the plug-in's name, which the caller knows.
SPErr ShowAlert(const char*, const char* message)
{
    // With no list to collect into, the alert is refused with an error, so the plug-in can tell
    // that it was not delivered.
    std::vector<std::string>* alerts = CurrentAlerts();
    if (!alerts)
        return kSPSuiteNotFoundError;
    std::string text = message ? message : "";
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    // Runs after the line breaks became spaces, so "Done.\n" ends up as "Done.".
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    // Growing the list can throw; the error code keeps the exception from unwinding through the
    // plug-in that called.
    try {
        alerts->push_back(std::move(text));
    } catch (...) {
        return kSPSuiteNotFoundError;
    }
    return kSPNoError;
}

const HostAlertSuite1* AlertSuite()
{
    static const HostAlertSuite1 suite = {ShowAlert};
    return &suite;
}

uint32 HostThreadLimit()
{
    return ThreadLimit();
}

const HostThreadsSuite1* ThreadsSuite()
{
    static const HostThreadsSuite1 suite = {HostThreadLimit};
    return &suite;
}

// Clears *suite before looking at the name, so a refused request leaves null and no stale pointer.
// A known name with another version is refused like an unknown name.
SPErr AcquireSuite(const char* name, int32 version, const void** suite)
{
    if (!suite)
        return kSPSuiteNotFoundError;
    *suite = nullptr;
    if (!name)
        return kSPSuiteNotFoundError;
    if (std::strcmp(name, kPSGetFileListSuite) == 0 && version == kPSGetFileListSuiteVersion5)
        *suite = FileListSuite();
    else if (std::strcmp(name, kPSGetPathSuite) == 0 && version == kPSGetPathSuiteVersion1)
        *suite = GetPathSuite();
    else if (std::strcmp(name, kHostAlertSuite) == 0 && version == kHostAlertSuiteVersion1)
        *suite = AlertSuite();
    else if (std::strcmp(name, kHostThreadsSuite) == 0 && version == kHostThreadsSuiteVersion1)
        *suite = ThreadsSuite();
    return *suite ? kSPNoError : kSPSuiteNotFoundError;
}

SPErr ReleaseSuite(const char*, int32)
{
    // The suites are static tables: nothing to release.
    return kSPNoError;
}

} // namespace

SPBasicSuite* HostBasicSuite()
{
    static SPBasicSuite suite = {AcquireSuite, ReleaseSuite};
    return &suite;
}

} // namespace host
