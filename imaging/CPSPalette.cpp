#include "CPSPalette.h"

#include <fstream>

namespace {

uint16_t BigEndian16(const unsigned char* bytes)
{
    return uint16_t((bytes[0] << 8) | bytes[1]);
}

// Reads one big-endian 16-bit value; false when the file ends first.
bool Read16(std::istream& in, uint16_t& value)
{
    unsigned char bytes[2];
    if (!in.read(reinterpret_cast<char*>(bytes), 2))
        return false;
    value = BigEndian16(bytes);
    return true;
}

} // namespace

int16_t CPSPaletteColor::GetColorServicesSpace() const
{
    switch (colorSpace) {
    case 0:
        return 0; // RGB
    case 1:
        return 1; // HSB
    case 2:
        return 2; // CMYK
    case 7:
        return 3; // Lab
    case 8:
        return 4; // Gray
    default:
        return -1; // colour books and unknown spaces
    }
}

std::istream& operator>>(std::istream& in, CPSPaletteColor& color)
{
    unsigned char bytes[10];
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes))
        return in;
    color.colorSpace = int16_t(BigEndian16(bytes));
    for (int c = 0; c < 4; ++c)
        color.components[c] = BigEndian16(bytes + 2 + 2 * c);
    return in;
}

CPSPalette::CPSPalette() = default;

CPSPalette::CPSPalette(const char* path)
{
    try {
        if (!path)
            return;
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return;
        uint16_t version = 0;
        if (!Read16(in, version) || version > 2)
            return;
        uint16_t count = 0;
        if (!Read16(in, count) || count == 0)
            return;
        // Entry by entry: the count is not trusted to reserve or read ahead.
        for (uint16_t n = 0; n < count; ++n) {
            CPSPaletteColor color;
            if (!(in >> color))
                break;
            colors.push_back(color);
        }
    } catch (...) {
        // Keep what was read whole.
    }
    next = 0;
}

CPSPalette::~CPSPalette() = default;

void CPSPalette::GetNextColor(CPSPaletteColor& color)
{
    if (colors.empty())
        return;
    if (next >= colors.size())
        next = 0;
    color = colors[next++];
}
