// Layered TIFF: one page (IFD) a layer, named by its PageName tag, written with libtiff. Pages go
// from the bottom layer up, as GIMP stacks the pages it opens as layers: the first page is the
// flats, which is what a viewer that shows one page shows. TIFF has no blend modes: the inks are a
// plain page like the others.
#include <cstdarg>
#include <cstring>
#include <memory>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

#include "LayeredCodecs.h"

namespace host::io::detail {

namespace {

int OnTiffError(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    auto* message = static_cast<std::string*>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (message->empty())
        *message = module && *module ? std::string(module) + ": " + text : std::string(text);
    return 1;
}

int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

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

bool WritePage(TIFF* t, const CLayerStack& stack, int layer, uint16_t pageNumber, TiffCompression compression,
               const std::string& message, std::string& error)
{
    const Document& page = stack.Page();
    const int samples = stack.Samples(layer);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_PAGE));
    TIFFSetField(t, TIFFTAG_PAGENUMBER, pageNumber, uint16_t(stack.Count()));
    TIFFSetField(t, TIFFTAG_PAGENAME, stack.Name(layer).c_str());
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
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
    if (page.dpiX > 0 && page.dpiY > 0) {
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, float(page.dpiX));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, float(page.dpiY));
    }
    if (!page.iccProfile.empty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(page.iccProfile.size()), page.iccProfile.data());
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));

    // The predictor works in place, so each row is handed over in a copy of its own.
    const size_t rowBytes = stack.RowBytes(layer);
    std::vector<uint8_t> scratch(rowBytes), row(rowBytes);
    for (int32_t y = 0; y < page.height; ++y) {
        const uint8_t* samplesOfRow = stack.Row(layer, y, scratch.data());
        std::memcpy(row.data(), samplesOfRow, rowBytes);
        if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0) {
            error = "cannot write TIFF: " + message;
            return false;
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
    int own = dup(fd); // TIFFClose closes the descriptor it was given
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, nullptr);
    std::unique_ptr<TIFF, TiffCloser> tiff(own >= 0 ? TIFFFdOpenExt(own, name.c_str(), "w", options)
                                                    : nullptr);
    TIFFOpenOptionsFree(options);
    if (!tiff) {
        if (own >= 0)
            close(own);
        error = "cannot write TIFF: " + message;
        return false;
    }
    uint16_t pageNumber = 0;
    for (int layer = stack.Count() - 1; layer >= 0; --layer, ++pageNumber) {
        if (!WritePage(tiff.get(), stack, layer, pageNumber, compression, message, error))
            return false;
    }
    TIFFClose(tiff.release());
    if (!message.empty()) {
        error = "cannot write TIFF: " + message;
        return false;
    }
    return true;
}

} // namespace host::io::detail
