// The measurement behind the PNG writer's defaults: every page given, encoded with each row filter,
// zlib level and strategy in the table, on all cores; wall time (best of 3) and size.
//
//     png_tune PAGE.png...
#include <chrono>
#include <cstdio>
#include <string>
#include <zlib.h>

#include "Codecs.h"
#include "ImageFile.h"

namespace detail = host::io::detail;

int main(int argc, char** argv)
{
    struct Setting {
        const char* name;
        detail::PngEncoding encoding;
    };
    using F = detail::PngFilter;
    const Setting settings[] = {
        {"none  level 1", {F::None, 1, Z_DEFAULT_STRATEGY}},
        {"up    level 1", {F::Up, 1, Z_DEFAULT_STRATEGY}},
        {"paeth level 1", {F::Paeth, 1, Z_DEFAULT_STRATEGY}},
        {"adapt level 1", {F::Adaptive, 1, Z_DEFAULT_STRATEGY}},
        {"up    rle    ", {F::Up, 1, Z_RLE}},
        {"paeth rle    ", {F::Paeth, 1, Z_RLE}},
        {"adapt rle    ", {F::Adaptive, 1, Z_RLE}},
        {"none  level 3", {F::None, 3, Z_DEFAULT_STRATEGY}},
        {"up    level 3", {F::Up, 3, Z_DEFAULT_STRATEGY}},
        {"up    level 4", {F::Up, 4, Z_DEFAULT_STRATEGY}},
        {"up    level 5", {F::Up, 5, Z_DEFAULT_STRATEGY}},
        {"up    level 6", {F::Up, 6, Z_DEFAULT_STRATEGY}},
        {"up    level 4, 256-row bands", {F::Up, 4, Z_DEFAULT_STRATEGY, 256}},
        {"up    level 4, 64-row bands", {F::Up, 4, Z_DEFAULT_STRATEGY, 64}},
        {"sub   level 6", {F::Sub, 6, Z_DEFAULT_STRATEGY}},
        {"paeth level 6", {F::Paeth, 6, Z_DEFAULT_STRATEGY}},
    };
    for (int i = 1; i < argc; ++i) {
        host::Document page;
        std::string error;
        if (!host::io::ReadDocument(argv[i], page, error)) {
            std::fprintf(stderr, "%s: %s\n", argv[i], error.c_str());
            return 1;
        }
        std::printf("%s (%d x %d, %d planes)\n", argv[i], page.width, page.height, page.Planes());
        for (const Setting& setting : settings) {
            double best = 1e9;
            size_t size = 0;
            for (int run = 0; run < 3; ++run) {
                char* buffer = nullptr;
                size_t length = 0;
                FILE* memory = open_memstream(&buffer, &length);
                auto start = std::chrono::steady_clock::now();
                bool ok = detail::EncodePng(memory, page, setting.encoding, error, {});
                std::fflush(memory);
                double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                std::fclose(memory);
                std::free(buffer);
                if (!ok) {
                    std::fprintf(stderr, "%s\n", error.c_str());
                    return 1;
                }
                best = std::min(best, seconds);
                size = length;
            }
            std::printf("  %-30s %8.3f s  %10zu bytes\n", setting.name, best, size);
        }
    }
    return 0;
}
