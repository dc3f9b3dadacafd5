/*
 * Checks Descriptor, an ordered list of four-character keys with typed values, and its byte form.
 * Sample feeds the tests of round trip, replacement and truncation, while Header and Append build
 * by hand the bytes of malformed descriptors. Deserialise returns an optional, and bad bytes must
 * leave it empty instead of giving a partial descriptor.
 */
#include <gtest/gtest.h>

#include "Descriptor.h"
#include "PluginAPI.h"

namespace host {
namespace {

// Gathers awkward values: a negative integer, text with a zero byte and a byte above 127, empty
// text and an object without items. Tests rely on the order, with SkCo at index 1 and BckC at 4.
Descriptor Sample()
{
    Descriptor colour;
    colour.Set(FourCC("Rd  "), DescriptorValue::Integer(255));
    colour.Set(FourCC("Grn "), DescriptorValue::Integer(0));
    Descriptor d;
    d.Set(FourCC("MxLv"), DescriptorValue::Integer(-7));
    d.Set(FourCC("SkCo"), DescriptorValue::Boolean(true));
    // The explicit length is needed, since a string built from the bare literal would end at the
    // zero byte.
    d.Set(FourCC("PltF"), DescriptorValue::Text(std::string("a\0b\xff", 4)));
    d.Set(FourCC("Empt"), DescriptorValue::Text(""));
    d.Set(FourCC("BckC"), DescriptorValue::Object(FourCC("RGBC"), colour));
    d.Set(FourCC("None"), DescriptorValue::Object(FourCC("RGBC"), Descriptor{}));
    return d;
}

TEST(Descriptor, RoundTripKeepsOrderTypesAndNesting)
{
    Descriptor d = Sample();
    std::vector<uint8_t> bytes = d.Serialise();
    std::optional<Descriptor> back = Descriptor::Deserialise(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, d);
    ASSERT_EQ(back->items.size(), 6u);
    EXPECT_EQ(back->items[0].first, FourCC("MxLv"));
    EXPECT_EQ(back->items[4].first, FourCC("BckC"));
    EXPECT_EQ(back->Find(FourCC("PltF"))->text, std::string("a\0b\xff", 4));
    EXPECT_EQ(back->Find(FourCC("BckC"))->object->Find(FourCC("Rd  "))->integer, 255);
}

TEST(Descriptor, SetReplacesInPlaceAndOverlayExtends)
{
    Descriptor d = Sample();
    d.Set(FourCC("SkCo"), DescriptorValue::Boolean(false));
    // A replaced key keeps its place; only a new one goes to the end, as the overlay below shows.
    EXPECT_EQ(d.items[1].first, FourCC("SkCo"));
    EXPECT_FALSE(d.items[1].second.boolean);

    Descriptor other;
    other.Set(FourCC("MxLv"), DescriptorValue::Integer(3));
    other.Set(FourCC("New "), DescriptorValue::Integer(4));
    d.Overlay(other);
    EXPECT_EQ(d.Find(FourCC("MxLv"))->integer, 3);
    EXPECT_EQ(d.items.back().first, FourCC("New "));
    EXPECT_EQ(d.Find(FourCC("Nope")), nullptr);
}

TEST(Descriptor, KeysAsText)
{
    // The first character lands in the highest byte: M is 4D, x is 78, L is 4C and v is 76.
    EXPECT_EQ(KeyFromText("MxLv"), 0x4D784C76u);
    EXPECT_EQ(KeyFromText("Ar"), FourCC("Ar  "));
    EXPECT_EQ(KeyToText(FourCC("Clr ")), "Clr ");
}

TEST(Descriptor, EveryTruncationAndTrailingByteIsRefused)
{
    std::vector<uint8_t> bytes = Sample().Serialise();
    for (size_t size = 0; size < bytes.size(); ++size) {
        // A copy of exactly size bytes, so that AddressSanitizer sees any read past the end.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + size);
        EXPECT_FALSE(Descriptor::Deserialise(cut.data(), cut.size())) << "size " << size;
    }
    // A whole descriptor with one byte behind it is refused too, so the bytes must be used up
    // exactly.
    bytes.push_back(0);
    EXPECT_FALSE(Descriptor::Deserialise(bytes.data(), bytes.size()));
    EXPECT_FALSE(Descriptor::Deserialise(nullptr, 0));
}

// The header is the magic FDsc and the number of items, highest byte first: a count of 1 ends in
// 0, 0, 0, 1.
std::vector<uint8_t> Header(uint32_t count)
{
    return {'F',           'D', 's', 'c', uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8),
            uint8_t(count)};
}

void Append(std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> more)
{
    bytes.insert(bytes.end(), more);
}

TEST(Descriptor, MalformedContentIsRefused)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;

    std::vector<uint8_t> badMagic = Header(0);
    badMagic[0] = 'X';
    cases.push_back({"bad magic", badMagic});

    std::vector<uint8_t> unknownType = Header(1);
    // Eight bytes follow the type, as a double would need, so the unknown type is at fault and not
    // a short value.
    Append(unknownType, {'K', 'e', 'y', ' ', 'd', 'o', 'u', 'b', 0, 0, 0, 0, 0, 0, 0, 0});
    cases.push_back({"unknown type", unknownType});

    std::vector<uint8_t> badBoolean = Header(1);
    Append(badBoolean, {'K', 'e', 'y', ' ', 'b', 'o', 'o', 'l', 2});
    cases.push_back({"boolean 2", badBoolean});

    // No items follow. A reader that reserved memory by this count would ask for over four billion
    // entries.
    std::vector<uint8_t> hugeCount = Header(0xFFFFFFFF);
    cases.push_back({"huge count", hugeCount});

    std::vector<uint8_t> longText = Header(1);
    // The text starts at offset 20 and claims 0xFFFFFFF0 bytes. In 32 bits that sum wraps to 4 and
    // would pass a check against the end, so the length has to be compared with the bytes left.
    Append(longText, {'K', 'e', 'y', ' ', 'T', 'E', 'X', 'T', 0xFF, 0xFF, 0xFF, 0xF0, 'a'});
    cases.push_back({"text longer than the bytes", longText});

    std::vector<uint8_t> badNested = Header(1);
    Append(badNested,
           {'K', 'e', 'y', ' ', 'O', 'b', 'j', 'c', 'R', 'G', 'B', 'C', 0, 0, 0, 4, 'F', 'D', 's', 'X'});
    cases.push_back({"malformed nested object", badNested});

    // Objects nested deeper than any plug-in writes them.
    std::vector<uint8_t> deep = Header(0);
    // Each pass wraps the last result in 24 more bytes, ending at 8 + 100 * 24 = 2408. Every
    // length is right, so only the depth can be refused; without a limit, a recursive reader could
    // be driven to exhaust the stack.
    for (int depth = 0; depth < 100; ++depth) {
        std::vector<uint8_t> outer = Header(1);
        uint32_t n = uint32_t(deep.size());
        Append(outer, {'K', 'e', 'y', ' ', 'O', 'b', 'j', 'c', 'R', 'G', 'B', 'C', uint8_t(n >> 24),
                       uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        outer.insert(outer.end(), deep.begin(), deep.end());
        deep = outer;
    }
    cases.push_back({"100 levels of nesting", deep});

    for (const Case& c : cases)
        EXPECT_FALSE(Descriptor::Deserialise(c.bytes.data(), c.bytes.size())) << c.what;
}

} // namespace
} // namespace host
