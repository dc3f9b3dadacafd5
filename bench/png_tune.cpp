// The measurement behind the PNG writer's defaults: every page given, encoded with each row filter,
// deflater, level and strategy in the table, on all cores (FLAT_THREADS caps them); wall and CPU
// time (each the best of 3) and size.
//
//     [PNG_TUNE_ONLY=TEXT] png_tune PAGE.png...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>
#include <zlib.h>

#include "Codecs.h"
#include "ImageFile.h"

namespace detail = host::io::detail;

// User and system time of every thread of the process.
static double CpuSeconds()
{
    // This clock counts the whole process, so the time of the encoder's worker threads is
    // included.
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

int main(int argc, char** argv)
{
    // A row of the table: the name printed, which PNG_TUNE_ONLY is also matched against, and the
    // encoding it stands for.
    struct Setting {
        const char* name;
        detail::PngEncoding encoding;
    };
    using F = detail::PngFilter;
    using D = detail::PngDeflater;
    // Builds a zlib encoding. Fields it does not set, such as bandRows, keep the defaults of
    // PngEncoding.
    auto zlib = [](F filter, int level, int strategy = Z_DEFAULT_STRATEGY) {
        detail::PngEncoding e;
        e.filter = filter;
        e.level = level;
        e.strategy = strategy;
        e.deflater = D::Zlib;
        return e;
    };
    // Builds a libdeflate encoding. bandRows is a parameter here because the table compares band
    // heights; 128 applies where a row names none.
    auto libdeflate = [](F filter, int level, int32_t bandRows = 128) {
        detail::PngEncoding e;
        e.bandRows = bandRows;
        e.filter = filter;
        e.deflater = D::Libdeflate;
        e.libdeflateLevel = level;
        return e;
    };
    // Names are matched by substring, so "libdeflate 6" selects four rows: the plain one and those
    // with 256, 512 and 1024-row bands. Keep a new name in step with its encoding, as nothing
    // checks one against the other.
    const Setting settings[] = {
        {"up    zlib 3", zlib(F::Up, 3)},
        {"up    zlib 4", zlib(F::Up, 4)},
        {"up    zlib 6", zlib(F::Up, 6)},
        {"up    zlib rle", zlib(F::Up, 1, Z_RLE)},
        {"paeth zlib 4", zlib(F::Paeth, 4)},
        {"up    libdeflate 1", libdeflate(F::Up, 1)},
        {"up    libdeflate 2", libdeflate(F::Up, 2)},
        {"up    libdeflate 3", libdeflate(F::Up, 3)},
        {"up    libdeflate 4", libdeflate(F::Up, 4)},
        {"up    libdeflate 5", libdeflate(F::Up, 5)},
        {"up    libdeflate 6", libdeflate(F::Up, 6)},
        {"up    libdeflate 6, 256-row bands", libdeflate(F::Up, 6, 256)},
        {"up    libdeflate 6, 512-row bands", libdeflate(F::Up, 6, 512)},
        {"up    libdeflate 7", libdeflate(F::Up, 7)},
        {"up    libdeflate 7, 256-row bands", libdeflate(F::Up, 7, 256)},
        {"up    libdeflate 5, 512-row bands", libdeflate(F::Up, 5, 512)},
        {"up    libdeflate 7, 512-row bands", libdeflate(F::Up, 7, 512)},
        {"up    libdeflate 6, 1024-row bands", libdeflate(F::Up, 6, 1024)},
        {"up    libdeflate 8", libdeflate(F::Up, 8)},
        {"up    libdeflate 9", libdeflate(F::Up, 9)},
        {"paeth libdeflate 4", libdeflate(F::Paeth, 4)},
        {"adapt libdeflate 4", libdeflate(F::Adaptive, 4)},
    };
    // PNG_TUNE_ONLY=TEXT: only the settings whose name holds TEXT (for a profiler).
    const char* only = std::getenv("PNG_TUNE_ONLY");
    // Pages are measured one after another, and the first that cannot be read ends the program,
    // leaving later ones unmeasured.
    for (int i = 1; i < argc; ++i) {
        host::Document page;
        std::string error;
        if (!host::io::ReadDocument(argv[i], page, error)) {
            std::fprintf(stderr, "%s: %s\n", argv[i], error.c_str());
            return 1;
        }
        std::printf("%s (%d x %d, %d planes)\n", argv[i], page.width, page.height, page.Planes());
        for (const Setting& setting : settings) {
            if (only && !std::strstr(setting.name, only))
                continue;
            // Starting values far above any real run, so the first run replaces them.
            double best = 1e9, bestCpu = 1e9;
            size_t size = 0;
            for (int run = 0; run < 3; ++run) {
                char* buffer = nullptr;
                size_t length = 0;
                // Encoding into memory keeps the disk's speed out of the figures. The stream
                // allocates buffer itself and may move it as it grows.
                FILE* memory = open_memstream(&buffer, &length);
                auto start = std::chrono::steady_clock::now();
                const double cpuStart = CpuSeconds();
                bool ok = detail::EncodePng(memory, page, setting.encoding, error, {});
                // The flush brings buffer and length up to date, and it belongs to the timed part.
                std::fflush(memory);
                double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                // The stream must be closed before its buffer is freed, since it still uses it
                // until then. The buffer is then the caller's to free.
                std::fclose(memory);
                std::free(buffer);
                // Checked only after the clean-up, so a failed encoding leaves neither stream nor
                // buffer behind.
                if (!ok) {
                    std::fprintf(stderr, "%s\n", error.c_str());
                    return 1;
                }
                // Wall and CPU minimums are kept separately and may come from different runs. The
                // least of three is the one least disturbed by other work on the machine.
                best = std::min(best, seconds);
                bestCpu = std::min(bestCpu, CpuSeconds() - cpuStart);
                // length is a plain variable and outlives the freed buffer; the size printed is
                // that of the last run.
                size = length;
            }
            std::printf("  %-30s %8.3f s  %8.3f CPU-s  %10zu bytes\n", setting.name, best, bestCpu, size);
        }
    }
    return 0;
}
