/*
 * Fills new pixel buffers with one value and flattens transparency inside the existing buffer,
 * keeping the plane flag and the byte count in step.
 */
#include "Document.h"

namespace host {

Document Document::Blank(int32_t width, int32_t height, ColourMode mode, bool transparency, uint8_t fill)
{
    Document document;
    document.width = width > 0 ? width : 0;
    document.height = height > 0 ? height : 0;
    document.mode = mode;
    document.hasTransparency = transparency;
    // RowBytes() depends on width, mode and hasTransparency, so all three must be set before this.
    document.pixels.assign(size_t(document.height) * document.RowBytes(), fill);
    return document;
}

void CompositeOnWhite(Document& document)
{
    if (!document.hasTransparency)
        return;
    const int colours = document.ColourPlanes();
    const int planes = colours + 1;
    // White in each mode as the document holds it: CMYK is held as ink, Lab's a and b at 128.
    uint8_t white[4] = {255, 255, 255, 255};
    if (document.mode == ColourMode::CMYK)
        white[0] = white[1] = white[2] = white[3] = 0;
    if (document.mode == ColourMode::Lab)
        white[1] = white[2] = 128;
    const size_t pixels = size_t(document.width) * size_t(document.height);
    const uint8_t* from = document.pixels.data();
    uint8_t* to = document.pixels.data();
    // Packing in place works front to back because the write position never passes the read
    // position.
    for (size_t i = 0; i < pixels; ++i, from += planes, to += colours) {
        const unsigned alpha = from[colours];
        // Adding 127 rounds to nearest: sample 100 at alpha 128 over white 255 gives 45312 / 255 =
        // 177.
        for (int p = 0; p < colours; ++p)
            to[p] = uint8_t((from[p] * alpha + white[p] * (255 - alpha) + 127) / 255);
    }
    document.hasTransparency = false;
    document.pixels.resize(pixels * size_t(colours));
    document.pixels.shrink_to_fit();
}

} // namespace host
