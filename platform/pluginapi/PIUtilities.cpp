/*
 * Wraps the procedure tables and suites a host hands to a plug-in, testing the pointers on the way
 * so that an absent facility becomes a plain result. Suites are acquired, used once and released
 * within one call. The descriptor helpers also manage ownership: they dispose of handles that are
 * finished with and clear the caller's pointers. The only state kept between calls is the
 * registered alert for missing facilities.
 */
#include "PIUtilities.h"

#include <cstring>

namespace {

// Stays null until a plug-in registers an alert, and until then a failed check is reported by its
// return value alone.
MissingFacilityAlert sMissingFacilityAlert = nullptr;

void ReportMissing(const char* facility)
{
    if (sMissingFacilityAlert)
        (void)sMissingFacilityAlert(facility);
}

} // namespace

void HostSetMissingFacilityAlert(MissingFacilityAlert alert)
{
    sMissingFacilityAlert = alert;
}

bool HostDescriptorAvailable(PIDescriptorParameters* params, Boolean* outNewerVersion)
{
    if (outNewerVersion)
        *outNewerVersion = false;
    if (!params)
        return false;
    // A newer version is only flagged. Availability still depends on the procedure pointers below,
    // so version 2 can give true for both results.
    if (outNewerVersion && params->descriptorParametersVersion > kCurrentDescriptorParametersVersion)
        *outNewerVersion = true;

    const ReadDescriptorProcs* read = params->readDescriptorProcs;
    const WriteDescriptorProcs* write = params->writeDescriptorProcs;
    bool available = read && write && read->openReadDescriptorProc && read->closeReadDescriptorProc &&
                     read->getKeyProc && read->getIntegerProc && read->getBooleanProc && read->getTextProc &&
                     read->getObjectProc && write->openWriteDescriptorProc &&
                     write->closeWriteDescriptorProc && write->putIntegerProc && write->putBooleanProc &&
                     write->putTextProc && write->putObjectProc;
    if (!available)
        ReportMissing("scripting descriptors");
    return available;
}

bool HostPlayDialog(PIDescriptorParameters* params)
{
    // Both plugInDialogDontDisplay and plugInDialogSilent give false here. HostShowsNoWindows
    // tells them apart.
    return params && params->playInfo == plugInDialogDisplay;
}

bool HostShowsNoWindows(const PIDescriptorParameters* params)
{
    return params && params->playInfo == plugInDialogSilent;
}

bool HostShowAlert(SPBasicSuite* basic, const char* headline, const char* message)
{
    const void* suite = nullptr;
    if (!basic || !basic->AcquireSuite ||
        basic->AcquireSuite(kHostAlertSuite, kHostAlertSuiteVersion1, &suite) != kSPNoError || !suite)
        return false;
    const auto* alerts = static_cast<const HostAlertSuite1*>(suite);
    bool shown = alerts->ShowAlert &&
                 alerts->ShowAlert(headline ? headline : "", message ? message : "") == kSPNoError;
    // The result is taken before the release, because the suite pointer must not be used after it.
    if (basic->ReleaseSuite)
        (void)basic->ReleaseSuite(kHostAlertSuite, kHostAlertSuiteVersion1);
    return shown;
}

unsigned HostThreadLimit(SPBasicSuite* basic, unsigned fallback)
{
    const void* suite = nullptr;
    if (!basic || !basic->AcquireSuite ||
        basic->AcquireSuite(kHostThreadsSuite, kHostThreadsSuiteVersion1, &suite) != kSPNoError || !suite)
        return fallback;
    const auto* threads = static_cast<const HostThreadsSuite1*>(suite);
    uint32 limit = threads->ThreadLimit ? threads->ThreadLimit() : 0;
    if (basic->ReleaseSuite)
        (void)basic->ReleaseSuite(kHostThreadsSuite, kHostThreadsSuiteVersion1);
    // The host can only lower the count: with a fallback of 8, a limit of 4 gives 4, while 16 or 0
    // gives 8.
    return limit > 0 && limit < fallback ? unsigned(limit) : fallback;
}

OSErr HostCloseReader(PIDescriptorParameters* params, HandleProcs* handleProcs, PIReadDescriptor* token)
{
    if (!params || !token)
        return filterBadParameters;
    OSErr err = noErr;
    // A null token skips the close, but the descriptor is still disposed of. A failed close does
    // not stop the cleanup either; its error is returned afterwards.
    if (*token && params->readDescriptorProcs && params->readDescriptorProcs->closeReadDescriptorProc)
        err = params->readDescriptorProcs->closeReadDescriptorProc(*token);
    *token = nullptr;
    HostDisposeHandle(handleProcs, params->descriptor);
    params->descriptor = nullptr;
    return err;
}

OSErr HostCloseWriter(PIDescriptorParameters* params, HandleProcs* handleProcs, PIWriteDescriptor* token)
{
    if (!params || !token || !params->writeDescriptorProcs ||
        !params->writeDescriptorProcs->closeWriteDescriptorProc)
        return filterBadParameters;
    PIDescriptorHandle written = nullptr;
    OSErr err = params->writeDescriptorProcs->closeWriteDescriptorProc(*token, &written);
    *token = nullptr;
    // The old descriptor is given up only once its replacement exists. After a failed close params
    // keeps it, and whatever was written is disposed of.
    if (err == noErr) {
        HostDisposeHandle(handleProcs, params->descriptor);
        params->descriptor = written;
        params->recordInfo = plugInDialogDontDisplay;
    } else {
        HostDisposeHandle(handleProcs, written);
    }
    return err;
}

OSErr HostPutObj(PIDescriptorParameters* params, HandleProcs* handleProcs, PIWriteDescriptor token,
                 DescriptorKeyID key, DescriptorClassID type, PIDescriptorHandle* descriptor)
{
    if (!params || !descriptor || !params->writeDescriptorProcs ||
        !params->writeDescriptorProcs->putObjectProc)
        return filterBadParameters;
    OSErr err = params->writeDescriptorProcs->putObjectProc(token, key, type, *descriptor);
    // putObjectProc copies the object, so the handle can go, even when the call failed. Only after
    // filterBadParameters does the caller still own it.
    HostDisposeHandle(handleProcs, *descriptor);
    *descriptor = nullptr;
    return err;
}

Handle HostCString2Handle(HandleProcs* handleProcs, const char* text)
{
    if (!handleProcs || !handleProcs->newProc || !text)
        return nullptr;
    size_t length = std::strlen(text);
    // The extra byte is the terminating zero: "abc" takes a handle of 4 bytes.
    Handle h = handleProcs->newProc(int32(length + 1));
    if (h && *h)
        std::memcpy(*h, text, length + 1);
    return h;
}

void HostHandle2CString(HandleProcs* handleProcs, Handle handle, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    buffer[0] = 0;
    if (!handle || !*handle)
        return;
    // Text handles from getTextProc have no terminating zero, so the size has to bound the loop.
    // Without a size procedure it is 0 and the buffer becomes an empty string.
    size_t available = size_t(HostGetHandleSize(handleProcs, handle));
    size_t n = 0;
    // n + 1 leaves room for the zero: a buffer of 4 receives "hel" from "hello".
    while (n + 1 < size && n < available && (*handle)[n] != 0) {
        buffer[n] = (*handle)[n];
        ++n;
    }
    buffer[n] = 0;
}

void HostDisposeHandle(HandleProcs* handleProcs, Handle handle)
{
    // A null handle is accepted, so the callers above pass descriptors on without testing them.
    if (handle && handleProcs && handleProcs->disposeProc)
        handleProcs->disposeProc(handle);
}

int32 HostGetHandleSize(HandleProcs* handleProcs, Handle handle)
{
    if (!handle || !handleProcs || !handleProcs->getSizeProc)
        return 0;
    return handleProcs->getSizeProc(handle);
}
