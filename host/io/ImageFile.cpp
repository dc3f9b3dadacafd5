#include "ImageFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>

#include "../ThreadLimit.h"
#include <unistd.h>

#include "AtomicFile.h"
#include "Codecs.h"

namespace host::io {

namespace detail {

const char* const kSupportedFormats =
    "supported are 8-bit grey, grey+alpha, RGB, RGBA and palette PNG, and 8-bit grey, RGB, CMYK and "
    "CIE Lab TIFF with at most one alpha channel, up to 30000 pixels per side";

bool CheckSize(uint32_t width, uint32_t height, std::string& error)
{
    if (width == 0 || height == 0) {
        error = "the image is empty";
        return false;
    }
    if (width > uint32_t(kMaxDocumentSide) || height > uint32_t(kMaxDocumentSide)) {
        error = "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels, larger than 30000 per side; " + kSupportedFormats;
        return false;
    }
    return true;
}

bool CheckStoredSize(uint64_t pixelBytes, uint64_t storedBytes, uint64_t maxRatio, std::string& error)
{
    if (maxRatio == 0 || pixelBytes / maxRatio <= storedBytes)
        return true;
    error = "damaged file: its " + std::to_string(storedBytes) + " bytes of image data cannot hold the " +
            std::to_string(pixelBytes) + " bytes its size declares";
    return false;
}

namespace {
std::atomic<unsigned> sActiveCoders{0};
std::atomic<unsigned> sThreadLimit{0};
} // namespace

CCoderThreads::CCoderThreads()
{
    unsigned active = sActiveCoders.fetch_add(1) + 1;
    unsigned cores = sThreadLimit ? std::min(sThreadLimit.load(), ThreadLimit()) : ThreadLimit();
    mCount = std::max(1u, cores / active);
}

CCoderThreads::~CCoderThreads()
{
    sActiveCoders.fetch_sub(1);
}

void ReservePixels(std::vector<uint8_t>& pixels, size_t size)
{
    pixels.reserve(size);
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    auto begin = (reinterpret_cast<uintptr_t>(pixels.data()) + kHuge - 1) & ~(kHuge - 1);
    auto end = (reinterpret_cast<uintptr_t>(pixels.data()) + size) & ~(kHuge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // a refusal only costs speed
}

} // namespace detail

namespace {

bool EndsWith(const std::string& text, const char* suffix)
{
    size_t n = std::strlen(suffix);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

} // namespace

void SetCoderThreads(unsigned threads)
{
    detail::sThreadLimit = threads;
}

FileFormat FormatForPath(const std::string& path)
{
    if (EndsWith(path, ".png"))
        return FileFormat::PNG;
    if (EndsWith(path, ".tif") || EndsWith(path, ".tiff"))
        return FileFormat::TIFF;
    return FileFormat::Unknown;
}

bool ReadDocument(const std::string& path, Document& document, std::string& error, const Progress& progress)
{
    // O_NONBLOCK so that opening a named pipe with no writer returns at once; the file is refused
    // below unless it is a regular file, and the flag is cleared before reading.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info = {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? "a folder, not an image file"
                                      : "not a regular file; give a PNG or TIFF file";
        close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto fileSize = uint64_t(info.st_size);
    unsigned char magic[8] = {};
    ssize_t got = pread(fd, magic, sizeof magic, 0);
    bool ok = false;
    if (got == 8 && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) {
        FILE* file = fdopen(fd, "rb");
        if (!file) {
            error = std::strerror(errno);
            close(fd);
            return false;
        }
        ok = detail::ReadPng(file, fileSize, document, error, progress);
        std::fclose(file);
    } else if (got >= 4 && (std::memcmp(magic, "II*\0", 4) == 0 || std::memcmp(magic, "MM\0*", 4) == 0 ||
                            std::memcmp(magic, "II+\0", 4) == 0 || std::memcmp(magic, "MM\0+", 4) == 0)) {
        ok = detail::ReadTiff(fd, path, fileSize, document, error, progress);
        close(fd);
    } else {
        close(fd);
        error = std::string("not a PNG or TIFF file; ") + detail::kSupportedFormats;
    }
    return ok;
}

bool WriteDocument(const std::string& path, const Document& document, std::string& error,
                   const WriteOptions& options, const Progress& progress)
{
    FileFormat format = FormatForPath(path);
    if (format == FileFormat::Unknown) {
        error = "cannot tell the output format from the name " + path + "; use .png, .tif or .tiff";
        return false;
    }
    size_t expected = size_t(document.width) * size_t(document.height) * size_t(document.Planes());
    if (document.width <= 0 || document.height <= 0 || document.pixels.size() != expected) {
        error = "the document's pixels do not match its size";
        return false;
    }
    return WriteThroughAtomicFile(path, error, [&](CAtomicFile& file) {
        bool ok = false;
        if (format == FileFormat::PNG) {
            int own = dup(file.Descriptor());
            FILE* stream = own >= 0 ? fdopen(own, "wb") : nullptr;
            if (!stream) {
                if (own >= 0)
                    close(own);
                error = std::string("cannot write: ") + std::strerror(errno);
                return false;
            }
            ok = detail::WritePng(stream, document, error, progress);
            if (std::fclose(stream) != 0 && ok) {
                error = std::string("cannot write: ") + std::strerror(errno);
                ok = false;
            }
        } else {
            ok = detail::WriteTiff(file.Descriptor(), path, document, options.tiffCompression, error,
                                   progress);
        }
        if (!ok)
            error = file.ExplainWriteFailure(error, errno);
        return ok;
    });
}

} // namespace host::io
