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
#include "GapCloseInternal.h"
#include "GapCloseWidth.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace gapclose {

using namespace detail;

namespace {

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
    if (settings.minArea > 1)
        TakeBackSmallAreas(mask, width, height, settings, workers, before, beforeRoot, closures, keep);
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
