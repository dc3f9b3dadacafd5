// Page reading and writing through hostio, timed: the median wall time of N runs after one
// warm-up, printed as JSON for io_bench.py.
//
//     io_bench read FILE [--reps N]
//     io_bench write INPUT OUTPUT [--reps N] [--deflate]
//     io_bench inflate FILE.png [--reps N]   libdeflate inflating the file's IDAT stream alone, on
//                                           one thread: the floor of reading a foreign PNG
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <libdeflate.h>
#include <string>
#include <vector>

#include "ImageFile.h"

namespace {

// Takes the list by value, so sorting leaves the caller's order alone. For an even count it
// returns the upper of the two middle values: 1, 2, 3, 4 gives 3. The list must not be empty.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Calls job reps + 1 times and appends the wall time of all but the first, which warms the caches.
// The first failure stops it and returns false.
template <typename Job> bool Time(int reps, Job job, std::vector<double>& seconds)
{
    for (int run = 0; run <= reps; ++run) {
        auto start = std::chrono::steady_clock::now();
        if (!job())
            return false;
        if (run > 0)
            seconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return true;
}

// PNG stores its numbers with the highest byte first: 0, 0, 1, 0 reads as 256.
uint32_t Big32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The zlib stream of a PNG (its IDAT chunks joined) and the bytes it inflates to.
bool IdatStream(const char* path, std::vector<uint8_t>& stream, size_t& inflated, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    // 33 bytes are the 8-byte signature and the whole IHDR chunk (4 length, 4 type, 13 data, 4
    // checksum), so the fixed offsets below stay inside the file.
    if (file.size() < 33) {
        error = "not a PNG";
        return false;
    }
    const uint32_t width = Big32(&file[16]), height = Big32(&file[20]);
    // Samples per pixel, indexed by PNG colour type: grey 1, RGB 3, palette 1, grey with alpha 2,
    // RGBA 4. Types 1 and 5 do not exist and hold 0.
    static const int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
    // Each row has one filter byte before its samples. An RGB page of 100 x 50 at 8 bits gives 50
    // * (1 + 300) = 15050.
    inflated = size_t(height) * (1 + size_t(width) * size_t(kChannels[file[25] % 7]) * (file[24] / 8));
    // Starts after the signature and steps from chunk to chunk; 12 is the length, type and
    // checksum around the data.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = Big32(&file[at]);
        // A chunk that claims to reach past the end of the file ends the walk, and what was joined
        // so far is used.
        if (at + 12 + length > file.size())
            break;
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
            stream.insert(stream.end(), file.begin() + long(at + 8), file.begin() + long(at + 8 + length));
        at += 12 + length;
    }
    return !stream.empty();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: io_bench read FILE | write INPUT OUTPUT [--reps N] [--deflate]\n");
        return 2;
    }
    std::string mode = argv[1];
    int reps = 5;
    host::io::WriteOptions options;
    for (int i = 2; i < argc; ++i) {
        // At least one repetition is forced, so Median always has a value after a successful run.
        if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--deflate") == 0)
            options.tiffCompression = host::io::TiffCompression::Deflate;
    }
    std::string error;
    std::vector<double> seconds;
    host::Document page;
    bool ok = false;
    if (mode == "read") {
        ok = Time(
            reps, [&] { return host::io::ReadDocument(argv[2], page, error); }, seconds);
    } else if (mode == "inflate") {
        std::vector<uint8_t> stream, out;
        size_t size = 0;
        // The inflater and the output buffer are made once, outside the timed job, so that only
        // the inflating is measured.
        libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
        ok = IdatStream(argv[2], stream, size, error);
        if (ok) {
            out.resize(size);
            ok = Time(
                reps,
                [&] {
                    // Success also requires the exact size worked out from the header; a stream
                    // that inflates to fewer bytes fails the run.
                    size_t got = 0;
                    return libdeflate_zlib_decompress(inflater, stream.data(), stream.size(), out.data(),
                                                      out.size(), &got) == LIBDEFLATE_SUCCESS &&
                           got == size;
                },
                seconds);
            if (!ok)
                error = "libdeflate cannot inflate the stream";
        }
        libdeflate_free_decompressor(inflater);
    } else if (mode == "write" && argc >= 4) {
        // The input is read once, untimed, and the write job runs only if that worked.
        ok = host::io::ReadDocument(argv[2], page, error) &&
             Time(
                 reps, [&] { return host::io::WriteDocument(argv[3], page, error, options); }, seconds);
    }
    if (!ok) {
        std::fprintf(stderr, "io_bench: %s\n", error.c_str());
        return 1;
    }
    std::printf("{\"wall\": %.4f, \"width\": %d, \"height\": %d}\n", Median(seconds), page.width,
                page.height);
    return 0;
}
