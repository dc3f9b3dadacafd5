// The gap map's chords and openings: in each of four directions every stretch of background that
// runs from ink to ink over at most the maximum gap is a chord; chords on neighbouring lanes that
// touch form a group, the opening between two pieces of ink.
#include "GapCloseInternal.h"

#include "GapCloseWidth.h"

#include <algorithm>
#include <cstdlib>

namespace gapclose::detail {

namespace {

// A chord of length background pixels spans an opening of at most maxGap. The four lane
// directions meet an opening up to 22.5 degrees off its own direction, which makes the chord up to
// 1 / cos(22.5) = 1.08 times longer, and the pixel grid at the two faces adds a pixel or two at
// the default gap: a chord may be a quarter longer than the setting.
bool IsShort(int length, bool diagonal, int maxGap)
{
    const double reach = maxGap * 1.25;
    const double chord = diagonal ? length * 1.41421356 : length;
    return chord <= reach;
}

// The longest chord of a direction, in pixels, that spans an opening of at most maxGap.
int LongestChord(bool diagonal, int maxGap)
{
    int length = 0;
    while (IsShort(length + 1, diagonal, maxGap))
        ++length;
    return length;
}

// The chords of one direction: background stretches with ink at both ends, at most maxLength
// pixels long.
SLaneRuns Chords(const uint8_t* mask, int width, int height, const SDirection& dir, int maxLength,
                 unsigned workers)
{
    const CGeometry geometry(dir, width, height);
    const int laneCount = geometry.LaneCount();
    const int pieces = int(std::max(1u, std::min(workers, unsigned(laneCount))));
    std::vector<std::vector<SRun>> found{size_t(pieces)};
    ParallelRanges(pieces, unsigned(pieces), [&](int64_t pieceBegin, int64_t pieceEnd) {
        for (int64_t piece = pieceBegin; piece < pieceEnd; ++piece) {
            const int laneBegin = int(int64_t(laneCount) * piece / pieces);
            const int laneEnd = int(int64_t(laneCount) * (piece + 1) / pieces);
            std::vector<SRun>& out = found[size_t(piece)];
            if (dir.kind == SDirection::Rows) {
                for (int y = laneBegin; y < laneEnd; ++y) {
                    const uint8_t* row = mask + size_t(y) * size_t(width);
                    int lastInk = -1;
                    for (int x = SkipBackground(row, 0, width); x < width;
                         x = SkipBackground(row, x + 1, width)) {
                        if (row[x] != kInk)
                            continue;
                        const int length = x - lastInk - 1;
                        if (lastInk >= 0 && length > 0 && length <= maxLength)
                            out.push_back(SRun{y, lastInk + 1, x - 1});
                        lastInk = x;
                    }
                }
                continue;
            }
            // Columns and diagonals: rows in order, each lane remembering its last ink.
            std::vector<int> lastInk(size_t(laneEnd - laneBegin), -1);
            for (int y = 0; y < height; ++y) {
                int xBegin = 0, xEnd = width;
                if (dir.kind == SDirection::Columns) {
                    xBegin = laneBegin, xEnd = laneEnd;
                } else if (dir.kind == SDirection::Down) {
                    xBegin = laneBegin + y - (height - 1), xEnd = laneEnd + y - (height - 1);
                } else {
                    xBegin = laneBegin - y, xEnd = laneEnd - y;
                }
                xBegin = std::max(xBegin, 0);
                xEnd = std::min(xEnd, width);
                const uint8_t* row = mask + size_t(y) * size_t(width);
                for (int x = SkipBackground(row, xBegin, xEnd); x < xEnd;
                     x = SkipBackground(row, x + 1, xEnd)) {
                    if (row[x] != kInk)
                        continue;
                    const int lane = geometry.Lane(x, y);
                    int& last = lastInk[size_t(lane - laneBegin)];
                    const int length = y - last - 1;
                    if (last >= 0 && length > 0 && length <= maxLength)
                        out.push_back(SRun{lane, last + 1, y - 1});
                    last = y;
                }
            }
            std::sort(out.begin(), out.end(), [](const SRun& a, const SRun& b) {
                return a.lane != b.lane ? a.lane < b.lane : a.start < b.start;
            });
        }
    });
    SLaneRuns lanes;
    size_t total = 0;
    for (const auto& f : found)
        total += f.size();
    lanes.runs.reserve(total);
    for (const auto& f : found)
        lanes.runs.insert(lanes.runs.end(), f.begin(), f.end());
    IndexLanes(lanes, laneCount);
    return lanes;
}

} // namespace

// The openings of one direction, with their narrowest chords. Chords are added shortest first,
// each joined to the touching chords of the neighbouring lanes already added (Kruskal's order).
// An opening (a basin) is a set of touching chords of at most m + 1 pixels around a narrowest
// chord of m: it is found when the chords of m + 1 have been added. Whether it is a channel is
// judged on its set at m + 2 + m / 2, which takes in the ups and downs of a channel between two
// hand-drawn lines. Both depend on the chords near the opening's own width, never on the
// maximum gap, so that an opening drawn at one gap is drawn at every larger gap; the maximum gap
// only says which basins are narrow enough to draw. Reads only the ink of the mask, so the
// directions can be looked at side by side.
void FindGroups(const uint8_t* mask, int width, int height, const SDirection& dir, const SSettings& settings,
                unsigned workers, std::vector<SClosure>& out)
{
    const CGeometry geometry(dir, width, height);
    const int laneCount = geometry.LaneCount();
    const int drawable = LongestChord(dir.diagonal, settings.maxGap);
    auto judgedAt = [](int m) { return m + 2 + m / 2; };
    const int longest = judgedAt(drawable);
    const SLaneRuns lanes = Chords(mask, width, height, dir, longest, workers);
    const size_t n = lanes.runs.size();
    if (n == 0 || drawable <= 0)
        return;

    // The chords by length, in run order within a length.
    std::vector<int64_t> firstOfLength(size_t(longest) + 2, 0);
    for (const SRun& r : lanes.runs)
        ++firstOfLength[size_t(r.Length()) + 1];
    for (size_t l = 1; l < firstOfLength.size(); ++l)
        firstOfLength[l] += firstOfLength[l - 1];
    std::vector<int32_t> byLength(n);
    {
        std::vector<int64_t> next(firstOfLength.begin(), firstOfLength.end() - 1);
        for (size_t i = 0; i < n; ++i)
            byLength[size_t(next[size_t(lanes.runs[i].Length())]++)] = int32_t(i);
    }

    CForest forest(n);
    struct SComponent {
        int32_t minLength;
        int32_t minLane;
        int32_t maxLane;
    };
    std::vector<SComponent> component(n);
    std::vector<uint8_t> added(n, 0);
    auto join = [&](int32_t a, int32_t b) {
        a = forest.Find(a), b = forest.Find(b);
        if (a == b)
            return;
        const SComponent merged{std::min(component[size_t(a)].minLength, component[size_t(b)].minLength),
                                std::min(component[size_t(a)].minLane, component[size_t(b)].minLane),
                                std::max(component[size_t(a)].maxLane, component[size_t(b)].maxLane)};
        forest.Join(a, b);
        component[size_t(forest.Find(a))] = merged;
    };
    // Joins chord i to the added chords of lane + step that touch it.
    auto joinLane = [&](int32_t i, int step) {
        const SRun& a = lanes.runs[size_t(i)];
        const int lane = a.lane + step;
        if (lane < 0 || lane >= laneCount)
            return;
        // Positions of lane + 1 touching p are p + lo .. p + hi; of lane - 1, p - hi .. p - lo.
        const int from = step > 0 ? a.start + dir.lo : a.start - dir.hi;
        const int to = step > 0 ? a.end + dir.hi : a.end - dir.lo;
        const auto begin = lanes.runs.begin() + lanes.first[size_t(lane)];
        const auto end = lanes.runs.begin() + lanes.first[size_t(lane) + 1];
        auto it = std::lower_bound(begin, end, from, [](const SRun& r, int p) { return r.end < p; });
        for (; it != end && it->start <= to; ++it) {
            const int32_t j = int32_t(it - lanes.runs.begin());
            if (added[size_t(j)])
                join(i, j);
        }
    };

    struct SBasin {
        int32_t root;      // at the time it was found
        int32_t minLength; // m
        std::vector<SRun> chords;
        int32_t extent = 0; // lanes across, at judgedAt(m)
        SRun middle{};      // a narrowest chord in the middle of its lanes
    };
    std::vector<SBasin> basins;
    std::vector<int32_t> basinOf(n, -1); // root at the time found -> basin
    std::vector<int32_t> pending;        // chords of the last length whose basin is not known yet
    std::vector<std::vector<int32_t>> judge(size_t(longest) + 2); // basins judged at each length
    auto assign = [&](int32_t i, int32_t root) {
        int32_t& b = basinOf[size_t(root)];
        if (b < 0) {
            b = int32_t(basins.size());
            basins.push_back(SBasin{root, component[size_t(root)].minLength, {}, 0, {}});
            judge[size_t(std::min(longest, judgedAt(component[size_t(root)].minLength)))].push_back(b);
        }
        basins[size_t(b)].chords.push_back(lanes.runs[size_t(i)]);
    };
    for (int t = 1; t <= longest; ++t) {
        for (int64_t k = firstOfLength[size_t(t)]; k < firstOfLength[size_t(t) + 1]; ++k) {
            const int32_t i = byLength[size_t(k)];
            added[size_t(i)] = 1;
            const SRun& r = lanes.runs[size_t(i)];
            component[size_t(i)] = SComponent{r.Length(), r.lane, r.lane};
            joinLane(i, -1);
            joinLane(i, 1);
        }
        // Chords of t - 1 (pending) and of t whose component's narrowest chord is t - 1 belong
        // to the basin found now; chords of t whose component is no narrower wait for t + 1.
        if (t - 1 <= drawable) {
            std::vector<int32_t> waiting;
            for (int32_t i : pending) {
                const int32_t root = forest.Find(i);
                if (component[size_t(root)].minLength == t - 1)
                    assign(i, root);
            }
            for (int64_t k = firstOfLength[size_t(t)]; k < firstOfLength[size_t(t) + 1]; ++k) {
                const int32_t i = byLength[size_t(k)];
                const int32_t root = forest.Find(i);
                if (component[size_t(root)].minLength == t - 1)
                    assign(i, root);
                else if (component[size_t(root)].minLength == t && t <= drawable)
                    waiting.push_back(i);
            }
            pending = std::move(waiting);
        }
        for (int32_t b : judge[size_t(t)]) {
            const SComponent& c = component[size_t(forest.Find(basins[size_t(b)].root))];
            basins[size_t(b)].extent = c.maxLane - c.minLane + 1;
        }
    }

    // An opening is at most twice the gap and 4 lanes across, or a quarter more than the
    // strokes it joins are wide (a cut across a 40 px brush line is 40 lanes across): wider, it
    // is a channel between two lines, which is longer than those lines are wide. A channel whose
    // width goes up and down by a pixel or two falls apart into short basins; it shows as a
    // basin that reaches three times as far once the chords a little wider are taken in (two
    // curves that nearly touch reach only a little farther).
    const int maxExtent = 2 * settings.maxGap + 4;
    auto isChannel = [&](const SBasin& basin, int own, int maxExtent) {
        if (own <= maxExtent && (basin.extent <= maxExtent || basin.extent <= 3 * own))
            return false;
        // The strokes' widths at the faces of the narrowest chord nearest the middle lane, along
        // the chord and across it.
        const int middleLane = (basin.chords.front().lane + basin.chords.back().lane) / 2;
        const SRun* narrow = nullptr;
        for (const SRun& r : basin.chords)
            if (r.Length() == basin.minLength &&
                (!narrow || std::abs(r.lane - middleLane) < std::abs(narrow->lane - middleLane)))
                narrow = &r;
        int faces = std::numeric_limits<int>::max();
        for (int pos : {narrow->start - 1, narrow->end + 1}) {
            int x = 0, y = 0;
            if (!geometry.Pixel(narrow->lane, pos, x, y))
                return true;
            faces = std::min(faces, InkWidthAt(mask, width, height, x, y, dir.diagonal, 255));
        }
        return std::max(own, basin.extent) > faces + faces / 4 + 4;
    };
    // The smallest maximum gap at which a basin is drawn; -1 when the gap set does not draw it.
    auto drawnFrom = [&](const SBasin& basin) {
        const int own = basin.chords.back().lane - basin.chords.front().lane + 1;
        int from = 1;
        while (!IsShort(basin.minLength, dir.diagonal, from))
            ++from;
        if (isChannel(basin, own, -1)) // the strokes' widths alone do not make it a gap
            from = std::max({from, (own - 3) / 2, basin.extent <= 3 * own ? 0 : (basin.extent - 3) / 2});
        return from <= settings.maxGap && !isChannel(basin, own, maxExtent) ? from : -1;
    };
    // Members in lane order, the basins in the order of their first members (which, unlike the
    // run indices, do not depend on how many longer chords the maximum gap let in).
    auto before = [](const SRun& a, const SRun& b) {
        return a.lane != b.lane ? a.lane < b.lane : a.start < b.start;
    };
    for (SBasin& basin : basins)
        std::sort(basin.chords.begin(), basin.chords.end(), before);
    std::sort(basins.begin(), basins.end(),
              [&](const SBasin& a, const SBasin& b) { return before(a.chords.front(), b.chords.front()); });
    for (SBasin& basin : basins) {
        const int from = drawnFrom(basin);
        if (from < 0)
            continue;
        SClosure c;
        c.kind = dir.kind;
        c.drawnFrom = from;
        c.sideX[0] = c.sideX[1] = c.sideY[0] = c.sideY[1] = -1;
        c.chords = std::move(basin.chords);
        out.push_back(std::move(c));
    }
}

} // namespace gapclose::detail
