// Drawing closures into the mask, and the end point closures: curves between facing line ends and
// straight strokes from a line end to the ink ahead.
#include "GapCloseInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace gapclose::detail {

void Draw(uint8_t* mask, int width, int height, const SClosure& c, uint8_t value)
{
    for (int64_t i : c.pixels)
        if (mask[size_t(i)] != kInk)
            mask[size_t(i)] = value;
    const CGeometry geometry(kDirections[c.kind], width, height);
    for (const SRun& r : c.chords) {
        for (int pos = r.start; pos <= r.end; ++pos) {
            int x = 0, y = 0;
            if (geometry.Pixel(r.lane, pos, x, y) && mask[size_t(y) * size_t(width) + size_t(x)] != kInk)
                mask[size_t(y) * size_t(width) + size_t(x)] = value;
        }
    }
}

bool Crosses(const uint8_t* mask, int width, int height, const SClosure& c)
{
    for (int64_t i : c.pixels)
        if (mask[size_t(i)] == kClosure)
            return true;
    const CGeometry geometry(kDirections[c.kind], width, height);
    for (const SRun& r : c.chords) {
        for (int pos = r.start; pos <= r.end; ++pos) {
            int x = 0, y = 0;
            if (geometry.Pixel(r.lane, pos, x, y) && mask[size_t(y) * size_t(width) + size_t(x)] == kClosure)
                return true;
        }
    }
    return false;
}

namespace {

// The 8-connected pixels of the line from (x0, y0) to (x1, y1), both ends included.
void LinePixels(int x0, int y0, int x1, int y1, std::vector<std::pair<int, int>>& out)
{
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; ++i) {
        const double t = steps ? double(i) / steps : 0;
        const std::pair<int, int> p{int(std::lround(x0 + (x1 - x0) * t)),
                                    int(std::lround(y0 + (y1 - y0) * t))};
        if (out.empty() || out.back() != p)
            out.push_back(p);
    }
}

// Turns a path that leaves ink, runs through background and meets ink again into a closure: the
// background pixels between the two inks. False when the path leaves the image, crosses ink or a
// closure on the way, meets no ink at its far end, or is longer than reach.
bool PathClosure(const uint8_t* mask, int width, int height, const std::vector<std::pair<int, int>>& path,
                 double reach, SClosure& c, int& metX, int& metY)
{
    size_t i = 0;
    auto inside = [&](const std::pair<int, int>& p) {
        return p.first >= 0 && p.second >= 0 && p.first < width && p.second < height;
    };
    auto at = [&](const std::pair<int, int>& p) {
        return mask[size_t(p.second) * size_t(width) + size_t(p.first)];
    };
    while (i < path.size() && inside(path[i]) && at(path[i]) == kInk)
        ++i;
    if (i == 0 || i == path.size() || !inside(path[i]))
        return false;
    c.pixels.clear();
    for (; i < path.size(); ++i) {
        if (!inside(path[i]))
            return false;
        const uint8_t v = at(path[i]);
        if (v == kClosure)
            return false;
        if (v == kInk)
            break;
        c.pixels.push_back(int64_t(path[i].second) * width + path[i].first);
    }
    if (i == path.size()) // ran out of the path in background
        return false;
    // The opening's width: from the pixel before the first of background to the ink met.
    const std::pair<int, int>& from = path[i - c.pixels.size() - 1];
    if (c.pixels.empty() || std::hypot(path[i].first - from.first, path[i].second - from.second) - 1 > reach)
        return false;
    metX = path[i].first, metY = path[i].second;
    return true;
}

// Notes a background pixel on each side of an end point closure (across dir at its middle) for
// the area guard; false when one side has none (the closure divides nothing).
bool EndClosureSides(const uint8_t* mask, int width, int height, double dirX, double dirY, SClosure& c)
{
    const int64_t middle = c.pixels[c.pixels.size() / 2];
    const int mx = int(middle % width), my = int(middle / width);
    for (int s = 0; s < 2; ++s) {
        const double nx = s ? dirY : -dirY, ny = s ? -dirX : dirX;
        bool found = false;
        for (int k = 1; k <= 3 && !found; ++k) {
            const int x = int(std::lround(mx + nx * k)), y = int(std::lround(my + ny * k));
            if (x < 0 || y < 0 || x >= width || y >= height ||
                mask[size_t(y) * size_t(width) + size_t(x)] != kBackground)
                continue;
            c.sideX[s] = x, c.sideY[s] = y;
            found = true;
        }
        if (!found)
            return false;
    }
    return true;
}

} // namespace

void EndPointClosures(uint8_t* mask, int width, int height, const SSettings& settings, int smallPiece,
                      CInkPieces& ink, const std::vector<SLineEnd>& allEnds, std::vector<SClosure>& closures)
{
    const double reach = settings.maxGap * 1.25;
    std::vector<SLineEnd> ends;
    for (const SLineEnd& e : allEnds)
        if (ink.Span(e.tipX, e.tipY) >= smallPiece)
            ends.push_back(e);
    const size_t n = ends.size();
    std::vector<bool> used(n, false);
    std::vector<std::pair<int, int>> path;

    if (settings.splines && n > 1) {
        // Ends bucketed in cells of the reach; each end's nearest facing partner.
        const int cell = std::max(1, int(std::ceil(reach)) + 1);
        const int cellsX = width / cell + 1;
        std::vector<std::pair<int64_t, int32_t>> buckets(n);
        for (size_t i = 0; i < n; ++i)
            buckets[i] = {int64_t(ends[i].tipY / cell) * cellsX + ends[i].tipX / cell, int32_t(i)};
        std::sort(buckets.begin(), buckets.end());
        auto facing = [&](const SLineEnd& a, const SLineEnd& b, double& distance) {
            const double dx = b.tipX - a.tipX, dy = b.tipY - a.tipY;
            distance = std::hypot(dx, dy);
            if (distance < 1 || distance - 1 > reach)
                return false;
            const double cosLimit = 0.7; // 45 degrees
            return (a.dirX * dx + a.dirY * dy) >= cosLimit * distance &&
                   -(b.dirX * dx + b.dirY * dy) >= cosLimit * distance;
        };
        std::vector<int32_t> best(n, -1);
        for (size_t i = 0; i < n; ++i) {
            const SLineEnd& a = ends[i];
            double bestDistance = 0;
            for (int cy = a.tipY / cell - 1; cy <= a.tipY / cell + 1; ++cy)
                for (int cx = a.tipX / cell - 1; cx <= a.tipX / cell + 1; ++cx) {
                    if (cx < 0 || cy < 0 || cx >= cellsX)
                        continue;
                    const int64_t key = int64_t(cy) * cellsX + cx;
                    auto it =
                        std::lower_bound(buckets.begin(), buckets.end(), std::make_pair(key, int32_t(-1)));
                    for (; it != buckets.end() && it->first == key; ++it) {
                        const int32_t j = it->second;
                        double distance = 0;
                        if (size_t(j) == i || !facing(a, ends[size_t(j)], distance))
                            continue;
                        if (best[i] < 0 || distance < bestDistance ||
                            (distance == bestDistance && j < best[i]))
                            best[i] = j, bestDistance = distance;
                    }
                }
        }
        for (size_t i = 0; i < n; ++i) {
            const int32_t j = best[i];
            if (j < 0 || size_t(j) < i || best[size_t(j)] != int32_t(i))
                continue;
            const SLineEnd& a = ends[i];
            const SLineEnd& b = ends[size_t(j)];
            // A cubic Hermite curve from tip to tip, leaving a along its direction and arriving at
            // b against b's.
            const double d = std::hypot(double(b.tipX - a.tipX), double(b.tipY - a.tipY));
            const int samples = int(std::ceil(d)) + 2;
            path.clear();
            int px = a.tipX, py = a.tipY;
            for (int k = 1; k <= samples; ++k) {
                const double t = double(k) / samples, t2 = t * t, t3 = t2 * t;
                const double h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t, h01 = -2 * t3 + 3 * t2,
                             h11 = t3 - t2;
                const double x = h00 * a.tipX + h10 * a.dirX * d + h01 * b.tipX - h11 * b.dirX * d;
                const double y = h00 * a.tipY + h10 * a.dirY * d + h01 * b.tipY - h11 * b.dirY * d;
                const int qx = int(std::lround(x)), qy = int(std::lround(y));
                if (!path.empty())
                    path.pop_back();
                LinePixels(px, py, qx, qy, path);
                px = qx, py = qy;
            }
            SClosure c;
            c.source = SClosure::Spline;
            c.kind = SDirection::Rows;
            int metX = 0, metY = 0;
            if (!PathClosure(mask, width, height, path, 2 * reach, c, metX, metY))
                continue;
            const double dx = (b.tipX - a.tipX) / d, dy = (b.tipY - a.tipY) / d;
            if (!EndClosureSides(mask, width, height, dx, dy, c))
                continue;
            Draw(mask, width, height, c, kClosure);
            closures.push_back(std::move(c));
            used[i] = used[size_t(j)] = true;
        }
    }
    if (settings.segments) {
        for (size_t i = 0; i < n; ++i) {
            if (used[i])
                continue;
            const SLineEnd& e = ends[i];
            const double length = reach + 2; // from the tip: an opening of the reach, and the ink beyond
            path.clear();
            LinePixels(e.tipX, e.tipY, int(std::lround(e.tipX + e.dirX * length)),
                       int(std::lround(e.tipY + e.dirY * length)), path);
            SClosure c;
            c.source = SClosure::Segment;
            c.kind = SDirection::Rows;
            int metX = 0, metY = 0;
            if (!PathClosure(mask, width, height, path, reach, c, metX, metY) ||
                ink.Span(metX, metY) < smallPiece || !EndClosureSides(mask, width, height, e.dirX, e.dirY, c))
                continue;
            Draw(mask, width, height, c, kClosure);
            closures.push_back(std::move(c));
        }
    }
}

} // namespace gapclose::detail
