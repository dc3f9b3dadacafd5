// What the TIFF readers and writers share around libtiff: its messages and the closing of a handle.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace host::io::detail {

// libtiff's messages for one open file: the first error is kept for the error we report.
inline int OnTiffError(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    auto* message = static_cast<std::string*>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (message->empty())
        *message = module && *module ? std::string(module) + ": " + text : std::string(text);
    return 1;
}

inline int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// A handle opened by open(options), with libtiff's errors kept in message and its warnings dropped.
// maxAllocation, when not 0, is the most libtiff itself may allocate at once for the handle.
template <typename OpenWithOptions>
TiffPtr OpenTiff(std::string& message, OpenWithOptions open, tmsize_t maxAllocation = 0)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, nullptr);
    if (maxAllocation > 0)
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, maxAllocation);
    TIFF* tiff = open(options);
    TIFFOpenOptionsFree(options);
    return TiffPtr(tiff);
}

// A TIFF file in memory, for libtiff to code strips into on a thread of their own.
struct TiffMemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

// A handle on file, "w" or "r".
TiffPtr OpenTiffInMemory(TiffMemoryFile& file, const char* mode, std::string& message);

// A handle writing to a copy of fd (TIFFClose closes the descriptor it was given, the caller keeps
// fd); null with error set when it cannot be opened.
inline TiffPtr OpenTiffForWriting(int fd, const std::string& name, std::string& message, std::string& error)
{
    int own = dup(fd);
    TiffPtr tiff;
    if (own >= 0)
        tiff = OpenTiff(message, [&](TIFFOpenOptions* options) {
            return TIFFFdOpenExt(own, name.c_str(), "w", options);
        });
    if (!tiff) {
        if (own >= 0)
            close(own);
        error = "cannot write TIFF: " + message;
    }
    return tiff;
}

// Closes a written handle, which flushes it: false with error set when libtiff reported an error.
inline bool CloseWrittenTiff(TiffPtr& tiff, const std::string& message, std::string& error)
{
    TIFFClose(tiff.release());
    if (!message.empty()) {
        error = "cannot write TIFF: " + message;
        return false;
    }
    return true;
}

} // namespace host::io::detail
