// PNG writing on every core. The image is cut into bands of rows; each band is filtered and
// deflated on a thread of its own as a raw deflate stream that starts from an empty window and
// ends with a sync flush, so the bands joined in order are one valid zlib stream (the way pigz
// joins its blocks), with the Adler-32 of the whole combined from the bands'. libpng and libspng
// only deflate a single stream on one thread and libdeflate has no flush to end a band on a byte
// boundary without ending the stream, so the chunks are written here and zlib does the deflating
// (libdeflate only sums the checks, several times faster than zlib).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <libdeflate.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#include <zlib.h>

#include "Codecs.h"

namespace host::io::detail {

namespace {

constexpr double kMetresPerInch = 0.0254;

void PutBigEndian32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

// One chunk: length, type, data and the CRC over type and data.
bool WriteChunk(FILE* file, const char* type, const uint8_t* data, size_t size)
{
    std::vector<uint8_t> head;
    PutBigEndian32(head, uint32_t(size));
    head.insert(head.end(), type, type + 4);
    uint32_t crc = libdeflate_crc32(0, head.data() + 4, 4);
    if (size > 0) // a null buffer asks zlib for the initial value
        crc = libdeflate_crc32(crc, data, size);
    std::vector<uint8_t> tail;
    PutBigEndian32(tail, uint32_t(crc));
    return std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
           (size == 0 || std::fwrite(data, 1, size, file) == size) &&
           std::fwrite(tail.data(), 1, tail.size(), file) == tail.size();
}

bool WriteChunk(FILE* file, const char* type, const std::vector<uint8_t>& data)
{
    return WriteChunk(file, type, data.data(), data.size());
}

// The filtered row, its filter type first. prior is the row above, or null for the first row.
void FilterRowAs(PngFilter filter, const uint8_t* row, const uint8_t* prior, size_t rowBytes, int bpp,
                 uint8_t* out)
{
    if (!prior && (filter == PngFilter::Up || filter == PngFilter::Paeth))
        filter = PngFilter::Sub;
    out[0] = uint8_t(filter);
    uint8_t* dst = out + 1;
    switch (filter) {
    case PngFilter::None:
        std::memcpy(dst, row, rowBytes);
        break;
    case PngFilter::Sub:
        std::memcpy(dst, row, size_t(bpp));
        for (size_t i = size_t(bpp); i < rowBytes; ++i)
            dst[i] = uint8_t(row[i] - row[i - size_t(bpp)]);
        break;
    case PngFilter::Up:
        for (size_t i = 0; i < rowBytes; ++i)
            dst[i] = uint8_t(row[i] - prior[i]);
        break;
    case PngFilter::Paeth:
        for (size_t i = 0; i < size_t(bpp); ++i)
            dst[i] = uint8_t(row[i] - prior[i]);
        for (size_t i = size_t(bpp); i < rowBytes; ++i) {
            int a = row[i - size_t(bpp)], b = prior[i], c = prior[i - size_t(bpp)];
            int p = a + b - c;
            int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            dst[i] = uint8_t(row[i] - predictor);
        }
        break;
    case PngFilter::Adaptive: // chosen by FilterRow before this is called
        break;
    }
}

// The sum of the filtered bytes taken as signed: the usual guess at which filter deflates best.
uint64_t Cost(const uint8_t* filtered, size_t size)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum += uint64_t(std::abs(int(int8_t(filtered[i]))));
    return sum;
}

// The row filtered as asked; Adaptive tries each filter and keeps the one of least cost.
void FilterRow(PngFilter filter, const uint8_t* row, const uint8_t* prior, size_t rowBytes, int bpp,
               uint8_t* out, std::vector<uint8_t>& scratch)
{
    if (filter != PngFilter::Adaptive) {
        FilterRowAs(filter, row, prior, rowBytes, bpp, out);
        return;
    }
    scratch.resize(rowBytes + 1);
    uint64_t best = UINT64_MAX;
    for (PngFilter candidate : {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Paeth}) {
        if (!prior && (candidate == PngFilter::Up || candidate == PngFilter::Paeth))
            continue;
        FilterRowAs(candidate, row, prior, rowBytes, bpp, scratch.data());
        uint64_t cost = Cost(scratch.data() + 1, rowBytes);
        if (cost < best) {
            best = cost;
            std::memcpy(out, scratch.data(), rowBytes + 1);
        }
    }
}

struct Band {
    int32_t firstRow = 0, rows = 0;
    std::vector<uint8_t> deflated;
    uLong adler = 1;
    size_t rawBytes = 0;
    bool ok = false;
};

// Filters and deflates one band as a raw deflate stream of its own; last ends the stream.
bool DeflateBand(const Document& document, const PngEncoding& encoding, Band& band, bool last,
                 std::vector<uint8_t>& filtered)
{
    size_t rowBytes = document.RowBytes();
    int bpp = document.Planes();
    std::vector<uint8_t> scratch;
    filtered.resize((rowBytes + 1) * size_t(band.rows));
    for (int32_t r = 0; r < band.rows; ++r) {
        int32_t y = band.firstRow + r;
        // A band's first row never looks above it, so that each band can also be unfiltered alone.
        const uint8_t* prior = r == 0 ? nullptr : document.At(0, y - 1);
        FilterRow(encoding.filter, document.At(0, y), prior, rowBytes, bpp,
                  filtered.data() + (rowBytes + 1) * r, scratch);
    }
    band.rawBytes = filtered.size();
    band.adler = libdeflate_adler32(1, filtered.data(), filtered.size());

    z_stream stream = {};
    if (deflateInit2(&stream, encoding.level, Z_DEFLATED, -15, 8, encoding.strategy) != Z_OK)
        return false;
    band.deflated.resize(deflateBound(&stream, uLong(filtered.size())) + 16);
    stream.next_in = filtered.data();
    stream.avail_in = uInt(filtered.size());
    stream.next_out = band.deflated.data();
    stream.avail_out = uInt(band.deflated.size());
    int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    bool ok = last ? status == Z_STREAM_END : status == Z_OK && stream.avail_in == 0;
    band.deflated.resize(stream.total_out);
    deflateEnd(&stream);
    return ok;
}

std::vector<uint8_t> HeaderChunk(const Document& document)
{
    std::vector<uint8_t> ihdr;
    PutBigEndian32(ihdr, uint32_t(document.width));
    PutBigEndian32(ihdr, uint32_t(document.height));
    uint8_t colourType = document.mode == ColourMode::Grey ? (document.hasTransparency ? 4 : 0)
                                                           : (document.hasTransparency ? 6 : 2);
    ihdr.insert(ihdr.end(), {8, colourType, 0, 0, 0});
    return ihdr;
}

bool ProfileChunk(const Document& document, std::vector<uint8_t>& iccp)
{
    const char name[] = "ICC profile";
    iccp.assign(name, name + sizeof name); // with its terminating zero
    iccp.push_back(0);                     // deflate
    uLongf size = compressBound(uLong(document.iccProfile.size()));
    size_t start = iccp.size();
    iccp.resize(start + size);
    if (compress2(iccp.data() + start, &size, document.iccProfile.data(), uLong(document.iccProfile.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        return false;
    iccp.resize(start + size);
    return true;
}

} // namespace

bool EncodePng(FILE* file, const Document& document, const PngEncoding& encoding, std::string& error,
               const Progress& progress)
{
    if (document.mode != ColourMode::Grey && document.mode != ColourMode::RGB) {
        error = std::string("PNG files hold grey and RGB images; write ") + NameOf(document.mode) +
                " images as TIFF (.tif)";
        return false;
    }
    // A band's deflated size is recorded in 32 bits: bands stay well below that.
    int32_t bandRows =
        std::clamp(encoding.bandRows, 1, std::max(1, int32_t((256u << 20) / document.RowBytes())));
    std::vector<Band> bands(size_t((document.height + bandRows - 1) / bandRows));
    for (size_t i = 0; i < bands.size(); ++i) {
        bands[i].firstRow = int32_t(i) * bandRows;
        bands[i].rows = std::min(bandRows, document.height - bands[i].firstRow);
    }

    std::atomic<size_t> next{0};
    std::mutex progressLock;
    int32_t rowsDone = 0;
    auto work = [&] {
        std::vector<uint8_t> filtered;
        for (size_t i; (i = next.fetch_add(1)) < bands.size();) {
            try {
                bands[i].ok = DeflateBand(document, encoding, bands[i], i + 1 == bands.size(), filtered);
            } catch (const std::bad_alloc&) {
                // Out of memory on a helper thread must not end the process: the band fails.
            }
            if (progress) {
                std::lock_guard<std::mutex> hold(progressLock);
                rowsDone += bands[i].rows;
                progress(rowsDone, document.height);
            }
        }
    };
    CCoderThreads share;
    size_t threads =
        std::min(bands.size(), size_t(encoding.threads > 0 ? unsigned(encoding.threads) : share.Count()));
    std::vector<std::thread> helpers;
    try {
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones running take the remaining bands.
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    uLong adler = 1;
    for (const Band& band : bands) {
        if (!band.ok) {
            error = "cannot write PNG: compression failed";
            return false;
        }
        adler = adler32_combine(adler, band.adler, z_off_t(band.rawBytes));
    }

    bool ok =
        std::fwrite("\x89PNG\r\n\x1a\n", 1, 8, file) == 8 && WriteChunk(file, "IHDR", HeaderChunk(document));
    if (ok && !document.iccProfile.empty()) {
        std::vector<uint8_t> iccp;
        if (!ProfileChunk(document, iccp)) {
            error = "cannot write PNG: the colour profile does not compress";
            return false;
        }
        ok = WriteChunk(file, "iCCP", iccp);
    }
    if (ok && document.dpiX > 0 && document.dpiY > 0) {
        std::vector<uint8_t> phys;
        PutBigEndian32(phys, uint32_t(std::lround(document.dpiX / kMetresPerInch)));
        PutBigEndian32(phys, uint32_t(std::lround(document.dpiY / kMetresPerInch)));
        phys.push_back(1); // metres
        ok = WriteChunk(file, "pHYs", phys);
    }
    // The size of each band, so that a reader can inflate them on threads of their own: a private
    // ancillary chunk that other readers skip, unsafe to copy (an editor that rewrites IDAT drops it).
    if (ok) {
        std::vector<uint8_t> index = {1};
        PutBigEndian32(index, uint32_t(bandRows));
        PutBigEndian32(index, uint32_t(bands.size()));
        for (const Band& band : bands)
            PutBigEndian32(index, uint32_t(band.deflated.size()));
        ok = WriteChunk(file, "bdIX", index);
    }
    // The zlib header (32K window, no dictionary) in the first IDAT, each band an IDAT of its
    // own, the Adler-32 in the last.
    const uint8_t zlibHeader[] = {0x78, 0x01};
    if (ok)
        ok = WriteChunk(file, "IDAT", zlibHeader, sizeof zlibHeader);
    for (const Band& band : bands) {
        if (!ok)
            break;
        // A chunk holds at most 2^31 - 1 bytes.
        for (size_t at = 0; ok && at < band.deflated.size(); at += 0x40000000)
            ok = WriteChunk(file, "IDAT", band.deflated.data() + at,
                            std::min<size_t>(0x40000000, band.deflated.size() - at));
    }
    if (ok) {
        std::vector<uint8_t> trailer;
        PutBigEndian32(trailer, uint32_t(adler));
        ok = WriteChunk(file, "IDAT", trailer) && WriteChunk(file, "IEND", nullptr, 0);
    }
    if (!ok) {
        error = std::string("cannot write PNG: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool WritePng(FILE* file, const Document& document, std::string& error, const Progress& progress)
{
    return EncodePng(file, document, PngEncoding{}, error, progress);
}

} // namespace host::io::detail
