// The host's colour services and the presets suites, as plug-ins reach them.
#pragma once

#include "PluginAPI.h"

namespace host {

struct HostOptions;

// Answers one colour-services request (choose, convert, special colour) with the given options.
OSErr AnswerColourServices(ColorServicesInfo* info, const HostOptions& options);

// The suites the basic suite hands out; they answer with CurrentHostOptions().
const PSGetFileListSuite5* FileListSuite();
const PSGetPathSuite1* GetPathSuite();

}  // namespace host
