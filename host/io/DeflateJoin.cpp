// Walks a deflate stream's blocks (RFC 1951) without inflating it: the Huffman codes are decoded
// only as far as is needed to step over each symbol and its extra bits, so that the last block's
// header and the stream's last bit are found.
#include "DeflateJoin.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace host::io::detail {

namespace {

constexpr int kMaxCodeBits = 15;

// Bits in deflate's order: from the least significant bit of each byte, byte after byte. Reads
// beyond the end give zeros; the walk checks at the end that it stayed inside.
class CBitReader {
public:
    CBitReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    uint32_t Peek(int count) const
    {
        const size_t byte = mPosition >> 3;
        uint64_t word = 0;
        if (byte + 8 <= mSize) {
            std::memcpy(&word, mData + byte, 8);
        } else {
            for (size_t i = 0; byte + i < mSize && i < 8; ++i)
                word |= uint64_t(mData[byte + i]) << (8 * i);
        }
        return uint32_t(word >> (mPosition & 7)) & ((1u << count) - 1);
    }
    uint32_t Take(int count)
    {
        const uint32_t value = Peek(count);
        mPosition += size_t(count);
        return value;
    }
    void Skip(size_t count) { mPosition += count; }
    void ToByte() { mPosition = (mPosition + 7) & ~size_t(7); }
    size_t Position() const { return mPosition; }
    bool Inside() const { return mPosition <= mSize * 8; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPosition = 0;
};

// A canonical Huffman code as a table indexed by the next bits of the stream: each entry is
// symbol << 4 | code length, 0 where no code starts with those bits.
class CHuffman {
public:
    bool Build(const uint8_t* lengths, int symbols)
    {
        std::array<int, kMaxCodeBits + 1> count{};
        mBits = 0;
        for (int s = 0; s < symbols; ++s) {
            ++count[lengths[s]];
            mBits = std::max<int>(mBits, lengths[s]);
        }
        if (mBits == 0)
            return true; // no codes: a distance code of an all-literal block
        std::array<uint32_t, kMaxCodeBits + 2> next{};
        uint32_t code = 0;
        count[0] = 0;
        for (int bits = 1; bits <= kMaxCodeBits; ++bits) {
            code = (code + uint32_t(count[bits - 1])) << 1;
            next[bits] = code;
            if (code + uint32_t(count[bits]) > (1u << bits))
                return false; // more codes than the lengths allow
        }
        mTable.assign(size_t(1) << mBits, 0);
        for (int s = 0; s < symbols; ++s) {
            const int length = lengths[s];
            if (length == 0)
                continue;
            uint32_t reversed = 0;
            for (int b = 0, c = int(next[length]++); b < length; ++b, c >>= 1)
                reversed = (reversed << 1) | uint32_t(c & 1);
            for (size_t at = reversed; at < mTable.size(); at += size_t(1) << length)
                mTable[at] = uint16_t(s << 4 | length);
        }
        return true;
    }
    // The next symbol, or -1 where the bits start no code.
    int Decode(CBitReader& bits) const
    {
        if (mBits == 0)
            return -1;
        const uint16_t entry = mTable[bits.Peek(mBits)];
        if (entry == 0)
            return -1;
        bits.Skip(entry & 15);
        return entry >> 4;
    }

private:
    std::vector<uint16_t> mTable;
    int mBits = 0;
};

constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

bool ReadDynamicCodes(CBitReader& bits, CHuffman& literals, CHuffman& distances)
{
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int literalCount = int(bits.Take(5)) + 257;
    const int distanceCount = int(bits.Take(5)) + 1;
    const int lengthCodes = int(bits.Take(4)) + 4;
    if (literalCount > 286 || distanceCount > 30)
        return false;
    uint8_t codeLengths[19] = {};
    for (int i = 0; i < lengthCodes; ++i)
        codeLengths[kOrder[i]] = uint8_t(bits.Take(3));
    CHuffman lengthCode;
    if (!lengthCode.Build(codeLengths, 19))
        return false;
    uint8_t lengths[286 + 30] = {};
    for (int at = 0; at < literalCount + distanceCount;) {
        const int symbol = lengthCode.Decode(bits);
        int repeat = 0;
        uint8_t value = 0;
        if (symbol < 0) {
            return false;
        } else if (symbol < 16) {
            lengths[at++] = uint8_t(symbol);
            continue;
        } else if (symbol == 16) {
            if (at == 0)
                return false;
            value = lengths[at - 1];
            repeat = 3 + int(bits.Take(2));
        } else if (symbol == 17) {
            repeat = 3 + int(bits.Take(3));
        } else {
            repeat = 11 + int(bits.Take(7));
        }
        if (at + repeat > literalCount + distanceCount)
            return false;
        std::memset(lengths + at, value, size_t(repeat));
        at += repeat;
    }
    if (lengths[256] == 0)
        return false; // a block must be able to end
    return literals.Build(lengths, literalCount) && distances.Build(lengths + literalCount, distanceCount);
}

void FixedCodes(CHuffman& literals, CHuffman& distances)
{
    uint8_t lengths[288];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    literals.Build(lengths, 288);
    std::memset(lengths, 5, 30);
    distances.Build(lengths, 30);
}

// Steps over one compressed block's symbols, to the bit after its end-of-block code.
bool SkipSymbols(CBitReader& bits, const CHuffman& literals, const CHuffman& distances, size_t limit)
{
    for (;;) {
        const int symbol = literals.Decode(bits);
        if (symbol < 0 || symbol > 285 || bits.Position() > limit)
            return false;
        if (symbol < 256)
            continue;
        if (symbol == 256)
            return true;
        bits.Skip(kLengthExtra[symbol - 257]);
        const int distance = distances.Decode(bits);
        if (distance < 0 || distance > 29)
            return false;
        bits.Skip(kDistanceExtra[distance]);
    }
}

} // namespace

bool EndWithSyncFlush(std::vector<uint8_t>& stream)
{
    CBitReader bits(stream.data(), stream.size());
    const size_t limit = stream.size() * 8;
    CHuffman literals, distances;
    size_t lastHeader = 0;
    for (bool final = false; !final;) {
        lastHeader = bits.Position();
        if (lastHeader + 3 > limit)
            return false;
        final = bits.Take(1) != 0;
        const uint32_t type = bits.Take(2);
        if (type == 0) {
            bits.ToByte();
            const uint32_t length = bits.Take(16);
            if ((length ^ bits.Take(16)) != 0xFFFF)
                return false;
            bits.Skip(size_t(length) * 8);
        } else if (type == 1) {
            FixedCodes(literals, distances);
            if (!SkipSymbols(bits, literals, distances, limit))
                return false;
        } else if (type == 2) {
            if (!ReadDynamicCodes(bits, literals, distances) ||
                !SkipSymbols(bits, literals, distances, limit))
                return false;
        } else {
            return false;
        }
        if (!bits.Inside())
            return false;
    }
    const size_t end = bits.Position();
    if ((end + 7) / 8 != stream.size())
        return false;

    stream[lastHeader / 8] &= uint8_t(~(1u << (lastHeader & 7)));
    // A stored block's header (not final, type 0) in the three bits after the last block, then
    // its empty length on the next byte boundary.
    stream.resize((end + 3 + 7) / 8, 0);
    stream[end / 8] &= uint8_t((1u << (end & 7)) - 1);
    for (uint8_t byte : {0x00, 0x00, 0xFF, 0xFF})
        stream.push_back(byte);
    return true;
}

} // namespace host::io::detail
