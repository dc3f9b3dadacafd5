// The runs of the mask kept in lane order, and the ink's pieces labelled from them.
#include "GapCloseInternal.h"

#include <algorithm>

namespace gapclose::detail {

// Cuts the mask into runs of equal pixels, row by row, and unites touching runs into areas or ink
// pieces. Runs must be in lane order and indexed here before a lookup or a join, since both find a
// lane's runs between first[lane] and first[lane + 1]. An empty lane has two equal entries: runs
// in lanes 0, 0 and 2 of three give 0, 2, 2, 3.
void IndexLanes(SLaneRuns& lanes, int laneCount)
{
    lanes.first.assign(size_t(laneCount) + 1, 0);
    for (const SRun& r : lanes.runs)
        ++lanes.first[size_t(r.lane) + 1];
    for (size_t i = 1; i < lanes.first.size(); ++i)
        lanes.first[i] += lanes.first[i - 1];
}

// With lo and hi of -1 and 1, runs that meet only at a corner join; with 0 and 0 they must share a
// position.
void JoinNeighbours(const SLaneRuns& lanes, int laneCount, int lo, int hi, CForest& forest)
{
    for (int lane = 0; lane + 1 < laneCount; ++lane) {
        int64_t j = lanes.first[size_t(lane) + 1];
        const int64_t jEnd = lanes.first[size_t(lane) + 2];
        for (int64_t i = lanes.first[size_t(lane)]; i < lanes.first[size_t(lane) + 1]; ++i) {
            const SRun& a = lanes.runs[size_t(i)];
            // Starts ascend within a lane, so a run that ends too early for a is too early for the
            // runs after it, and j never moves back.
            while (j < jEnd && lanes.runs[size_t(j)].end < a.start + lo)
                ++j;
            // Scans with t and leaves j alone, as a long run may also touch the next a.
            for (int64_t t = j; t < jEnd && lanes.runs[size_t(t)].start <= a.end + hi; ++t)
                forest.Join(int32_t(i), int32_t(t));
        }
    }
}

int64_t RunAt(const SLaneRuns& lanes, int lane, int pos)
{
    const auto begin = lanes.runs.begin() + lanes.first[size_t(lane)];
    const auto end = lanes.runs.begin() + lanes.first[size_t(lane) + 1];
    // Finds the first run that starts after pos; only the one before it can hold pos.
    auto it = std::upper_bound(begin, end, pos, [](int p, const SRun& r) { return p < r.start; });
    if (it == begin)
        return -1;
    --it;
    return it->end >= pos ? int64_t(it - lanes.runs.begin()) : -1;
}

SLaneRuns RowRuns(const uint8_t* mask, int width, int height, uint8_t value, unsigned workers)
{
    std::vector<std::vector<SRun>> rows{size_t(height)};
    // Each worker fills only its own rows' vectors, and joining them in row order makes the result
    // independent of the split.
    ParallelRanges(height, workers, [&](int64_t begin, int64_t end) {
        for (int64_t y = begin; y < end; ++y) {
            const uint8_t* row = mask + size_t(y) * size_t(width);
            std::vector<SRun>& out = rows[size_t(y)];
            int x = 0;
            while (x < width) {
                // The skip stops at any non-background value, so the next loop must still pass
                // over the others.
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

// The forest is sized from mRuns, which must stay declared before it.
CInkPieces::CInkPieces(const uint8_t* mask, int width, int height, unsigned workers)
    : mWidth(width), mHeight(height), mRuns(RowRuns(mask, width, height, kInk, workers)),
      mForest(mRuns.runs.size())
{
    JoinNeighbours(mRuns, height, -1, 1, mForest);
    const size_t n = mRuns.runs.size();
    mBox.assign(n, SBox{});
    for (size_t i = 0; i < n; ++i) {
        const SRun& r = mRuns.runs[i];
        // Only the root's box is filled.
        SBox& b = mBox[size_t(mForest.Find(int32_t(i)))];
        b.x0 = std::min(b.x0, r.start);
        b.x1 = std::max(b.x1, r.end);
        b.y0 = std::min(b.y0, r.lane);
        b.y1 = std::max(b.y1, r.lane);
    }
}

int CInkPieces::Span(int x, int y)
{
    const int64_t run = RunAt(mRuns, y, x);
    if (run < 0)
        return 0;
    const SBox& b = mBox[size_t(mForest.Find(int32_t(run)))];
    if (b.x0 == 0 || b.y0 == 0 || b.x1 == mWidth - 1 || b.y1 == mHeight - 1)
        return std::numeric_limits<int>::max();
    // A box from x 4 to 9 and y 2 to 3 gives 6.
    return std::max(b.x1 - b.x0, b.y1 - b.y0) + 1;
}

} // namespace gapclose::detail
