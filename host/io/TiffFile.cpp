// TIFF through libtiff. Strips and tiles, contiguous and separate planes, any compression the
// library decodes; the first image of the file is read.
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

TiffPtr Open(const std::string& path, int fd, const char* mode, std::string& message)
{
    return OpenTiff(message, [&](TIFFOpenOptions* options) {
        return fd >= 0 ? TIFFFdOpenExt(fd, path.c_str(), mode, options)
                       : TIFFOpenExt(path.c_str(), mode, options);
    });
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

TiffPtr OpenShared(SharedFile& file, const std::string& name, std::string& message)
{
    return OpenTiff(message, [&](TIFFOpenOptions* options) {
        return TIFFClientOpenExt(name.c_str(), "rm", &file, SharedRead, SharedWrite, SharedSeek, SharedClose,
                                 SharedSize, NoMap, NoUnmap, options);
    });
}

// A file in memory, for libtiff to encode one strip into on a thread of its own.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t offset = 0;
};

tmsize_t MemoryRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    size_t n = file->offset < file->bytes.size()
                   ? std::min(size_t(size), size_t(file->bytes.size() - file->offset))
                   : 0;
    std::memcpy(buffer, file->bytes.data() + file->offset, n);
    file->offset += n;
    return tmsize_t(n);
}

tmsize_t MemoryWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (file->bytes.size() < file->offset + uint64_t(size))
        file->bytes.resize(file->offset + uint64_t(size));
    std::memcpy(file->bytes.data() + file->offset, buffer, size_t(size));
    file->offset += uint64_t(size);
    return size;
}

toff_t MemorySize(thandle_t handle)
{
    return static_cast<MemoryFile*>(handle)->bytes.size();
}

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (whence == SEEK_CUR)
        offset += file->offset;
    else if (whence == SEEK_END)
        offset += file->bytes.size();
    file->offset = offset;
    return offset;
}

// One strip of rows x width x planes samples LZW-coded with the horizontal predictor, by libtiff
// into a file in memory, from which the strip's bytes are taken: libtiff's LZW coder works on one
// handle per thread, and this is how it gets one per strip.
bool LzwStrip(const uint8_t* samples, uint32_t width, uint32_t rows, int planes, uint16_t photometric,
              std::vector<uint8_t>& out)
{
    MemoryFile memory;
    std::string message;
    TiffPtr tiff = OpenTiff(message, [&](TIFFOpenOptions* options) {
        return TIFFClientOpenExt("strip", "w", &memory, MemoryRead, MemoryWrite, MemorySeek, SharedClose,
                                 MemorySize, NoMap, NoUnmap, options);
    });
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

// Strips of contiguous samples decoded straight into out on every core, each thread through a
// handle of its own on fd. out holds the whole image.
bool ReadStripsOnEveryCore(int fd, const std::string& name, uint32_t width, uint32_t height, int samples,
                           uint32_t rowsPerStrip, std::vector<uint8_t>& out, std::string& message,
                           const Progress& progress)
{
    size_t rowBytes = size_t(width) * size_t(samples);
    size_t strips = (size_t(height) + rowsPerStrip - 1) / rowsPerStrip;
    std::mutex lock;
    std::atomic<uint32_t> rowsDone{0};
    std::atomic<bool> reporting{false};
    struct Reader {
        SharedFile file;
        std::string message;
        TiffPtr tiff;
    };
    thread_local Reader* reader = nullptr;
    std::vector<std::unique_ptr<Reader>> readers;
    bool ok = OnEveryCore(strips, [&](size_t strip) {
        if (!reader) {
            auto made = std::make_unique<Reader>();
            made->file.fd = fd;
            made->tiff = OpenShared(made->file, name, made->message);
            std::lock_guard<std::mutex> hold(lock);
            reader = made.get();
            readers.push_back(std::move(made));
        }
        if (!reader->tiff)
            return false;
        uint32_t first = uint32_t(strip) * rowsPerStrip;
        uint32_t rows = std::min(rowsPerStrip, height - first);
        tmsize_t want = tmsize_t(rows * rowBytes);
        if (TIFFReadEncodedStrip(reader->tiff.get(), uint32_t(strip), out.data() + first * rowBytes, want) !=
            want)
            return false;
        uint32_t done = rowsDone.fetch_add(rows) + rows;
        if (progress && !reporting.exchange(true)) {
            progress(int32_t(done), int32_t(height));
            reporting = false;
        }
        return true;
    });
    for (auto& r : readers) {
        if (message.empty() && !r->message.empty())
            message = r->message;
        r->tiff.reset();
    }
    // The thread_local pointers of helper threads ended with them; the calling thread's is cleared.
    reader = nullptr;
    return ok;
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

// Every sample of the image as stored, interleaved, whatever the file's organisation. out's
// capacity is reserved by the caller; its size grows with the rows of the first plane decoded,
// so a file that declares more than it holds commits no more memory than it delivers.
bool ReadSamples(TIFF* tiff, uint32_t width, uint32_t height, int samples, bool separate,
                 std::vector<uint8_t>& out, const Progress& progress)
{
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
        std::vector<uint8_t> tile(size_t(TIFFTileSize(tiff)));
        if (tile.size() < size_t(tileWidth) * tileHeight * perRead)
            return false;
        for (int plane = 0; plane < planeCount; ++plane) {
            for (uint32_t ty = 0; ty < height; ty += tileHeight) {
                for (uint32_t tx = 0; tx < width; tx += tileWidth) {
                    ttile_t index = TIFFComputeTile(tiff, tx, ty, 0, uint16_t(plane));
                    if (TIFFReadEncodedTile(tiff, index, tile.data(), tmsize_t(tile.size())) < 0)
                        return false;
                    growTo(std::min(height, ty + tileHeight));
                    for (uint32_t y = ty; y < std::min(height, ty + tileHeight); ++y) {
                        const uint8_t* src = tile.data() + size_t(y - ty) * tileWidth * perRead;
                        for (uint32_t x = tx; x < std::min(width, tx + tileWidth); ++x) {
                            uint8_t* dst = out.data() + (size_t(y) * width + x) * samples + plane;
                            for (int s = 0; s < perRead; ++s)
                                dst[s] = src[size_t(x - tx) * perRead + s];
                        }
                    }
                }
                report(plane, std::min(height, ty + tileHeight));
            }
        }
        return true;
    }
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(tiff)));
    if (line.size() < size_t(width) * perRead)
        return false;
    for (int plane = 0; plane < planeCount; ++plane) {
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tiff, line.data(), y, uint16_t(plane)) < 0)
                return false;
            growTo(y + 1);
            uint8_t* dst = out.data() + size_t(y) * outRow + plane;
            for (uint32_t x = 0; x < width; ++x)
                for (int s = 0; s < perRead; ++s)
                    dst[size_t(x) * samples + s] = line[size_t(x) * perRead + s];
            if (y % 256 == 255 || y + 1 == height)
                report(plane, y + 1);
        }
    }
    return true;
}

std::string Refusal(const std::string& what)
{
    return what + " TIFF files are not supported; " + kSupportedFormats;
}

} // namespace

bool ReadTiff(int fd, const std::string& path, uint64_t fileSize, Document& document, std::string& error,
              const Progress& progress)
{
    std::string message;
    int own = dup(fd); // TIFFClose closes the descriptor it was given
    TiffPtr tiff = own >= 0 ? Open(path, own, "r", message) : nullptr;
    if (!tiff) {
        if (own >= 0)
            close(own);
        error = "not a readable TIFF file: " + message;
        return false;
    }
    TIFF* t = tiff.get();
    uint32_t width = 0, height = 0;
    uint16_t bits = 8, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) {
        error = "TIFF file without a photometric interpretation; " + std::string(kSupportedFormats);
        return false;
    }
    if (bits != 8)
        return error = Refusal(std::to_string(bits) + "-bit"), false;
    if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_INT)
        return error = Refusal("floating-point"), false;
    if (!CheckSize(width, height, error))
        return false;
    // YCbCr may hold its colour at a quarter of the resolution or less: only luma is certain.
    uint64_t leastBytes = uint64_t(width) * height * (photometric == PHOTOMETRIC_YCBCR ? 1 : samples);
    // Codecs whose ratio is not known here (old-style JPEG, say) are still bounded: no codec packs
    // more than 65536 bytes of samples into one stored byte, and no tiny file claims a huge page.
    uint64_t maxRatio = MaxRatio(compression) ? MaxRatio(compression) : 65536;
    if (!CheckStoredSize(leastBytes, StoredBytes(t, fileSize), maxRatio, error))
        return false;

    Document result;
    result.width = int32_t(width);
    result.height = int32_t(height);
    int colour = 0;
    bool viaRgba = false;
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        result.mode = ColourMode::Grey;
        colour = 1;
        break;
    case PHOTOMETRIC_PALETTE:
        result.mode = ColourMode::RGB;
        colour = 1;
        break;
    case PHOTOMETRIC_RGB:
        result.mode = ColourMode::RGB;
        colour = 3;
        break;
    case PHOTOMETRIC_YCBCR:
        result.mode = ColourMode::RGB;
        colour = 3;
        if (compression == COMPRESSION_JPEG) {
            // The JPEG codec converts to RGB itself.
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        } else {
            viaRgba = true;
        }
        break;
    case PHOTOMETRIC_SEPARATED: {
        uint16_t inkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkSet);
        if (inkSet != INKSET_CMYK || samples < 4)
            return error = Refusal("multi-ink"), false;
        result.mode = ColourMode::CMYK;
        colour = 4;
        break;
    }
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
        result.mode = ColourMode::Lab;
        colour = 3;
        break;
    default:
        return error = Refusal("photometric " + std::to_string(photometric)), false;
    }
    if (samples < colour || samples > colour + 1)
        return error = Refusal(std::to_string(samples) + "-channel"), false;

    bool associatedAlpha = false;
    if (samples == colour + 1) {
        uint16_t extraCount = 0;
        uint16_t* extraTypes = nullptr;
        if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0)
            associatedAlpha = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
        result.hasTransparency = true;
    }

    std::vector<uint8_t> stored;
    try {
        ReservePixels(stored, size_t(width) * height * samples);
    } catch (const std::bad_alloc&) {
        error = "out of memory for a " + std::to_string(width) + " x " + std::to_string(height) + " page";
        return false;
    }
    if (viaRgba) {
        std::vector<uint32_t> rgba(size_t(width) * height);
        if (!TIFFReadRGBAImageOriented(t, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
            error = "damaged TIFF file: " + message;
            return false;
        }
        stored.resize(rgba.size() * samples);
        for (size_t i = 0; i < rgba.size(); ++i) {
            uint8_t* dst = stored.data() + i * samples;
            dst[0] = uint8_t(TIFFGetR(rgba[i]));
            dst[1] = uint8_t(TIFFGetG(rgba[i]));
            dst[2] = uint8_t(TIFFGetB(rgba[i]));
            if (samples == 4)
                dst[3] = uint8_t(TIFFGetA(rgba[i]));
        }
        associatedAlpha = false;
    } else if (uint32_t rowsPerStrip = 0;
               !TIFFIsTiled(t) && planar == PLANARCONFIG_CONTIG && photometric != PHOTOMETRIC_YCBCR &&
               MaxRatio(compression) != 0 && TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) &&
               rowsPerStrip > 0 && rowsPerStrip < height &&
               uint64_t(TIFFStripSize(t)) == uint64_t(rowsPerStrip) * width * samples) {
        // Strips of a codec whose ratio the size check bounded: the whole image can be held now.
        stored.resize(size_t(width) * height * samples);
        if (!ReadStripsOnEveryCore(fd, path, width, height, samples, rowsPerStrip, stored, message,
                                   progress)) {
            error =
                "damaged TIFF file: " + (message.empty() ? std::string("cannot decode the image") : message);
            return false;
        }
    } else if (!ReadSamples(t, width, height, samples, planar == PLANARCONFIG_SEPARATE, stored, progress)) {
        error = "damaged TIFF file: " + (message.empty() ? std::string("cannot decode the image") : message);
        return false;
    }

    int planes = result.Planes();
    if (photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue)) {
            error = "damaged TIFF file: a palette image without a colour map";
            return false;
        }
        result.pixels.resize(size_t(width) * height * planes);
        for (size_t i = 0; i < size_t(width) * height; ++i) {
            const uint8_t* src = stored.data() + i * samples;
            uint8_t* dst = result.pixels.data() + i * planes;
            dst[0] = uint8_t(red[src[0]] >> 8);
            dst[1] = uint8_t(green[src[0]] >> 8);
            dst[2] = uint8_t(blue[src[0]] >> 8);
            if (result.hasTransparency)
                dst[3] = src[1];
        }
    } else {
        result.pixels = std::move(stored);
    }

    size_t count = size_t(width) * height;
    uint8_t* p = result.pixels.data();
    if (photometric == PHOTOMETRIC_MINISWHITE) {
        for (size_t i = 0; i < count; ++i)
            p[i * planes] = uint8_t(255 - p[i * planes]);
    }
    if (photometric == PHOTOMETRIC_CIELAB) {
        // a and b are signed in the file; documents hold them with 128 as neutral.
        for (size_t i = 0; i < count; ++i) {
            p[i * planes + 1] ^= 0x80;
            p[i * planes + 2] ^= 0x80;
        }
    }
    if (associatedAlpha && result.mode != ColourMode::Lab) {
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
