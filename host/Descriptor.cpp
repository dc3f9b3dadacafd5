// Descriptors and their serialised form, as handles carry them to plug-ins:
//
//   "FDsc" count:u32 { key:u32 type:u32 payload }*count
//   payload: long -> i32; bool -> u8 (0 or 1); TEXT -> length:u32 bytes; Objc -> class:u32 length:u32
//   descriptor
//
// All numbers are big-endian. Reading checks every length against the bytes left and limits
// nesting, so that malformed input from a plug-in is refused rather than read past its end.
#include "Descriptor.h"

#include "PluginAPI.h"

namespace host {

namespace {

// Opens each descriptor, nested ones included, so that Parse can check every level in the same
// way.
constexpr uint32_t kMagic = FourCC("FDsc");
// The outermost descriptor has depth 0, so 32 levels of nesting inside it are read and the next is
// refused. This bounds the recursion of Parse.
constexpr int kMaxDepth = 32;
// The smallest item: key, type and a boolean.
constexpr size_t kMinItemBytes = 9;

// Shifts make the order independent of the machine's own: 0x01020304 is written as 01 02 03 04.
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Appends to out, so that a nested descriptor lands directly after its class and length. Items
// keep their order, which makes equal descriptors serialise to equal bytes.
void SerialiseInto(const Descriptor& descriptor, std::vector<uint8_t>& out)
{
    PutU32(out, kMagic);
    PutU32(out, uint32_t(descriptor.items.size()));
    for (const auto& [key, value] : descriptor.items) {
        PutU32(out, key);
        switch (value.kind) {
        case DescriptorValue::Kind::Integer:
            PutU32(out, typeInteger);
            // The cast keeps the bit pattern: -1 is written as FF FF FF FF, and Parse's cast back
            // restores it.
            PutU32(out, uint32_t(value.integer));
            break;
        case DescriptorValue::Kind::Boolean:
            PutU32(out, typeBoolean);
            out.push_back(value.boolean ? 1 : 0);
            break;
        case DescriptorValue::Kind::Text:
            PutU32(out, typeText);
            PutU32(out, uint32_t(value.text.size()));
            out.insert(out.end(), value.text.begin(), value.text.end());
            break;
        case DescriptorValue::Kind::Object: {
            PutU32(out, typeObject);
            PutU32(out, value.objectClass);
            // The length is known only after the nested descriptor is written, so four zero bytes
            // hold its place and are patched below. An index is kept rather than a pointer because
            // out may reallocate as it grows.
            size_t lengthAt = out.size();
            PutU32(out, 0);
            SerialiseInto(value.object ? *value.object : Descriptor{}, out);
            // The 4 leaves out the length field itself. An empty nested descriptor is a magic and
            // a count, so its length is 8.
            uint32_t length = uint32_t(out.size() - lengthAt - 4);
            for (int i = 0; i < 4; ++i)
                out[lengthAt + i] = uint8_t(length >> (24 - 8 * i));
            break;
        }
        }
    }
}

// A cursor over borrowed bytes, which must outlive it. mAt never passes mSize, so Left cannot wrap
// round, and a failed read leaves the position where it was.
class CReader {
public:
    CReader(const uint8_t* bytes, size_t size) : mBytes(bytes), mSize(size) {}

    size_t Left() const { return mSize - mAt; }
    bool U32(uint32_t& v)
    {
        if (Left() < 4)
            return false;
        v = uint32_t(mBytes[mAt]) << 24 | uint32_t(mBytes[mAt + 1]) << 16 | uint32_t(mBytes[mAt + 2]) << 8 |
            uint32_t(mBytes[mAt + 3]);
        mAt += 4;
        return true;
    }
    bool U8(uint8_t& v)
    {
        if (Left() < 1)
            return false;
        v = mBytes[mAt++];
        return true;
    }
    const uint8_t* Take(size_t n)
    {
        // Compares with the bytes left instead of computing mAt + n, which could overflow for a
        // huge n. Taking 0 bytes gives a pointer that is not null, so an empty text is not
        // mistaken for a failure.
        if (Left() < n)
            return nullptr;
        const uint8_t* p = mBytes + mAt;
        mAt += n;
        return p;
    }

private:
    const uint8_t* mBytes;
    size_t mSize;
    size_t mAt = 0;
};

// Reads one descriptor that must fill exactly size bytes, and calls itself for nested ones. Any
// fault at any level refuses the whole input; no partial result is returned.
std::optional<Descriptor> Parse(const uint8_t* bytes, size_t size, int depth)
{
    if (depth > kMaxDepth || (!bytes && size > 0))
        return std::nullopt;
    CReader in(bytes, size);
    uint32_t magic = 0, count = 0;
    // The count is checked before reserve, so that a small input cannot ask for a huge allocation:
    // with 20 bytes left, at most 20 / 9 = 2 items are accepted.
    if (!in.U32(magic) || magic != kMagic || !in.U32(count) || count > in.Left() / kMinItemBytes)
        return std::nullopt;

    Descriptor descriptor;
    descriptor.items.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t key = 0, type = 0;
        if (!in.U32(key) || !in.U32(type))
            return std::nullopt;
        DescriptorValue value;
        if (type == typeInteger) {
            uint32_t v = 0;
            if (!in.U32(v))
                return std::nullopt;
            value = DescriptorValue::Integer(int32_t(v));
        } else if (type == typeBoolean) {
            uint8_t v = 0;
            if (!in.U8(v) || v > 1)
                return std::nullopt;
            value = DescriptorValue::Boolean(v == 1);
        } else if (type == typeText) {
            uint32_t length = 0;
            const uint8_t* text = nullptr;
            if (!in.U32(length) || !(text = in.Take(length)))
                return std::nullopt;
            value = DescriptorValue::Text(std::string(reinterpret_cast<const char*>(text), length));
        } else if (type == typeObject) {
            uint32_t objectClass = 0, length = 0;
            const uint8_t* nested = nullptr;
            if (!in.U32(objectClass) || !in.U32(length) || !(nested = in.Take(length)))
                return std::nullopt;
            // The nested call sees only its own slice, so it cannot read into the items that
            // follow, and a length that is too long is refused as well.
            std::optional<Descriptor> object = Parse(nested, length, depth + 1);
            if (!object)
                return std::nullopt;
            value = DescriptorValue::Object(objectClass, std::move(*object));
        } else {
            return std::nullopt;
        }
        // When a key occurs twice, the later value takes the place of the earlier one, so there
        // may be fewer items than count.
        descriptor.Set(key, std::move(value));
    }
    // Bytes left over after the last item mean that the count or a length was wrong.
    if (in.Left() != 0)
        return std::nullopt;
    return descriptor;
}

bool Equal(const DescriptorValue& a, const DescriptorValue& b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case DescriptorValue::Kind::Integer:
        return a.integer == b.integer;
    case DescriptorValue::Kind::Boolean:
        return a.boolean == b.boolean;
    case DescriptorValue::Kind::Text:
        return a.text == b.text;
    case DescriptorValue::Kind::Object: {
        if (a.objectClass != b.objectClass)
            return false;
        // A missing nested descriptor counts as an empty one, in line with SerialiseInto, which
        // writes both alike.
        static const Descriptor kEmpty;
        return (a.object ? *a.object : kEmpty) == (b.object ? *b.object : kEmpty);
    }
    }
    return false;
}

} // namespace

DescriptorValue DescriptorValue::Integer(int32_t v)
{
    DescriptorValue value;
    value.kind = Kind::Integer;
    value.integer = v;
    return value;
}

DescriptorValue DescriptorValue::Boolean(bool v)
{
    DescriptorValue value;
    value.kind = Kind::Boolean;
    value.boolean = v;
    return value;
}

DescriptorValue DescriptorValue::Text(std::string v)
{
    DescriptorValue value;
    value.kind = Kind::Text;
    value.text = std::move(v);
    return value;
}

DescriptorValue DescriptorValue::Object(uint32_t objectClass, Descriptor v)
{
    DescriptorValue value;
    value.kind = Kind::Object;
    value.objectClass = objectClass;
    // Copies of this value share the nested descriptor, so a change made through one copy's
    // pointer shows in the others.
    value.object = std::make_shared<Descriptor>(std::move(v));
    return value;
}

// The pointer leads into items and holds only until they change: a Set that appends may move them
// all.
const DescriptorValue* Descriptor::Find(uint32_t key) const
{
    for (const auto& item : items) {
        if (item.first == key)
            return &item.second;
    }
    return nullptr;
}

void Descriptor::Set(uint32_t key, DescriptorValue value)
{
    for (auto& item : items) {
        if (item.first == key) {
            // The item keeps its position, which matters because both the serialised form and
            // operator== depend on the order.
            item.second = std::move(value);
            return;
        }
    }
    items.emplace_back(key, std::move(value));
}

// Nested objects are replaced whole, not merged item by item.
void Descriptor::Overlay(const Descriptor& other)
{
    for (const auto& [key, value] : other.items)
        Set(key, value);
}

std::vector<uint8_t> Descriptor::Serialise() const
{
    std::vector<uint8_t> out;
    SerialiseInto(*this, out);
    return out;
}

std::optional<Descriptor> Descriptor::Deserialise(const uint8_t* bytes, size_t size)
{
    return Parse(bytes, size, 0);
}

// Order counts: the same keys and values put in a different order compare unequal.
bool operator==(const Descriptor& a, const Descriptor& b)
{
    if (a.items.size() != b.items.size())
        return false;
    for (size_t i = 0; i < a.items.size(); ++i) {
        if (a.items[i].first != b.items[i].first || !Equal(a.items[i].second, b.items[i].second))
            return false;
    }
    return true;
}

uint32_t KeyFromText(const std::string& fourChars)
{
    // Shorter names are padded with spaces, as "Ar  " is.
    uint32_t key = 0;
    // Characters past the fourth are ignored. "Ar" gives 0x41722020, and the uint8_t cast stops
    // bytes above 0x7F from spreading their sign into the higher bits.
    for (size_t i = 0; i < 4; ++i)
        key = key << 8 | uint8_t(i < fourChars.size() ? fourChars[i] : ' ');
    return key;
}

// Padding is kept, so a key made from "Ar" comes back with its two trailing spaces.
std::string KeyToText(uint32_t key)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[size_t(i)] = char(uint8_t(key >> (24 - 8 * i)));
    return text;
}

} // namespace host
