/*
 * Keeps one constant table of formats and answers questions about them by scanning it from the
 * top, so where several rows fit, the first wins. Small adapters in front of the table give the
 * codecs in detail the signatures its function pointers need. A null reader or writer marks what
 * the host does not do with a format; ReadDocument and FormatForPath test for that. Flat and
 * layered TIFF share their extensions, so lookups tell them apart by writer, by format value or by
 * the layered row's empty magic list. The table never changes, so pointers to its rows stay good
 * while the program runs.
 */
#include "Formats.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "Codecs.h"
#include "LayeredCodecs.h"

namespace host::io {

namespace {

bool ReadPngFile(int fd, const std::string&, uint64_t fileSize, Document& document, std::string& error,
                 const Progress& progress)
{
    // fclose also closes the descriptor under the stream, so the stream gets a duplicate and fd
    // stays open for the caller. Both share one file offset, so reading here moves fd's too.
    int own = dup(fd);
    FILE* file = own >= 0 ? fdopen(own, "rb") : nullptr;
    if (!file) {
        // Taken before close, which may itself set errno.
        error = std::strerror(errno);
        if (own >= 0)
            close(own);
        return false;
    }
    bool ok = detail::ReadPng(file, fileSize, document, error, progress);
    std::fclose(file);
    return ok;
}

bool WritePngFile(int fd, const std::string&, const Document& document, const WriteOptions&,
                  std::string& error, const Progress& progress)
{
    int own = dup(fd);
    FILE* stream = own >= 0 ? fdopen(own, "wb") : nullptr;
    if (!stream) {
        if (own >= 0)
            close(own);
        error = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    bool ok = detail::WritePng(stream, document, error, progress);
    // The stream is closed whether or not the codec succeeded. Its last buffered bytes are written
    // only now, so a full disk may first show here; testing ok keeps an earlier message from the
    // codec.
    if (std::fclose(stream) != 0 && ok) {
        error = std::string("cannot write: ") + std::strerror(errno);
        ok = false;
    }
    return ok;
}

bool WriteTiffFile(int fd, const std::string& path, const Document& document, const WriteOptions& options,
                   std::string& error, const Progress& progress)
{
    return detail::WriteTiff(fd, path, document, options.tiffCompression, error, progress);
}

bool WriteOraFile(int fd, const std::string&, const detail::CLayerStack& stack, const WriteOptions&,
                  std::string& error)
{
    return detail::WriteOpenRaster(fd, stack, error);
}

bool WritePsdFile(int fd, const std::string&, const detail::CLayerStack& stack, const WriteOptions&,
                  std::string& error)
{
    return detail::WritePhotoshop(fd, stack, error);
}

bool WriteLayeredTiffFile(int fd, const std::string& path, const detail::CLayerStack& stack,
                          const WriteOptions& options, std::string& error)
{
    return detail::WriteLayeredTiff(fd, path, stack, options.tiffCompression, error);
}

using M = ColourMode;
using namespace std::string_view_literals;

// Magic values are string views made with sv because some hold a zero byte: "MM\0*" counts as four
// bytes, where a plain C string would stop after two. Initialisers are positional, so a new field
// in FormatRow needs its place in each row. Layered TIFF has no magic, which leaves a TIFF file to
// the flat row and its reader.
const std::vector<FormatRow> kFormats = {
    {"PNG",
     "",
     {".png"},
     {"\x89PNG\r\n\x1a\n"sv},
     FileFormat::PNG,
     LayeredFormat::None,
     {M::Grey, M::RGB},
     "grey and RGB images",
     "8-bit grey, grey+alpha, RGB, RGBA and palette PNG",
     ReadPngFile,
     WritePngFile,
     nullptr,
     kMaxDocumentSide},
    {"TIFF",
     "",
     {".tif", ".tiff"},
     {"II*\0"sv, "MM\0*"sv, "II+\0"sv, "MM\0+"sv},
     FileFormat::TIFF,
     LayeredFormat::None,
     {M::Grey, M::RGB, M::CMYK, M::Lab},
     "grey, RGB, CMYK and Lab images",
     "8-bit grey, RGB, CMYK and CIE Lab TIFF with at most one alpha channel",
     detail::ReadTiff,
     WriteTiffFile,
     nullptr,
     kMaxDocumentSide},
    {"OpenRaster",
     "ora",
     {".ora"},
     {"PK\3\4"sv},
     FileFormat::Unknown,
     LayeredFormat::OpenRaster,
     {M::Grey, M::RGB},
     "grey and RGB pages (their layers are PNG images)",
     nullptr,
     nullptr,
     nullptr,
     WriteOraFile,
     kMaxDocumentSide},
    {"PSD",
     "psd",
     {".psd"},
     {"8BPS"sv},
     FileFormat::Unknown,
     LayeredFormat::Photoshop,
     {M::Grey, M::RGB, M::CMYK},
     "grey, RGB and CMYK pages",
     nullptr,
     nullptr,
     nullptr,
     WritePsdFile,
     kMaxDocumentSide},
    // Read as TIFF: its first page is the flats.
    {"layered TIFF",
     "tiff",
     {".tif", ".tiff"},
     {},
     FileFormat::Unknown,
     LayeredFormat::Tiff,
     {M::Grey, M::RGB, M::CMYK},
     "grey, RGB and CMYK pages",
     nullptr,
     nullptr,
     nullptr,
     WriteLayeredTiffFile,
     kMaxDocumentSide},
};

// Puts ", " before each word but the first, and last before the final one: three words a, b, c
// with " or " give "a, b or c". A single word is also the first, so it gets no joiner; no words
// give an empty string.
std::string JoinWords(const std::vector<std::string>& words, const char* last)
{
    std::string text;
    for (size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? last : ", ") + words[i];
    return text;
}

} // namespace

bool FormatRow::Holds(ColourMode mode) const
{
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// Compares the end of the path with each extension, dot included and ignoring case. The length
// test comes first so that the pointer cannot start before the path. "scan.TIFF" matches ".tiff"
// but not ".tif", as its last four characters are "TIFF"; both spellings must therefore be listed.
// A bare ".tif" matches as well, which ExtensionList relies on.
bool FormatRow::NamedBy(const std::string& path) const
{
    return std::any_of(extensions.begin(), extensions.end(), [&](const std::string& extension) {
        return path.size() >= extension.size() &&
               strcasecmp(path.c_str() + path.size() - extension.size(), extension.c_str()) == 0;
    });
}

const std::vector<FormatRow>& Formats()
{
    return kFormats;
}

// Unknown must be turned away here: the layered rows carry it as their flat value, so a plain
// comparison would return the OpenRaster row.
const FormatRow* RowOf(FileFormat format)
{
    for (const FormatRow& row : kFormats)
        if (format != FileFormat::Unknown && row.flat == format)
            return &row;
    return nullptr;
}

// None is refused for the same reason, being the layered value of the flat rows.
const FormatRow* RowOf(LayeredFormat format)
{
    for (const FormatRow& row : kFormats)
        if (format != LayeredFormat::None && row.layered == format)
            return &row;
    return nullptr;
}

const FormatRow* RowForMagic(const uint8_t* bytes, size_t size)
{
    // A file shorter than a magic value cannot match it, and the size test keeps memcmp inside
    // bytes. With size 0 no row matches.
    for (const FormatRow& row : kFormats)
        for (std::string_view magic : row.magic)
            if (size >= magic.size() && std::memcmp(bytes, magic.data(), magic.size()) == 0)
                return &row;
    return nullptr;
}

std::string ReadFormatNames(const char* last)
{
    std::vector<std::string> names;
    for (const FormatRow& row : kFormats)
        if (row.read)
            names.push_back(row.name);
    return JoinWords(names, last);
}

// For layered formats, an extension that FormatForPath already gives to a flat format is left out,
// since the name alone would not ask for layers: ".tif" leads to the TIFF row and is dropped,
// leaving ".ora or .psd". Repeats are dropped too.
std::string ExtensionList(bool layered)
{
    std::vector<std::string> extensions;
    for (const FormatRow& row : kFormats)
        if ((row.layered != LayeredFormat::None) == layered)
            for (const std::string& extension : row.extensions)
                if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end() &&
                    !(layered && RowOf(FormatForPath(extension))))
                    extensions.push_back(extension);
    return JoinWords(extensions, " or ");
}

// Each row needs a non-null layersWord, as its first character is read unchecked; a word of no
// characters leaves the row out.
std::vector<std::string> LayersWords()
{
    std::vector<std::string> words;
    for (const FormatRow& row : kFormats)
        if (*row.layersWord)
            words.push_back(row.layersWord);
    return words;
}

std::string LayersWordList(const char* last)
{
    return JoinWords(LayersWords(), last);
}

// The match is exact, case included, unlike that of extensions. format is left as it was when no
// row has the word.
bool LayeredFormatForWord(const std::string& word, LayeredFormat& format)
{
    for (const FormatRow& row : kFormats)
        if (*row.layersWord && word == row.layersWord) {
            format = row.layered;
            return true;
        }
    return false;
}

} // namespace host::io
