// A stand-in gap closer for the layered-output tests, named GapCloser as the real one: it draws one
// known stroke, black, along the middle row from a quarter to three quarters of the width, and
// records the review settings it was given. The host's Closures layer must be that stroke alone.
#include <cstring>

#include "PIUtilities.h"

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int16 Start(FilterRecord* r)
{
    r->outRect = r->filterRect;
    r->outLoPlane = 0;
    int16 colour = r->outLayerPlanes > 0 ? r->outLayerPlanes : r->planes;
    r->outHiPlane = int16(colour - 1);
    int16 result = r->advanceState();
    if (result == noErr) {
        auto* out = static_cast<uint8*>(r->outData);
        int32 width = r->filterRect.right - r->filterRect.left;
        int32 height = r->filterRect.bottom - r->filterRect.top;
        int32 column = r->outColumnBytes ? r->outColumnBytes : colour;
        int32 plane = r->outPlaneBytes ? r->outPlaneBytes : 1;
        int32 y = height / 2;
        // Black in every mode the host delivers: 0 is full ink in CMYK as plug-ins see it.
        for (int32 x = width / 4; x < 3 * width / 4; ++x)
            for (int p = 0; p < colour; ++p)
                out[y * r->outRowBytes + x * column + p * plane] = 0;
    }
    r->outRect = Rect{0, 0, 0, 0};
    return result;
}

} // namespace

STUB_EXPORT int16 ShowVersionAlert(const char*)
{
    return noErr;
}

STUB_EXPORT void ShowAbout(AboutRecord*) {}

STUB_EXPORT void PluginMain(int16 selector, void* record, intptr*, int16* result)
{
    auto* r = static_cast<FilterRecord*>(record);
    *result = noErr;
    switch (selector) {
    case filterSelectorStart:
        *result = Start(r);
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
