/*
 * Reads and writes flat documents through the format table, and holds the size checks, thread
 * shares and large buffers offered to the codecs. ReadDocument picks a row by the file's first
 * bytes, WriteDocument by the name's extension, and each then calls that row's function with an
 * open descriptor. Coders running at once share two atomics: the number of live CCoderThreads
 * objects and the limit set by SetCoderThreads. The buffers ask the kernel for 2 MiB pages, and
 * work without them if it declines.
 */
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
#include "Formats.h"

namespace host::io {

namespace detail {

// Built once, on the first call, which C++ makes thread-safe for a local static. Waiting for a
// call also avoids reading the format table while statics are still being initialised.
const std::string& SupportedFormats()
{
    static const std::string text = [] {
        std::string list;
        for (const FormatRow& row : Formats())
            if (row.reads)
                list += std::string(list.empty() ? "" : ", ") + row.reads;
        return "supported are " + list + ", and black-and-white (1-bit) PNG and TIFF, up to " +
               std::to_string(kMaxDocumentSide) + " pixels per side";
    }();
    return text;
}

bool CheckSize(FileFormat format, uint32_t width, uint32_t height, std::string& error)
{
    if (width == 0 || height == 0) {
        error = "the image is empty";
        return false;
    }
    // A format without a row falls back to the general limit. The limit is cast to unsigned below,
    // so a declared width beyond the int32_t range is compared as the large number it is.
    const int32_t maxSide = RowOf(format) ? RowOf(format)->maxSide : kMaxDocumentSide;
    if (width > uint32_t(maxSide) || height > uint32_t(maxSide)) {
        error = "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels, larger than " + std::to_string(maxSide) + " per side; " + SupportedFormats();
        return false;
    }
    return true;
}

// Refuses a declared size that the stored data could not expand to, given at most maxRatio pixel
// bytes per stored byte; a ratio of 0 turns the check off. Dividing avoids the overflow that
// multiplying storedBytes could cause, and rounds in the file's favour: with ratio 1000 and 10
// stored bytes, 10999 pixel bytes pass and 11000 fail.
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

// The new object counts itself before dividing, so with 8 cores the third one alive gets 8 / 3 = 2
// threads. The share is fixed here: objects made earlier keep theirs. With more coders than cores
// the quotient is 0, which is raised to 1.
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

// Reserves no more than kMostReservedAhead however large size is; the vector can still grow past
// that as pixels arrive.
void ReservePixels(std::vector<uint8_t>& pixels, size_t size)
{
    ReserveDecodedPixels(pixels, std::min(size, kMostReservedAhead));
}

void ReserveDecodedPixels(std::vector<uint8_t>& pixels, size_t size)
{
    pixels.reserve(size);
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    // Only whole 2 MiB pages inside the buffer are advised, so the start is rounded up and the end
    // down. A buffer at 3 MiB that is 6 MiB long gives 4 to 8 MiB; one that holds no whole page
    // gives end <= begin and is left alone.
    auto begin = (reinterpret_cast<uintptr_t>(pixels.data()) + kHuge - 1) & ~(kHuge - 1);
    auto end = (reinterpret_cast<uintptr_t>(pixels.data()) + size) & ~(kHuge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // a refusal only costs speed
}

// Maps zero-filled memory without reserving swap for it, so physical pages are taken as they are
// first touched. mMapping keeps the address mmap gave, which munmap needs, while mData is the
// aligned start inside it.
CReservedBytes::CReservedBytes(size_t size) : mSize(size)
{
    constexpr size_t kHuge = size_t(2) << 20;
    // One huge page more than asked, so that the bytes can start on a huge page's boundary.
    mMappingSize = size + kHuge;
    mMapping = mmap(nullptr, mMappingSize, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mMapping == MAP_FAILED) {
        mMapping = nullptr;
        throw std::bad_alloc();
    }
    mData = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(mMapping) + kHuge - 1) &
                                       ~uintptr_t(kHuge - 1));
    madvise(mData, (size + kHuge - 1) & ~(kHuge - 1), MADV_HUGEPAGE); // a refusal only costs speed
}

CReservedBytes::~CReservedBytes()
{
    if (mMapping)
        munmap(mMapping, mMappingSize);
}

// Gives back the physical memory of bytes the caller has finished with; the addresses stay mapped
// but would read as zeros. The end is rounded down to 2 MiB so that a page still partly in use is
// kept: 5 MiB releases up to 4 MiB. mReleased only grows, so a repeated or smaller end does
// nothing.
void CReservedBytes::ReleaseBefore(size_t end)
{
    constexpr size_t kHuge = size_t(2) << 20;
    end = std::min(end, mSize) & ~(kHuge - 1);
    if (end <= mReleased)
        return;
    madvise(mData + mReleased, end - mReleased, MADV_DONTNEED);
    mReleased = end;
}

} // namespace detail

// Affects CCoderThreads made from now on. A number above ThreadLimit() is cut to it.
void SetCoderThreads(unsigned threads)
{
    detail::sThreadLimit = threads;
}

// Requiring a flat writer makes ".tif" mean flat TIFF, though the layered TIFF row has that
// extension too.
FileFormat FormatForPath(const std::string& path)
{
    for (const FormatRow& row : Formats())
        if (row.writeFlat && row.NamedBy(path))
            return row.flat;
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
                                      : "not a regular file; give a " + ReadFormatNames() + " file";
        close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    uint8_t magic[16] = {};
    // pread leaves the file offset at 0, so the reader starts at the beginning. A failed read
    // counts as no bytes and matches no format.
    ssize_t got = pread(fd, magic, sizeof magic, 0);
    const FormatRow* row = RowForMagic(magic, size_t(std::max<ssize_t>(got, 0)));
    bool ok = false;
    if (row && row->read) {
        ok = row->read(fd, path, uint64_t(info.st_size), document, error, progress);
    } else {
        error = row ? std::string(row->name) + " files are written, not read; give a " + ReadFormatNames() +
                          " file"
                    : "not a " + ReadFormatNames() + " file; " + detail::SupportedFormats();
    }
    close(fd);
    return ok;
}

bool WriteDocument(const std::string& path, const Document& document, std::string& error,
                   const WriteOptions& options, const Progress& progress)
{
    const FormatRow* row = RowOf(FormatForPath(path));
    if (!row) {
        error = "cannot tell the output format from the name " + path + "; use " + ExtensionList(false);
        return false;
    }
    // Multiplied as size_t, since the product can exceed int32_t. An RGB page of 100 x 50 without
    // alpha must hold exactly 15000 bytes, or a writer could run past the pixels.
    size_t expected = size_t(document.width) * size_t(document.height) * size_t(document.Planes());
    if (document.width <= 0 || document.height <= 0 || document.pixels.size() != expected) {
        error = "the document's pixels do not match its size";
        return false;
    }
    return WriteThroughAtomicFile(path, error, [&](CAtomicFile& file) {
        bool ok = row->writeFlat(file.Descriptor(), path, document, options, error, progress);
        if (!ok)
            error = file.ExplainWriteFailure(error, errno);
        return ok;
    });
}

} // namespace host::io
