// Documents from and to image files: PNG through libpng, TIFF through libtiff.
//
// Reading takes 8-bit grey, grey+alpha, RGB and RGBA PNG (palette images as RGB), 8-bit grey, RGB,
// CMYK and CIE Lab TIFF with or without one alpha channel, in any compression libtiff reads, and
// black-and-white (1-bit) PNG and TIFF as grey, black 0 and white 255 whichever way the file counts.
// The resolution and an embedded ICC profile are kept on the document. Anything else, and images
// wider or higher than kMaxDocumentSide, is refused with a message that says what is supported.
#pragma once

#include <functional>
#include <string>

#include "../Document.h"

namespace host::io {

constexpr int32_t kMaxDocumentSide = 30000;

enum class FileFormat { Unknown, PNG, TIFF };

enum class TiffCompression { LZW, Deflate };

struct WriteOptions {
    TiffCompression tiffCompression = TiffCompression::LZW;
};

// Called as a file is read or written with the rows done so far out of the image's height; from
// the calling thread or from one of the coder's own threads, one call at a time.
using Progress = std::function<void(int32_t done, int32_t total)>;

// The most threads one read or write may use; 0 (the default) for one per core. Processes that
// run pages side by side give each its share of the cores.
void SetCoderThreads(unsigned threads);

// The format a file name asks for, from its extension (.png, .tif, .tiff; any case).
FileFormat FormatForPath(const std::string& path);

// Reads the file (its format from its first bytes); anything but a regular file is refused without
// waiting on it. On failure the document is left unchanged and error says why.
bool ReadDocument(const std::string& path, Document& document, std::string& error,
                  const Progress& progress = {});

// Writes the document in the format of path's extension: to a temporary file in the same folder,
// then renamed over path, so that an existing file is either replaced whole or left intact.
bool WriteDocument(const std::string& path, const Document& document, std::string& error,
                   const WriteOptions& options = {}, const Progress& progress = {});

} // namespace host::io
