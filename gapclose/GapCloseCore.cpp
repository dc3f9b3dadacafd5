// The gap map: in each of four directions (rows, columns and the two diagonals) every stretch
// of background that runs from ink to ink over at most the maximum gap is a chord. Chords on
// neighbouring lanes that touch form a group: the opening between two pieces of ink. A group is
// drawn when it is short across its chords (an opening, not a long narrow channel), when on both
// sides of it lies background (it divides something; a corner or the cap of a curve has ink on
// one side), and when neither ink it joins is a small piece such as a letter. After drawing, a
// group that leaves on either side an area smaller than the minimum, or a sliver that is nowhere
// wider than the maximum gap (the tip of a wedge), is taken back. The end point closures (curves
// between facing line ends, straight strokes from a line end to the ink ahead) are drawn after
// the gap map's and judged by the same guard.
//
// Every step is a pass over the mask or over runs kept in lane order, so the cost grows with the
// pixels, and the runs' order, hence the result, does not depend on the worker count.
#include "GapCloseCore.h"

#include "GapCloseEnds.h"
#include "GapCloseWidth.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace gapclose {

namespace {

// A stretch of one lane, positions start to end inclusive.
struct SRun {
    int32_t lane;
    int32_t start;
    int32_t end;
    int32_t Length() const { return end - start + 1; }
};

// Union-find over run indices; the smaller index is always the root, so that the forest depends
// only on the joins made, not on their order.
class CForest {
public:
    explicit CForest(size_t count) : mParent(count)
    {
        for (size_t i = 0; i < count; ++i)
            mParent[i] = int32_t(i);
    }
    int32_t Find(int32_t i)
    {
        while (mParent[size_t(i)] != i) {
            mParent[size_t(i)] = mParent[size_t(mParent[size_t(i)])];
            i = mParent[size_t(i)];
        }
        return i;
    }
    void Join(int32_t a, int32_t b)
    {
        a = Find(a);
        b = Find(b);
        if (a < b)
            mParent[size_t(b)] = a;
        else if (b < a)
            mParent[size_t(a)] = b;
    }

private:
    std::vector<int32_t> mParent;
};

// The lanes of one direction. A pixel lies at position pos of lane lane; the positions of lane
// lane + 1 that touch position p of lane lane (8-connected) are p + lo to p + hi.
struct SDirection {
    enum Kind { Rows, Columns, Down, Up } kind; // Down: (1, 1) steps; Up: (-1, 1) steps
    int lo;
    int hi;
    bool diagonal;
};

constexpr SDirection kDirections[] = {{SDirection::Rows, -1, 1, false},
                                      {SDirection::Columns, -1, 1, false},
                                      {SDirection::Down, -1, 0, true},
                                      {SDirection::Up, 0, 1, true}};

class CGeometry {
public:
    CGeometry(const SDirection& d, int width, int height) : mDir(d), mWidth(width), mHeight(height) {}
    int LaneCount() const
    {
        switch (mDir.kind) {
        case SDirection::Rows:
            return mHeight;
        case SDirection::Columns:
            return mWidth;
        default:
            return mWidth + mHeight - 1;
        }
    }
    // The pixel at (lane, pos); false when it lies outside the image.
    bool Pixel(int lane, int pos, int& x, int& y) const
    {
        switch (mDir.kind) {
        case SDirection::Rows:
            x = pos, y = lane;
            break;
        case SDirection::Columns:
            x = lane, y = pos;
            break;
        case SDirection::Down:
            x = lane - (mHeight - 1) + pos, y = pos;
            break;
        case SDirection::Up:
            x = lane - pos, y = pos;
            break;
        }
        return lane >= 0 && lane < LaneCount() && x >= 0 && x < mWidth && y >= 0 && y < mHeight;
    }
    int Lane(int x, int y) const
    {
        switch (mDir.kind) {
        case SDirection::Rows:
            return y;
        case SDirection::Columns:
            return x;
        case SDirection::Down:
            return x - y + mHeight - 1;
        default:
            return x + y;
        }
    }

private:
    SDirection mDir;
    int mWidth;
    int mHeight;
};

// Runs sorted by lane and start, with the index of each lane's first run.
struct SLaneRuns {
    std::vector<SRun> runs;
    std::vector<int64_t> first; // LaneCount() + 1 entries
};

void IndexLanes(SLaneRuns& lanes, int laneCount)
{
    lanes.first.assign(size_t(laneCount) + 1, 0);
    for (const SRun& r : lanes.runs)
        ++lanes.first[size_t(r.lane) + 1];
    for (size_t i = 1; i < lanes.first.size(); ++i)
        lanes.first[i] += lanes.first[i - 1];
}

// Joins the runs of neighbouring lanes that touch.
void JoinNeighbours(const SLaneRuns& lanes, int laneCount, int lo, int hi, CForest& forest)
{
    for (int lane = 0; lane + 1 < laneCount; ++lane) {
        int64_t j = lanes.first[size_t(lane) + 1];
        const int64_t jEnd = lanes.first[size_t(lane) + 2];
        for (int64_t i = lanes.first[size_t(lane)]; i < lanes.first[size_t(lane) + 1]; ++i) {
            const SRun& a = lanes.runs[size_t(i)];
            while (j < jEnd && lanes.runs[size_t(j)].end < a.start + lo)
                ++j;
            for (int64_t t = j; t < jEnd && lanes.runs[size_t(t)].start <= a.end + hi; ++t)
                forest.Join(int32_t(i), int32_t(t));
        }
    }
}

// The run of a lane that holds pos, or -1.
int64_t RunAt(const SLaneRuns& lanes, int lane, int pos)
{
    const auto begin = lanes.runs.begin() + lanes.first[size_t(lane)];
    const auto end = lanes.runs.begin() + lanes.first[size_t(lane) + 1];
    auto it = std::upper_bound(begin, end, pos, [](int p, const SRun& r) { return p < r.start; });
    if (it == begin)
        return -1;
    --it;
    return it->end >= pos ? int64_t(it - lanes.runs.begin()) : -1;
}

// The first x from x on (up to end) that is not background, skipping eight background pixels at
// a time: most of a page is paper.
inline int SkipBackground(const uint8_t* row, int x, int end)
{
    uint64_t word = 0;
    while (x + 8 <= end && (std::memcpy(&word, row + x, 8), word == 0))
        x += 8;
    while (x < end && row[x] == kBackground)
        ++x;
    return x;
}

// Row runs of the pixels equal to value, rows split among the workers.
SLaneRuns RowRuns(const uint8_t* mask, int width, int height, uint8_t value, unsigned workers)
{
    std::vector<std::vector<SRun>> rows{size_t(height)};
    ParallelRanges(height, workers, [&](int64_t begin, int64_t end) {
        for (int64_t y = begin; y < end; ++y) {
            const uint8_t* row = mask + size_t(y) * size_t(width);
            std::vector<SRun>& out = rows[size_t(y)];
            int x = 0;
            while (x < width) {
                if (value != kBackground)
                    x = SkipBackground(row, x, width);
                while (x < width && row[x] != value)
                    ++x;
                if (x == width)
                    break;
                const int start = x;
                while (x < width && row[x] == value)
                    ++x;
                out.push_back(SRun{int32_t(y), start, x - 1});
            }
        }
    });
    SLaneRuns lanes;
    size_t total = 0;
    for (const auto& r : rows)
        total += r.size();
    lanes.runs.reserve(total);
    for (const auto& r : rows)
        lanes.runs.insert(lanes.runs.end(), r.begin(), r.end());
    IndexLanes(lanes, height);
    return lanes;
}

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

// The ink's pieces (8-connected), with their bounding boxes: a closure never joins a small one.
class CInkPieces {
public:
    CInkPieces(const uint8_t* mask, int width, int height, unsigned workers)
        : mWidth(width), mHeight(height), mRuns(RowRuns(mask, width, height, kInk, workers)),
          mForest(mRuns.runs.size())
    {
        JoinNeighbours(mRuns, height, -1, 1, mForest);
        const size_t n = mRuns.runs.size();
        mBox.assign(n, SBox{});
        for (size_t i = 0; i < n; ++i) {
            const SRun& r = mRuns.runs[i];
            SBox& b = mBox[size_t(mForest.Find(int32_t(i)))];
            b.x0 = std::min(b.x0, r.start);
            b.x1 = std::max(b.x1, r.end);
            b.y0 = std::min(b.y0, r.lane);
            b.y1 = std::max(b.y1, r.lane);
        }
    }
    // The larger side of the bounding box of the piece at ink pixel (x, y); a piece that runs
    // off the page (a panel's border, a line the page cuts) is never small.
    int Span(int x, int y)
    {
        const int64_t run = RunAt(mRuns, y, x);
        if (run < 0)
            return 0;
        const SBox& b = mBox[size_t(mForest.Find(int32_t(run)))];
        if (b.x0 == 0 || b.y0 == 0 || b.x1 == mWidth - 1 || b.y1 == mHeight - 1)
            return std::numeric_limits<int>::max();
        return std::max(b.x1 - b.x0, b.y1 - b.y0) + 1;
    }

private:
    struct SBox {
        int32_t x0 = std::numeric_limits<int32_t>::max();
        int32_t x1 = std::numeric_limits<int32_t>::min();
        int32_t y0 = std::numeric_limits<int32_t>::max();
        int32_t y1 = std::numeric_limits<int32_t>::min();
    };
    int mWidth;
    int mHeight;
    SLaneRuns mRuns;
    CForest mForest;
    std::vector<SBox> mBox;
};

// A chosen group: its chords and the two background pixels beside it. An end point closure has no
// chords but its pixels (indices into the mask).
struct SClosure {
    std::vector<SRun> chords;
    std::vector<int64_t> pixels;
    enum Source { GapMap, Spline, Segment } source = GapMap;
    int drawnFrom = 0; // the smallest maximum gap that draws it (the gap map's openings)
    SDirection::Kind kind;
    int sideX[2];
    int sideY[2];
};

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

// Whether a group divides two areas (background on both sides of it, looked at in the mask as the
// closures drawn so far left it) and joins no small piece of ink (letters, dots, specks); notes
// the background pixel on each side.
bool Divides(const uint8_t* mask, int width, int height, int smallPiece, CInkPieces& ink, SClosure& c)
{
    const CGeometry geometry(kDirections[c.kind], width, height);
    const SRun* ends[2] = {&c.chords.front(), &c.chords.back()};
    const int beside[2] = {ends[0]->lane - 1, ends[1]->lane + 1};
    // Beside the group, the background nearest the middle of its last chord on that side: an
    // opening may go on askew (a cut across a slanted line), while a corner or a cap has only ink
    // there.
    for (int s = 0; s < 2; ++s) {
        const SRun& chord = *ends[s];
        const int mid = (chord.start + chord.end) / 2;
        bool found = false;
        for (int step = 0; !found && step <= 2 * (chord.end - chord.start + 1); ++step) {
            const int pos = mid + (step % 2 ? (step + 1) / 2 : -(step / 2)); // mid, mid+1, mid-1, ...
            int x = 0, y = 0;
            if (pos < chord.start || pos > chord.end || !geometry.Pixel(beside[s], pos, x, y) ||
                mask[size_t(y) * size_t(width) + size_t(x)] != kBackground)
                continue;
            c.sideX[s] = x;
            c.sideY[s] = y;
            found = true;
        }
        if (!found)
            return false;
    }
    for (int s = 0; s < 2; ++s) {
        const SRun& chord = *ends[s];
        for (int pos : {chord.start - 1, chord.end + 1}) {
            int x = 0, y = 0;
            if (!geometry.Pixel(chord.lane, pos, x, y) || ink.Span(x, y) < smallPiece)
                return false;
        }
    }
    return true;
}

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

// The end point closures: splines between pairs of line ends that face each other within the
// maximum gap, then straight segments from the ends left over, along their direction until ink.
// Each is drawn at once, so that no later closure crosses it.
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

// The depth of an area (given by its row runs): the largest 3-4 chamfer distance from its edge
// of any of its pixels (3 a pixel), in a bitmap of its bounding box; once it passes limit, some
// value above limit. An area no deeper than about half a closure's width is a sliver, such as the
// tip of a wedge that the ink nearly closes by itself.
int32_t Depth(const SLaneRuns& areas, const std::vector<int32_t>& runs, int32_t limit)
{
    int x0 = std::numeric_limits<int>::max(), x1 = -1, y0 = std::numeric_limits<int>::max(), y1 = -1;
    for (int32_t i : runs) {
        const SRun& r = areas.runs[size_t(i)];
        x0 = std::min(x0, r.start), x1 = std::max(x1, r.end);
        y0 = std::min(y0, r.lane), y1 = std::max(y1, r.lane);
    }
    const int w = x1 - x0 + 3, h = y1 - y0 + 3; // a border of one pixel outside the area
    std::vector<int32_t> d(size_t(w) * size_t(h), 0);
    const int32_t far = std::numeric_limits<int32_t>::max() / 2;
    for (int32_t i : runs) {
        const SRun& r = areas.runs[size_t(i)];
        for (int x = r.start; x <= r.end; ++x)
            d[size_t(r.lane - y0 + 1) * size_t(w) + size_t(x - x0 + 1)] = far;
    }
    auto at = [&](int x, int y) -> int32_t& { return d[size_t(y) * size_t(w) + size_t(x)]; };
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x)
            if (at(x, y))
                at(x, y) = std::min({at(x, y), at(x - 1, y) + 3, at(x, y - 1) + 3, at(x - 1, y - 1) + 4,
                                     at(x + 1, y - 1) + 4});
    int32_t depth = 0;
    for (int y = h - 2; y >= 1; --y)
        for (int x = w - 2; x >= 1; --x)
            if (at(x, y)) {
                at(x, y) = std::min({at(x, y), at(x + 1, y) + 3, at(x, y + 1) + 3, at(x + 1, y + 1) + 4,
                                     at(x - 1, y + 1) + 4});
                depth = std::max(depth, at(x, y));
                if (depth > limit)
                    return depth;
            }
    return depth;
}

// How wide a closure is: its longest chord, or its path's pixels.
int ClosureWidth(const SClosure& c)
{
    double widest = double(c.pixels.size());
    for (const SRun& r : c.chords)
        widest = std::max(widest, r.Length() * (kDirections[c.kind].diagonal ? 1.41421356 : 1.0));
    return int(std::ceil(widest));
}

// A closure of width w leaves a sliver where the area beside it is nowhere deeper than this.
int32_t SliverDepth(int w)
{
    return 3 * (w / 2 + 1);
}

SResult Close(uint8_t* mask, int width, int height, const SSettings& settings, int automaticGap,
              unsigned workers, SResult result);

} // namespace

SResult FindClosures(uint8_t* mask, int width, int height, const SSettings& settings, unsigned workers)
{
    SResult result;
    const bool endPoints = settings.splines || settings.segments;
    if (!mask || width <= 0 || height <= 0 || !(settings.gapMap || endPoints) || settings.maxGap < 0)
        return result;
    // The page's own strokes give the automatic gap and the size of a small piece, whatever
    // resolution the page claims and whatever gap is set, so that a larger gap never counts more
    // pieces as letters.
    result.strokeWidth = TypicalStrokeWidth(mask, width, height, workers);
    const int automaticGap = AutomaticGap(result.strokeWidth);
    SSettings run = settings;
    run.maxGap = settings.maxGap > 0 ? settings.maxGap : automaticGap;
    result.maxGap = run.maxGap;
    return Close(mask, width, height, run, automaticGap, workers, result);
}

namespace {

SResult Close(uint8_t* mask, int width, int height, const SSettings& settings, int automaticGap,
              unsigned workers, SResult result)
{
    const bool endPoints = settings.splines || settings.segments;

    // The ink's pieces and the groups of the four directions are found side by side; each reads
    // only the ink.
    std::unique_ptr<CInkPieces> ink;
    std::vector<SClosure> found[4];
    const unsigned share = std::max(1u, workers / 5);
    // And the areas as the page has them, for the guard: it takes back a closure only beside an
    // area that the closures cut off, not beside one the ink already made small.
    SLaneRuns before;
    std::vector<int32_t> beforeRoot;
    ParallelRanges(6, workers > 1 ? 6 : 1, [&](int64_t begin, int64_t end) {
        for (int64_t task = begin; task < end; ++task) {
            if (task == 5 && settings.minArea > 1) {
                before = RowRuns(mask, width, height, kBackground, share);
                CForest forest(before.runs.size());
                JoinNeighbours(before, height, 0, 0, forest);
                beforeRoot.resize(before.runs.size());
                for (size_t i = 0; i < before.runs.size(); ++i)
                    beforeRoot[i] = forest.Find(int32_t(i));
            } else if (task == 4)
                ink = std::make_unique<CInkPieces>(mask, width, height, share);
            else if (task == 5)
                continue;
            else if (settings.gapMap)
                FindGroups(mask, width, height, kDirections[task], settings, share, found[task]);
        }
    });
    // The line ends, from the ink alone (before any closure is drawn), on every worker.
    std::vector<SLineEnd> ends;
    if (endPoints)
        ends = FindLineEnds(mask, width, height, automaticGap, workers);

    // Pieces under six automatic gaps (48 to 96 px) are letters, dots, specks and the short
    // dashes of speed lines and hatching, whose ends are not gaps.
    const int smallPiece = 6 * automaticGap;
    // The openings that a smaller maximum gap would draw first, then the narrowest first,
    // whatever their direction (at one width, rows and columns before the diagonals); a group
    // that would cross a closure drawn before it is not needed there (the diagonals beside a
    // closed opening cut its corners). So a larger gap only adds closures after those a smaller
    // one drew, and never takes their place. Ink pieces smaller than smallPiece are letters, dots and specks.
    struct SOrder {
        int drawnFrom;
        double width;
        int direction;
        size_t index;
    };
    std::vector<SOrder> order;
    for (int d = 0; d < 4; ++d)
        for (size_t i = 0; i < found[d].size(); ++i) {
            int narrowest = std::numeric_limits<int>::max();
            for (const SRun& r : found[d][i].chords)
                narrowest = std::min(narrowest, r.Length());
            order.push_back(SOrder{found[d][i].drawnFrom,
                                   narrowest * (kDirections[d].diagonal ? 1.41421356 : 1.0), d, i});
        }
    std::sort(order.begin(), order.end(), [](const SOrder& a, const SOrder& b) {
        if (a.drawnFrom != b.drawnFrom)
            return a.drawnFrom < b.drawnFrom;
        if (a.width != b.width)
            return a.width < b.width;
        return a.direction != b.direction ? a.direction < b.direction : a.index < b.index;
    });
    std::vector<SClosure> closures;
    for (const SOrder& o : order) {
        SClosure& c = found[o.direction][o.index];
        if (!Divides(mask, width, height, smallPiece, *ink, c) || Crosses(mask, width, height, c))
            continue;
        Draw(mask, width, height, c, kClosure);
        closures.push_back(std::move(c));
    }
    if (endPoints)
        EndPointClosures(mask, width, height, settings, smallPiece, *ink, ends, closures);

    // The area guard: with every closure drawn, the areas beside each one must be large enough.
    std::vector<bool> keep(closures.size(), true);
    if (settings.minArea > 1) {
        const SLaneRuns areas = RowRuns(mask, width, height, kBackground, workers);
        CForest forest(areas.runs.size());
        JoinNeighbours(areas, height, 0, 0, forest);
        std::vector<int64_t> size(areas.runs.size(), 0);
        for (size_t i = 0; i < areas.runs.size(); ++i)
            size[size_t(forest.Find(int32_t(i)))] += areas.runs[i].Length();
        // An area is cut off by the closures when the area of the page it lies in now holds
        // another area besides it.
        std::vector<int32_t> firstArea(before.runs.size(), -1); // area of the page -> an area now
        std::vector<uint8_t> split(before.runs.size(), 0);
        std::vector<int32_t> pageArea(areas.runs.size(), -1); // area now -> its area of the page
        for (size_t i = 0; i < areas.runs.size(); ++i) {
            const SRun& r = areas.runs[i];
            const int64_t was = RunAt(before, r.lane, r.start);
            if (was < 0)
                continue;
            const int32_t page = beforeRoot[size_t(was)], now = forest.Find(int32_t(i));
            pageArea[size_t(now)] = page;
            if (firstArea[size_t(page)] < 0)
                firstArea[size_t(page)] = now;
            else if (firstArea[size_t(page)] != now)
                split[size_t(page)] = 1;
        }
        auto cutOff = [&](int32_t root) {
            return pageArea[size_t(root)] >= 0 && split[size_t(pageArea[size_t(root)])];
        };
        // The side areas that are small enough to be slivers of a closure beside them are looked
        // at closely. Each closure is judged by its own width, not by the maximum gap, so that a
        // closure kept at one gap is kept at a larger one.
        std::vector<int32_t> sideRoot(closures.size() * 2, -1);
        std::vector<std::pair<int32_t, int32_t>> bad;          // (area, closure) of a small or thin area
        std::vector<int32_t> candidate(areas.runs.size(), -1); // root -> index in slivers
        std::vector<std::vector<int32_t>> slivers;             // runs of each candidate area
        std::vector<int32_t> sliverLimit;                      // deepest sliver looked for in each
        for (size_t k = 0; k < closures.size(); ++k) {
            const int w = ClosureWidth(closures[k]);
            for (int s = 0; s < 2; ++s) {
                const int64_t run = RunAt(areas, closures[k].sideY[s], closures[k].sideX[s]);
                if (run < 0)
                    continue;
                const int32_t root = forest.Find(int32_t(run));
                sideRoot[2 * k + size_t(s)] = root;
                if (!cutOff(root))
                    continue;
                if (size[size_t(root)] < settings.minArea)
                    bad.emplace_back(root, int32_t(k));
                else if (size[size_t(root)] < 64 * int64_t(w) * w) {
                    if (candidate[size_t(root)] < 0) {
                        candidate[size_t(root)] = int32_t(slivers.size());
                        slivers.emplace_back();
                        sliverLimit.push_back(0);
                    }
                    int32_t& limit = sliverLimit[size_t(candidate[size_t(root)])];
                    limit = std::max(limit, SliverDepth(w));
                }
            }
        }
        for (size_t i = 0; i < areas.runs.size(); ++i) {
            const int32_t c = candidate[size_t(forest.Find(int32_t(i)))];
            if (c >= 0)
                slivers[size_t(c)].push_back(int32_t(i));
        }
        std::vector<int32_t> depth(slivers.size(), 0);
        for (size_t c = 0; c < slivers.size(); ++c)
            depth[c] = Depth(areas, slivers[c], sliverLimit[c]);
        for (size_t k = 0; k < closures.size(); ++k) {
            const int w = ClosureWidth(closures[k]);
            for (int s = 0; s < 2; ++s) {
                const int32_t root = sideRoot[2 * k + size_t(s)];
                if (root >= 0 && size[size_t(root)] < 64 * int64_t(w) * w && candidate[size_t(root)] >= 0 &&
                    depth[size_t(candidate[size_t(root)])] <= SliverDepth(w))
                    bad.emplace_back(root, int32_t(k));
            }
        }
        // A small area or sliver that one closure cut off takes that closure back; one that
        // several closures cut off together keeps the first drawn (the narrowest) and takes back
        // the others, after which it joins the area beyond them again.
        std::sort(bad.begin(), bad.end());
        bad.erase(std::unique(bad.begin(), bad.end()), bad.end());
        for (size_t i = 0; i < bad.size();) {
            size_t j = i;
            while (j < bad.size() && bad[j].first == bad[i].first)
                ++j;
            for (size_t t = (j - i > 1 ? i + 1 : i); t < j; ++t)
                keep[size_t(bad[t].second)] = false;
            i = j;
        }
        for (size_t k = 0; k < closures.size(); ++k) {
            if (!keep[k]) {
                for (const SClosure& c : closures)
                    Draw(mask, width, height, c, kBackground);
                for (size_t j = 0; j < closures.size(); ++j) {
                    if (keep[j])
                        Draw(mask, width, height, closures[j], kClosure);
                }
                break;
            }
        }
    }
    // Kept closures never share a pixel (a group that crosses one drawn before it is dropped).
    for (size_t k = 0; k < closures.size(); ++k) {
        if (!keep[k]) {
            ++result.dropped;
            continue;
        }
        ++result.closures;
        result.splines += closures[k].source == SClosure::Spline;
        result.segments += closures[k].source == SClosure::Segment;
        result.pixels += int64_t(closures[k].pixels.size());
        for (const SRun& r : closures[k].chords)
            result.pixels += r.Length();
    }
    return result;
}

} // namespace

} // namespace gapclose
