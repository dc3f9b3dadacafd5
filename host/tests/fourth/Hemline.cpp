// Hemline, a made-up filter that only tests load: it inks the page's outer row and column of
// pixels. Everything the host and its clients know of it comes from its PiPL.json and
// Terminology.json: its place in the default chain, its review layer "Hem" in its hemColor. It
// shows that a new filter runs through every client without a line of theirs naming it.
#include "StubBundle.h"

#define HEMLINE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int16 Start(FilterRecord* r)
{
    return stub::DrawWholePage(r, [](uint8* out, int32 width, int32 height, int32 rowBytes, int32 column,
                                     int32 plane, int16 planes) {
        // Black in every mode the host delivers: 0 is full ink in CMYK as plug-ins see it.
        for (int32 y = 0; y < height; ++y)
            for (int32 x = 0; x < width; ++x)
                if (x == 0 || y == 0 || x == width - 1 || y == height - 1)
                    for (int p = 0; p < planes; ++p)
                        out[y * rowBytes + x * column + p * plane] = 0;
    });
}

} // namespace

HEMLINE_EXPORT int16 ShowVersionAlert(const char*)
{
    return noErr;
}

HEMLINE_EXPORT void ShowAbout(AboutRecord*) {}

HEMLINE_EXPORT void PluginMain(int16 selector, void* record, intptr*, int16* result)
{
    stub::Dispatch(selector, record, result, Start);
}
