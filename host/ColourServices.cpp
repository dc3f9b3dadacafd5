// The host's colour services and the presets suites.
#include "ColourServices.h"

#include "Host.h"

namespace host {

OSErr AnswerColourServices(ColorServicesInfo* info, const HostOptions& options)
{
    (void)info;
    (void)options;
    return paramErr;
}

namespace {

SPErr GetPresetsFolder(PIFileRef*)
{
    return paramErr;
}

SPErr GetPathName(const PIFileRef*, char*, int32)
{
    return paramErr;
}

}  // namespace

const PSGetFileListSuite5* FileListSuite()
{
    static const PSGetFileListSuite5 suite = {{}, GetPresetsFolder};
    return &suite;
}

const PSGetPathSuite1* GetPathSuite()
{
    static const PSGetPathSuite1 suite = {GetPathName};
    return &suite;
}

}  // namespace host
