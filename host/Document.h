// An open image: 8-bit samples, interleaved, row-major, colour planes then an optional
// transparency plane. CMYK is held as ink (0 = no ink) as files store it; the host inverts it
// when it delivers the planes to a plug-in (255 = no ink there). Lab is held as plug-ins see it:
// L 0..255, a and b 0..255 with 128 neutral.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

enum class ColourMode : int16_t { Grey = 1, RGB = 3, CMYK = 4, Lab = 9 };

// Inline so that code reading and writing files needs no more of the host than this header.
inline int ColourPlanesOf(ColourMode mode)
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

inline const char* NameOf(ColourMode mode)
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

struct Document {
    int32_t width = 0;
    int32_t height = 0;
    ColourMode mode = ColourMode::RGB;
    bool hasTransparency = false;
    std::vector<uint8_t> pixels; // width * height * Planes() bytes

    double dpiX = 0; // 0 when the file gave no resolution
    double dpiY = 0;
    std::vector<uint8_t> iccProfile; // empty when none

    int ColourPlanes() const { return ColourPlanesOf(mode); }
    int Planes() const { return ColourPlanes() + (hasTransparency ? 1 : 0); }
    size_t RowBytes() const { return size_t(width) * size_t(Planes()); }
    uint8_t* At(int32_t x, int32_t y)
    {
        return pixels.data() + size_t(y) * RowBytes() + size_t(x) * Planes();
    }
    const uint8_t* At(int32_t x, int32_t y) const
    {
        return pixels.data() + size_t(y) * RowBytes() + size_t(x) * Planes();
    }

    // A document of the given size and mode, every sample set to fill.
    static Document Blank(int32_t width, int32_t height, ColourMode mode, bool transparency = false,
                          uint8_t fill = 0);
};

// Composites a document with transparency on white and drops the transparency plane; the
// picture is what a viewer shows of it over a white page. A document without it is left alone.
void CompositeOnWhite(Document& document);

} // namespace host
