// TIFF through libtiff. Strips and tiles, contiguous and separate planes, 8-bit and bilevel, any
// compression the library decodes; the first image of the file is read.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <libdeflate.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

#include "Codecs.h"
#include "TiffSupport.h"

namespace host::io::detail {

namespace {

tmsize_t MaxTiffAllocation(uint64_t fileSize);

TiffPtr Open(const std::string& path, int fd, const char* mode, std::string& message, uint64_t fileSize)
{
    return OpenTiff(
        message,
        [&](TIFFOpenOptions* options) {
            return fd >= 0 ? TIFFFdOpenExt(fd, path.c_str(), mode, options)
                           : TIFFOpenExt(path.c_str(), mode, options);
        },
        MaxTiffAllocation(fileSize));
}

// A handle that reads with pread at an offset of its own, so that each thread can have one on
// the same descriptor: libtiff's handles are not for sharing between threads.
struct SharedFile {
    int fd;
    uint64_t offset = 0;
};

tmsize_t SharedRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* file = static_cast<SharedFile*>(handle);
    ssize_t got = pread(file->fd, buffer, size_t(size), off_t(file->offset));
    if (got > 0)
        file->offset += uint64_t(got);
    return got;
}

tmsize_t SharedWrite(thandle_t, void*, tmsize_t)
{
    return -1;
}

toff_t SharedSize(thandle_t handle)
{
    struct stat info = {};
    return fstat(static_cast<SharedFile*>(handle)->fd, &info) == 0 ? toff_t(info.st_size) : 0;
}

toff_t SharedSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<SharedFile*>(handle);
    if (whence == SEEK_CUR)
        offset += file->offset;
    else if (whence == SEEK_END)
        offset += SharedSize(handle);
    file->offset = offset;
    return offset;
}

int SharedClose(thandle_t)
{
    return 0;
}

int NoMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void NoUnmap(thandle_t, void*, toff_t) {}

TiffPtr OpenShared(SharedFile& file, const std::string& name, std::string& message, uint64_t fileSize)
{
    return OpenTiff(
        message,
        [&](TIFFOpenOptions* options) {
            return TIFFClientOpenExt(name.c_str(), "rm", &file, SharedRead, SharedWrite, SharedSeek,
                                     SharedClose, SharedSize, NoMap, NoUnmap, options);
        },
        MaxTiffAllocation(fileSize));
}

tmsize_t MemoryRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* file = static_cast<TiffMemoryFile*>(handle);
    uint64_t left = file->position < file->bytes.size() ? file->bytes.size() - file->position : 0;
    size_t n = size_t(std::min<uint64_t>(left, uint64_t(size)));
    std::memcpy(buffer, file->bytes.data() + file->position, n);
    file->position += n;
    return tmsize_t(n);
}

tmsize_t MemoryWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* file = static_cast<TiffMemoryFile*>(handle);
    if (file->position + uint64_t(size) > file->bytes.size())
        file->bytes.resize(size_t(file->position + uint64_t(size)));
    std::memcpy(file->bytes.data() + file->position, buffer, size_t(size));
    file->position += uint64_t(size);
    return size;
}

toff_t MemorySize(thandle_t handle)
{
    return static_cast<TiffMemoryFile*>(handle)->bytes.size();
}

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<TiffMemoryFile*>(handle);
    if (whence == SEEK_CUR)
        offset += file->position;
    else if (whence == SEEK_END)
        offset += file->bytes.size();
    file->position = offset;
    return offset;
}

// One strip of rows x width x planes samples LZW-coded with the horizontal predictor, by libtiff
// into a file in memory, from which the strip's bytes are taken: libtiff's LZW coder works on one
// handle per thread, and this is how it gets one per strip.
bool LzwStrip(const uint8_t* samples, uint32_t width, uint32_t rows, int planes, uint16_t photometric,
              std::vector<uint8_t>& out)
{
    TiffMemoryFile memory;
    std::string message;
    TiffPtr tiff = OpenTiffInMemory(memory, "w", message);
    if (!tiff)
        return false;
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(planes));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
    tmsize_t size = tmsize_t(size_t(width) * rows * size_t(planes));
    // libtiff's predictor differences the buffer it is given in place.
    std::vector<uint8_t> copy(samples, samples + size);
    if (TIFFWriteEncodedStrip(t, 0, copy.data(), size) < 0)
        return false;
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    if (!TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts ||
        offsets[0] + counts[0] > memory.bytes.size())
        return false;
    out.assign(memory.bytes.begin() + ptrdiff_t(offsets[0]),
               memory.bytes.begin() + ptrdiff_t(offsets[0] + counts[0]));
    return true;
}

// libdeflate's level 6: smaller files than zlib's default level and faster.
constexpr int kTiffDeflateLevel = 6;

// The largest ratio of decoded to stored bytes each codec can reach; 0 for codecs without one
// (JPEG, ZSTD, LZMA and the rest), whose images are instead held in a buffer that grows as rows
// are decoded.
uint64_t MaxRatio(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64; // two bytes repeat one byte 128 times
    case COMPRESSION_LZW:
        return 2731; // a 12-bit code stands for at most 4096 bytes
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
        return kMaxDeflateRatio;
    default:
        return 0;
    }
}

// The bytes of image data the file holds: the strips' or tiles' byte counts, none counted
// beyond the end of the file.
uint64_t StoredBytes(TIFF* tiff, uint64_t fileSize)
{
    uint64_t* counts = nullptr;
    uint32_t n = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    if (!TIFFGetField(tiff, TIFFIsTiled(tiff) ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        !counts)
        return 0;
    uint64_t total = 0;
    for (uint32_t i = 0; i < n && total < fileSize; ++i)
        total += std::min(counts[i], fileSize);
    return std::min(total, fileSize);
}

// The most a scratch buffer (a tile, a band of RGBA rows) may take without the file's bytes to show
// for it.
constexpr uint64_t kAllowance = uint64_t(64) << 20;

// The first image of a file: what it holds and how it is to be read.
struct TiffLayout {
    uint32_t width = 0, height = 0;
    uint16_t bits = 8, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE, fillOrder = FILLORDER_MSB2LSB;
    uint64_t storedBytes = 0; // of image data in the file
    uint64_t maxRatio = 0;    // of decoded to stored bytes
    ColourMode mode = ColourMode::Grey;
    int colour = 0; // colour samples a pixel in the file
    bool associatedAlpha = false;
    bool viaRgba = false; // YCbCr of codecs other than JPEG: libtiff turns it into RGBA

    size_t PixelCount() const { return size_t(width) * height; }
    // The decoded image data cannot be larger than this.
    uint64_t DecodableBytes() const { return storedBytes * maxRatio; }
};

std::string Refusal(const std::string& what)
{
    return what + " TIFF files are not supported; " + SupportedFormats();
}

// Reads the tags of the image and refuses what cannot be read, or what the file's bytes could not
// hold; false with error then.
bool DescribeTiff(TIFF* t, uint64_t fileSize, TiffLayout& layout, std::string& error)
{
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &layout.height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &layout.planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &layout.compression);
    // Only the codecs that difference their samples know the tag (libtiff complains otherwise).
    if (layout.compression == COMPRESSION_LZW || layout.compression == COMPRESSION_DEFLATE ||
        layout.compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &layout.predictor);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &layout.fillOrder);
    uint16_t& photometric = layout.photometric;
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) {
        error = "TIFF file without a photometric interpretation; " + SupportedFormats();
        return false;
    }
    // Bilevel scans are read as grey, 0 and 255.
    bool bilevel = layout.bits == 1 && layout.samples == 1 &&
                   (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
    if (layout.bits != 8 && !bilevel)
        return error = Refusal(std::to_string(layout.bits) + "-bit"), false;
    if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_INT)
        return error = Refusal("floating-point"), false;
    if (!CheckSize(FileFormat::TIFF, layout.width, layout.height, error))
        return false;
    // YCbCr may hold its colour at a quarter of the resolution or less: only luma is certain.
    uint64_t leastBytes = (uint64_t(layout.width) * layout.bits + 7) / 8 * layout.height *
                          (photometric == PHOTOMETRIC_YCBCR ? 1 : layout.samples);
    // Codecs whose ratio is not known here (old-style JPEG, CCITT fax, say) are still bounded: no
    // codec packs more than 65536 bytes of samples into one stored byte, and no tiny file claims a
    // huge page.
    layout.storedBytes = StoredBytes(t, fileSize);
    layout.maxRatio = MaxRatio(layout.compression) ? MaxRatio(layout.compression) : 65536;
    if (!CheckStoredSize(leastBytes, layout.storedBytes, layout.maxRatio, error))
        return false;

    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        layout.mode = ColourMode::Grey;
        layout.colour = 1;
        break;
    case PHOTOMETRIC_PALETTE:
        layout.mode = ColourMode::RGB;
        layout.colour = 1;
        break;
    case PHOTOMETRIC_RGB:
        layout.mode = ColourMode::RGB;
        layout.colour = 3;
        break;
    case PHOTOMETRIC_YCBCR:
        layout.mode = ColourMode::RGB;
        layout.colour = 3;
        if (layout.compression == COMPRESSION_JPEG) {
            // The JPEG codec converts to RGB itself.
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        } else {
            layout.viaRgba = true;
        }
        break;
    case PHOTOMETRIC_SEPARATED: {
        uint16_t inkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkSet);
        if (inkSet != INKSET_CMYK || layout.samples < 4)
            return error = Refusal("multi-ink"), false;
        layout.mode = ColourMode::CMYK;
        layout.colour = 4;
        break;
    }
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
        layout.mode = ColourMode::Lab;
        layout.colour = 3;
        break;
    default:
        return error = Refusal("photometric " + std::to_string(photometric)), false;
    }
    if (layout.samples < layout.colour || layout.samples > layout.colour + 1)
        return error = Refusal(std::to_string(layout.samples) + "-channel"), false;
    // A tile is held whole while it is decoded: one larger than the allowance must be shown by the
    // file's bytes to be there.
    if (uint64_t tileBytes = TIFFIsTiled(t) ? uint64_t(TIFFTileSize64(t)) : 0;
        tileBytes > kAllowance && tileBytes > layout.DecodableBytes()) {
        uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &tileHeight);
        error = "damaged file: its " + std::to_string(layout.storedBytes) +
                " bytes of image data cannot hold a tile of " + std::to_string(tileWidth) + " x " +
                std::to_string(tileHeight) + " pixels";
        return false;
    }
    if (layout.samples == layout.colour + 1) {
        uint16_t extraCount = 0;
        uint16_t* extraTypes = nullptr;
        if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0)
            layout.associatedAlpha = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA && !layout.viaRgba;
    }
    return true;
}

// Sample i of a stored row: its byte, or for a bilevel row its bit as 0 or 255.
inline uint8_t SampleOf(const uint8_t* row, size_t i, int bits)
{
    return bits == 8 ? row[i] : uint8_t(((row[i >> 3] >> (7 - (i & 7))) & 1) * 255);
}

// Each sample of the row plus the same sample of the pixel before, the running sums kept in
// registers rather than read back from the row just written.
void UndoHorizontalPredictor(uint8_t* __restrict row, uint32_t width, size_t samples)
{
    const size_t count = size_t(width) * samples;
    switch (samples) {
    case 1: {
        unsigned a = row[0];
        for (size_t i = 1; i < count; ++i)
            row[i] = uint8_t(a += row[i]);
        return;
    }
    case 3: {
        unsigned a = row[0], b = row[1], c = row[2];
        for (size_t i = 3; i < count; i += 3) {
            row[i] = uint8_t(a += row[i]);
            row[i + 1] = uint8_t(b += row[i + 1]);
            row[i + 2] = uint8_t(c += row[i + 2]);
        }
        return;
    }
    case 4: {
        unsigned a = row[0], b = row[1], c = row[2], d = row[3];
        for (size_t i = 4; i < count; i += 4) {
            row[i] = uint8_t(a += row[i]);
            row[i + 1] = uint8_t(b += row[i + 1]);
            row[i + 2] = uint8_t(c += row[i + 2]);
            row[i + 3] = uint8_t(d += row[i + 3]);
        }
        return;
    }
    default:
        for (size_t i = samples; i < count; ++i)
            row[i] = uint8_t(row[i] + row[i - samples]);
        return;
    }
}

// Strips of contiguous 8-bit samples decoded straight into out on every core, a few strips per
// core at a time, out growing by those strips only, so that a file whose strips do not hold what
// they declare commits little more than they hold. Deflate strips are inflated here by libdeflate
// and must give exactly their rows; other codecs go through libtiff, each thread on a handle of
// its own on fd. false on anything short or damaged, for the rows to be read one by one instead.
bool ReadStripsOnEveryCore(int fd, const std::string& name, const TiffLayout& layout, uint32_t rowsPerStrip,
                           const std::vector<uint64_t>& offsets, const std::vector<uint64_t>& counts,
                           uint64_t fileSize, std::vector<uint8_t>& out, const Progress& progress)
{
    const uint32_t width = layout.width, height = layout.height;
    const size_t samples = layout.samples;
    const size_t rowBytes = size_t(width) * samples;
    const size_t strips = (size_t(height) + rowsPerStrip - 1) / rowsPerStrip;
    const bool inflateHere =
        (layout.compression == COMPRESSION_DEFLATE || layout.compression == COMPRESSION_ADOBE_DEFLATE) &&
        layout.fillOrder == FILLORDER_MSB2LSB &&
        (layout.predictor == PREDICTOR_NONE || layout.predictor == PREDICTOR_HORIZONTAL);
    std::mutex lock;
    std::atomic<uint32_t> rowsDone{0};
    std::atomic<bool> reporting{false};
    struct Reader {
        SharedFile file;
        std::string message;
        TiffPtr tiff;
        std::vector<uint8_t> stored;
    };
    std::vector<std::unique_ptr<Reader>> readers;
    thread_local Reader* reader = nullptr;
    auto decode = [&](size_t strip) {
        if (!reader) {
            auto made = std::make_unique<Reader>();
            made->file.fd = fd;
            if (!inflateHere)
                made->tiff = OpenShared(made->file, name, made->message, fileSize);
            std::lock_guard<std::mutex> hold(lock);
            reader = made.get();
            readers.push_back(std::move(made));
        }
        uint32_t first = uint32_t(strip) * rowsPerStrip;
        uint32_t rows = std::min(rowsPerStrip, height - first);
        size_t want = rows * rowBytes;
        uint8_t* into = out.data() + first * rowBytes;
        if (inflateHere) {
            if (offsets[strip] >= fileSize || counts[strip] > fileSize - offsets[strip])
                return false;
            reader->stored.resize(size_t(counts[strip]));
            if (pread(fd, reader->stored.data(), reader->stored.size(), off_t(offsets[strip])) !=
                ssize_t(reader->stored.size()))
                return false;
            thread_local std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)>
                inflater(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
            size_t got = 0;
            if (!inflater ||
                libdeflate_zlib_decompress(inflater.get(), reader->stored.data(), reader->stored.size(), into,
                                           want, &got) != LIBDEFLATE_SUCCESS ||
                got != want)
                return false;
            if (layout.predictor == PREDICTOR_HORIZONTAL) {
                for (uint32_t r = 0; r < rows; ++r)
                    UndoHorizontalPredictor(into + r * rowBytes, width, samples);
            }
        } else if (!reader->tiff ||
                   TIFFReadEncodedStrip(reader->tiff.get(), uint32_t(strip), into, tmsize_t(want)) !=
                       tmsize_t(want) ||
                   !reader->message.empty()) {
            return false;
        }
        uint32_t done = rowsDone.fetch_add(rows) + rows;
        if (progress && !reporting.exchange(true)) {
            progress(int32_t(done), int32_t(height));
            reporting = false;
        }
        return true;
    };
    // Rounds of at least 128 MB and of enough strips to keep every core busy to the end of each.
    size_t stripBytes = size_t(rowsPerStrip) * rowBytes;
    size_t perRound = std::max(size_t(std::max(1u, std::thread::hardware_concurrency())) * 8,
                               ((size_t(128) << 20) + stripBytes - 1) / stripBytes);
    bool ok = true;
    for (size_t begin = 0; ok && begin < strips; begin += perRound) {
        size_t end = std::min(strips, begin + perRound);
        out.resize(std::min(size_t(height), end * rowsPerStrip) * rowBytes);
        ok = OnEveryCore(end - begin, [&](size_t i) { return decode(begin + i); });
        // The thread_local pointers of helper threads ended with them; the calling thread's is
        // cleared, as the next round's helpers are new threads.
        reader = nullptr;
        readers.clear();
    }
    return ok;
}

// The strips' offsets and byte counts, when the image is in strips of contiguous 8-bit samples
// that can be read each on its own: rowsPerStrip then says how many rows a strip holds.
bool StripsToReadApart(TIFF* t, const TiffLayout& layout, uint32_t& rowsPerStrip,
                       std::vector<uint64_t>& offsets, std::vector<uint64_t>& counts)
{
    uint64_t* offsetTag = nullptr;
    uint64_t* countTag = nullptr;
    if (TIFFIsTiled(t) || layout.planar != PLANARCONFIG_CONTIG || layout.bits != 8 ||
        layout.photometric == PHOTOMETRIC_YCBCR || MaxRatio(layout.compression) == 0 ||
        !TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) || rowsPerStrip == 0 ||
        rowsPerStrip >= layout.height ||
        uint64_t(TIFFStripSize(t)) != uint64_t(rowsPerStrip) * layout.width * layout.samples ||
        !TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsetTag) ||
        !TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &countTag) || !offsetTag || !countTag)
        return false;
    uint32_t strips = TIFFNumberOfStrips(t);
    if (strips != (uint64_t(layout.height) + rowsPerStrip - 1) / rowsPerStrip)
        return false;
    offsets.assign(offsetTag, offsetTag + strips);
    counts.assign(countTag, countTag + strips);
    return true;
}

// Every sample of the image as stored, interleaved (bilevel samples as 0 and 255), whatever the
// file's organisation, a row or a row of tiles at a time. out grows with the rows of the first
// plane decoded, so a file that declares more than it holds commits no more memory than it
// delivers.
bool ReadSamples(TIFF* tiff, const TiffLayout& layout, std::vector<uint8_t>& out, const Progress& progress)
{
    const uint32_t width = layout.width, height = layout.height;
    const int samples = layout.samples, bits = layout.bits;
    const bool separate = layout.planar == PLANARCONFIG_SEPARATE;
    size_t outRow = size_t(width) * samples;
    out.clear();
    auto growTo = [&](uint32_t rows) {
        if (out.size() < outRow * rows)
            out.resize(outRow * rows);
    };
    int planeCount = separate ? samples : 1;
    int perRead = separate ? 1 : samples;
    auto report = [&](int plane, uint32_t rows) {
        if (progress)
            progress(int32_t(uint32_t(plane) * height + rows), int32_t(uint32_t(planeCount) * height));
    };
    if (TIFFIsTiled(tiff)) {
        uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
        if (tileWidth == 0 || tileHeight == 0)
            return false;
        size_t tileRow = size_t(TIFFTileRowSize(tiff));
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize64(tiff)));
        if (tileRow < (size_t(tileWidth) * perRead * bits + 7) / 8 || tile.size() < tileRow * tileHeight)
            return false;
        for (int plane = 0; plane < planeCount; ++plane) {
            for (uint32_t ty = 0; ty < height; ty += tileHeight) {
                for (uint32_t tx = 0; tx < width; tx += tileWidth) {
                    ttile_t index = TIFFComputeTile(tiff, tx, ty, 0, uint16_t(plane));
                    if (TIFFReadEncodedTile(tiff, index, tile.data(), tmsize_t(tile.size())) < 0)
                        return false;
                    growTo(std::min(height, ty + tileHeight));
                    for (uint32_t y = ty; y < std::min(height, ty + tileHeight); ++y) {
                        const uint8_t* src = tile.data() + size_t(y - ty) * tileRow;
                        for (uint32_t x = tx; x < std::min(width, tx + tileWidth); ++x) {
                            uint8_t* dst = out.data() + (size_t(y) * width + x) * samples + plane;
                            for (int s = 0; s < perRead; ++s)
                                dst[s] = SampleOf(src, size_t(x - tx) * perRead + s, bits);
                        }
                    }
                }
                report(plane, std::min(height, ty + tileHeight));
            }
        }
        return true;
    }
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(tiff)));
    if (line.size() < (size_t(width) * perRead * bits + 7) / 8)
        return false;
    for (int plane = 0; plane < planeCount; ++plane) {
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tiff, line.data(), y, uint16_t(plane)) < 0)
                return false;
            growTo(y + 1);
            uint8_t* dst = out.data() + size_t(y) * outRow + plane;
            for (uint32_t x = 0; x < width; ++x)
                for (int s = 0; s < perRead; ++s)
                    dst[size_t(x) * samples + s] = SampleOf(line.data(), size_t(x) * perRead + s, bits);
            if (y % 256 == 255 || y + 1 == height)
                report(plane, y + 1);
        }
    }
    return true;
}

// YCbCr converted to RGB(A) by libtiff, a band of rows at a time: out grows by each band.
bool ReadThroughRgba(TIFF* t, const TiffLayout& layout, std::vector<uint8_t>& out, std::string& message,
                     const Progress& progress)
{
    char why[1024] = {};
    TIFFRGBAImage image = {};
    if (!TIFFRGBAImageOK(t, why) || !TIFFRGBAImageBegin(&image, t, 1, why)) {
        if (message.empty())
            message = why;
        return false;
    }
    image.req_orientation = ORIENTATION_TOPLEFT;
    const size_t messageBefore = message.size();
    const uint32_t width = layout.width, height = layout.height;
    const int samples = layout.samples;
    // 16 MB of RGBA a band: over a hundred rows of the widest page.
    uint32_t bandRows = uint32_t(std::clamp<uint64_t>((uint64_t(16) << 20) / 4 / width, 1, height));
    uint32_t rowsPerStrip = 0;
    if (TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) && rowsPerStrip > 0 &&
        rowsPerStrip < bandRows)
        bandRows = bandRows / rowsPerStrip * rowsPerStrip; // whole strips: each decoded once
    else if (bandRows < height)
        bandRows = std::max<uint32_t>(16, bandRows / 16 * 16); // whole blocks of any subsampling
    // Left uninitialised: libtiff fills each band before it is read, and memory it never reaches
    // is never committed.
    std::unique_ptr<uint32_t[]> rgba(new uint32_t[size_t(width) * bandRows]);
    bool ok = true;
    out.clear();
    for (uint32_t top = 0; ok && top < height; top += bandRows) {
        uint32_t rows = std::min(bandRows, height - top);
        image.row_offset = int(top);
        image.col_offset = 0;
        // Stopping on the first error: no band is made of what an earlier one left behind.
        ok = TIFFRGBAImageGet(&image, rgba.get(), width, rows) != 0 && message.size() == messageBefore;
        if (!ok)
            break;
        size_t at = out.size();
        out.resize(at + size_t(width) * rows * samples);
        for (size_t i = 0; i < size_t(width) * rows; ++i) {
            uint8_t* dst = out.data() + at + i * samples;
            dst[0] = uint8_t(TIFFGetR(rgba[i]));
            dst[1] = uint8_t(TIFFGetG(rgba[i]));
            dst[2] = uint8_t(TIFFGetB(rgba[i]));
            if (samples == 4)
                dst[3] = uint8_t(TIFFGetA(rgba[i]));
        }
        if (progress)
            progress(int32_t(top + rows), int32_t(height));
    }
    TIFFRGBAImageEnd(&image);
    return ok;
}

// The samples as stored turned into the document's: palette indices to RGB, MinIsWhite to grey,
// Lab's signed a and b to 128 as neutral, associated alpha to unassociated.
bool ToDocumentSamples(TIFF* t, const TiffLayout& layout, std::vector<uint8_t>& stored, Document& result,
                       std::string& error)
{
    const size_t count = layout.PixelCount();
    const int samples = layout.samples;
    const int planes = result.Planes();
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue)) {
            error = "damaged TIFF file: a palette image without a colour map";
            return false;
        }
        result.pixels.resize(count * planes);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* src = stored.data() + i * samples;
            uint8_t* dst = result.pixels.data() + i * planes;
            dst[0] = uint8_t(red[src[0]] >> 8);
            dst[1] = uint8_t(green[src[0]] >> 8);
            dst[2] = uint8_t(blue[src[0]] >> 8);
            if (result.hasTransparency)
                dst[3] = src[1];
        }
        stored = {};
    } else {
        result.pixels = std::move(stored);
    }
    uint8_t* p = result.pixels.data();
    if (layout.photometric == PHOTOMETRIC_MINISWHITE) {
        for (size_t i = 0; i < count; ++i)
            p[i * planes] = uint8_t(255 - p[i * planes]);
    }
    if (layout.photometric == PHOTOMETRIC_CIELAB) {
        for (size_t i = 0; i < count; ++i) {
            p[i * planes + 1] ^= 0x80;
            p[i * planes + 2] ^= 0x80;
        }
    }
    if (layout.associatedAlpha && result.mode != ColourMode::Lab) {
        // Documents hold unassociated transparency, as plug-ins expect it.
        int colourPlanes = ColourPlanesOf(result.mode);
        for (size_t i = 0; i < count; ++i) {
            uint8_t* px = p + i * planes;
            uint8_t alpha = px[colourPlanes];
            if (alpha == 0 || alpha == 255)
                continue;
            for (int c = 0; c < colourPlanes; ++c)
                px[c] = uint8_t(std::min(255, (px[c] * 255 + alpha / 2) / alpha));
        }
    }
    return true;
}

void ReadResolutionAndProfile(TIFF* t, Document& result)
{
    float resX = 0, resY = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &resX) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &resY) &&
        resX > 0 && resY > 0 && unit != RESUNIT_NONE) {
        double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        result.dpiX = resX * scale;
        result.dpiY = resY * scale;
    }
    uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength > 0)
        result.iccProfile.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccLength);
}

// The most libtiff may allocate at once while reading a file of fileSize bytes: a few times the
// file, and room for the strip buffer of a page of old-style JPEG in one strip (7000 x 10000 YCbCr
// is 210 MB), which libtiff decodes from the top for every band of rows.
tmsize_t MaxTiffAllocation(uint64_t fileSize)
{
    return tmsize_t(std::min<uint64_t>((uint64_t(256) << 20) + 4 * fileSize, uint64_t(1) << 40));
}

} // namespace

TiffPtr OpenTiffInMemory(TiffMemoryFile& file, const char* mode, std::string& message)
{
    return OpenTiff(message, [&](TIFFOpenOptions* options) {
        return TIFFClientOpenExt("memory", mode, &file, MemoryRead, MemoryWrite, MemorySeek, SharedClose,
                                 MemorySize, NoMap, NoUnmap, options);
    });
}

bool ReadTiff(int fd, const std::string& path, uint64_t fileSize, Document& document, std::string& error,
              const Progress& progress)
{
    std::string message;
    int own = dup(fd); // TIFFClose closes the descriptor it was given
    TiffPtr tiff = own >= 0 ? Open(path, own, "r", message, fileSize) : nullptr;
    if (!tiff) {
        if (own >= 0)
            close(own);
        error = "not a readable TIFF file: " + message;
        return false;
    }
    TIFF* t = tiff.get();
    TiffLayout layout;
    if (!DescribeTiff(t, fileSize, layout, error))
        return false;
    Document result;
    result.width = int32_t(layout.width);
    result.height = int32_t(layout.height);
    result.mode = layout.mode;
    result.hasTransparency = layout.samples == layout.colour + 1;

    std::vector<uint8_t> stored;
    try {
        // Room for the page when the codec bounds what the file's bytes decode to (the size check
        // has held the page to that). Other codecs (JPEG, ZSTD...) get room for what their bytes
        // plausibly hold, and beyond that the samples grow as they are decoded.
        uint64_t page = uint64_t(layout.PixelCount()) * layout.samples;
        ReservePixels(stored, size_t(MaxRatio(layout.compression) != 0
                                         ? page
                                         : std::min(page, kAllowance + layout.storedBytes * 256)));
    } catch (const std::bad_alloc&) {
        error = "out of memory for a " + std::to_string(layout.width) + " x " +
                std::to_string(layout.height) + " page";
        return false;
    }
    auto damaged = [&] {
        error = "damaged TIFF file: " + (message.empty() ? std::string("cannot decode the image") : message);
        return false;
    };
    uint32_t rowsPerStrip = 0;
    std::vector<uint64_t> offsets, counts;
    if (layout.viaRgba) {
        if (!ReadThroughRgba(t, layout, stored, message, progress))
            return damaged();
    } else {
        // Strips are read apart on every core where they are laid out for it; what is not, and
        // strips that come up short or damaged there, are read a row at a time as libtiff's other
        // readers read them: the rows they hold, or an error.
        bool apart = StripsToReadApart(t, layout, rowsPerStrip, offsets, counts) &&
                     ReadStripsOnEveryCore(fd, path, layout, rowsPerStrip, offsets, counts, fileSize, stored,
                                           progress);
        if (!apart && !ReadSamples(t, layout, stored, progress))
            return damaged();
    }
    if (!ToDocumentSamples(t, layout, stored, result, error))
        return false;
    ReadResolutionAndProfile(t, result);
    document = std::move(result);
    return true;
}

bool WriteTiff(int fd, const std::string& name, const Document& document, TiffCompression compression,
               std::string& error, const Progress& progress)
{
    std::string message;
    TiffPtr tiff = OpenTiffForWriting(fd, name, message, error);
    if (!tiff)
        return false;
    TIFF* t = tiff.get();
    int planes = document.Planes();
    uint16_t photometric = PHOTOMETRIC_RGB;
    switch (document.mode) {
    case ColourMode::Grey:
        photometric = PHOTOMETRIC_MINISBLACK;
        break;
    case ColourMode::RGB:
        photometric = PHOTOMETRIC_RGB;
        break;
    case ColourMode::CMYK:
        photometric = PHOTOMETRIC_SEPARATED;
        break;
    case ColourMode::Lab:
        photometric = PHOTOMETRIC_CIELAB;
        break;
    }
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(document.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(document.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(planes));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_COMPRESSION,
                 compression == TiffCompression::Deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (document.mode == ColourMode::CMYK)
        TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    if (document.hasTransparency) {
        uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    if (document.dpiX > 0 && document.dpiY > 0) {
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, float(document.dpiX));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, float(document.dpiY));
    }
    if (!document.iccProfile.empty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(document.iccProfile.size()), document.iccProfile.data());
    size_t rowBytes = size_t(document.width) * planes;
    // A row as stored: Lab's a and b signed.
    auto storedRow = [&](int32_t y, uint8_t* row) {
        std::memcpy(row, document.pixels.data() + size_t(y) * rowBytes, rowBytes);
        if (document.mode == ColourMode::Lab) {
            for (int32_t x = 0; x < document.width; ++x) {
                row[size_t(x) * planes + 1] ^= 0x80;
                row[size_t(x) * planes + 2] ^= 0x80;
            }
        }
    };
    // Strips of about a megabyte, each coded on a core of its own, then written in order as they
    // are: Deflate differenced here and deflated by libdeflate, LZW by libtiff on a handle of its own.
    uint32_t rowsPerStrip = uint32_t(std::clamp<size_t>((1u << 20) / rowBytes, 1, size_t(document.height)));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    size_t strips = (size_t(document.height) + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<std::vector<uint8_t>> coded(strips);
    std::mutex progressLock;
    int32_t rowsDone = 0;
    bool ok = OnEveryCore(strips, [&](size_t strip) {
        int32_t first = int32_t(strip * rowsPerStrip);
        int32_t rows = std::min(int32_t(rowsPerStrip), document.height - first);
        std::vector<uint8_t> raw(size_t(rows) * rowBytes);
        for (int32_t r = 0; r < rows; ++r)
            storedRow(first + r, raw.data() + size_t(r) * rowBytes);
        std::vector<uint8_t>& out = coded[strip];
        if (compression == TiffCompression::LZW) {
            if (!LzwStrip(raw.data(), uint32_t(document.width), uint32_t(rows), planes, photometric, out))
                return false;
        } else {
            struct CompressorFree {
                void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
            };
            thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
                libdeflate_alloc_compressor(kTiffDeflateLevel));
            if (!compressor)
                return false;
            // The horizontal predictor: each sample less the same sample of the pixel before.
            for (int32_t r = 0; r < rows; ++r) {
                uint8_t* row = raw.data() + size_t(r) * rowBytes;
                for (size_t i = rowBytes - 1; i >= size_t(planes); --i)
                    row[i] = uint8_t(row[i] - row[i - size_t(planes)]);
            }
            out.resize(libdeflate_zlib_compress_bound(compressor.get(), raw.size()));
            out.resize(
                libdeflate_zlib_compress(compressor.get(), raw.data(), raw.size(), out.data(), out.size()));
        }
        if (progress) {
            std::lock_guard<std::mutex> hold(progressLock);
            rowsDone += rows;
            progress(rowsDone, document.height);
        }
        return !out.empty();
    });
    if (!ok) {
        error = "cannot write TIFF: compression failed";
        return false;
    }
    for (size_t strip = 0; strip < strips; ++strip) {
        if (TIFFWriteRawStrip(t, uint32_t(strip), coded[strip].data(), tmsize_t(coded[strip].size())) < 0) {
            error = "cannot write TIFF: " + message;
            return false;
        }
    }
    return CloseWrittenTiff(tiff, message, error);
}

} // namespace host::io::detail
