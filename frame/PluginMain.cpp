// The entry point: one call per selector, routed to the run's filter object.
#include "CPSFilter.h"
#include "PIUtilities.h"

namespace {

// Both pointers are cleared first, so they stay null when the host has no AcquireSuite or refuses
// the file list suite. The path suite is requested only after the file list suite was obtained.
void AcquirePathSuites()
{
    sFileList = nullptr;
    sPSGetPath = nullptr;
    const void* fileList = nullptr;
    if (sSPBasic->AcquireSuite &&
        sSPBasic->AcquireSuite(kPSGetFileListSuite, kPSGetFileListSuiteVersion5, &fileList) == kSPNoError) {
        sFileList = static_cast<PSGetFileListSuite5*>(const_cast<void*>(fileList));
        const void* getPath = nullptr;
        (void)sSPBasic->AcquireSuite(kPSGetPathSuite, kPSGetPathSuiteVersion1, &getPath);
        sPSGetPath = static_cast<PSGetPathSuite1*>(const_cast<void*>(getPath));
    }
}

void DestroyFilter(intptr* data)
{
    // The data word is the host's record of the run's object; the global follows it.
    CPSFilter* filter = data ? reinterpret_cast<CPSFilter*>(*data) : sCPSFilterPlugin;
    // The global and the host's word are cleared before the delete, so neither holds the object's
    // address while its destructor runs.
    sCPSFilterPlugin = nullptr;
    if (data)
        *data = 0;
    delete filter;
}

} // namespace

extern "C" HV_EXPORT void PluginMain(int16 selector, void* record, intptr* data, int16* result)
{
    int16 outcome = filterBadParameters;
    try {
        SPBasicSuite* basic = nullptr;
        if (record) {
            // The selector decides the cast: About passes an AboutRecord, the others a
            // FilterRecord.
            basic = selector == filterSelectorAbout ? static_cast<AboutRecord*>(record)->sSPBasic
                                                    : static_cast<FilterRecord*>(record)->sSPBasic;
        }
        sSPBasic = basic;
        // Without the basic suite nothing is created or destroyed, and the data word keeps its
        // value.
        if (!basic) {
            if (result)
                *result = filterBadParameters;
            return;
        }
        HostSetMissingFacilityAlert(&ShowVersionAlert);
        AcquirePathSuites();

        // The object lives between selectors in the data word; a zero word makes a new one. Only a
        // new object gets init, since later selectors hand their record to FilterSelector.
        sCPSFilterPlugin = data ? reinterpret_cast<CPSFilter*>(*data) : nullptr;
        if (!sCPSFilterPlugin) {
            CPSFilter* created = CreateFilterPlugin();
            if (!created) {
                if (result)
                    *result = filterBadParameters;
                return;
            }
            sCPSFilterPlugin = created;
            // Stored before init, so that DestroyFilter finds the object through data if init
            // throws.
            if (data)
                *data = reinterpret_cast<intptr>(created);
            if (selector == filterSelectorAbout)
                created->init(nullptr, static_cast<AboutRecord*>(record));
            else
                created->init(static_cast<FilterRecord*>(record), nullptr);
        }

        FilterRecord* filterRecord =
            selector == filterSelectorAbout ? nullptr : static_cast<FilterRecord*>(record);
        outcome = sCPSFilterPlugin->FilterSelector(selector, filterRecord);
    } catch (...) {
        // An exception must not cross the C entry point into the host.
        outcome = filterBadParameters;
    }

    if (result)
        *result = outcome;
    // The object survives only a successful selector other than About and Finish. Any other
    // outcome, such as userCanceledErr, ends it, and the next call starts afresh.
    if (outcome != noErr || selector == filterSelectorAbout || selector == filterSelectorFinish) {
        try {
            DestroyFilter(data);
        } catch (...) {
            sCPSFilterPlugin = nullptr;
            if (data)
                *data = 0;
        }
    }
}
