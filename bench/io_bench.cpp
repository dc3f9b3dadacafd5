// Page reading and writing through hostio, timed: the median wall time of N runs after one
// warm-up, printed as JSON for io_bench.py.
//
//     io_bench read FILE [--reps N]
//     io_bench write INPUT OUTPUT [--reps N] [--deflate]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ImageFile.h"

namespace {

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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
    } else if (mode == "write" && argc >= 4) {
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
