/*
 * Reads, writes and checks a settings record as raw bytes, using the offset and storage kind that
 * each field of the description gives. One pair of functions moves integers between their stored
 * width and int64, and defaulting, checking and migrating build on that pair. Settle ties them
 * together: it checks the record's header, tries a migration, and otherwise falls back to the
 * default record. The record must have room for the description's recordSize bytes.
 */
#include "CPSSettings.h"

#include <cstring>

namespace settings {

namespace {

char* At(const SField& field, void* record)
{
    return static_cast<char*>(record) + field.place.offset;
}

const char* At(const SField& field, const void* record)
{
    return static_cast<const char*>(record) + field.place.offset;
}

// Copied with memcpy because the record is only bytes here: a cast pointer would need the right
// alignment and could break the aliasing rules.
template <class T> T Load(const char* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <class T> void Store(char* at, T value)
{
    std::memcpy(at, &value, sizeof value);
}

} // namespace

namespace raw {

int64 IntegerValue(const SField& field, const void* record)
{
    const char* at = At(field, record);
    switch (field.storage) {
    case EStorage::UInt16:
        return Load<uint16>(at);
    case EStorage::UInt32:
        return Load<uint32>(at);
    case EStorage::UInt64:
        // A value with the top bit set turns negative, but the Signature builder casts its default
        // the same way, so equality still holds.
        return int64(Load<uint64>(at));
    case EStorage::Flag:
    case EStorage::Letter:
    case EStorage::Byte:
        return *at;
    case EStorage::Color:
    case EStorage::Path:
        break;
    }
    return 0;
}

void SetIntegerValue(const SField& field, void* record, int64 value)
{
    char* at = At(field, record);
    switch (field.storage) {
    case EStorage::UInt16:
        Store(at, uint16(value));
        break;
    case EStorage::UInt32:
        Store(at, uint32(value));
        break;
    case EStorage::UInt64:
        Store(at, uint64(value));
        break;
    case EStorage::Flag:
    case EStorage::Letter:
    case EStorage::Byte:
        *at = char(value);
        break;
    case EStorage::Color:
    case EStorage::Path:
        break;
    }
}

void SetDefaults(const SRecordDescription& description, void* record)
{
    // Clears padding and whole paths too, so two default records of one description match byte for
    // byte.
    std::memset(record, 0, description.recordSize);
    for (const SField* field : description.fields) {
        if (field->storage == EStorage::Color)
            Store(At(*field, record), field->defaultColor);
        else if (field->storage != EStorage::Path) // an empty path: zeros
            SetIntegerValue(*field, record, field->defaultValue);
    }
}

bool IsValid(const SRecordDescription& description, const void* record)
{
    for (const SField* field : description.fields)
        if ((field->role == ERole::Signature || field->role == ERole::Version) &&
            IntegerValue(*field, record) != field->defaultValue)
            return false;
    return true;
}

bool Settle(const SRecordDescription& description, void* record)
{
    // Qualified: argument-dependent lookup would also find the typed templates of settings::.
    if (raw::IsValid(description, record))
        return true;
    const SField* signature = nullptr;
    const SField* version = nullptr;
    for (const SField* field : description.fields) {
        if (field->role == ERole::Signature)
            signature = field;
        else if (field->role == ERole::Version)
            version = field;
    }
    if (description.migrate && signature && version &&
        IntegerValue(*signature, record) == signature->defaultValue) {
        const int64 stored = IntegerValue(*version, record);
        // With current version 3, a stored 2 goes to migrate and is then marked 3, while a stored
        // 4 skips it and is reset.
        if (stored < version->defaultValue &&
            description.migrate(uint16(stored), static_cast<char*>(record))) {
            SetIntegerValue(*version, record, version->defaultValue);
            return true;
        }
    }
    // Also reached after a failed migration, whose partial changes are wiped with the rest.
    raw::SetDefaults(description, record);
    return false;
}

} // namespace raw

} // namespace settings
