// PNG writing on every core. The image is cut into bands of rows; each band is filtered and
// deflated whole by libdeflate on a thread of its own, as a raw deflate stream that starts from an
// empty window. libdeflate always ends a stream with a final block, so each band but the last is
// then walked to its last block, whose final bit is cleared, and ended with an empty stored block
// as zlib's sync flush would: the bands joined in order are one valid zlib stream (the way pigz
// joins its blocks), with the Adler-32 of the whole combined from the bands'. libdeflate takes
// 60 to 70 % of zlib's CPU time for files no larger in all (bench/png_tune); zlib, row by row
// with a sync flush, remains as a setting and for a band that could not be joined. The same
// encoder writes flat pages to files and the images of layered files to memory, their rows read
// as needed.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <libdeflate.h>
#include <memory>
#include <mutex>
#include <vector>
#include <zlib.h>

#include "Codecs.h"
#include "DeflateJoin.h"

namespace host::io::detail {

namespace {

constexpr double kMetresPerInch = 0.0254;

void PutBigEndian32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

// One chunk: length, type, data and the CRC over type and data.
bool WriteChunk(CByteSink& sink, const char* type, const uint8_t* data, size_t size)
{
    std::vector<uint8_t> head;
    PutBigEndian32(head, uint32_t(size));
    head.insert(head.end(), type, type + 4);
    uint32_t crc = libdeflate_crc32(0, head.data() + 4, 4);
    if (size > 0) // a null buffer asks zlib for the initial value
        crc = libdeflate_crc32(crc, data, size);
    std::vector<uint8_t> tail;
    PutBigEndian32(tail, uint32_t(crc));
    return sink.Write(head.data(), head.size()) && (size == 0 || sink.Write(data, size)) &&
           sink.Write(tail.data(), tail.size());
}

bool WriteChunk(CByteSink& sink, const char* type, const std::vector<uint8_t>& data)
{
    return WriteChunk(sink, type, data.data(), data.size());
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
};

// The rows of one band filtered, as bytes are deflated: a filter type, then the row.
void FilterBand(const PngImage& image, const PngEncoding& encoding, const Band& band,
                std::vector<uint8_t>& filtered)
{
    const size_t rowBytes = image.RowBytes();
    std::vector<uint8_t> scratch, rowScratch(rowBytes), priorScratch(rowBytes);
    const size_t size = (rowBytes + 1) * size_t(band.rows);
    if (filtered.capacity() < size) {
        // Megabytes for each thread: in huge pages, faulted in with far fewer faults.
        std::vector<uint8_t>().swap(filtered);
        ReservePixels(filtered, size);
    }
    filtered.resize(size);
    // A band's first row never looks above it, so that each band can also be unfiltered alone.
    const uint8_t* prior = nullptr;
    for (int32_t r = 0; r < band.rows; ++r) {
        const uint8_t* row = image.row(band.firstRow + r, rowScratch.data());
        FilterRow(encoding.filter, row, prior, rowBytes, image.channels,
                  filtered.data() + (rowBytes + 1) * size_t(r), scratch);
        // The next row may be made in rowScratch: keep this one where that cannot reach it.
        if (row == rowScratch.data()) {
            std::swap(rowScratch, priorScratch);
            prior = priorScratch.data();
        } else {
            prior = row;
        }
    }
}

// A libdeflate compressor and the buffers of one band, kept for the next band: made fresh for
// each band they are mostly the kernel clearing new pages.
struct BandDeflater {
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor{
        nullptr, &libdeflate_free_compressor};
    std::vector<uint8_t> filtered;
    // Left untouched beyond what is written: the worst case is far larger than a band deflates to.
    std::unique_ptr<uint8_t[]> out;
    size_t outSize = 0;
};

class CBandDeflaters {
public:
    explicit CBandDeflaters(int level) : mLevel(std::clamp(level, 1, 12)) {}
    std::unique_ptr<BandDeflater> Take()
    {
        {
            std::lock_guard<std::mutex> hold(mLock);
            if (!mFree.empty()) {
                std::unique_ptr<BandDeflater> deflater = std::move(mFree.back());
                mFree.pop_back();
                return deflater;
            }
        }
        auto deflater = std::make_unique<BandDeflater>();
        deflater->compressor.reset(libdeflate_alloc_compressor(mLevel));
        if (!deflater->compressor)
            throw std::bad_alloc();
        return deflater;
    }
    void Give(std::unique_ptr<BandDeflater> deflater)
    {
        std::lock_guard<std::mutex> hold(mLock);
        mFree.push_back(std::move(deflater));
    }

private:
    int mLevel;
    std::mutex mLock;
    std::vector<std::unique_ptr<BandDeflater>> mFree;
};

// Filters one band and deflates it whole with libdeflate; unless it is the last, its stream is
// then made to end as a sync flush does, so that the next band's stream can follow it.
bool DeflateBandWithLibdeflate(const PngImage& image, const PngEncoding& encoding, Band& band, bool last,
                               BandDeflater& deflater)
{
    std::vector<uint8_t>& filtered = deflater.filtered;
    FilterBand(image, encoding, band, filtered);
    band.rawBytes = filtered.size();
    band.adler = libdeflate_adler32(1, filtered.data(), filtered.size());
    const size_t bound = libdeflate_deflate_compress_bound(deflater.compressor.get(), filtered.size());
    if (deflater.outSize < bound) {
        deflater.out.reset(new uint8_t[bound]);
        deflater.outSize = bound;
    }
    const size_t size = libdeflate_deflate_compress(deflater.compressor.get(), filtered.data(),
                                                    filtered.size(), deflater.out.get(), deflater.outSize);
    if (size == 0)
        return false;
    band.deflated.assign(deflater.out.get(), deflater.out.get() + size);
    return last || EndWithSyncFlush(band.deflated);
}

// Filters and deflates one band as a raw deflate stream of its own; last ends the stream. Each
// row is deflated as soon as it is filtered, while it is still in the cache.
bool DeflateBandWithZlib(const PngImage& image, const PngEncoding& encoding, Band& band, bool last)
{
    size_t rowBytes = image.RowBytes();
    std::vector<uint8_t> filtered(rowBytes + 1), scratch, rowScratch(rowBytes), priorScratch(rowBytes);
    band.rawBytes = filtered.size() * size_t(band.rows);
    z_stream stream = {};
    if (deflateInit2(&stream, encoding.level, Z_DEFLATED, -15, 8, encoding.strategy) != Z_OK)
        return false;
    // Room for the worst case, left untouched beyond what is written; the sync flush adds an
    // empty block.
    size_t room = deflateBound(&stream, uLong(band.rawBytes)) + 16;
    std::unique_ptr<uint8_t[]> out(new uint8_t[room]);
    stream.next_out = out.get();
    stream.avail_out = uInt(room);
    bool ok = true;
    // A band's first row never looks above it, so that each band can also be unfiltered alone.
    const uint8_t* prior = nullptr;
    for (int32_t r = 0; r < band.rows && ok; ++r) {
        const uint8_t* row = image.row(band.firstRow + r, rowScratch.data());
        FilterRow(encoding.filter, row, prior, rowBytes, image.channels, filtered.data(), scratch);
        band.adler = libdeflate_adler32(band.adler, filtered.data(), filtered.size());
        stream.next_in = filtered.data();
        stream.avail_in = uInt(filtered.size());
        bool end = r + 1 == band.rows;
        int status = deflate(&stream, !end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
        ok = end && last ? status == Z_STREAM_END : status == Z_OK && stream.avail_in == 0;
        // The next row may be made in rowScratch: keep this one where that cannot reach it.
        if (row == rowScratch.data()) {
            std::swap(rowScratch, priorScratch);
            prior = priorScratch.data();
        } else {
            prior = row;
        }
    }
    // Only what was written is kept: every band is held until the last is done.
    band.deflated.assign(out.get(), out.get() + stream.total_out);
    deflateEnd(&stream);
    return ok;
}

bool DeflateBand(const PngImage& image, const PngEncoding& encoding, Band& band, bool last,
                 CBandDeflaters& deflaters)
{
    if (encoding.deflater == PngDeflater::Libdeflate) {
        std::unique_ptr<BandDeflater> deflater = deflaters.Take();
        const bool done = DeflateBandWithLibdeflate(image, encoding, band, last, *deflater);
        deflaters.Give(std::move(deflater));
        if (done)
            return true;
    }
    // zlib also takes a band whose libdeflate stream could not be joined (never seen).
    band.adler = 1;
    return DeflateBandWithZlib(image, encoding, band, last);
}

std::vector<uint8_t> HeaderChunk(const PngImage& image)
{
    static const uint8_t kColourTypes[] = {0, 0, 4, 2, 6}; // by channels: grey, grey+alpha, RGB, RGBA
    std::vector<uint8_t> ihdr;
    PutBigEndian32(ihdr, uint32_t(image.width));
    PutBigEndian32(ihdr, uint32_t(image.height));
    ihdr.insert(ihdr.end(), {8, kColourTypes[image.channels], 0, 0, 0});
    return ihdr;
}

bool ProfileChunk(const std::vector<uint8_t>& profile, std::vector<uint8_t>& iccp)
{
    const char name[] = "ICC profile";
    iccp.assign(name, name + sizeof name); // with its terminating zero
    iccp.push_back(0);                     // deflate
    uLongf size = compressBound(uLong(profile.size()));
    size_t start = iccp.size();
    iccp.resize(start + size);
    if (compress2(iccp.data() + start, &size, profile.data(), uLong(profile.size()), Z_BEST_COMPRESSION) !=
        Z_OK)
        return false;
    iccp.resize(start + size);
    return true;
}

} // namespace

bool CFileSink::Write(const uint8_t* data, size_t size)
{
    if (std::fwrite(data, 1, size, mFile) == size)
        return true;
    mErrno = errno;
    return false;
}

std::string CFileSink::Failure() const
{
    return std::strerror(mErrno);
}

bool CMemorySink::Write(const uint8_t* data, size_t size)
{
    try {
        mBytes.insert(mBytes.end(), data, data + size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void CMemorySink::Expect(size_t size)
{
    try {
        mBytes.reserve(mBytes.size() + size);
    } catch (const std::bad_alloc&) {
        // Write says so, if it comes to that.
    }
}

bool EncodePng(CByteSink& sink, const PngImage& image, const PngEncoding& encoding, std::string& error,
               const Progress& progress)
{
    // A band's deflated size is recorded in 32 bits: bands stay well below that.
    int32_t bandRows =
        std::clamp(encoding.bandRows, 1, std::max(1, int32_t((256u << 20) / image.RowBytes())));
    std::vector<Band> bands(size_t((image.height + bandRows - 1) / bandRows));
    for (size_t i = 0; i < bands.size(); ++i) {
        bands[i].firstRow = int32_t(i) * bandRows;
        bands[i].rows = std::min(bandRows, image.height - bands[i].firstRow);
    }

    std::mutex progressLock;
    int32_t rowsDone = 0;
    CBandDeflaters deflaters(encoding.libdeflateLevel);
    bool deflated = OnEveryCore(
        bands.size(),
        [&](size_t i) {
            if (!DeflateBand(image, encoding, bands[i], i + 1 == bands.size(), deflaters))
                return false;
            if (progress) {
                std::lock_guard<std::mutex> hold(progressLock);
                rowsDone += bands[i].rows;
                progress(rowsDone, image.height);
            }
            return true;
        },
        unsigned(std::max(0, encoding.threads)));
    if (!deflated) {
        error = "cannot write PNG: compression failed";
        return false;
    }
    uLong adler = 1;
    size_t fileSize = 256 + (image.iccProfile ? image.iccProfile->size() : 0) + 4 * bands.size();
    for (const Band& band : bands) {
        adler = adler32_combine(adler, band.adler, z_off_t(band.rawBytes));
        fileSize += band.deflated.size() + 12;
    }
    sink.Expect(fileSize);

    static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bool ok = sink.Write(kSignature, sizeof kSignature) && WriteChunk(sink, "IHDR", HeaderChunk(image));
    if (ok && image.iccProfile && !image.iccProfile->empty()) {
        std::vector<uint8_t> iccp;
        if (!ProfileChunk(*image.iccProfile, iccp)) {
            error = "cannot write PNG: the colour profile does not compress";
            return false;
        }
        ok = WriteChunk(sink, "iCCP", iccp);
    }
    if (ok && image.dpiX > 0 && image.dpiY > 0) {
        std::vector<uint8_t> phys;
        PutBigEndian32(phys, uint32_t(std::lround(image.dpiX / kMetresPerInch)));
        PutBigEndian32(phys, uint32_t(std::lround(image.dpiY / kMetresPerInch)));
        phys.push_back(1); // metres
        ok = WriteChunk(sink, "pHYs", phys);
    }
    // The size of each band, so that a reader can inflate them on threads of their own: a private
    // ancillary chunk that other readers skip, unsafe to copy (an editor that rewrites IDAT drops it).
    if (ok) {
        std::vector<uint8_t> index = {1};
        PutBigEndian32(index, uint32_t(bandRows));
        PutBigEndian32(index, uint32_t(bands.size()));
        for (const Band& band : bands)
            PutBigEndian32(index, uint32_t(band.deflated.size()));
        ok = WriteChunk(sink, "bdIX", index);
    }
    // The zlib header (32K window, no dictionary) in the first IDAT, each band an IDAT of its
    // own, the Adler-32 in the last.
    const uint8_t zlibHeader[] = {0x78, 0x01};
    if (ok)
        ok = WriteChunk(sink, "IDAT", zlibHeader, sizeof zlibHeader);
    for (Band& band : bands) {
        if (!ok)
            break;
        // A chunk holds at most 2^31 - 1 bytes.
        for (size_t at = 0; ok && at < band.deflated.size(); at += 0x40000000)
            ok = WriteChunk(sink, "IDAT", band.deflated.data() + at,
                            std::min<size_t>(0x40000000, band.deflated.size() - at));
        std::vector<uint8_t>().swap(band.deflated);
    }
    if (ok) {
        std::vector<uint8_t> trailer;
        PutBigEndian32(trailer, uint32_t(adler));
        ok = WriteChunk(sink, "IDAT", trailer) && WriteChunk(sink, "IEND", nullptr, 0);
    }
    if (!ok) {
        error = "cannot write PNG: " + sink.Failure();
        return false;
    }
    return true;
}

PngImage PngImageOf(const Document& document)
{
    PngImage image;
    image.width = document.width;
    image.height = document.height;
    image.channels = document.Planes();
    image.dpiX = document.dpiX;
    image.dpiY = document.dpiY;
    image.iccProfile = &document.iccProfile;
    image.row = [&document](int32_t y, uint8_t*) { return document.At(0, y); };
    return image;
}

bool EncodePng(FILE* file, const Document& document, const PngEncoding& encoding, std::string& error,
               const Progress& progress)
{
    if (document.mode != ColourMode::Grey && document.mode != ColourMode::RGB) {
        error = std::string("PNG files hold grey and RGB images; write ") + NameOf(document.mode) +
                " images as TIFF (.tif)";
        return false;
    }
    CFileSink sink(file);
    return EncodePng(sink, PngImageOf(document), encoding, error, progress);
}

bool WritePng(FILE* file, const Document& document, std::string& error, const Progress& progress)
{
    return EncodePng(file, document, PngEncoding{}, error, progress);
}

} // namespace host::io::detail
