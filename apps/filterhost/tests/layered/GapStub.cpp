// A stand-in gap closer for the layered-output tests, named GapCloser as the real one: it draws one
// known stroke, black, along the middle row from a quarter to three quarters of the width. The
// host's Closures layer must be that stroke alone.
#include "StubBundle.h"

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int16 Start(FilterRecord* r)
{
    return stub::DrawWholePage(r, [](uint8* out, int32 width, int32 height, int32 rowBytes, int32 column,
                                     int32 plane, int16 planes) {
        // Black in every mode the host delivers: 0 is full ink in CMYK as plug-ins see it.
        int32 y = height / 2;
        for (int32 x = width / 4; x < 3 * width / 4; ++x)
            for (int p = 0; p < planes; ++p)
                out[y * rowBytes + x * column + p * plane] = 0;
    });
}

} // namespace

STUB_EXPORT int16 ShowVersionAlert(const char*)
{
    return noErr;
}

STUB_EXPORT void ShowAbout(AboutRecord*) {}

STUB_EXPORT void PluginMain(int16 selector, void* record, intptr*, int16* result)
{
    stub::Dispatch(selector, record, result, Start);
}
