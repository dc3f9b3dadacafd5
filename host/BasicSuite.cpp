#include "BasicSuite.h"

#include <cstring>

#include "ColourServices.h"

namespace host {

namespace {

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
