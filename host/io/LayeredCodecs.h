// The layered writers behind LayeredFile.h, and the rows of layers they share.
#pragma once

#include <string>

#include "Codecs.h"
#include "LayeredFile.h"

namespace host::io::detail {

// The layers of a page, top to bottom: Inks, the marks, Flats; each read a row at a time.
class CLayerStack {
public:
    explicit CLayerStack(const LayeredPage& page);

    int Count() const { return int(mPage.marks.size()) + 2; }
    const std::string& Name(int layer) const;
    bool Multiply(int layer) const { return layer == 0; }
    bool Visible(int layer) const
    {
        return layer == 0 || layer == Count() - 1 || mPage.marks[size_t(layer - 1)].visible;
    }
    bool HasAlpha(int layer) const;
    int Samples(int layer) const { return ColourPlanes() + (HasAlpha(layer) ? 1 : 0); }
    int ColourPlanes() const { return mPage.flats->ColourPlanes(); }
    // Size, mode, resolution and profile of the page.
    const Document& Page() const { return *mPage.flats; }
    int32_t Width() const { return Page().width; }
    int32_t Height() const { return Page().height; }

    // Row y of the layer, Samples(layer) a pixel, as Document holds them (CMYK as ink): a pointer
    // into the page where its rows are laid out so, else scratch (RowBytes(layer) long) filled.
    const uint8_t* Row(int layer, int32_t y, uint8_t* scratch) const;
    size_t RowBytes(int layer) const { return size_t(Width()) * size_t(Samples(layer)); }
    // Row y of the picture every layer makes together, ColourPlanes() a pixel: the marks over the
    // flats, the inks multiplied over them (CMYK multiplies the paper left, 255 - ink).
    void MergedRow(int32_t y, uint8_t* out) const;

private:
    const LayeredPage& mPage;
    static const std::string kInks;
    static const std::string kFlats;
};

// Writes size bytes to fd, whatever the pieces write() takes; false with error when it fails.
bool WriteAll(int fd, const uint8_t* data, size_t size, std::string& error);

// Each writes the whole file to fd, which stays the caller's.
bool WriteOpenRaster(int fd, const CLayerStack& stack, std::string& error);
bool WritePhotoshop(int fd, const CLayerStack& stack, std::string& error);
bool WriteLayeredTiff(int fd, const std::string& name, const CLayerStack& stack, TiffCompression compression,
                      std::string& error);

} // namespace host::io::detail
