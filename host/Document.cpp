#include "Document.h"

namespace host {

int ColourPlanesOf(ColourMode mode)
{
    switch (mode) {
    case ColourMode::Grey:
        return 1;
    case ColourMode::RGB:
    case ColourMode::Lab:
        return 3;
    case ColourMode::CMYK:
        return 4;
    }
    return 0;
}

const char* NameOf(ColourMode mode)
{
    switch (mode) {
    case ColourMode::Grey:
        return "grey";
    case ColourMode::RGB:
        return "RGB";
    case ColourMode::CMYK:
        return "CMYK";
    case ColourMode::Lab:
        return "Lab";
    }
    return "unknown";
}

Document Document::Blank(int32_t width, int32_t height, ColourMode mode, bool transparency, uint8_t fill)
{
    Document document;
    document.width = width > 0 ? width : 0;
    document.height = height > 0 ? height : 0;
    document.mode = mode;
    document.hasTransparency = transparency;
    document.pixels.assign(size_t(document.height) * document.RowBytes(), fill);
    return document;
}

} // namespace host
