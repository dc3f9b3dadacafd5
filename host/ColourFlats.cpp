#include "ColourFlats.h"

namespace host {

ColourMode FlatsModeOf(const CHost& host, const std::vector<ChainStep>& steps, ColourMode mode, bool keepMode)
{
    if (keepMode || mode != ColourMode::Grey)
        return mode;
    for (const ChainStep& step : steps) {
        const PluginInfo* info = host.Find(step.bundle);
        if (info && info->colourFlats)
            return ColourMode::RGB;
    }
    return mode;
}

void GreyToRGB(Document& document)
{
    if (document.mode != ColourMode::Grey)
        return;
    const int from = document.Planes();
    const int to = from + 2;
    const size_t pixels = size_t(document.width) * size_t(document.height);
    // Grown in place from the last pixel back, so that no second page is held.
    document.pixels.resize(pixels * size_t(to));
    uint8_t* data = document.pixels.data();
    for (size_t i = pixels; i-- > 0;) {
        const uint8_t* grey = data + i * size_t(from);
        uint8_t* rgb = data + i * size_t(to);
        const uint8_t level = grey[0];
        const uint8_t alpha = from == 2 ? grey[1] : 0;
        rgb[0] = rgb[1] = rgb[2] = level;
        if (from == 2)
            rgb[3] = alpha;
    }
    document.mode = ColourMode::RGB;
    // A grey profile does not describe RGB samples: the page goes on without one.
    document.iccProfile.clear();
}

} // namespace host
