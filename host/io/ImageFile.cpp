#include "ImageFile.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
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

} // namespace detail

namespace {

bool EndsWith(const std::string& text, const char* suffix)
{
    size_t n = std::strlen(suffix);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

} // namespace

FileFormat FormatForPath(const std::string& path)
{
    if (EndsWith(path, ".png"))
        return FileFormat::PNG;
    if (EndsWith(path, ".tif") || EndsWith(path, ".tiff"))
        return FileFormat::TIFF;
    return FileFormat::Unknown;
}

bool ReadDocument(const std::string& path, Document& document, std::string& error)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    unsigned char magic[8] = {};
    size_t got = std::fread(magic, 1, sizeof magic, file);
    bool ok = false;
    if (got == 8 && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) {
        std::rewind(file);
        ok = detail::ReadPng(file, document, error);
        std::fclose(file);
    } else if (got >= 4 && (std::memcmp(magic, "II*\0", 4) == 0 || std::memcmp(magic, "MM\0*", 4) == 0 ||
                            std::memcmp(magic, "II+\0", 4) == 0 || std::memcmp(magic, "MM\0+", 4) == 0)) {
        std::fclose(file);
        ok = detail::ReadTiff(path, document, error);
    } else {
        std::fclose(file);
        error = std::string("not a PNG or TIFF file; ") + detail::kSupportedFormats;
    }
    return ok;
}

bool WriteDocument(const std::string& path, const Document& document, std::string& error,
                   const WriteOptions& options)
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
    CAtomicFile file(path);
    if (!file.Ok()) {
        error = file.Error();
        return false;
    }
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
        ok = detail::WritePng(stream, document, error);
        if (std::fclose(stream) != 0 && ok) {
            error = std::string("cannot write: ") + std::strerror(errno);
            ok = false;
        }
    } else {
        ok = detail::WriteTiff(file.Descriptor(), path, document, options.tiffCompression, error);
    }
    if (!ok) {
        error = file.ExplainWriteFailure(error, errno);
        return false;
    }
    if (!file.Commit()) {
        error = file.Error();
        return false;
    }
    return true;
}

} // namespace host::io
