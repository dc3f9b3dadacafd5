// Layered hand-off files: the inks over what the chain drew, over the flats, in the files that
// colourists open. OpenRaster (.ora), Photoshop (.psd) and multi-page TIFF, each written atomically
// like the flat output.
//
// The layers, top to bottom: "Inks" (the page as read; Multiply where the format has blend modes),
// then the marks (transparent layers painted in one colour where their mask is set, such as
// "Closures" and "Flagged"), then "Flats" (the chain's result, opaque). Every layer covers the
// whole page; resolution and ICC profile are kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../Document.h"
#include "ImageFile.h"

namespace host::io {

enum class LayeredFormat { None, OpenRaster, Photoshop, Tiff };

// One bit per pixel, row-major.
class CPixelMask {
public:
    CPixelMask() = default;
    CPixelMask(int32_t width, int32_t height);

    int32_t Width() const { return mWidth; }
    int32_t Height() const { return mHeight; }
    void Set(size_t index) { mBits[index >> 3] |= uint8_t(1u << (index & 7)); }
    bool Test(size_t index) const { return (mBits[index >> 3] >> (index & 7)) & 1u; }
    bool Any() const;

private:
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    std::vector<uint8_t> mBits;
};

// A transparent layer, opaque in one colour where its mask is set.
struct MarkLayer {
    std::string name;
    CPixelMask mask;
    uint8_t colour[4] = {}; // the page's colour planes as Document holds them (CMYK as ink)
    // A review layer is in the file's layer list but off, and out of the file's composite, unless
    // shown (formats without a visibility flag, TIFF, write it as any page).
    bool visible = false;
};

struct LayeredPage {
    const Document* inks = nullptr;  // the page as read, with its transparency if it had one
    std::vector<MarkLayer> marks;    // top to bottom, between the inks and the flats
    const Document* flats = nullptr; // same size and mode as inks; its transparency is not written
};

// The format an output name asks for: .ora and .psd; .tif and .tiff as layered TIFF (any case).
LayeredFormat LayeredFormatForPath(const std::string& path);
const char* NameOf(LayeredFormat format);
// The extension written for the format: ".ora", ".psd", ".tif".
const char* ExtensionOf(LayeredFormat format);

// Whether the format holds pages of the mode; false with a message that says what it holds.
bool LayeredFormatHolds(LayeredFormat format, ColourMode mode, std::string& error);

// Writes the layered file to a temporary file beside path and renames it into place. A page whose
// mode the format cannot hold (OpenRaster: grey and RGB; PSD and TIFF: grey, RGB and CMYK) is
// refused with a message, and nothing is written.
// options.tiffCompression is the compression of layered TIFF pages.
bool WriteLayeredFile(const std::string& path, LayeredFormat format, const LayeredPage& page,
                      std::string& error, const WriteOptions& options = {});

} // namespace host::io
