// The descriptor read and write procedures handed to plug-ins, over host::Descriptor in
// serialised handles.
#pragma once

#include "PluginAPI.h"

namespace host {

ReadDescriptorProcs* HostReadDescriptorProcs();
WriteDescriptorProcs* HostWriteDescriptorProcs();

} // namespace host
