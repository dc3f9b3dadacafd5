// The file formats the host reads and writes, one row each: how a file is recognised, which names
// ask for it, what it holds, its reader and writer. The command line's checks, the messages that
// list formats, the readers' dispatch and the round-trip tests all come from this table, so that
// adding a format is a row here and its codec.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../Document.h"
#include "ImageFile.h"
#include "LayeredFile.h"

namespace host::io {

namespace detail {
class CLayerStack;
}

// Reads the open regular file fd of fileSize bytes, which stays the caller's; path is for messages.
using FormatReader = bool (*)(int fd, const std::string& path, uint64_t fileSize, Document& document,
                              std::string& error, const Progress& progress);
// Writes the whole file to fd, which stays the caller's.
using FlatWriter = bool (*)(int fd, const std::string& path, const Document& document,
                            const WriteOptions& options, std::string& error, const Progress& progress);
using LayeredWriter = bool (*)(int fd, const std::string& path, const detail::CLayerStack& stack,
                               const WriteOptions& options, std::string& error);

struct FormatRow {
    const char* name;                    // in messages
    const char* layersWord;              // the word --layers takes, "" for a flat format
    std::vector<std::string> extensions; // any case; the first is the one written
    std::vector<std::string_view> magic; // a file's first bytes, any of them
    FileFormat flat;                     // Unknown for a layered format
    LayeredFormat layered;               // None for a flat format
    std::vector<ColourMode> modes;       // the modes of page the writer holds
    const char* holds;                   // those, in words
    const char* reads;                   // what the reader takes, in words; null without a reader
    FormatReader read;                   // null: recognised, never read
    FlatWriter writeFlat;                // one of the two writers
    LayeredWriter writeLayered;
    int32_t maxSide; // the widest and highest page read

    bool Holds(ColourMode mode) const;
    bool NamedBy(const std::string& path) const;
};

const std::vector<FormatRow>& Formats();

const FormatRow* RowOf(FileFormat format);
const FormatRow* RowOf(LayeredFormat format);
// The row whose magic the first bytes of a file match, or null.
const FormatRow* RowForMagic(const uint8_t* bytes, size_t size);

// "PNG or TIFF": the formats read, the last joined by last.
std::string ReadFormatNames(const char* last = " or ");
// ".png, .tif or .tiff": the extensions of the flat formats; or ".ora or .psd": those that always
// name a layered file.
std::string ExtensionList(bool layered);
// "ora", "psd", "tiff": the words --layers takes; as a list, "ora, psd" then last and "tiff".
std::vector<std::string> LayersWords();
std::string LayersWordList(const char* last);
// The layered format --layers WORD names; false when none.
bool LayeredFormatForWord(const std::string& word, LayeredFormat& format);

} // namespace host::io
