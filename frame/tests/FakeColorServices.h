// The host's colour services as tests fake them: every request is kept, and the answer is fixed.
#pragma once

#include <vector>

#include "PluginAPI.h"

struct SColorServicesFake {
    std::vector<ColorServicesInfo> requests;
    OSErr result = noErr;
    int16 answer[4] = {0, 0, 0, 0};
};
inline SColorServicesFake sColorServicesFake;

inline OSErr FakeColorServices(ColorServicesInfo* info)
{
    sColorServicesFake.requests.push_back(*info);
    if (sColorServicesFake.result == noErr)
        for (int c = 0; c < 4; ++c)
            info->colorComponents[c] = sColorServicesFake.answer[c];
    return sColorServicesFake.result;
}
