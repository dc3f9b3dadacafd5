// The basic suite plug-ins acquire the host's other suites through.
#pragma once

#include "PluginAPI.h"

namespace host {

// Answers "Photoshop GetFileList Suite for Plug-ins" version 5 and "Photoshop GetPath Suite for
// Plug-ins" version 1; every other name or version is kSPSuiteNotFoundError.
SPBasicSuite* HostBasicSuite();

} // namespace host
