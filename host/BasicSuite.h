// The basic suite plug-ins acquire the host's other suites through.
#pragma once

#include "PluginAPI.h"

namespace host {

// Answers "Photoshop GetFileList Suite for Plug-ins" version 5, "Photoshop GetPath Suite for
// Plug-ins" version 1, "Flat Host Alert Suite" version 1 (alerts go to the running call's
// RunResult::alerts) and "Flat Host Threads Suite" version 1 (ThreadLimit()); every other name or
// version is kSPSuiteNotFoundError.
SPBasicSuite* HostBasicSuite();

} // namespace host
