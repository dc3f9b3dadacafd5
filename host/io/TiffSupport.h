// What the TIFF readers and writers share around libtiff: its messages and the closing of a handle.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <tiffio.h>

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

} // namespace host::io::detail
