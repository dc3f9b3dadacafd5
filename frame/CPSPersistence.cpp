/*
 * Moves a settings record between memory and three stores: the host's parameter block, its
 * scripting descriptor and a preferences text file. The record is handled as raw bytes; an
 * SRecordDescription lists its fields with their offset, width, storage kind and script key, and
 * reading and writing walk those lists. Block and preferences reads end with raw::Settle, while
 * ReadScript leaves the record as the keys set it. A store that is absent leaves the record's
 * values in place, so callers fill in defaults before they read.
 */
#include "CPSPersistence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "AtomicFile.h"
#include "PIUtilities.h"

namespace settings {

namespace {

// A preferences file is a few hundred bytes; a larger file is read only this far.
constexpr size_t kMaxPrefsBytes = size_t(1) << 20;

// The record's type is unknown here and the offset is the only link to the value, so description
// and record must belong to the same type.
char* At(const SField& field, void* record)
{
    return static_cast<char*>(record) + field.place.offset;
}

const char* At(const SField& field, const void* record)
{
    return static_cast<const char*>(record) + field.place.offset;
}

_t_ASRGBColor ColorValue(const SField& field, const void* record)
{
    _t_ASRGBColor color;
    std::memcpy(&color, At(field, record), sizeof color);
    return color;
}

void SetColorValue(const SField& field, void* record, const _t_ASRGBColor& color)
{
    std::memcpy(At(field, record), &color, sizeof color);
}

bool IsOn(const SField& field, const void* record)
{
    const char value = *At(field, record);
    // A Letter is on only when it equals its onLetter, so an unknown letter counts as off; for
    // other storages a non-zero byte is on.
    return field.storage == EStorage::Letter ? value == field.onLetter : value != 0;
}

// A bounded copy of a zero-terminated path whose last byte is always 0.
void CopyPath(char* to, const char* from, size_t size)
{
    size_t n = 0;
    // Stops one byte short of size: with size 4, "abcdef" is stored as a, b, c and 0.
    for (; n + 1 < size && from[n] != 0; ++n)
        to[n] = from[n];
    std::memset(to + n, 0, size - n);
}

// Little-endian integers of the parameter block.
void PutLittleEndian(char* at, uint64 value, size_t bytes)
{
    // 0x1234 in two bytes becomes 0x34, 0x12 whatever the machine's own byte order; bits above the
    // given width are dropped.
    for (size_t i = 0; i < bytes; ++i)
        at[i] = char((value >> (8 * i)) & 0xFF);
}

uint64 GetLittleEndian(const char* at, size_t bytes)
{
    uint64 value = 0;
    // The cast to uint8 comes first because char may be signed: 0xFF would otherwise widen to -1
    // and set all the higher bytes.
    for (size_t i = 0; i < bytes; ++i)
        value |= uint64(uint8(at[i])) << (8 * i);
    return value;
}

const SList<const SField*>& ScriptWriteOrder(const SRecordDescription& d)
{
    return d.scriptWriteOrder.empty() ? d.fields : d.scriptWriteOrder;
}

const SList<const SField*>& ScriptReadOrder(const SRecordDescription& d)
{
    return d.scriptReadOrder.empty() ? d.fields : d.scriptReadOrder;
}

// The key list handed to the host when reading, ended by 0.
std::vector<DescriptorKeyID> ScriptKeys(const SRecordDescription& d)
{
    std::vector<DescriptorKeyID> keys;
    // Key 0 marks a field that is kept out of scripts; put into the list, it would end the list
    // early.
    for (const SField* field : ScriptReadOrder(d))
        if (field->key)
            keys.push_back(field->key);
    keys.push_back(0);
    return keys;
}

const SField* FieldWithKey(const SRecordDescription& d, DescriptorKeyID key)
{
    for (const SField* field : d.fields)
        if (field->key == key)
            return field;
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Parameter block

void raw::EncodeBlock(const SRecordDescription& description, const void* record, char* block)
{
    for (const SField* field : description.fields) {
        // The block uses the record's own offsets, so both share one layout and only the byte
        // order of the numbers is fixed. Bytes between the fields are not written.
        char* at = block + field->place.offset;
        switch (field->storage) {
        case EStorage::Color: {
            const _t_ASRGBColor color = ColorValue(*field, record);
            PutLittleEndian(at, color.red, 2);
            PutLittleEndian(at + 2, color.green, 2);
            PutLittleEndian(at + 4, color.blue, 2);
            break;
        }
        case EStorage::Path:
            // The text, then zeros to the field's end.
            std::strncpy(at, At(*field, record), field->place.size);
            break;
        default: // an integer of the field's width
            PutLittleEndian(at, uint64(raw::IntegerValue(*field, record)), field->place.size);
            break;
        }
    }
}

bool raw::DecodeBlock(const SRecordDescription& description, const char* block, size_t size, void* record)
{
    // Tested before the first field is touched, so a block refused here leaves the record
    // unchanged. A longer block is accepted and its surplus ignored.
    if (!block || size < size_t(description.blockSize))
        return false;
    for (const SField* field : description.fields) {
        const char* at = block + field->place.offset;
        switch (field->storage) {
        case EStorage::Color:
            SetColorValue(*field, record,
                          _t_ASRGBColor{uint16(GetLittleEndian(at, 2)), uint16(GetLittleEndian(at + 2, 2)),
                                        uint16(GetLittleEndian(at + 4, 2))});
            break;
        case EStorage::Path:
            CopyPath(At(*field, record), at, field->place.size);
            break;
        default:
            raw::SetIntegerValue(*field, record, int64(GetLittleEndian(at, field->place.size)));
            break;
        }
    }
    // The result comes from Settle after the fields have been overwritten, so false from here,
    // unlike the one above, does not mean an untouched record.
    return raw::Settle(description, record);
}

void raw::WriteBlock(const SRecordDescription& description, FilterRecord* filterRecord, const void* record)
{
    if (!filterRecord || !filterRecord->handleProcs)
        return;
    HandleProcs* procs = filterRecord->handleProcs;
    // A reference, so that a handle created below is stored in the host's record, where ReadBlock
    // looks for it.
    Handle& block = filterRecord->parameters;
    if (block) {
        if (procs->setSizeProc)
            (void)procs->setSizeProc(block, description.blockSize);
    } else if (procs->newProc) {
        block = procs->newProc(description.blockSize);
    }
    // Never write past the end of a handle the host did not make large enough.
    if (!block || !*block || HostGetHandleSize(procs, block) < description.blockSize)
        return;
    EncodeBlock(description, record, *block);
}

bool raw::ReadBlock(const SRecordDescription& description, FilterRecord* filterRecord, void* record)
{
    if (!filterRecord)
        return false;
    Handle block = filterRecord->parameters;
    if (!block || !*block)
        return false;
    // A block shorter than the record (left by something else) counts as none.
    const int32 size = HostGetHandleSize(filterRecord->handleProcs, block);
    // The sign is tested first: a negative size would turn into a huge size_t and pass
    // DecodeBlock's length check.
    return size > 0 && DecodeBlock(description, *block, size_t(size), record);
}

// ---------------------------------------------------------------------------------------------
// Scripting descriptor

namespace {

// Writes a colour as a nested object: a writer of its own collects the three components, closing
// it yields a handle, and that handle goes into the outer writer under the field's key. If the
// nested writer cannot be opened, the key is left out.
void PutColorObject(PIDescriptorParameters* descriptors, HandleProcs* handles, PIWriteDescriptor writer,
                    DescriptorKeyID key, const _t_ASRGBColor& color)
{
    const WriteDescriptorProcs& procs = *descriptors->writeDescriptorProcs;
    PIWriteDescriptor object = procs.openWriteDescriptorProc();
    if (!object)
        return;
    (void)procs.putIntegerProc(object, kColorRedKey, color.red);
    (void)procs.putIntegerProc(object, kColorGreenKey, color.green);
    (void)procs.putIntegerProc(object, kColorBlueKey, color.blue);
    PIDescriptorHandle written = nullptr;
    if (procs.closeWriteDescriptorProc(object, &written) == noErr && written)
        (void)HostPutObj(descriptors, handles, writer, key, kColorClass, &written);
    else
        HostDisposeHandle(handles, written);
}

void PutField(PIDescriptorParameters* descriptors, HandleProcs* handles, PIWriteDescriptor writer,
              const SField& field, const void* record)
{
    const WriteDescriptorProcs& procs = *descriptors->writeDescriptorProcs;
    switch (field.storage) {
    // The script integer is a signed 32-bit number: 4000000000 in a UInt32 field is sent as
    // -294967296, and GetField turns the same bits back into 4000000000.
    case EStorage::UInt16:
    case EStorage::UInt32:
    case EStorage::UInt64:
        (void)procs.putIntegerProc(writer, field.key, int32(raw::IntegerValue(field, record)));
        break;
    case EStorage::Flag:
    case EStorage::Letter:
        (void)procs.putBooleanProc(writer, field.key, IsOn(field, record));
        break;
    // A Byte field is not scripted even if it has a key; GetField passes it over as well.
    case EStorage::Byte:
        break;
    case EStorage::Color:
        PutColorObject(descriptors, handles, writer, field.key, ColorValue(field, record));
        break;
    case EStorage::Path: {
        std::vector<char> text(field.place.size);
        CopyPath(text.data(), At(field, record), text.size());
        if (Handle handle = HostCString2Handle(handles, text.data())) {
            (void)procs.putTextProc(writer, field.key, handle);
            HostDisposeHandle(handles, handle);
        }
        break;
    }
    }
}

void GetField(FilterRecord* filterRecord, PIReadDescriptor reader, const SField& field, void* record)
{
    const ReadDescriptorProcs& procs = *filterRecord->descriptorParameters->readDescriptorProcs;
    HandleProcs* handles = filterRecord->handleProcs;
    switch (field.storage) {
    case EStorage::UInt16:
    case EStorage::UInt32:
    case EStorage::UInt64: {
        // Cut to the field's width, with no range check.
        int32 value = 0;
        // A failed read keeps the field's value. The step through uint32 stops the sign from
        // spreading: -1 reaches a UInt64 field as 4294967295, not as 64 set bits.
        if (procs.getIntegerProc(reader, &value) == noErr)
            raw::SetIntegerValue(field, record, int64(uint32(value)));
        break;
    }
    case EStorage::Flag:
    case EStorage::Letter: {
        Boolean value = false;
        // Stores the field's own letters, so that IsOn understands the byte later. For a Flag this
        // needs a non-zero onLetter and a zero offLetter.
        if (procs.getBooleanProc(reader, &value) == noErr)
            *At(field, record) = value ? field.onLetter : field.offLetter;
        break;
    }
    case EStorage::Byte:
        break;
    case EStorage::Color: {
        // Starts from the present colour, which survives when ReadColor gets no object to read.
        _t_ASRGBColor color = ColorValue(field, record);
        (void)ReadColor(filterRecord, reader, color);
        SetColorValue(field, record, color);
        break;
    }
    case EStorage::Path: {
        Handle text = nullptr;
        if (procs.getTextProc(reader, &text) == noErr && text) {
            std::vector<char> buffer(field.place.size);
            HostHandle2CString(handles, text, buffer.data(), buffer.size());
            CopyPath(At(field, record), buffer.data(), field.place.size);
        }
        HostDisposeHandle(handles, text);
        break;
    }
    }
}

} // namespace

// Lays the descriptor's values over the record: a field whose key is absent keeps what it had. The
// result is HostPlayDialog's answer, or true when there is no filter record or descriptor to ask,
// and says nothing about whether values were read.
bool raw::ReadScript(const SRecordDescription& description, FilterRecord* filterRecord, void* record)
{
    if (!filterRecord)
        return true;
    PIDescriptorParameters* descriptors = filterRecord->descriptorParameters;
    if (!HostDescriptorAvailable(descriptors, nullptr))
        return true;

    const ReadDescriptorProcs& procs = *descriptors->readDescriptorProcs;
    const std::vector<DescriptorKeyID> keys = ScriptKeys(description);
    PIReadDescriptor reader = procs.openReadDescriptorProc(descriptors->descriptor, keys.data());
    if (reader) {
        DescriptorKeyID key = 0;
        DescriptorTypeID type = 0;
        int32 flags = 0;
        while (procs.getKeyProc(reader, &key, &type, &flags)) {
            // Keys of no setting are passed over.
            if (const SField* field = key ? FieldWithKey(description, key) : nullptr)
                GetField(filterRecord, reader, *field, record);
        }
        (void)HostCloseReader(descriptors, filterRecord->handleProcs, &reader);
    }
    return HostPlayDialog(descriptors);
}

// A missing filter record, descriptor or writer counts as nothing to do and gives noErr. Results
// of the single puts are ignored, so the code returned otherwise is that of closing the writer.
int16 raw::WriteScript(const SRecordDescription& description, FilterRecord* filterRecord, const void* record)
{
    if (!filterRecord)
        return noErr;
    PIDescriptorParameters* descriptors = filterRecord->descriptorParameters;
    HandleProcs* handles = filterRecord->handleProcs;
    if (!HostDescriptorAvailable(descriptors, nullptr))
        return noErr;
    PIWriteDescriptor writer = descriptors->writeDescriptorProcs->openWriteDescriptorProc();
    if (!writer)
        return noErr;
    for (const SField* field : ScriptWriteOrder(description))
        if (field->key)
            PutField(descriptors, handles, writer, *field, record);
    return HostCloseWriter(descriptors, handles, &writer);
}

int16 ReadColor(FilterRecord* filterRecord, PIReadDescriptor reader, _t_ASRGBColor& color)
{
    const ReadDescriptorProcs& procs = *filterRecord->descriptorParameters->readDescriptorProcs;
    HandleProcs* handles = filterRecord->handleProcs;
    DescriptorClassID objectClass = 0;
    PIDescriptorHandle object = nullptr;
    const OSErr err = procs.getObjectProc(reader, &objectClass, &object);
    if (!object)
        return err;

    static const DescriptorKeyID kColorKeys[] = {kColorRedKey, kColorGreenKey, kColorBlueKey, 0};
    PIReadDescriptor nested = procs.openReadDescriptorProc(object, kColorKeys);
    if (!nested) {
        HostDisposeHandle(handles, object);
        return err;
    }
    // Cleared only once the nested reader is open: a failure before this keeps the caller's
    // colour, while a component missing from the object reads as 0 and not as its old value.
    color = _t_ASRGBColor{0, 0, 0};
    DescriptorKeyID key = 0;
    DescriptorTypeID type = 0;
    int32 flags = 0;
    while (procs.getKeyProc(nested, &key, &type, &flags)) {
        uint16* component = key == kColorRedKey     ? &color.red
                            : key == kColorGreenKey ? &color.green
                            : key == kColorBlueKey  ? &color.blue
                                                    : nullptr;
        int32 value = 0;
        if (component && procs.getIntegerProc(nested, &value) == noErr)
            *component = uint16(value);
    }
    const OSErr closed = procs.closeReadDescriptorProc(nested);
    HostDisposeHandle(handles, object);
    return closed;
}

// ---------------------------------------------------------------------------------------------
// Preferences file

namespace {

template <class T> void ExtractInto(std::istream& in, char* at)
{
    // A failed number reads as 0; a stream that has already failed leaves the value alone.
    T value;
    // The old value is loaded first because extraction from a failed stream leaves its target
    // untouched; the copy back then writes the same bytes. Copying also avoids any demand on the
    // alignment of at.
    std::memcpy(&value, at, sizeof value);
    in >> value;
    std::memcpy(at, &value, sizeof value);
}

void ReadItem(std::istream& in, const SPrefsItem& item, void* record)
{
    const SField& field = *item.field;
    char* at = At(field, record);
    // The end mark is set once an earlier read has run into the end: if the text stops straight
    // after the digits of one number, the next item takes its default here.
    if (item.defaultAtEnd && in.eof()) {
        raw::SetIntegerValue(field, record, field.defaultValue);
        return;
    }
    switch (field.storage) {
    case EStorage::UInt16:
        ExtractInto<uint16>(in, at);
        break;
    case EStorage::UInt32:
        ExtractInto<uint32>(in, at);
        break;
    case EStorage::UInt64:
        ExtractInto<uint64>(in, at);
        break;
    case EStorage::Flag:
    case EStorage::Letter:
    case EStorage::Byte:
        ExtractInto<char>(in, at); // one raw byte, after any whitespace
        break;
    case EStorage::Color:
        for (size_t component = 0; component < 3; ++component)
            ExtractInto<uint16>(in, at + 2 * component);
        break;
    case EStorage::Path:
        // The rest of the line (the line before it ends with one character), at most size - 1 bytes.
        in.ignore(1);
        // The loop never reaches the last byte, so clearing the field first guarantees the ending
        // zero. With no text left, the path becomes empty.
        std::memset(at, 0, field.place.size);
        for (size_t n = 0; n + 1 < field.place.size; ++n) {
            const int c = in.get();
            if (c == std::char_traits<char>::eof() || c == '\n')
                break;
            at[n] = char(c);
        }
        break;
    }
}

void WriteItem(std::ostream& out, const SPrefsItem& item, const void* record)
{
    const SField& field = *item.field;
    const char* at = At(field, record);
    switch (field.storage) {
    case EStorage::UInt16:
    case EStorage::UInt32:
    case EStorage::UInt64:
        out << uint64(raw::IntegerValue(field, record));
        break;
    case EStorage::Flag:
    case EStorage::Letter:
    case EStorage::Byte:
        out.put(*at);
        break;
    case EStorage::Color: {
        const _t_ASRGBColor color = ColorValue(field, record);
        out << color.red << ' ' << color.green << ' ' << color.blue;
        break;
    }
    case EStorage::Path:
        out.write(at, std::streamsize(strnlen(at, field.place.size - 1)));
        break;
    }
    // The last item gets its separator too. It must suit ReadItem: a number needs a character that
    // ends it, and a path needs a line break, because a path is read up to '\n'.
    out.put(item.separator);
}

// Opens the path for reading or writing without waiting (a named pipe with no one at its other
// end would block) and keeps it only when it is a regular file; -1 otherwise.
int OpenRegularFile(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat status;
    // Asks about the open descriptor and not the path, so the file tested is the one read later,
    // even if the path is replaced in between.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string raw::PrefsBytes(const SRecordDescription& description, const void* record)
{
    std::ostringstream out(std::ios::binary);
    for (const SPrefsItem& item : description.prefs)
        WriteItem(out, item, record);
    return out.str();
}

void raw::ReadPrefsBytes(const SRecordDescription& description, const std::string& bytes, void* record)
{
    // With this flag set, empty text keeps the caller's values and skips Settle too; otherwise
    // each item is read from an empty stream.
    if (bytes.empty() && description.emptyPrefsLeaveRecord)
        return;
    std::istringstream in(bytes, std::ios::binary);
    // The text holds no names: position alone ties a value to its field. Changing the order of the
    // prefs list therefore changes the file format and misreads files already written.
    for (const SPrefsItem& item : description.prefs)
        ReadItem(in, item, record);
    (void)raw::Settle(description, record);
}

void raw::WritePrefsFile(const SRecordDescription& description, const std::string& path, const void* record)
{
    try {
        // Replaced whole or not at all: a kill or a full disk mid-way keeps the last settings.
        (void)platform::ReplaceFileAtomically(path, PrefsBytes(description, record));
    } catch (...) {
    }
}

void raw::ReadPrefsFile(const SRecordDescription& description, const std::string& path, void* record)
{
    try {
        const int fd = OpenRegularFile(path, O_RDONLY);
        if (fd < 0)
            return;
        std::string bytes;
        char buffer[4096];
        while (bytes.size() < kMaxPrefsBytes) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // A read interrupted by a signal is tried again. Other errors end the loop just as the
            // end of the file does, and the bytes gathered so far are used.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            bytes.append(buffer, size_t(n));
        }
        ::close(fd);
        // An empty file still gets here, whereas one that could not be opened has already returned
        // with the record untouched.
        ReadPrefsBytes(description, bytes, record);
    } catch (...) {
    }
}

} // namespace settings
