// Line ends: the ink is thinned (Zhang and Suen's two sub-rounds, each deciding from the state
// before it, so that rows can be split among workers), a skeleton pixel with one neighbour is the
// end of a stroke, and the stroke is followed back for a few pixels to find the direction it runs
// out in. Thinning a flat cap leaves a short fork; the walk goes on through a junction met within
// the first few pixels, so that a fork's tines give the direction of the stroke, not of the tine.
#include "GapCloseEnds.h"

#include <algorithm>
#include <cmath>

#include "GapCloseCore.h"

namespace gapclose {

namespace {

constexpr int kRounds = 6;   // thinning rounds: lines up to about 12 px thick are thinned
constexpr int kSpur = 6;     // a junction this close to the end is a fork of the thinning
constexpr int kShortest = 6; // strokes shorter than this from end to junction have no end
constexpr int kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1}; // N, NE, E, SE, S, SW, W, NW
constexpr int kDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

class CSkeleton {
public:
    CSkeleton(const uint8_t* mask, int width, int height)
        : mWidth(width), mHeight(height), mBits(size_t(width) * size_t(height))
    {
        for (size_t i = 0; i < mBits.size(); ++i)
            mBits[i] = mask[i] == kInk;
    }
    bool At(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < mWidth && y < mHeight && mBits[size_t(y) * size_t(mWidth) + size_t(x)];
    }
    int Neighbours(int x, int y) const
    {
        int n = 0;
        for (int k = 0; k < 8; ++k)
            n += At(x + kDx[k], y + kDy[k]);
        return n;
    }
    void Thin(unsigned workers)
    {
        std::vector<std::vector<int32_t>> removed{size_t(mHeight)};
        bool changed = false; // in the first sub-round of this round
        for (int round = 0; round < 2 * kRounds; ++round) {
            const bool first = round % 2 == 0;
            ParallelRanges(mHeight, workers, [&](int64_t begin, int64_t end) {
                for (int64_t y = begin; y < end; ++y) {
                    std::vector<int32_t>& out = removed[size_t(y)];
                    out.clear();
                    const uint8_t* row = &mBits[size_t(y) * size_t(mWidth)];
                    for (int x = 0; x < mWidth; ++x)
                        if (row[x] && Removable(x, int(y), first))
                            out.push_back(x);
                }
            });
            bool any = false;
            ParallelRanges(mHeight, workers, [&](int64_t begin, int64_t end) {
                for (int64_t y = begin; y < end; ++y)
                    for (int32_t x : removed[size_t(y)])
                        mBits[size_t(y) * size_t(mWidth) + size_t(x)] = 0;
            });
            for (const auto& r : removed)
                any = any || !r.empty();
            if (first)
                changed = any;
            else if (!changed && !any)
                break;
        }
    }
    int Width() const { return mWidth; }
    int Height() const { return mHeight; }
    const uint8_t* Row(int y) const { return &mBits[size_t(y) * size_t(mWidth)]; }

private:
    bool Removable(int x, int y, bool first) const
    {
        bool p[8];
        int count = 0;
        for (int k = 0; k < 8; ++k)
            count += p[k] = At(x + kDx[k], y + kDy[k]);
        if (count < 2 || count > 6)
            return false;
        int rises = 0;
        for (int k = 0; k < 8; ++k)
            rises += !p[k] && p[(k + 1) % 8];
        if (rises != 1)
            return false;
        // p[0] N, p[2] E, p[4] S, p[6] W
        if (first)
            return !(p[0] && p[2] && p[4]) && !(p[2] && p[4] && p[6]);
        return !(p[0] && p[2] && p[6]) && !(p[0] && p[4] && p[6]);
    }

    int mWidth;
    int mHeight;
    std::vector<uint8_t> mBits;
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
    CSkeleton skeleton(mask, width, height);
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
