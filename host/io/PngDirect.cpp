// The fast path of PNG reading: 8-bit grey, grey+alpha, RGB and RGBA without interlacing or tRNS,
// which is what pages are. The file is read whole and its zlib stream inflated in one call by
// libdeflate, two to three times faster than zlib's streaming inflate that libpng drives; files
// this writer made carry the size of each band (the bdIX chunk), and their bands are inflated
// and unfiltered on every core. Any other PNG is left to libpng.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <libdeflate.h>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>
#include <zlib.h>

#include "Codecs.h"

namespace host::io::detail {

namespace {

uint32_t BigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// One row unfiltered from src into out, for BPP bytes a pixel; prior is the row above, or null.
template <size_t BPP>
bool UnfilterRowAs(uint8_t type, const uint8_t* __restrict src, const uint8_t* __restrict prior,
                   size_t rowBytes, uint8_t* __restrict out)
{
    if (!prior && type >= 2) {
        // Above the first row is a row of zeros: Up is None, Average halves the left, Paeth is Sub.
        if (type == 2) {
            type = 0;
        } else if (type == 4) {
            type = 1;
        } else {
            for (size_t i = 0; i < BPP; ++i)
                out[i] = src[i];
            for (size_t i = BPP; i < rowBytes; ++i)
                out[i] = uint8_t(src[i] + (out[i - BPP] >> 1));
            return true;
        }
    }
    switch (type) {
    case 0:
        std::memcpy(out, src, rowBytes);
        return true;
    case 1:
        for (size_t i = 0; i < BPP; ++i)
            out[i] = src[i];
        for (size_t i = BPP; i < rowBytes; ++i)
            out[i] = uint8_t(src[i] + out[i - BPP]);
        return true;
    case 2:
        for (size_t i = 0; i < rowBytes; ++i)
            out[i] = uint8_t(src[i] + prior[i]);
        return true;
    case 3:
        for (size_t i = 0; i < BPP; ++i)
            out[i] = uint8_t(src[i] + (prior[i] >> 1));
        for (size_t i = BPP; i < rowBytes; ++i)
            out[i] = uint8_t(src[i] + ((out[i - BPP] + prior[i]) >> 1));
        return true;
    case 4:
        for (size_t i = 0; i < BPP; ++i)
            out[i] = uint8_t(src[i] + prior[i]);
        for (size_t i = BPP; i < rowBytes; ++i) {
            int a = out[i - BPP], b = prior[i], c = prior[i - BPP];
            int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            int predictor = pb < pa ? b : a;
            predictor = pc < std::min(pa, pb) ? c : predictor;
            out[i] = uint8_t(src[i] + predictor);
        }
        return true;
    default:
        return false;
    }
}

bool UnfilterRow(uint8_t type, const uint8_t* src, const uint8_t* prior, size_t rowBytes, size_t bpp,
                 uint8_t* out)
{
    switch (bpp) {
    case 1:
        return UnfilterRowAs<1>(type, src, prior, rowBytes, out);
    case 2:
        return UnfilterRowAs<2>(type, src, prior, rowBytes, out);
    case 3:
        return UnfilterRowAs<3>(type, src, prior, rowBytes, out);
    default:
        return UnfilterRowAs<4>(type, src, prior, rowBytes, out);
    }
}

struct BandIndex {
    uint32_t bandRows = 0;
    std::vector<uint32_t> sizes;
};

// The bands of a stream this writer made, each inflated and unfiltered on a thread of its own.
bool ReadBands(const std::vector<uint8_t>& stream, const BandIndex& index, Document& page, std::string& error,
               const Progress& progress)
{
    size_t rowBytes = page.RowBytes();
    size_t bpp = size_t(page.Planes());
    size_t bands = index.sizes.size();
    std::vector<size_t> starts(bands);
    size_t at = 2;
    for (size_t i = 0; i < bands; ++i) {
        starts[i] = at;
        at += index.sizes[i];
    }
    std::vector<uLong> adlers(bands, 1);
    std::vector<uint8_t> ok(bands, 0);
    std::atomic<size_t> next{0};
    std::atomic<int32_t> rowsDone{0};
    std::atomic<bool> reporting{false};
    auto work = [&] {
        std::vector<uint8_t> raw;
        z_stream z = {};
        if (inflateInit2(&z, -15) != Z_OK)
            return;
        // Out of memory on a helper thread must not end the process: the band stays unread.
        try {
            for (size_t i; (i = next.fetch_add(1)) < bands;) {
                int32_t first = int32_t(i * index.bandRows);
                int32_t rows = std::min(int32_t(index.bandRows), page.height - first);
                raw.resize(size_t(rows) * (rowBytes + 1));
                inflateReset(&z);
                z.next_in = const_cast<Bytef*>(stream.data() + starts[i]);
                z.avail_in = index.sizes[i];
                z.next_out = raw.data();
                z.avail_out = uInt(raw.size());
                int status = inflate(&z, Z_SYNC_FLUSH);
                bool last = i + 1 == bands;
                if (z.avail_in != 0 || z.avail_out != 0 || (last ? status != Z_STREAM_END : status != Z_OK))
                    continue;
                // A band other than the last must end where a block ends, on a byte boundary with
                // no bits left over (as the writer's sync flush leaves it): only then is the next
                // band, inflated from a fresh state, what the whole stream holds there too. An
                // index that splits the stream inside a block would otherwise read as other pixels
                // than every other decoder sees. zlib's data_type is 128 exactly then.
                if (!last && z.data_type != 128)
                    continue;
                adlers[i] = libdeflate_adler32(1, raw.data(), raw.size());
                bool good = true;
                for (int32_t r = 0; r < rows && good; ++r) {
                    const uint8_t* src = raw.data() + size_t(r) * (rowBytes + 1);
                    // A band's first row was filtered without the row above.
                    const uint8_t* prior = r == 0 ? nullptr : page.At(0, first + r - 1);
                    good = (r != 0 || src[0] == 0 || src[0] == 1) &&
                           UnfilterRow(src[0], src + 1, prior, rowBytes, bpp, page.At(0, first + r));
                }
                ok[i] = good;
                int32_t done = rowsDone.fetch_add(rows) + rows;
                // Progress is called one at a time; a report that would wait is skipped.
                if (progress && !reporting.exchange(true)) {
                    progress(done, page.height);
                    reporting = false;
                }
            }
        } catch (const std::bad_alloc&) {
        }
        inflateEnd(&z);
    };
    CCoderThreads share;
    unsigned threads = unsigned(std::min<size_t>(bands, share.Count()));
    std::vector<std::thread> helpers;
    try {
        for (unsigned t = 1; t < threads; ++t)
            helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones running take the remaining bands.
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    uLong adler = 1;
    for (size_t i = 0; i < bands; ++i) {
        if (!ok[i]) {
            error = "damaged PNG file: band " + std::to_string(i + 1) + " of " + std::to_string(bands) +
                    " does not inflate";
            return false;
        }
        adler = adler32_combine(
            adler, adlers[i],
            z_off_t(size_t(std::min(int32_t(index.bandRows), page.height - int32_t(i * index.bandRows))) *
                    (rowBytes + 1)));
    }
    if (adler != BigEndian32(stream.data() + stream.size() - 4)) {
        error = "damaged PNG file: the image data's checksum is wrong";
        return false;
    }
    if (progress)
        progress(page.height, page.height);
    return true;
}

// The whole stream inflated at once into the page's own buffer and unfiltered there in place.
bool ReadWhole(const std::vector<uint8_t>& stream, Document& page, std::string& error,
               const Progress& progress)
{
    size_t rowBytes = page.RowBytes();
    size_t filteredBytes = (rowBytes + 1) * size_t(page.height);
    ReservePixels(page.pixels, filteredBytes);
    page.pixels.resize(filteredBytes);
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (!inflater) {
        error = "out of memory";
        return false;
    }
    size_t got = 0;
    libdeflate_result result = libdeflate_zlib_decompress(inflater, stream.data(), stream.size(),
                                                          page.pixels.data(), filteredBytes, &got);
    libdeflate_free_decompressor(inflater);
    if (result != LIBDEFLATE_SUCCESS || got != filteredBytes) {
        error = "damaged PNG file: the image data does not inflate to its size";
        return false;
    }
    size_t bpp = size_t(page.Planes());
    uint8_t* base = page.pixels.data();
    // Each row is unfiltered in place, one row to the left of where it was inflated, through a
    // copy of it small enough to stay in the cache.
    std::vector<uint8_t> row(rowBytes);
    for (size_t y = 0; y < size_t(page.height); ++y) {
        const uint8_t* src = base + y * (rowBytes + 1);
        uint8_t type = src[0];
        std::memcpy(row.data(), src + 1, rowBytes);
        if (!UnfilterRow(type, row.data(), y == 0 ? nullptr : base + (y - 1) * rowBytes, rowBytes, bpp,
                         base + y * rowBytes)) {
            error = "damaged PNG file: unknown row filter " + std::to_string(type);
            return false;
        }
        if (progress && (y % 512 == 511))
            progress(int32_t(y + 1), page.height);
    }
    page.pixels.resize(rowBytes * size_t(page.height));
    if (progress)
        progress(page.height, page.height);
    return true;
}

} // namespace

PngDirectResult ReadPngDirect(const std::vector<uint8_t>& file, Document& document, std::string& error,
                              const Progress& progress)
{
    auto chunkAt = [&](size_t at, uint32_t& size) {
        if (at + 12 > file.size())
            return false;
        size = BigEndian32(file.data() + at);
        return size <= file.size() - at - 12;
    };
    uint32_t size = 0;
    if (file.size() < 8 + 25 || !chunkAt(8, size) || std::memcmp(file.data() + 12, "IHDR", 4) != 0 ||
        size != 13)
        return PngDirectResult::NotHandled;
    const uint8_t* ihdr = file.data() + 16;
    uint32_t width = BigEndian32(ihdr), height = BigEndian32(ihdr + 4);
    uint8_t depth = ihdr[8], colourType = ihdr[9], interlace = ihdr[12];
    if (depth != 8 || (colourType != 0 && colourType != 2 && colourType != 4 && colourType != 6) ||
        interlace != 0 || ihdr[10] != 0 || ihdr[11] != 0)
        return PngDirectResult::NotHandled;

    Document page;
    page.mode = colourType & 2 ? ColourMode::RGB : ColourMode::Grey;
    page.hasTransparency = (colourType & 4) != 0;
    std::vector<uint8_t> stream;
    BandIndex index;
    bool sawEnd = false, sawData = false, lastWasData = false;
    struct InflaterFree {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    std::unique_ptr<libdeflate_decompressor, InflaterFree> profileInflater;
    for (size_t at = 8; at < file.size() && !sawEnd;) {
        if (!chunkAt(at, size))
            return PngDirectResult::NotHandled;
        const uint8_t* type = file.data() + at + 4;
        const uint8_t* data = type + 4;
        uint32_t crc = uint32_t(libdeflate_crc32(0, type, size + 4));
        if (crc != BigEndian32(data + size))
            return PngDirectResult::NotHandled; // libpng says which chunk and why
        std::string name(reinterpret_cast<const char*>(type), 4);
        if (name == "IDAT") {
            // The image data is one run of IDAT chunks, as libpng and the PNG standard have it.
            if (sawData && !lastWasData) {
                error = "damaged PNG file: its image data is split by other chunks";
                return PngDirectResult::Failed;
            }
            stream.insert(stream.end(), data, data + size);
        } else if (name == "IEND") {
            sawEnd = true;
        } else if (name == "tRNS" || (name == "PLTE" && colourType == 0)) {
            return PngDirectResult::NotHandled;
        } else if (name == "pHYs" && size == 9 && data[8] == 1) {
            uint32_t x = BigEndian32(data), y = BigEndian32(data + 4);
            if (x > 0 && y > 0) {
                page.dpiX = DpiFromPixelsPerMetre(x);
                page.dpiY = DpiFromPixelsPerMetre(y);
            }
        } else if (name == "iCCP") {
            const uint8_t* zero =
                static_cast<const uint8_t*>(std::memchr(data, 0, std::min<size_t>(size, 80)));
            if (!zero || zero + 2 > data + size || zero[1] != 0)
                return PngDirectResult::NotHandled;
            // Profiles are small; the inflated size is found by doubling.
            if (!profileInflater)
                profileInflater.reset(libdeflate_alloc_decompressor());
            if (!profileInflater)
                return PngDirectResult::NotHandled;
            libdeflate_result result = LIBDEFLATE_INSUFFICIENT_SPACE;
            for (size_t room = 4096; result == LIBDEFLATE_INSUFFICIENT_SPACE && room <= (64u << 20);
                 room *= 2) {
                page.iccProfile.resize(room);
                size_t got = 0;
                result = libdeflate_zlib_decompress(profileInflater.get(), zero + 2,
                                                    size_t(data + size - zero - 2), page.iccProfile.data(),
                                                    room, &got);
                page.iccProfile.resize(got);
            }
            if (result != LIBDEFLATE_SUCCESS)
                page.iccProfile.clear(); // as libpng, a damaged profile is dropped
        } else if (name == "bdIX" && size >= 9 && data[0] == 1) {
            index.bandRows = BigEndian32(data + 1);
            uint32_t count = BigEndian32(data + 5);
            if (size == 9 + 4 * uint64_t(count))
                for (uint32_t i = 0; i < count; ++i)
                    index.sizes.push_back(BigEndian32(data + 9 + 4 * i));
        } else if (!(type[0] & 0x20) && name != "IHDR" && name != "PLTE") {
            return PngDirectResult::NotHandled; // a critical chunk this path does not know
        }
        lastWasData = name == "IDAT";
        sawData = sawData || lastWasData;
        at += 12 + size_t(size);
    }
    if (!sawEnd || stream.size() < 6)
        return PngDirectResult::NotHandled;
    if (!CheckSize(FileFormat::PNG, width, height, error))
        return PngDirectResult::Failed;
    page.width = int32_t(width);
    page.height = int32_t(height);
    if (!CheckStoredSize((page.RowBytes() + 1) * height, stream.size(), kMaxDeflateRatio, error))
        return PngDirectResult::Failed;

    uint64_t indexed = 6;
    for (uint32_t s : index.sizes)
        indexed += s;
    bool banded = index.bandRows > 0 && index.bandRows <= height && !index.sizes.empty() &&
                  index.sizes.size() == (uint64_t(height) + index.bandRows - 1) / index.bandRows &&
                  indexed == stream.size() && stream[0] == 0x78 && (stream[0] << 8 | stream[1]) % 31 == 0 &&
                  !(stream[1] & 0x20);
    try {
        bool read = false;
        if (banded) {
            ReservePixels(page.pixels, page.RowBytes() * height);
            page.pixels.resize(page.RowBytes() * height);
            read = ReadBands(stream, index, page, error, progress);
        }
        // Bands that do not read as bands may still be a valid stream (a bdIX chunk that another
        // program kept although it changed the image data): the whole stream decides, in a buffer
        // of its own once the bands' is given back.
        if (!read)
            page.pixels = {};
        if (!read && !ReadWhole(stream, page, error, progress))
            return PngDirectResult::Failed;
    } catch (const std::bad_alloc&) {
        error = "out of memory for a " + std::to_string(width) + " x " + std::to_string(height) + " page";
        return PngDirectResult::Failed;
    }
    document = std::move(page);
    return PngDirectResult::Read;
}

} // namespace host::io::detail
