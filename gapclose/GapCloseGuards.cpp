// The guards that judge closures: a group must divide two areas and join no small piece of ink,
// and a closure that cuts off a small area or a sliver is taken back.
#include "GapCloseInternal.h"

#include <algorithm>
#include <cmath>

namespace gapclose::detail {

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

namespace {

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

} // namespace

void TakeBackSmallAreas(uint8_t* mask, int width, int height, const SSettings& settings, unsigned workers,
                        const SLaneRuns& before, const std::vector<int32_t>& beforeRoot,
                        const std::vector<SClosure>& closures, std::vector<bool>& keep)
{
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

} // namespace gapclose::detail
