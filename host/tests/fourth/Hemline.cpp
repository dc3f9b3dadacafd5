// Hemline, a made-up filter that only tests load: it inks the page's outer row and column of
// pixels. Everything the host and its clients know of it comes from its PiPL.json and
// Terminology.json: its place in the default chain, its review layer "Hem" in its hemColor. It
// shows that a new filter runs through every client without a line of theirs naming it.
#include "PIUtilities.h"

#define HEMLINE_EXPORT extern "C" __attribute__((visibility("default")))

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
        // Black in every mode the host delivers: 0 is full ink in CMYK as plug-ins see it.
        for (int32 y = 0; y < height; ++y)
            for (int32 x = 0; x < width; ++x)
                if (x == 0 || y == 0 || x == width - 1 || y == height - 1)
                    for (int p = 0; p < colour; ++p)
                        out[y * r->outRowBytes + x * column + p * plane] = 0;
    }
    r->outRect = Rect{0, 0, 0, 0};
    return result;
}

} // namespace

HEMLINE_EXPORT int16 ShowVersionAlert(const char*)
{
    return noErr;
}

HEMLINE_EXPORT void ShowAbout(AboutRecord*) {}

HEMLINE_EXPORT void PluginMain(int16 selector, void* record, intptr*, int16* result)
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
