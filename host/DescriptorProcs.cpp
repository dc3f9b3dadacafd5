/*
 * Gives plug-ins callback tables to read and write descriptors through opaque pointers. Reading
 * parses a handle into a private copy, steps through its items with GetKey and fetches each value
 * with the getter of its type. Writing collects values in a descriptor, which CloseWrite
 * serialises into a new handle. Both sides use the same serialised form, so a handle from
 * CloseWrite or GetObject can be opened with OpenRead or nested with PutObject. Each reader and
 * writer lives on the heap from its open call to its close call and must not be used afterwards.
 */
#include "DescriptorProcs.h"

#include <cstring>

#include "Descriptor.h"
#include "HostHandles.h"

struct PIOpaqueReadDescriptor {
    // Parsed in full when the reader is opened, so later changes to the handle do not affect the
    // reading.
    host::Descriptor mDescriptor;
    size_t mNext = 0;     // the item getKeyProc hands out next
    bool mHasKey = false; // getKeyProc handed out item mNext - 1
};

struct PIOpaqueWriteDescriptor {
    host::Descriptor mDescriptor;
};

namespace host {

namespace {

// The item last handed out by GetKey, or nullptr when there is none or it is of another kind.
// mHasKey is set only after mNext has moved on, so mNext - 1 is a valid index here.
const DescriptorValue* Current(PIReadDescriptor reader, DescriptorValue::Kind kind)
{
    if (!reader || !reader->mHasKey)
        return nullptr;
    const DescriptorValue& value = reader->mDescriptor.items[reader->mNext - 1].second;
    return value.kind == kind ? &value : nullptr;
}

// The same type codes as in the serialised form.
uint32 TypeOf(const DescriptorValue& value)
{
    switch (value.kind) {
    case DescriptorValue::Kind::Integer:
        return typeInteger;
    case DescriptorValue::Kind::Boolean:
        return typeBoolean;
    case DescriptorValue::Kind::Text:
        return typeText;
    case DescriptorValue::Kind::Object:
        return typeObject;
    }
    return 0;
}

// Reading --------------------------------------------------------------------------------------

PIReadDescriptor OpenRead(PIDescriptorHandle descriptor, const DescriptorKeyID*)
{
    // Checked first because the handle comes from a plug-in and its bytes are read next. The array
    // of expected keys is ignored: GetKey reports whatever the descriptor holds.
    if (!IsLiveHandle(descriptor))
        return nullptr;
    std::vector<uint8_t> bytes = HandleBytes(descriptor);
    std::optional<Descriptor> parsed = Descriptor::Deserialise(bytes.data(), bytes.size());
    if (!parsed)
        return nullptr;
    return new PIOpaqueReadDescriptor{std::move(*parsed)};
}

OSErr CloseRead(PIReadDescriptor reader)
{
    delete reader;
    return noErr;
}

Boolean GetKey(PIReadDescriptor reader, DescriptorKeyID* key, DescriptorTypeID* type, int32* flags)
{
    if (!reader || reader->mNext >= reader->mDescriptor.items.size()) {
        // Past the end there is no current item, so a getter called now answers paramErr rather
        // than the last value again.
        if (reader)
            reader->mHasKey = false;
        return false;
    }
    // Moves on whether or not the value is fetched, so a plug-in can skip keys it does not know.
    // The getters do not move, and the same value can be read twice.
    const auto& item = reader->mDescriptor.items[reader->mNext++];
    reader->mHasKey = true;
    if (key)
        *key = item.first;
    if (type)
        *type = TypeOf(item.second);
    if (flags)
        *flags = 0;
    return true;
}

OSErr GetInteger(PIReadDescriptor reader, int32* value)
{
    const DescriptorValue* current = Current(reader, DescriptorValue::Kind::Integer);
    if (!current || !value)
        return paramErr;
    *value = current->integer;
    return noErr;
}

OSErr GetBoolean(PIReadDescriptor reader, Boolean* value)
{
    const DescriptorValue* current = Current(reader, DescriptorValue::Kind::Boolean);
    if (!current || !value)
        return paramErr;
    *value = current->boolean ? 1 : 0;
    return noErr;
}

OSErr GetText(PIReadDescriptor reader, Handle* text)
{
    const DescriptorValue* current = Current(reader, DescriptorValue::Kind::Text);
    if (!current || !text)
        return paramErr;
    // The text gets a handle of its own, with no terminating zero added here. When that fails,
    // *text is left as it was.
    Handle handle = NewHandleFrom(std::vector<uint8_t>(current->text.begin(), current->text.end()));
    if (!handle)
        return memFullErr;
    *text = handle;
    return noErr;
}

OSErr GetObject(PIReadDescriptor reader, DescriptorClassID* objectClass, PIDescriptorHandle* object)
{
    const DescriptorValue* current = Current(reader, DescriptorValue::Kind::Object);
    if (!current || !object)
        return paramErr;
    // The nested descriptor is serialised afresh into a new handle, which the plug-in can open
    // with a reader of its own.
    Handle handle = NewHandleFrom(current->object ? current->object->Serialise() : Descriptor{}.Serialise());
    if (!handle)
        return memFullErr;
    if (objectClass)
        *objectClass = current->objectClass;
    *object = handle;
    return noErr;
}

// Writing --------------------------------------------------------------------------------------

PIWriteDescriptor OpenWrite()
{
    return new PIOpaqueWriteDescriptor;
}

// The writer is gone after this call even when memFullErr is answered, so closing cannot be tried
// again.
OSErr CloseWrite(PIWriteDescriptor writer, PIDescriptorHandle* descriptor)
{
    if (!writer)
        return paramErr;
    Handle handle = NewHandleFrom(writer->mDescriptor.Serialise());
    delete writer;
    // A caller that gives no place for the result abandons the descriptor, and nobody else would
    // dispose of the handle.
    if (descriptor)
        *descriptor = handle;
    else
        DisposeHandle(handle);
    return handle ? noErr : memFullErr;
}

OSErr PutInteger(PIWriteDescriptor writer, DescriptorKeyID key, int32 value)
{
    if (!writer)
        return paramErr;
    writer->mDescriptor.Set(key, DescriptorValue::Integer(value));
    return noErr;
}

OSErr PutBoolean(PIWriteDescriptor writer, DescriptorKeyID key, Boolean value)
{
    if (!writer)
        return paramErr;
    // Any value but 0 counts as true; it is later written as 1, since Parse refuses other bytes.
    writer->mDescriptor.Set(key, DescriptorValue::Boolean(value != 0));
    return noErr;
}

OSErr PutText(PIWriteDescriptor writer, DescriptorKeyID key, Handle text)
{
    if (!writer || !IsLiveHandle(text))
        return paramErr;
    std::vector<uint8_t> bytes = HandleBytes(text);
    size_t length = 0;
    // The text ends at the first zero byte or at the end of the handle, so a handle without a
    // terminator also works: "abc", a zero and "xyz" store only "abc".
    while (length < bytes.size() && bytes[length] != 0)
        ++length;
    writer->mDescriptor.Set(key, DescriptorValue::Text(std::string(bytes.begin(), bytes.begin() + length)));
    return noErr;
}

OSErr PutObject(PIWriteDescriptor writer, DescriptorKeyID key, DescriptorClassID objectClass,
                PIDescriptorHandle object)
{
    if (!writer || !IsLiveHandle(object))
        return paramErr;
    std::vector<uint8_t> bytes = HandleBytes(object);
    // Parsed now, so that a malformed object is refused here instead of spoiling the finished
    // descriptor. The writer keeps the parsed copy; the handle is neither kept nor disposed of.
    std::optional<Descriptor> parsed = Descriptor::Deserialise(bytes.data(), bytes.size());
    if (!parsed)
        return paramErr;
    writer->mDescriptor.Set(key, DescriptorValue::Object(objectClass, std::move(*parsed)));
    return noErr;
}

} // namespace

ReadDescriptorProcs* HostReadDescriptorProcs()
{
    // Filled by position, so the order must follow the struct's members; the 7 matches the number
    // of procs after it. Being static, the table outlives any plug-in call that holds the pointer.
    static ReadDescriptorProcs procs = {1,          7,          OpenRead, CloseRead, GetKey,
                                        GetInteger, GetBoolean, GetText,  GetObject};
    return &procs;
}

WriteDescriptorProcs* HostWriteDescriptorProcs()
{
    // Here the 6 matches the six procs that follow, and must change with them.
    static WriteDescriptorProcs procs = {1,          6,          OpenWrite, CloseWrite,
                                         PutInteger, PutBoolean, PutText,   PutObject};
    return &procs;
}

} // namespace host
