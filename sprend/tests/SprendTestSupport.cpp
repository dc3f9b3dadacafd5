/*
 * Builds inputs for the tests and runs the filter on them. RunFill stores the settings in a
 * parameter block made by BlockBytes, gives the fake host an image, runs DoStart and returns what
 * the host then holds. LineArtPage draws such images from a seed, so two runs can be compared on
 * the same page without stored pictures.
 */
#include "SprendTestSupport.h"

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

namespace sprendtest {

// Fields are copied in the machine's byte order to offsets 0, 8, 12 and 14; bytes 10, 11 and 15
// keep fill.
std::vector<uint8> BlockBytes(uint16 maxLevel, char white, uint8 fill)
{
    std::vector<uint8> bytes(16, fill);
    const uint64 signature = kSprendSignature;
    const uint16 version = kSprendVersion;
    std::memcpy(&bytes[0], &signature, 8);
    std::memcpy(&bytes[8], &version, 2);
    std::memcpy(&bytes[12], &maxLevel, 2);
    bytes[14] = uint8(white);
    return bytes;
}

std::vector<uint8> RunFill(const SRun& run, int16* result)
{
    SFilterOnHost on({run.threads});
    on.host.SetImage(run.width, run.height, run.mode, run.colourPlanes, run.planes, run.pixels);
    on.host.rowPadding = run.rowPadding;
    on.host.SetParameterBlock(BlockBytes(run.maxLevel, run.white));
    const int16 code = on.filter.DoStart();
    if (result)
        *result = code;
    // Takes over output the run left undelivered, as after a cancel. If it was already delivered,
    // the buffers are empty and this does nothing.
    on.host.Commit();
    return on.host.image;
}

std::vector<uint8> LineArtPage(int width, int height, int channels, unsigned seed)
{
    std::mt19937 random(seed);
    struct SCell {
        double x, y;
        uint8 colour[4];
    };
    std::vector<SCell> cells(40);
    for (SCell& cell : cells) {
        cell.x = std::uniform_real_distribution<double>(0, width)(random);
        cell.y = std::uniform_real_distribution<double>(0, height)(random);
        for (uint8& c : cell.colour)
            c = uint8(std::uniform_int_distribution<int>(30, 255)(random));
    }
    std::vector<uint8> pixels(size_t(width) * height * channels);
    std::uniform_int_distribution<int> ink(0, 8);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Voronoi cells: the gap between the nearest and the next cell centre marks the border.
            double best = 1e30, next = 1e30;
            size_t nearest = 0;
            for (size_t i = 0; i < cells.size(); ++i) {
                const double d = std::hypot(x - cells[i].x, y - cells[i].y);
                if (d < best) {
                    next = best;
                    best = d;
                    nearest = i;
                } else if (d < next) {
                    next = d;
                }
            }
            const double thickness = 1 + 5 * (0.5 + 0.5 * std::sin(x * 0.05 + y * 0.03));
            // One step along the line joining two centres changes the gap by 2, so the ink on both
            // sides of the border adds up to about thickness pixels there, from 1 to 6.
            const double gap = next - best;
            uint8* p = &pixels[(size_t(y) * width + x) * channels];
            const bool blot = std::hypot(x - width * 0.3, y - height * 0.6) < 9;
            if (gap < thickness || blot) {
                for (int c = 0; c < channels; ++c)
                    p[c] = uint8(ink(random));
            } else if (gap < thickness + 1) {
                // Cell colours of 30 to 255 add 7 to 63, so edge samples lie between 67 and 123,
                // well above the ink's 0 to 8.
                for (int c = 0; c < channels; ++c)
                    p[c] = uint8(60 + (cells[nearest].colour[c] >> 2));
            } else {
                for (int c = 0; c < channels; ++c)
                    p[c] = cells[nearest].colour[c];
            }
        }
    }
    return pixels;
}

} // namespace sprendtest
