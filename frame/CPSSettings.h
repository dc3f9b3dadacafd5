// A filter's settings, described once.
//
// Each field of a settings record is declared with its name, its scripting key, where it lies in
// the record, its range, its default and a short description with its unit. The record's
// defaults, the range checks of the dialog and the run, the parameter block, the scripting
// descriptor, the preferences file and the bundle's Terminology.json all come from that one
// description. The parameter block is the record as it lies in memory (little-endian, natural
// alignment), so a field's place in the record is also its place in the block.
#pragma once

#include <cassert>
#include <cstddef>
#include <type_traits>

#include "CPSFilter.h"

namespace settings {

// How a field is held in the record.
enum class EStorage : uint8 {
    UInt16,
    UInt32,
    UInt64,
    Flag,   // char, 0 or 1; any other non-zero value counts as on
    Letter, // char, one letter for on and another for off; only the on letter counts as on
    Byte,   // char kept as it is; in no descriptor
    Color,  // _t_ASRGBColor, three 16-bit components
    Path,   // char[size], UTF-8, the last byte always 0
};

// What a field is to the record: a setting, or the header that marks a valid record.
enum class ERole : uint8 { Setting, Signature, Version };

struct SPlace {
    size_t offset;
    size_t size;
};

// Where the field `member` of the plain structure `Record` lies.
#define HV_SETTING_PLACE(Record, member)                                                                     \
    ::settings::SPlace                                                                                       \
    {                                                                                                        \
        offsetof(Record, member), sizeof(Record::member)                                                     \
    }

struct SField {
    const char* name = nullptr; // in Terminology.json and on the command line; null for no setting
    DescriptorKeyID key = 0;    // in the scripting descriptor; 0 for none
    ERole role = ERole::Setting;
    EStorage storage = EStorage::Byte;
    SPlace place{};
    int64 minimum = 0; // the valid range of an integer, both ends included
    int64 maximum = 0;
    int64 defaultValue = 0; // an integer, 0 or 1 for a flag, the letter for a letter
    _t_ASRGBColor defaultColor{};
    char onLetter = 0;
    char offLetter = 0;
    const char* description = nullptr; // what it does, with its unit

    constexpr bool IsSetting() const { return role == ERole::Setting && name; }
};

// A fixed list given by a pointer and a count, built from an array.
template <class T> struct SList {
    const T* items = nullptr;
    size_t count = 0;

    constexpr SList() = default;
    template <size_t N> constexpr SList(const T (&array)[N]) : items(array), count(N) {}
    constexpr const T* begin() const { return items; }
    constexpr const T* end() const { return items + count; }
    constexpr bool empty() const { return count == 0; }
};

// One item of the preferences file, written followed by its separator.
struct SPrefsItem {
    const SField* field;
    char separator;
    // The file ended before this item: it takes its default (else it keeps the record's value).
    bool defaultAtEnd = false;
};

// Brings a stored record of an older version, as the current description read it (its bytes in
// the record's layout), to the current version: sets what the old version did not hold. False
// when that version cannot be read (the record then becomes the default record). The caller
// sets the version afterwards.
using FMigrate = bool (*)(uint16 storedVersion, char* record);

// Where the preferences file lies.
enum class EPrefsPlace : uint8 {
    // In the user's preferences folder, which is made when missing.
    InPreferencesFolder,
    // The name joined without a separator to the preferences folder's path, which places the file
    // in the Library folder beside it; no folder is made. Stored files rely on this location.
    JoinedToPreferencesPath,
};

// How a filter's selectors move its settings between the three places. Each filter's stored
// settings and the hosts that play its actions rely on its choices.
struct SLifecycle {
    // The parameters selector writes the parameter block also after a cancelled dialog.
    bool blockAfterCancel = true;
    // The prepare selector reads the preferences file into the filter's settings.
    bool prefsAtPrepare = true;
    // The start selector starts from the default record (else from the filter's settings).
    bool runFromDefaults = false;
    // Played without the dialog and without a descriptor (a repeat): the kept block, when valid,
    // gives the run's settings.
    bool keptBlockWithoutDescriptor = true;
    // Recording the settings after a run writes the parameter block too.
    bool recordBlock = false;
};

struct SRecordDescription {
    SList<const SField*> fields; // in the order of Terminology.json
    size_t recordSize;           // sizeof the plain structure
    int32 blockSize;             // bytes of the parameter block
    // The descriptor: the order in which the settings are written, and the key list handed to the
    // host when reading it. Empty: the order of `fields`.
    SList<const SField*> scriptWriteOrder;
    SList<const SField*> scriptReadOrder;
    // The preferences file, item by item.
    SList<SPrefsItem> prefs;
    bool emptyPrefsLeaveRecord; // an empty preferences file counts as none
    EPrefsPlace prefsPlace = EPrefsPlace::InPreferencesFolder;
    SLifecycle lifecycle = {};
    FMigrate migrate = nullptr; // none: a record of another version becomes the default record
};

// Field builders, so that a description reads as a list of declarations.
constexpr SField Signature(SPlace place, uint64 value)
{
    SField f;
    f.role = ERole::Signature;
    f.storage = place.size == 8 ? EStorage::UInt64 : EStorage::UInt32;
    f.place = place;
    f.defaultValue = int64(value);
    return f;
}

constexpr SField Version(SPlace place, uint16 value)
{
    SField f;
    f.role = ERole::Version;
    f.storage = EStorage::UInt16;
    f.place = place;
    f.defaultValue = value;
    return f;
}

// A setting of the given storage, with nothing else set yet.
constexpr SField Setting(const char* name, const char (&key)[5], EStorage storage, SPlace place,
                         const char* description)
{
    SField f;
    f.name = name;
    f.key = FourCC(key);
    f.storage = storage;
    f.place = place;
    f.description = description;
    return f;
}

// An unsigned integer of 16 or 32 bits, by the field's size.
constexpr SField Integer(const char* name, const char (&key)[5], SPlace place, int64 minimum, int64 maximum,
                         int64 defaultValue, const char* description)
{
    SField f = Setting(name, key, place.size == 2 ? EStorage::UInt16 : EStorage::UInt32, place, description);
    f.minimum = minimum;
    f.maximum = maximum;
    f.defaultValue = defaultValue;
    return f;
}

constexpr SField Flag(const char* name, const char (&key)[5], SPlace place, bool defaultValue,
                      const char* description)
{
    SField f = Setting(name, key, EStorage::Flag, place, description);
    f.maximum = 1;
    f.defaultValue = defaultValue ? 1 : 0;
    f.onLetter = 1;
    return f;
}

constexpr SField Letter(const char* name, const char (&key)[5], SPlace place, char onLetter, char offLetter,
                        bool defaultValue, const char* description)
{
    SField f = Setting(name, key, EStorage::Letter, place, description);
    f.onLetter = onLetter;
    f.offLetter = offLetter;
    f.defaultValue = defaultValue ? onLetter : offLetter;
    return f;
}

// A byte the record keeps for a later use: stored in the parameter block and the preferences file.
constexpr SField Byte(SPlace place)
{
    SField f;
    f.storage = EStorage::Byte;
    f.place = place;
    f.maximum = 255;
    return f;
}

constexpr SField Color(const char* name, const char (&key)[5], SPlace place, _t_ASRGBColor defaultColor,
                       const char* description)
{
    SField f = Setting(name, key, EStorage::Color, place, description);
    f.maximum = 65535;
    f.defaultColor = defaultColor;
    return f;
}

constexpr SField Path(const char* name, const char (&key)[5], SPlace place, const char* description)
{
    return Setting(name, key, EStorage::Path, place, description);
}

// The storage a field's place must have, checked when a description is compiled.
constexpr bool PlaceFits(const SField& f)
{
    switch (f.storage) {
    case EStorage::UInt16:
        return f.place.size == 2;
    case EStorage::UInt32:
        return f.place.size == 4;
    case EStorage::UInt64:
        return f.place.size == 8;
    case EStorage::Flag:
    case EStorage::Letter:
    case EStorage::Byte:
        return f.place.size == 1;
    case EStorage::Color:
        return f.place.size == sizeof(_t_ASRGBColor);
    case EStorage::Path:
        return f.place.size > 1;
    }
    return false;
}

constexpr bool SameText(const char* a, const char* b)
{
    if (!a || !b)
        return a == b;
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// The same field: compared by what it is, not by its address (a comparison of addresses is not
// a constant expression in every compiler's sanitizer builds).
constexpr bool SameField(const SField& a, const SField& b)
{
    return a.place.offset == b.place.offset && a.place.size == b.place.size && a.role == b.role &&
           a.storage == b.storage && a.key == b.key && SameText(a.name, b.name);
}

// How often the field appears in the list.
constexpr size_t CountIn(const SList<const SField*>& list, const SField& field)
{
    size_t n = 0;
    for (const SField* f : list)
        n += SameField(*f, field);
    return n;
}

constexpr size_t CountIn(const SList<SPrefsItem>& list, const SField& field)
{
    size_t n = 0;
    for (const SPrefsItem& item : list)
        n += SameField(*item.field, field);
    return n;
}

// Each field fits its place, within the record and the block, and no two share a byte.
constexpr bool PlacesFit(const SRecordDescription& d)
{
    for (size_t i = 0; i < d.fields.count; ++i) {
        const SField& f = *d.fields.items[i];
        if (!PlaceFits(f) || f.place.offset + f.place.size > d.recordSize ||
            f.place.offset + f.place.size > size_t(d.blockSize))
            return false;
        for (size_t j = 0; j < i; ++j) {
            const SField& g = *d.fields.items[j];
            if (f.place.offset < g.place.offset + g.place.size &&
                g.place.offset < f.place.offset + f.place.size)
                return false;
        }
    }
    return d.recordSize <= size_t(d.blockSize);
}

// One signature and one version; names and keys each given once.
constexpr bool HeaderAndNamesUnique(const SRecordDescription& d)
{
    size_t signatures = 0, versions = 0;
    for (size_t i = 0; i < d.fields.count; ++i) {
        const SField& f = *d.fields.items[i];
        signatures += f.role == ERole::Signature;
        versions += f.role == ERole::Version;
        for (size_t j = 0; j < i; ++j) {
            const SField& g = *d.fields.items[j];
            if ((f.name && SameText(f.name, g.name)) || (f.key && f.key == g.key))
                return false;
        }
    }
    return signatures == 1 && versions == 1;
}

// A descriptor order names every field with a key once, and nothing else (an empty order is the
// order of `fields`).
constexpr bool CoversKeys(const SRecordDescription& d, const SList<const SField*>& order)
{
    if (order.empty())
        return true;
    size_t keyed = 0;
    for (const SField* f : d.fields) {
        if (f->key && CountIn(order, *f) != 1)
            return false;
        keyed += f->key != 0;
    }
    return order.count == keyed;
}

// The preferences file holds every field once, and nothing else.
constexpr bool CoversPrefs(const SRecordDescription& d)
{
    for (const SField* f : d.fields)
        if (CountIn(d.prefs, *f) != 1)
            return false;
    return d.prefs.count == d.fields.count;
}

// Checked where a description is compiled: every list derived from the fields is complete.
constexpr bool IsWellFormed(const SRecordDescription& d)
{
    return PlacesFit(d) && HeaderAndNamesUnique(d) && CoversKeys(d, d.scriptWriteOrder) &&
           CoversKeys(d, d.scriptReadOrder) && CoversPrefs(d);
}

// The setting of this name, or null; at compile time it checks that a name is a setting.
constexpr const SField* FieldNamed(const SRecordDescription& d, const char* name)
{
    for (const SField* f : d.fields)
        if (f->IsSetting() && SameText(f->name, name))
            return f;
    return nullptr;
}

// The host's colour object: its class and the keys of its three components.
constexpr DescriptorClassID kColorClass = FourCC("RGBC");
constexpr DescriptorKeyID kColorRedKey = FourCC("Rd  ");
constexpr DescriptorKeyID kColorGreenKey = FourCC("Grn ");
constexpr DescriptorKeyID kColorBlueKey = FourCC("Bl  ");

// Operations on a record are given its plain structure (not the class over it, whose first bytes
// are not the record's).
template <class Plain> void CheckPlain(const SRecordDescription& description)
{
    static_assert(std::is_standard_layout_v<Plain> && std::is_trivially_copyable_v<Plain>,
                  "pass a settings record as its plain structure");
    assert(sizeof(Plain) == description.recordSize);
    (void)description;
}

// The same on the record's bytes.
namespace raw {
void SetDefaults(const SRecordDescription& description, void* record);
bool IsValid(const SRecordDescription& description, const void* record);
// A record that is valid, or migrated from an older version of the same signature; otherwise it
// becomes the default record. True for the first two.
bool Settle(const SRecordDescription& description, void* record);
int64 IntegerValue(const SField& field, const void* record);
void SetIntegerValue(const SField& field, void* record, int64 value);
} // namespace raw

// The default record: every byte 0, then each field's default.
template <class Plain> void SetDefaults(const SRecordDescription& description, Plain& record)
{
    CheckPlain<Plain>(description);
    raw::SetDefaults(description, &record);
}

// True when the record's signature and version are those of the description.
template <class Plain> bool IsValid(const SRecordDescription& description, const Plain& record)
{
    CheckPlain<Plain>(description);
    return raw::IsValid(description, &record);
}

// The settings record of a filter: its plain structure with the defaults of its description. A
// filter's record class derives from it and adds only helpers of its own.
template <class Plain, const SRecordDescription& Description> class TRecord : public Plain {
public:
    using PlainRecord = Plain;
    static constexpr const SRecordDescription& kDescription = Description;

    TRecord() : Plain{} { SetDefaults(); }
    virtual ~TRecord() = default;
    TRecord(const TRecord&) = default;
    TRecord& operator=(const TRecord&) = default;

    // The default record.
    void SetDefaults() { settings::SetDefaults(Description, Record()); }
    void Reset() { SetDefaults(); }
    bool IsValid() const { return settings::IsValid(Description, Record()); }

    // The plain structure under the class, which the encodings take.
    Plain& Record() { return *this; }
    const Plain& Record() const { return *this; }
};

} // namespace settings
