// The utility layer every plug-in links: small helpers over the records of PluginAPI.h.
#pragma once

#include <cstddef>

#include "PluginAPI.h"

// What the plug-in does when a check finds a host facility missing (its version alert). The
// plug-in registers it; the layer calls it, when registered, before the check reports the
// facility unavailable, and ignores its result.
using MissingFacilityAlert = int16 (*)(const char* facility);
void HostSetMissingFacilityAlert(MissingFacilityAlert alert);

// True when the host offers every descriptor procedure. outNewerVersion, when given, is set when
// the host's descriptor parameters are newer than this layer knows.
bool HostDescriptorAvailable(PIDescriptorParameters* params, Boolean* outNewerVersion);

// True when the host plays an action step with its dialog.
bool HostPlayDialog(PIDescriptorParameters* params);

// True when the host shows no windows (plugInDialogSilent): no dialog and no alert window.
bool HostShowsNoWindows(const PIDescriptorParameters* params);

// Hands an alert to the host's alert suite; false when the host offers none.
bool HostShowAlert(SPBasicSuite* basic, const char* headline, const char* message);

// How many workers a plug-in may start: its own count (fallback), capped by the host's threads
// suite when the host offers one.
unsigned HostThreadLimit(SPBasicSuite* basic, unsigned fallback);

// Ends reading, disposes of the descriptor that was read and clears it and the token.
OSErr HostCloseReader(PIDescriptorParameters* params, HandleProcs* handleProcs, PIReadDescriptor* token);

// Ends writing and hands the new descriptor to the host (the old one is disposed of).
OSErr HostCloseWriter(PIDescriptorParameters* params, HandleProcs* handleProcs, PIWriteDescriptor* token);

// Stores a nested descriptor under key, then disposes of it and clears *descriptor.
OSErr HostPutObj(PIDescriptorParameters* params, HandleProcs* handleProcs, PIWriteDescriptor token,
                 DescriptorKeyID key, DescriptorClassID type, PIDescriptorHandle* descriptor);

// A new handle holding the text and its terminating zero, or null.
Handle HostCString2Handle(HandleProcs* handleProcs, const char* text);

// Copies at most size - 1 bytes of the handle (up to its first zero) into buffer, then a zero.
void HostHandle2CString(HandleProcs* handleProcs, Handle handle, char* buffer, size_t size);

void HostDisposeHandle(HandleProcs* handleProcs, Handle handle);

// The handle's size in bytes, or 0 without a handle or a size procedure.
int32 HostGetHandleSize(HandleProcs* handleProcs, Handle handle);
