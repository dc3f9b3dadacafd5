// Raw deflate streams joined after EndWithSyncFlush inflate, with zlib, to their inputs one after
// another, whichever kinds of block the deflater chose.
#include <gtest/gtest.h>

#include <libdeflate.h>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "DeflateJoin.h"

namespace {

using Bytes = std::vector<uint8_t>;
using host::io::detail::EndWithSyncFlush;

// A raw deflate stream from libdeflate. The bound is enough for an input of this size, so the
// compressor cannot run out of room, and the second resize cuts the buffer to the bytes written.
Bytes Libdeflate(const Bytes& input, int level)
{
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(compressor, input.size()));
    out.resize(libdeflate_deflate_compress(compressor, input.data(), input.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

Bytes Zlib(const Bytes& input, int level, int strategy)
{
    z_stream stream = {};
    // The negative window bits ask for raw deflate, without zlib's header and Adler-32, so the
    // result has the same form as that of Libdeflate.
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy);
    Bytes out(deflateBound(&stream, uLong(input.size())));
    stream.next_in = const_cast<uint8_t*>(input.data());
    stream.avail_in = uInt(input.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    // deflateBound leaves room for the whole stream, so a single call with Z_FINISH must reach its
    // end.
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Inflates a raw stream that must end with a final block exactly at its last byte.
Bytes Inflate(const Bytes& stream, size_t expected)
{
    z_stream z = {};
    inflateInit2(&z, -15);
    // One byte more than expected, so that a stream with too much in it shows as a longer result,
    // and so that the buffer is not empty when nothing is expected.
    Bytes out(expected + 1);
    z.next_in = const_cast<uint8_t*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int status = inflate(&z, Z_FINISH);
    EXPECT_EQ(status, Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

struct Input {
    const char* name;
    Bytes bytes;
};

std::vector<Input> Inputs()
{
    // The fixed seed gives the same noise on each run.
    std::mt19937 random(7);
    // 70000 bytes are more than the 65535 one stored block can hold, so a stored stream of the
    // noise needs several blocks.
    Bytes noise(70000), runs(300000), rows;
    for (uint8_t& b : noise)
        b = uint8_t(random());
    // Stretches of 977 bytes: the first of each three is zeros, the other two hold i % 251, so the
    // deflaters meet long runs as well as matches at distance 251.
    for (size_t i = 0; i < runs.size(); ++i)
        runs[i] = uint8_t((i / 977) % 3 == 0 ? 0 : i % 251);
    const std::string text = "line art, flats and inks; ";
    for (int i = 0; i < 40; ++i)
        rows.insert(rows.end(), text.begin(), text.end());
    return {{"empty", {}}, {"one byte", {42}}, {"noise", noise}, {"runs", runs}, {"text", rows}};
}

TEST(DeflateJoin, JoinedStreamsInflateToTheirInputsInOrder)
{
    struct Deflater {
        const char* name;
        // A plain function pointer, so the lambdas below may capture nothing.
        Bytes (*deflate)(const Bytes&);
    } deflaters[] = {
        {"libdeflate 0", [](const Bytes& b) { return Libdeflate(b, 0); }}, // stored blocks
        {"libdeflate 1", [](const Bytes& b) { return Libdeflate(b, 1); }},
        {"libdeflate 6", [](const Bytes& b) { return Libdeflate(b, 6); }},
        {"libdeflate 12", [](const Bytes& b) { return Libdeflate(b, 12); }},
        {"zlib fixed codes", [](const Bytes& b) { return Zlib(b, 6, Z_FIXED); }},
        {"zlib stored", [](const Bytes& b) { return Zlib(b, 0, Z_DEFAULT_STRATEGY); }},
    };
    const std::vector<Input> inputs = Inputs();
    for (const Deflater& deflater : deflaters) {
        // Each input followed by every input, the first made joinable.
        for (const Input& first : inputs) {
            Bytes joined = deflater.deflate(first.bytes);
            ASSERT_TRUE(EndWithSyncFlush(joined)) << deflater.name << ", " << first.name;
            ASSERT_GE(joined.size(), 4u);
            // A sync flush ends in an empty stored block, whose length 0 and its complement are
            // these four bytes. They end on a byte boundary, which is what lets the next stream be
            // appended as it is.
            EXPECT_EQ(Bytes(joined.end() - 4, joined.end()), (Bytes{0, 0, 0xFF, 0xFF}));
            for (const Input& second : inputs) {
                Bytes stream = joined;
                // The second stream keeps its final block, and that block closes the joined
                // stream.
                const Bytes tail = deflater.deflate(second.bytes);
                stream.insert(stream.end(), tail.begin(), tail.end());
                Bytes expected = first.bytes;
                expected.insert(expected.end(), second.bytes.begin(), second.bytes.end());
                EXPECT_TRUE(Inflate(stream, expected.size()) == expected)
                    << deflater.name << ": " << first.name << " then " << second.name;
            }
        }
    }
}

TEST(DeflateJoin, RefusesWhatIsNotOneWholeStreamAndLeavesItAlone)
{
    // Index 3 is the entry named runs; an entry put before it in Inputs would change what is cut
    // and extended here.
    const Bytes runs = Inputs()[3].bytes;
    const Bytes whole = Libdeflate(runs, 6);
    Bytes joined = whole;
    ASSERT_TRUE(EndWithSyncFlush(joined));
    Bytes withTrailer = whole;
    withTrailer.push_back(0);
    // In the last two, the low three bits of the first byte are the final flag and the block type:
    // 0x07 is final with type 3, which deflate reserves, and 0x01 is final and stored, where a
    // length of 5 needs the complement 0xFFFA.
    Bytes bad[] = {
        {},                                    // nothing
        Bytes(whole.begin(), whole.end() - 1), // cut short
        withTrailer,                           // a byte beyond the final block
        joined,                                // no final block
        {0x07},                                // block type 3
        {0x01, 0x05, 0x00, 0x05, 0x00, 'a'},   // stored length and its complement disagree
    };
    for (Bytes& stream : bad) {
        const Bytes before = stream;
        EXPECT_FALSE(EndWithSyncFlush(stream)) << stream.size() << " bytes";
        EXPECT_EQ(stream, before);
    }
}

} // namespace
