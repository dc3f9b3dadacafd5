// Layered TIFF: one page (IFD) a layer, named by its PageName tag, written with libtiff. Pages go
// from the bottom layer up, as GIMP stacks the pages it opens as layers: the first page is the
// flats, which is what a viewer that shows one page shows. TIFF has no blend modes: the inks are a
// plain page like the others. Each page's strips are compressed by libtiff in bands on every core
// (each band a small TIFF in memory) and written raw in order.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

#include "../ThreadLimit.h"
#include "LayeredCodecs.h"
#include "TiffSupport.h"

namespace host::io::detail {

namespace {

uint16_t PhotometricOf(ColourMode mode)
{
    switch (mode) {
    case ColourMode::Grey:
        return PHOTOMETRIC_MINISBLACK;
    case ColourMode::CMYK:
        return PHOTOMETRIC_SEPARATED;
    case ColourMode::RGB:
    case ColourMode::Lab:
        break;
    }
    return PHOTOMETRIC_RGB;
}

// Rows a strip: about 256 KB of samples, as libtiff's default strips are for the same reason.
uint32_t RowsPerStrip(const CLayerStack& stack, int layer)
{
    return uint32_t(std::max<size_t>(1, (size_t(256) << 10) / stack.RowBytes(layer)));
}

// The tags of the layer's page, rows high; names and page numbers only where asked for.
void SetTags(TIFF* t, const CLayerStack& stack, int layer, uint32_t rows, TiffCompression compression,
             const uint16_t* pageNumber)
{
    const Document& page = stack.Page();
    if (pageNumber) {
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_PAGE));
        TIFFSetField(t, TIFFTAG_PAGENUMBER, *pageNumber, uint16_t(stack.Count()));
        TIFFSetField(t, TIFFTAG_PAGENAME, stack.Name(layer).c_str());
    }
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(stack.Samples(layer)));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PhotometricOf(page.mode));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_COMPRESSION,
                 compression == TiffCompression::Deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (page.mode == ColourMode::CMYK)
        TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    if (stack.HasAlpha(layer)) {
        uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    if (pageNumber && page.dpiX > 0 && page.dpiY > 0) {
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, float(page.dpiX));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, float(page.dpiY));
    }
    if (pageNumber && !page.iccProfile.empty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(page.iccProfile.size()), page.iccProfile.data());
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, RowsPerStrip(stack, layer));
}

// Rows y0..y1 of the layer compressed by libtiff as strips of a small TIFF of their own, taken out
// raw: the strips of the page, made on any thread.
bool CompressBand(const CLayerStack& stack, int layer, int32_t y0, int32_t y1, TiffCompression compression,
                  std::vector<std::vector<uint8_t>>& strips, std::string& message)
{
    TiffMemoryFile file;
    {
        auto tiff = OpenTiffInMemory(file, "w", message);
        if (!tiff)
            return false;
        SetTags(tiff.get(), stack, layer, uint32_t(y1 - y0), compression, nullptr);
        // The predictor works in place, so each row is handed over in a copy of its own.
        const size_t rowBytes = stack.RowBytes(layer);
        std::vector<uint8_t> scratch(rowBytes), row(rowBytes);
        for (int32_t y = y0; y < y1; ++y) {
            std::memcpy(row.data(), stack.Row(layer, y, scratch.data()), rowBytes);
            if (TIFFWriteScanline(tiff.get(), row.data(), uint32_t(y - y0), 0) < 0)
                return false;
        }
        if (!TIFFWriteDirectory(tiff.get()))
            return false;
    }
    file.position = 0;
    auto tiff = OpenTiffInMemory(file, "r", message);
    if (!tiff)
        return false;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tiff.get()); ++s) {
        tmsize_t size = TIFFRawStripSize(tiff.get(), s);
        if (size < 0)
            return false;
        std::vector<uint8_t> strip(static_cast<size_t>(size));
        if (size > 0 && TIFFReadRawStrip(tiff.get(), s, strip.data(), size) != size)
            return false;
        strips.push_back(std::move(strip));
    }
    return message.empty();
}

// The layer's page: its strips compressed in bands on every core, then written in order.
bool WritePage(TIFF* t, const CLayerStack& stack, int layer, uint16_t pageNumber, TiffCompression compression,
               const std::string& message, std::string& error)
{
    const int32_t height = stack.Height();
    const int32_t rowsPerStrip = int32_t(RowsPerStrip(stack, layer));
    const int32_t stripCount = (height + rowsPerStrip - 1) / rowsPerStrip;
    const int32_t threads = int32_t(ThreadLimit());
    const int32_t stripsPerBand = std::max<int32_t>(1, stripCount / (threads * 4));
    const int32_t bandCount = (stripCount + stripsPerBand - 1) / stripsPerBand;

    struct Band {
        std::vector<std::vector<uint8_t>> strips;
        std::string message;
        bool ok = false;
    };
    std::vector<Band> bands(static_cast<size_t>(bandCount));
    OnEveryCore(size_t(bandCount), [&](size_t b) {
        const int32_t y0 = int32_t(b) * stripsPerBand * rowsPerStrip;
        const int32_t y1 = std::min(height, y0 + stripsPerBand * rowsPerStrip);
        Band& band = bands[b];
        band.ok = CompressBand(stack, layer, y0, y1, compression, band.strips, band.message);
        return band.ok;
    });

    SetTags(t, stack, layer, uint32_t(height), compression, &pageNumber);
    uint32_t strip = 0;
    for (Band& band : bands) {
        if (!band.ok) {
            // Bands after a failed one may not have been tried: the first that says why tells.
            std::string why = "cannot compress";
            for (const Band& failed : bands)
                if (!failed.message.empty()) {
                    why = failed.message;
                    break;
                }
            error = "cannot write TIFF: " + why;
            return false;
        }
        for (std::vector<uint8_t>& bytes : band.strips) {
            if (TIFFWriteRawStrip(t, strip++, bytes.data(), tmsize_t(bytes.size())) < 0) {
                error = "cannot write TIFF: " + message;
                return false;
            }
            std::vector<uint8_t>().swap(bytes);
        }
    }
    if (!TIFFWriteDirectory(t)) {
        error = "cannot write TIFF: " + message;
        return false;
    }
    return true;
}

} // namespace

bool WriteLayeredTiff(int fd, const std::string& name, const CLayerStack& stack, TiffCompression compression,
                      std::string& error)
{
    std::string message;
    TiffPtr tiff = OpenTiffForWriting(fd, name, message, error);
    if (!tiff)
        return false;
    uint16_t pageNumber = 0;
    for (int layer = stack.Count() - 1; layer >= 0; --layer, ++pageNumber) {
        if (!WritePage(tiff.get(), stack, layer, pageNumber, compression, message, error))
            return false;
    }
    return CloseWrittenTiff(tiff, message, error);
}

} // namespace host::io::detail
