/*
 * Supplies the do-nothing defaults of a filter object and turns the host's selector number into a
 * call of the matching virtual operation. The records given to init are kept as plain pointers
 * that DoContinue and GetPluginRef read later; until init has run, the first changes nothing and
 * the second returns null. Instance hands back whatever sCPSFilterPlugin holds at that moment,
 * which is null at the start.
 */
#include "CPSFilter.h"

extern "C" {
SPBasicSuite* sSPBasic = nullptr;
PSGetFileListSuite5* sFileList = nullptr;
PSGetPathSuite1* sPSGetPath = nullptr;
CPSFilter* sCPSFilterPlugin = nullptr;
}

CPSFilter::~CPSFilter() = default;

int16 CPSFilter::DoAbout()
{
    return noErr;
}

int16 CPSFilter::DoParameters()
{
    return noErr;
}

int16 CPSFilter::DoPrepare()
{
    return noErr;
}

int16 CPSFilter::DoStart()
{
    return noErr;
}

int16 CPSFilter::DoContinue()
{
    // All image work is done in DoStart: tell the host no further data is wanted.
    if (filterRecord) {
        filterRecord->inRect = Rect{0, 0, 0, 0};
        filterRecord->outRect = Rect{0, 0, 0, 0};
    }
    return noErr;
}

int16 CPSFilter::DoFinish()
{
    return noErr;
}

int16 CPSFilter::FilterSelector(int16 selector, FilterRecord*)
{
    switch (selector) {
    case filterSelectorAbout:
        return DoAbout();
    case filterSelectorParameters:
        return DoParameters();
    case filterSelectorPrepare:
        return DoPrepare();
    case filterSelectorStart:
        return DoStart();
    case filterSelectorContinue:
        return DoContinue();
    case filterSelectorFinish:
        return DoFinish();
    default:
        // A number outside the six selectors gets an error code and reaches no operation.
        return filterBadParameters;
    }
}

void CPSFilter::init(FilterRecord* filter, AboutRecord* about)
{
    filterRecord = filter;
    aboutRecord = about;
}

CPSFilter* CPSFilter::Instance()
{
    return sCPSFilterPlugin;
}

void* CPSFilter::GetPluginRef() const
{
    // The filter record wins when both records are set.
    if (filterRecord)
        return filterRecord->plugInRef;
    if (aboutRecord)
        return aboutRecord->plugInRef;
    return nullptr;
}

extern "C" int16 ShowVersionAlert(const char*)
{
    return 0;
}

extern "C" void ShowAbout(AboutRecord*) {}
