// A colour swatch file (".aco") held in memory, handed out colour by colour in file order,
// starting again at the first after the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <vector>

// One swatch entry as stored in the file, in the machine's byte order.
class CPSPaletteColor {
public:
    int16_t colorSpace = 0; // 0 RGB, 1 HSB, 2 CMYK, 3-6 colour books, 7 Lab, 8 grayscale
    uint16_t components[4] = {0, 0, 0, 0};

    // The host colour-services space of this entry, or -1 when the host has none for it.
    int16_t GetColorServicesSpace() const;
};

// Reads one 10-byte big-endian entry; sets the stream's failbit when fewer than 10 bytes remain.
std::istream& operator>>(std::istream& in, CPSPaletteColor& color);

class CPSPalette {
public:
    std::vector<CPSPaletteColor> colors;
    size_t next = 0; // the entry the next GetNextColor hands out

    CPSPalette();
    // Reads the first section of the swatch file at path. Never throws: a missing or broken file
    // gives an empty palette, a short one the entries that were complete.
    // Anything but a regular file (a folder, a named pipe) gives an empty palette at once.
    explicit CPSPalette(const char* path);
    // The same from the bytes of a swatch file in memory.
    CPSPalette(const unsigned char* bytes, size_t size);
    virtual ~CPSPalette();

    // Copies the next colour into color and advances; leaves color alone on an empty palette.
    void GetNextColor(CPSPaletteColor& color);

private:
    void Parse(const unsigned char* bytes, size_t size);
};
