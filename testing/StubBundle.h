// What the stand-in bundles that tests load share: the selector loop of a filter that draws the
// whole page in its start selector and does nothing else, and the whole-page delivery it draws on.
#pragma once

#include "PIUtilities.h"

namespace stub {

// The interleaved output of the whole page, as draw(out, width, height, rowBytes, columnBytes,
// planeBytes, planes) writes it.
template <class Draw> int16 DrawWholePage(FilterRecord* r, Draw draw)
{
    r->outRect = r->filterRect;
    r->outLoPlane = 0;
    int16 planes = r->outLayerPlanes > 0 ? r->outLayerPlanes : r->planes;
    r->outHiPlane = int16(planes - 1);
    int16 result = r->advanceState();
    if (result == noErr)
        draw(static_cast<uint8*>(r->outData), int32(r->filterRect.right - r->filterRect.left),
             int32(r->filterRect.bottom - r->filterRect.top), int32(r->outRowBytes),
             int32(r->outColumnBytes ? r->outColumnBytes : planes),
             int32(r->outPlaneBytes ? r->outPlaneBytes : 1), planes);
    r->outRect = Rect{0, 0, 0, 0};
    return result;
}

// PluginMain's work for such a filter: start runs the filter; about, parameters, prepare and
// finish do nothing; continue ends the run at once.
inline void Dispatch(int16 selector, void* record, int16* result, int16 (*start)(FilterRecord*))
{
    auto* r = static_cast<FilterRecord*>(record);
    *result = noErr;
    switch (selector) {
    case filterSelectorStart:
        *result = start(r);
        break;
    case filterSelectorContinue:
        r->outRect = Rect{0, 0, 0, 0};
        r->inRect = Rect{0, 0, 0, 0};
        break;
    case filterSelectorAbout:
    case filterSelectorParameters:
    case filterSelectorPrepare:
    case filterSelectorFinish:
        break;
    default:
        *result = filterBadParameters;
    }
}

} // namespace stub
