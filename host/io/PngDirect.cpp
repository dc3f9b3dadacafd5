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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Codecs.h"

namespace host::io::detail {

namespace {

uint32_t BigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

#if defined(__SSE2__)
// The Paeth filter undone from byte i = start, pixel by pixel, while a pixel's 4-byte loads stay
// within the n bytes; returns where it stopped. out[start - BPP] and prior[start - BPP] are the
// pixel to the left, as in UnfilterSpanAs.
template <size_t BPP>
size_t PaethPixels(const uint8_t* src, const uint8_t* prior, size_t n, uint8_t* out, size_t start)
{
    auto load = [](const uint8_t* p) {
        int32_t word;
        std::memcpy(&word, p, 4);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), _mm_setzero_si128());
    };
    auto magnitude = [](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); };
    size_t i = start;
    if (i + 4 > n)
        return i;
    __m128i a = load(out + i - BPP), c = load(prior + i - BPP);
    for (; i + 4 <= n; i += BPP) {
        const __m128i b = load(prior + i);
        const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
        const __m128i pa = magnitude(bc), pb = magnitude(ac), pc = magnitude(_mm_add_epi16(bc, ac));
        // pb < pa ? b : a, then pc < min(pa, pb) ? c : that, as the scalar loop.
        const __m128i takeB = _mm_cmplt_epi16(pb, pa);
        __m128i predictor = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, a));
        const __m128i takeC = _mm_cmplt_epi16(pc, _mm_min_epi16(pa, pb));
        predictor = _mm_or_si128(_mm_and_si128(takeC, c), _mm_andnot_si128(takeC, predictor));
        int32_t word;
        std::memcpy(&word, src + i, 4);
        const __m128i pixel =
            _mm_add_epi8(_mm_packus_epi16(predictor, _mm_setzero_si128()), _mm_cvtsi32_si128(word));
        const int32_t result = _mm_cvtsi128_si32(pixel);
        std::memcpy(out + i, &result, BPP);
        a = _mm_unpacklo_epi8(pixel, _mm_setzero_si128());
        c = b;
    }
    return i;
}
#endif

// n bytes of one row unfiltered from src into out, for BPP bytes a pixel; prior is the same bytes
// of the row above, or null for the first row. With left, the BPP bytes before out and before
// prior are this row's and the row above's pixels to the left, already unfiltered (a span that
// does not start the row); without, the span starts the row and nothing lies to its left.
template <size_t BPP>
bool UnfilterSpanAs(uint8_t type, const uint8_t* __restrict src, const uint8_t* __restrict prior, size_t n,
                    uint8_t* __restrict out, bool left)
{
    // Above the first row is a row of zeros: Up is None and Paeth is Sub.
    if (!prior && (type == 2 || type == 4))
        type = type == 2 ? 0 : 1;
    const size_t head = left ? 0 : std::min(BPP, n);
    // The pixel to the left, as a signed index: a span that does not start the row reads before
    // out and prior from its first byte.
    auto l = [](size_t i) { return ptrdiff_t(i) - ptrdiff_t(BPP); };
    switch (type) {
    case 0:
        std::memcpy(out, src, n);
        return true;
    case 1:
        for (size_t i = 0; i < head; ++i)
            out[i] = src[i];
        for (size_t i = head; i < n; ++i)
            out[i] = uint8_t(src[i] + out[l(i)]);
        return true;
    case 2:
        for (size_t i = 0; i < n; ++i)
            out[i] = uint8_t(src[i] + prior[i]);
        return true;
    case 3:
        if (!prior) {
            for (size_t i = 0; i < head; ++i)
                out[i] = src[i];
            for (size_t i = head; i < n; ++i)
                out[i] = uint8_t(src[i] + (out[l(i)] >> 1));
            return true;
        }
        for (size_t i = 0; i < head; ++i)
            out[i] = uint8_t(src[i] + (prior[i] >> 1));
        for (size_t i = head; i < n; ++i)
            out[i] = uint8_t(src[i] + ((out[l(i)] + prior[i]) >> 1));
        return true;
    case 4: {
        for (size_t i = 0; i < head; ++i)
            out[i] = uint8_t(src[i] + prior[i]);
        size_t i = head;
#if defined(__SSE2__)
        // RGB and RGBA: one pixel at a time with its channels side by side, which is where
        // pages spend their reading time; the last pixel, whose 4-byte load would pass the row's
        // end, is left to the loop below.
        if constexpr (BPP >= 3)
            i = PaethPixels<BPP>(src, prior, n, out, head);
#endif
        for (; i < n; ++i) {
            int a = out[l(i)], b = prior[i], c = prior[l(i)];
            int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            int predictor = pb < pa ? b : a;
            predictor = pc < std::min(pa, pb) ? c : predictor;
            out[i] = uint8_t(src[i] + predictor);
        }
        return true;
    }
    default:
        return false;
    }
}

bool UnfilterSpan(uint8_t type, const uint8_t* src, const uint8_t* prior, size_t n, size_t bpp, uint8_t* out,
                  bool left)
{
    switch (bpp) {
    case 1:
        return UnfilterSpanAs<1>(type, src, prior, n, out, left);
    case 2:
        return UnfilterSpanAs<2>(type, src, prior, n, out, left);
    case 3:
        return UnfilterSpanAs<3>(type, src, prior, n, out, left);
    default:
        return UnfilterSpanAs<4>(type, src, prior, n, out, left);
    }
}

bool UnfilterRow(uint8_t type, const uint8_t* src, const uint8_t* prior, size_t rowBytes, size_t bpp,
                 uint8_t* out)
{
    return UnfilterSpan(type, src, prior, rowBytes, bpp, out, false);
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
    size_t roundEnd = 0;
    std::atomic<int32_t> rowsDone{0};
    std::atomic<bool> reporting{false};
    auto work = [&] {
        std::vector<uint8_t> raw;
        z_stream z = {};
        if (inflateInit2(&z, -15) != Z_OK)
            return;
        // Out of memory on a helper thread must not end the process: the band stays unread.
        try {
            for (size_t i; (i = next.fetch_add(1)) < roundEnd;) {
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
    // The page grows a round of bands at a time, so that an index whose bands do not inflate
    // costs one round of memory, not the page its header declares. A round is kFirstRoundBytes,
    // then twice what the rounds before it read (the bytes read vouch for a few times as many),
    // in whole bands for every thread, as each round ends waiting for its slowest band; a
    // remainder smaller than a round joins it.
    constexpr size_t kFirstRoundBytes = size_t(64) << 20;
    const size_t bandBytes = size_t(index.bandRows) * rowBytes;
    const size_t pageBytes = rowBytes * size_t(page.height);
    ReservePixels(page.pixels, pageBytes);
    page.pixels.clear();
    CCoderThreads share;
    const size_t threads = std::min<size_t>(bands, share.Count());
    bool allRead = true;
    for (size_t begin = 0; begin < bands && allRead; begin = roundEnd) {
        size_t roundBytes = std::max(kFirstRoundBytes, 2 * page.pixels.size());
        if (pageBytes - page.pixels.size() < 2 * roundBytes)
            roundBytes = pageBytes - page.pixels.size();
        size_t count = (roundBytes + bandBytes - 1) / bandBytes;
        count = (count + threads - 1) / threads * threads; // no thread idle before the round ends
        roundEnd = std::min(bands, begin + count);
        size_t needed = std::min(pageBytes, roundEnd * bandBytes);
        if (needed > page.pixels.capacity())
            ReserveDecodedPixels(page.pixels,
                                 std::min(pageBytes, std::max(needed, 2 * page.pixels.capacity())));
        page.pixels.resize(needed);
        next = begin;
        std::vector<std::thread> helpers;
        try {
            for (size_t t = 1; t < std::min(threads, roundEnd - begin); ++t)
                helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads than asked for: the ones running take the remaining bands.
        }
        work();
        for (std::thread& helper : helpers)
            helper.join();
        for (size_t i = begin; i < roundEnd; ++i)
            allRead = allRead && ok[i];
    }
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

// Unfilters the inflated rows (each with its filter type first) from filtered into the page, whose
// pixels grow a block of rows at a time as they are written, while the filtered rows already
// done are given back: the two hold little more than one page between them. Rows depend on the
// row above and on the pixel to the left, so the columns are cut into strips, one thread each,
// and strip k unfilters a row once strip k - 1 has done it: a wavefront across the strips.
bool UnfilterInto(CReservedBytes& filtered, Document& page, std::string& error, const Progress& progress)
{
    const size_t rowBytes = page.RowBytes();
    const size_t bpp = size_t(page.Planes());
    const size_t height = size_t(page.height);
    const size_t filteredRow = rowBytes + 1;
    const uint8_t* source = filtered.Data();
    for (size_t y = 0; y < height; ++y)
        if (source[y * filteredRow] > 4) {
            error = "damaged PNG file: unknown row filter " + std::to_string(source[y * filteredRow]);
            return false;
        }
    ReserveDecodedPixels(page.pixels, rowBytes * height);
    page.pixels.clear();
    uint8_t* base = page.pixels.data();

    constexpr size_t kBlockBytes = size_t(4) << 20; // rows grown at once: stays in the cache
    constexpr size_t kMinStripBytes = 2048;         // narrower strips wait more than they work
    constexpr size_t kMostStrips = 2;               // more measured no faster on a loaded machine
    constexpr size_t kStepRows = 8; // rows a strip does before it looks at its left neighbour again
    const size_t blockRows = std::clamp<size_t>(kBlockBytes / filteredRow, 1, height);
    CCoderThreads share;
    const size_t wanted =
        std::clamp<size_t>(rowBytes / kMinStripBytes, 1, std::min<size_t>(kMostStrips, share.Count()));
    std::vector<size_t> edges; // strip k is the bytes [edges[k], edges[k + 1]) of every row

    // rowsDone[k]: rows of the current block strip k has unfiltered; the block's first row is 0.
    std::unique_ptr<std::atomic<size_t>[]> rowsDone(new std::atomic<size_t>[wanted]);
    std::atomic<size_t> blockReady{0}, stripsFinished{0};
    auto unfilterStrip = [&](size_t k, size_t first, size_t rows) {
        const size_t x0 = edges[k], n = edges[k + 1] - x0;
        for (size_t r = 0; r < rows; ++r) {
            // A few rows at a time: waiting row by row costs more than the rows.
            if (k > 0 && r % kStepRows == 0)
                for (size_t need = std::min(rows, r + kStepRows);
                     rowsDone[k - 1].load(std::memory_order_acquire) < need;)
                    std::this_thread::yield();
            const size_t y = first + r;
            const uint8_t* src = source + y * filteredRow;
            UnfilterSpan(src[0], src + 1 + x0, y == 0 ? nullptr : base + (y - 1) * rowBytes + x0, n, bpp,
                         base + y * rowBytes + x0, k > 0);
            rowsDone[k].store(r + 1, std::memory_order_release);
        }
    };
    // Strip 0 runs on this thread, which also grows the page for each block; helpers wait for it.
    auto helper = [&](size_t k) {
        for (size_t first = 0, block = 1; first < height; first += blockRows, ++block) {
            while (blockReady.load(std::memory_order_acquire) < block)
                std::this_thread::yield();
            unfilterStrip(k, first, std::min(blockRows, height - first));
            stripsFinished.fetch_add(1, std::memory_order_acq_rel);
        }
    };
    size_t strips = wanted;
    auto cut = [&] {
        edges.assign(strips + 1, rowBytes);
        for (size_t k = 0; k < strips; ++k)
            edges[k] = rowBytes / bpp * k / strips * bpp;
    };
    cut();
    std::vector<std::thread> helpers;
    try {
        for (size_t k = 1; k < strips; ++k)
            helpers.emplace_back(helper, k);
    } catch (const std::system_error&) {
        // Fewer threads than strips: the strips are cut again for the threads there are, before
        // any helper looks at them.
        strips = helpers.size() + 1;
        cut();
    }
    size_t block = 0;
    for (size_t first = 0; first < height; first += blockRows) {
        const size_t rows = std::min(blockRows, height - first);
        // Every strip has finished the block before: its filtered rows are no longer read.
        while (stripsFinished.load(std::memory_order_acquire) < block * (strips - 1))
            std::this_thread::yield();
        filtered.ReleaseBefore(first * filteredRow);
        // Within the capacity reserved above: base stays where it is.
        page.pixels.resize((first + rows) * rowBytes);
        for (size_t k = 0; k < strips; ++k)
            rowsDone[k].store(0, std::memory_order_relaxed);
        blockReady.store(++block, std::memory_order_release);
        unfilterStrip(0, first, rows);
        if (progress)
            progress(int32_t(first + rows), page.height);
    }
    for (std::thread& thread : helpers)
        thread.join();
    return true;
}

// The whole stream inflated at once (libdeflate has no other way) into address space whose
// memory is committed only as the inflated bytes arrive, then unfiltered into the page: a stream
// that ends or breaks early costs what it inflated to, not the page its header declares.
bool ReadWhole(const std::vector<uint8_t>& stream, Document& page, std::string& error,
               const Progress& progress)
{
    size_t rowBytes = page.RowBytes();
    size_t filteredBytes = (rowBytes + 1) * size_t(page.height);
    CReservedBytes filtered(filteredBytes);
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (!inflater) {
        error = "out of memory";
        return false;
    }
    size_t got = 0;
    libdeflate_result result = libdeflate_zlib_decompress(inflater, stream.data(), stream.size(),
                                                          filtered.Data(), filteredBytes, &got);
    libdeflate_free_decompressor(inflater);
    if (result != LIBDEFLATE_SUCCESS || got != filteredBytes) {
        error = "damaged PNG file: the image data does not inflate to its size";
        return false;
    }
    if (!UnfilterInto(filtered, page, error, progress))
        return false;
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
        if (banded)
            read = ReadBands(stream, index, page, error, progress);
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
