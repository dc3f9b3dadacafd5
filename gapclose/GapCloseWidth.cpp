// Stroke widths from the runs of ink through a pixel. Four directions are enough: a stroke runs
// at most 22.5 degrees off one of them, so the shortest run across it is at most 1 / cos 22.5 =
// 1.08 times its width. Runs are walked to at most the cap, so a pixel costs at most four times
// the cap, and the page's figure looks only at one pixel per run of ink on every fourth row.
#include "GapCloseWidth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "GapCloseCore.h"

namespace gapclose {

namespace {

int WidthOver(const uint8_t* mask, int width, int height, int x, int y, int firstDirection, int lastDirection,
              int cap)
{
    auto ink = [&](int px, int py) {
        return px >= 0 && py >= 0 && px < width && py < height &&
               mask[size_t(py) * size_t(width) + size_t(px)] == kInk;
    };
    if (!ink(x, y))
        return 0;
    constexpr int kSteps[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    double best = cap;
    for (int d = firstDirection; d <= lastDirection; ++d) {
        const bool diagonal = d >= 2;
        const int limit = diagonal ? int(cap / 1.41421356) + 1 : cap;
        int n = 1;
        for (int s = -1; s <= 1; s += 2)
            for (int k = 1; n < limit && ink(x + s * k * kSteps[d][0], y + s * k * kSteps[d][1]); ++k)
                ++n;
        best = std::min(best, diagonal ? n * 1.41421356 : double(n));
    }
    return std::max(1, int(std::lround(best)));
}

} // namespace

int InkWidthAt(const uint8_t* mask, int width, int height, int x, int y, int cap)
{
    return WidthOver(mask, width, height, x, y, 0, 3, cap);
}

int InkWidthAt(const uint8_t* mask, int width, int height, int x, int y, bool diagonals, int cap)
{
    return diagonals ? WidthOver(mask, width, height, x, y, 2, 3, cap)
                     : WidthOver(mask, width, height, x, y, 0, 1, cap);
}

int TypicalStrokeWidth(const uint8_t* mask, int width, int height, unsigned workers)
{
    constexpr int kRowStep = 4;
    constexpr int kCap = 255;
    if (!mask || width <= 0 || height <= 0)
        return 0;
    // Each sample weighs the length of stroke its run stands for: a run of length n across a
    // stroke of width w is n / w of that stroke's length per row (in sixteenths, so that the sums
    // are exact and do not depend on the order they are made in).
    const int64_t rows = (height + kRowStep - 1) / kRowStep;
    const int64_t pieces = std::max<int64_t>(1, std::min<int64_t>(workers ? workers : 1, rows));
    std::vector<std::array<int64_t, kCap + 1>> histograms{size_t(pieces)};
    ParallelRanges(pieces, unsigned(pieces), [&](int64_t begin, int64_t end) {
        for (int64_t piece = begin; piece < end; ++piece) {
            std::array<int64_t, kCap + 1>& histogram = histograms[size_t(piece)];
            histogram.fill(0);
            for (int64_t r = rows * piece / pieces; r < rows * (piece + 1) / pieces; ++r) {
                const int y = int(r * kRowStep);
                const uint8_t* row = mask + size_t(y) * size_t(width);
                int x = 0;
                while (x < width) {
                    while (x < width && row[x] != kInk)
                        ++x;
                    if (x == width)
                        break;
                    const int start = x;
                    while (x < width && row[x] == kInk)
                        ++x;
                    const int w = InkWidthAt(mask, width, height, (start + x - 1) / 2, y, kCap);
                    histogram[size_t(w)] += int64_t(x - start) * 16 / w;
                }
            }
        }
    });
    std::array<int64_t, kCap + 1> total{};
    for (const auto& h : histograms)
        for (size_t w = 0; w <= kCap; ++w)
            total[w] += h[w];
    int64_t sum = 0;
    for (int64_t v : total)
        sum += v;
    if (sum == 0)
        return 0;
    int64_t below = 0;
    for (size_t w = 1; w <= kCap; ++w) {
        below += total[w];
        if (2 * below >= sum)
            return int(w);
    }
    return kCap;
}

int AutomaticGap(int strokeWidth)
{
    return std::clamp((3 * strokeWidth + 1) / 2, kAutomaticGapFloor, kAutomaticGapCeiling);
}

} // namespace gapclose
