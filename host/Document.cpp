#include "Document.h"

namespace host {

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
