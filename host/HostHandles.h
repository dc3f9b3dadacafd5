// Handles over heap memory, as plug-ins see them: a pointer to a pointer to bytes whose size the
// host knows. The host keeps a register of live handles so that a stale or foreign handle is
// refused instead of freed or read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "PluginAPI.h"

namespace host {

// Null when size is negative or memory runs out. The bytes start zeroed.
Handle NewHandle(int32 size);
void DisposeHandle(Handle handle);
// 0 for a handle that is not live.
int32 HandleSize(Handle handle);
// Keeps the leading bytes; new bytes are zeroed. paramErr for a handle that is not live.
OSErr SetHandleSize(Handle handle, int32 size);
bool IsLiveHandle(Handle handle);
size_t LiveHandleCount();

// A new handle holding a copy of bytes.
Handle NewHandleFrom(const std::vector<uint8_t>& bytes);
// The bytes of a live handle; empty for anything else.
std::vector<uint8_t> HandleBytes(Handle handle);

// The procedures handed to plug-ins in FilterRecord::handleProcs.
HandleProcs* HostHandleProcs();

} // namespace host
