/*
 * Checks a page made of inks, marks and flats, then shows it to the chosen format's writer as a
 * stack of layers. WriteLayeredFile finds the row, has CheckPage compare sizes, modes and pixel
 * counts, and only then starts the file and builds a CLayerStack for the writer. The stack copies
 * no pixels: it refers to the page and produces one row at a time, by layer or merged. Its methods
 * do no bounds checks of their own and rely on CheckPage having passed.
 */
#include "LayeredFile.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "Formats.h"
#include "LayeredCodecs.h"

namespace host::io {

// One bit per pixel, all clear at first, with the count rounded up to whole bytes: 10 x 3 pixels
// are 30 bits in 4 bytes. Rows are not padded, so pixel x of row y is bit y * width + x.
CPixelMask::CPixelMask(int32_t width, int32_t height)
    : mWidth(width), mHeight(height), mBits((size_t(width) * size_t(height) + 7) / 8, 0)
{
}

// Tests whole bytes, so a bit set in the unused end of the last byte would count as a pixel.
bool CPixelMask::Any() const
{
    for (uint8_t byte : mBits)
        if (byte)
            return true;
    return false;
}

namespace detail {

const std::string CLayerStack::kInks = "Inks";
const std::string CLayerStack::kFlats = "Flats";

// Keeps a reference, so the page must outlive the stack.
CLayerStack::CLayerStack(const LayeredPage& page) : mPage(page) {}

bool WriteAll(int fd, const uint8_t* data, size_t size, std::string& error)
{
    size_t done = 0;
    while (done < size) {
        // write may take only part of the data, so the loop goes on from what was done. A call
        // interrupted by a signal is repeated; a result of 0 counts as failure, as retrying it
        // could loop for ever.
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = std::string("cannot write: ") + std::strerror(errno);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// With three marks Count() is 5: layer 0 is the inks, 1 to 3 are marks[0] to marks[2], and 4 is
// the flats. layer must lie in that range, since marks is indexed unchecked.
const std::string& CLayerStack::Name(int layer) const
{
    if (layer == 0)
        return kInks;
    if (layer == Count() - 1)
        return kFlats;
    return mPage.marks[size_t(layer - 1)].name;
}

// Marks have alpha because they cover only part of the page. The flats report none even when their
// document has it, and Row strips it to match; the two must agree, as Samples and RowBytes are
// derived from this.
bool CLayerStack::HasAlpha(int layer) const
{
    if (layer == 0)
        return mPage.inks->hasTransparency;
    return layer != Count() - 1;
}

// The caller must use the returned pointer, not scratch, which stays untouched when the row
// already lies in the page in the right form.
const uint8_t* CLayerStack::Row(int layer, int32_t y, uint8_t* scratch) const
{
    const int32_t width = Width();
    const int planes = ColourPlanes();
    if (layer == 0)
        return mPage.inks->At(0, y);
    if (layer == Count() - 1) {
        const Document& flats = *mPage.flats;
        if (!flats.hasTransparency)
            return flats.At(0, y);
        const uint8_t* from = flats.At(0, y);
        // Drops the alpha byte of each pixel: in RGB, pixel 2 is copied from offset 8 to offset 6.
        for (int32_t x = 0; x < width; ++x)
            std::memcpy(scratch + size_t(x) * planes, from + size_t(x) * (planes + 1), size_t(planes));
        return scratch;
    }
    const MarkLayer& mark = mPage.marks[size_t(layer - 1)];
    const size_t first = size_t(y) * size_t(width);
    const int samples = planes + 1;
    // Clearing first leaves pixels outside the mask fully transparent; those inside get the mark's
    // colour and alpha 255.
    std::memset(scratch, 0, size_t(width) * samples);
    for (int32_t x = 0; x < width; ++x) {
        if (mark.mask.Test(first + size_t(x))) {
            uint8_t* pixel = scratch + size_t(x) * samples;
            std::memcpy(pixel, mark.colour, size_t(planes));
            pixel[planes] = 255;
        }
    }
    return scratch;
}

void CLayerStack::MergedRow(int32_t y, uint8_t* out) const
{
    const Document& flats = *mPage.flats;
    const Document& inks = *mPage.inks;
    const int32_t width = Width();
    const int planes = ColourPlanes();
    const bool cmyk = flats.mode == ColourMode::CMYK;
    const uint8_t* base = flats.At(0, y);
    const uint8_t* ink = inks.At(0, y);
    const size_t first = size_t(y) * size_t(width);
    for (int32_t x = 0; x < width; ++x) {
        // The step is Planes(), which includes any alpha, while only the colour planes are used:
        // the flats count as opaque here.
        const uint8_t* below = base + size_t(x) * flats.Planes();
        // The topmost shown mark that covers the pixel hides the rest.
        for (const MarkLayer& mark : mPage.marks) {
            if (mark.visible && mark.mask.Test(first + size_t(x))) {
                below = mark.colour;
                break;
            }
        }
        const uint8_t* over = ink + size_t(x) * inks.Planes();
        const unsigned alpha = inks.hasTransparency ? over[planes] : 255u;
        uint8_t* result = out + size_t(x) * planes;
        for (int c = 0; c < planes; ++c) {
            // CMYK is turned into paper left, so that 0 is dark in each mode and the same
            // multiplication serves all; the result is turned back at the end.
            unsigned b = cmyk ? 255u - below[c] : below[c];
            unsigned i = cmyk ? 255u - over[c] : over[c];
            // Adding 127 rounds to nearest. In grey, 200 below and 128 over give (25600 + 127) /
            // 255 = 100. Ink alpha then blends between the two: at 128, (200 * 127 + 100 * 128 +
            // 127) / 255 = 150, and at 0 the value below comes through unchanged.
            unsigned product = (b * i + 127) / 255;
            unsigned mixed = alpha == 255 ? product : (b * (255 - alpha) + product * alpha + 127) / 255;
            result[c] = uint8_t(cmyk ? 255u - mixed : mixed);
        }
    }
}

} // namespace detail

namespace {

// The order matters: null pointers are refused before anything is dereferenced, and matching sizes
// are settled before the masks are compared with the flats. Masks must have the page's size
// because Row and MergedRow index them by page position.
bool CheckPage(LayeredFormat format, const LayeredPage& page, std::string& error)
{
    if (!page.inks || !page.flats) {
        error = "a layered page needs its inks and its flats";
        return false;
    }
    const Document& flats = *page.flats;
    const Document& inks = *page.inks;
    if (inks.width != flats.width || inks.height != flats.height || inks.mode != flats.mode) {
        error = "the inks and the flats differ in size or mode";
        return false;
    }
    for (const Document* d : {&inks, &flats}) {
        // Signs are tested before the casts, which would turn a negative side into a huge size_t.
        if (d->width <= 0 || d->height <= 0 ||
            d->pixels.size() != size_t(d->width) * size_t(d->height) * size_t(d->Planes())) {
            error = "the document's pixels do not match its size";
            return false;
        }
    }
    for (const MarkLayer& mark : page.marks) {
        if (mark.mask.Width() != flats.width || mark.mask.Height() != flats.height) {
            error = "the layer " + mark.name + " differs in size from the page";
            return false;
        }
    }
    return LayeredFormatHolds(format, flats.mode, error);
}

} // namespace

bool LayeredFormatHolds(LayeredFormat format, ColourMode mode, std::string& error)
{
    const FormatRow* row = RowOf(format);
    if (!row || !row->Holds(mode)) {
        error = std::string(NameOf(format)) + " files are written for " + (row ? row->holds : "no pages") +
                ", and this page is " + NameOf(mode) + "; nothing was written";
        return false;
    }
    return true;
}

// Looks only at rows with a layered writer, so "page.tif" gives Tiff here while FormatForPath
// gives flat TIFF for the same name; the caller decides which to ask.
LayeredFormat LayeredFormatForPath(const std::string& path)
{
    for (const FormatRow& row : Formats())
        if (row.writeLayered && row.NamedBy(path))
            return row.layered;
    return LayeredFormat::None;
}

const char* NameOf(LayeredFormat format)
{
    const FormatRow* row = RowOf(format);
    return row ? row->name : "flat";
}

// The first extension listed is the one used, ".tif" for layered TIFF. The pointer belongs to the
// format table and must not be freed.
const char* ExtensionOf(LayeredFormat format)
{
    const FormatRow* row = RowOf(format);
    return row ? row->extensions.front().c_str() : "";
}

bool WriteLayeredFile(const std::string& path, LayeredFormat format, const LayeredPage& page,
                      std::string& error, const WriteOptions& options)
{
    // Settled first, so that row is not null in the callback below. The format comes from the
    // argument; the path's extension is not consulted.
    if (!RowOf(format)) {
        error = "no layered format was named";
        return false;
    }
    if (!CheckPage(format, page, error))
        return false;
    const FormatRow* row = RowOf(format);
    return WriteThroughAtomicFile(path, error, [&](CAtomicFile& file) {
        detail::CLayerStack stack(page);
        bool ok = row->writeLayered(file.Descriptor(), path, stack, options, error);
        // libtiff says only "Write error at scanline ..."; a full disk, a quota or a file size
        // limit is named as such.
        if (!ok)
            error = file.ExplainWriteFailure(error, errno);
        return ok;
    });
}

} // namespace host::io
