// Line ends: the ink is thinned (Zhang and Suen's two sub-rounds, each deciding from the state
// before it, so that rows can be split among workers), a skeleton pixel with one neighbour is the
// end of a stroke, and the stroke is followed back for a few pixels to find the direction it runs
// out in. Thinning a flat cap leaves a short fork; the walk goes on through a junction met within
// the first few pixels, so that a fork's tines give the direction of the stroke, not of the tine.
#include "GapCloseEnds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "GapCloseCore.h"

namespace gapclose {

namespace {

constexpr int kRounds = 4;   // thinning rounds: lines up to about 8 px thick are thinned
constexpr int kSpur = 6;     // a junction this close to the end is a fork of the thinning
constexpr int kShortest = 6; // strokes shorter than this from end to junction have no end
constexpr int kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1}; // N, NE, E, SE, S, SW, W, NW
constexpr int kDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

// The ink as bits with a border of one background pixel, so that neighbours need no bounds.
class CSkeleton {
public:
    CSkeleton(const uint8_t* mask, int width, int height, unsigned workers)
        : mWidth(width), mHeight(height), mStride(size_t(width) + 2),
          mBits(new uint8_t[mStride * (size_t(height) + 2)]) // every byte written below, on the workers
    {
        std::memset(&mBits[0], 0, mStride);
        std::memset(&mBits[mStride * (size_t(height) + 1)], 0, mStride);
        ParallelRanges(height, workers, [&](int64_t begin, int64_t end) {
            for (int64_t y = begin; y < end; ++y) {
                const uint8_t* in = mask + size_t(y) * size_t(width);
                uint8_t* out = MutableRow(int(y));
                out[-1] = out[width] = 0;
                for (int x = 0; x < width; ++x)
                    out[x] = in[x] == kInk;
            }
        });
        for (int code = 0; code < 256; ++code)
            for (int first = 0; first < 2; ++first)
                mRemovable[first][code] = RemovableCode(code, first != 0);
    }
    bool At(int x, int y) const { return x >= 0 && y >= 0 && x < mWidth && y < mHeight && Row(y)[x]; }
    int Neighbours(int x, int y) const
    {
        int n = 0;
        for (int k = 0; k < 8; ++k)
            n += At(x + kDx[k], y + kDy[k]);
        return n;
    }
    // Each sub-round decides from the state before it. A tile of a row is looked at again only
    // where something beside it was removed in the last two sub-rounds: elsewhere nothing it reads
    // has changed since it was last looked at in the same kind of sub-round.
    void Thin(unsigned workers)
    {
        constexpr int kTile = 64;
        const int tiles = (mWidth + kTile - 1) / kTile;
        std::vector<std::vector<int32_t>> removed{size_t(mHeight)};
        std::vector<uint8_t> hit[2] = {std::vector<uint8_t>(size_t(mHeight) * size_t(tiles), 1),
                                       std::vector<uint8_t>(size_t(mHeight) * size_t(tiles), 1)};
        bool changed = false; // in the first sub-round of this round
        for (int round = 0; round < 2 * kRounds; ++round) {
            const bool first = round % 2 == 0;
            std::vector<uint8_t>& now = hit[round % 2]; // holds the sub-round two before this one
            const std::vector<uint8_t>& last = hit[1 - round % 2];
            std::vector<uint8_t> next(now.size(), 0);
            // Tiles beside a change in the last two sub-rounds, along each row.
            std::vector<uint8_t> beside(now.size(), 0);
            ParallelRanges(mHeight, workers, [&](int64_t begin, int64_t end) {
                for (int64_t y = begin; y < end; ++y) {
                    const size_t row = size_t(y) * size_t(tiles);
                    for (int t = 0; t < tiles; ++t)
                        if (now[row + size_t(t)] || last[row + size_t(t)])
                            for (int nt = std::max(0, t - 1); nt <= std::min(tiles - 1, t + 1); ++nt)
                                beside[row + size_t(nt)] = 1;
                }
            });
            ParallelRanges(mHeight, workers, [&](int64_t begin, int64_t end) {
                for (int64_t y = begin; y < end; ++y) {
                    std::vector<int32_t>& out = removed[size_t(y)];
                    out.clear();
                    const uint8_t* up = Row(int(y) - 1);
                    const uint8_t* mid = Row(int(y));
                    const uint8_t* down = Row(int(y) + 1);
                    for (int t = 0; t < tiles; ++t) {
                        const size_t i = size_t(y) * size_t(tiles) + size_t(t);
                        if (!beside[i] && !(y > 0 && beside[i - size_t(tiles)]) &&
                            !(y + 1 < mHeight && beside[i + size_t(tiles)]))
                            continue;
                        const size_t before = out.size();
                        const int tileEnd = std::min(mWidth, (t + 1) * kTile);
                        for (int x = t * kTile; x < tileEnd; ++x) {
                            if (!mid[x]) {
                                uint64_t word = 0; // eight pixels of background at once
                                while (x + 8 <= tileEnd && (std::memcpy(&word, mid + x, 8), word == 0))
                                    x += 8;
                                if (x >= tileEnd || !mid[x])
                                    continue;
                            }
                            const int code = up[x] | up[x + 1] << 1 | mid[x + 1] << 2 | down[x + 1] << 3 |
                                             down[x] << 4 | down[x - 1] << 5 | mid[x - 1] << 6 |
                                             up[x - 1] << 7;
                            if (mRemovable[first][code])
                                out.push_back(x);
                        }
                        if (out.size() != before)
                            next[size_t(y) * size_t(tiles) + size_t(t)] = 1;
                    }
                }
            });
            ParallelRanges(mHeight, workers, [&](int64_t begin, int64_t end) {
                for (int64_t y = begin; y < end; ++y)
                    for (int32_t x : removed[size_t(y)])
                        MutableRow(int(y))[x] = 0;
            });
            bool any = false;
            for (const auto& r : removed)
                any = any || !r.empty();
            now = std::move(next);
            if (first)
                changed = any;
            else if (!changed && !any)
                break;
        }
    }
    const uint8_t* Row(int y) const { return &mBits[(size_t(y) + 1) * mStride + 1]; }

private:
    uint8_t* MutableRow(int y) { return &mBits[(size_t(y) + 1) * mStride + 1]; }
    // Zhang and Suen's test on the neighbours N, NE, E, SE, S, SW, W, NW as bits 0 to 7.
    static bool RemovableCode(int code, bool first)
    {
        bool p[8];
        int count = 0;
        for (int k = 0; k < 8; ++k)
            count += p[k] = (code >> k) & 1;
        if (count < 2 || count > 6)
            return false;
        int rises = 0;
        for (int k = 0; k < 8; ++k)
            rises += !p[k] && p[(k + 1) % 8];
        if (rises != 1)
            return false;
        if (first)
            return !(p[0] && p[2] && p[4]) && !(p[2] && p[4] && p[6]);
        return !(p[0] && p[2] && p[6]) && !(p[0] && p[4] && p[6]);
    }

    int mWidth;
    int mHeight;
    size_t mStride;
    std::unique_ptr<uint8_t[]> mBits;
    bool mRemovable[2][256];
};

// Follows the stroke from its end (x, y) for up to length pixels; the direction out of the stroke
// is from the last pixel reached to the end. False when the stroke is too short or ends in a
// junction too soon.
bool Direction(const CSkeleton& skeleton, int x, int y, int length, double& dx, double& dy)
{
    std::vector<std::pair<int, int>> path{{x, y}};
    bool forked = false;
    while (int(path.size()) <= length) {
        const auto [cx, cy] = path.back();
        std::pair<int, int> next[8];
        int count = 0;
        for (int k = 0; k < 8; ++k) {
            const int nx = cx + kDx[k], ny = cy + kDy[k];
            if (!skeleton.At(nx, ny) ||
                std::find(path.begin(), path.end(), std::make_pair(nx, ny)) != path.end())
                continue;
            // A neighbour of a pixel already walked is part of the way behind.
            bool behind = false;
            for (size_t i = 0; i + 1 < path.size() && !behind; ++i)
                behind = std::abs(path[i].first - nx) <= 1 && std::abs(path[i].second - ny) <= 1;
            if (!behind)
                next[count++] = {nx, ny};
        }
        if (count == 0)
            break;
        bool junction = false;
        for (int i = 0; i < count && !junction; ++i)
            for (int j = i + 1; j < count && !junction; ++j)
                junction = std::abs(next[i].first - next[j].first) > 1 ||
                           std::abs(next[i].second - next[j].second) > 1;
        if (junction) {
            if (forked || int(path.size()) > kSpur)
                break;
            forked = true;
        }
        // Farthest from the end: on a fork, the stroke rather than the other tine.
        int best = 0;
        long bestDistance = -1;
        for (int i = 0; i < count; ++i) {
            const long d = long(next[i].first - x) * (next[i].first - x) +
                           long(next[i].second - y) * (next[i].second - y);
            if (d > bestDistance)
                bestDistance = d, best = i;
        }
        path.push_back(next[best]);
    }
    if (int(path.size()) < kShortest)
        return false;
    dx = x - path.back().first;
    dy = y - path.back().second;
    const double norm = std::hypot(dx, dy);
    if (norm < 2)
        return false;
    dx /= norm, dy /= norm;
    return true;
}

} // namespace

std::vector<SLineEnd> FindLineEnds(const uint8_t* mask, int width, int height, int maxGap, unsigned workers)
{
    std::vector<SLineEnd> ends;
    if (!mask || width <= 0 || height <= 0)
        return ends;
    CSkeleton skeleton(mask, width, height, workers);
    skeleton.Thin(workers);
    const int length = std::clamp(2 * maxGap, 10, 30);

    std::vector<std::vector<SLineEnd>> rows{size_t(height)};
    ParallelRanges(height, workers, [&](int64_t begin, int64_t end) {
        for (int64_t y = begin; y < end; ++y) {
            const uint8_t* row = skeleton.Row(int(y));
            for (int x = 0; x < width; ++x) {
                if (!row[x] || skeleton.Neighbours(x, int(y)) != 1)
                    continue;
                double dx = 0, dy = 0;
                if (!Direction(skeleton, x, int(y), length, dx, dy))
                    continue;
                // The tip: the last ink pixel on the way out of the stroke along its direction.
                int tipX = x, tipY = int(y);
                bool out = false;
                for (int step = 1; step <= 4 * kRounds + 4; ++step) {
                    const int px = int(std::lround(x + dx * step * 0.5)),
                              py = int(std::lround(y + dy * step * 0.5));
                    if (px < 0 || py < 0 || px >= width || py >= height)
                        break;
                    if (mask[size_t(py) * size_t(width) + size_t(px)] != kInk) {
                        out = true;
                        break;
                    }
                    tipX = px, tipY = py;
                }
                if (out)
                    rows[size_t(y)].push_back(SLineEnd{tipX, tipY, dx, dy});
            }
        }
    });
    for (const auto& r : rows)
        ends.insert(ends.end(), r.begin(), r.end());
    return ends;
}

} // namespace gapclose
