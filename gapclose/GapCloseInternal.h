// The pieces the gap closer's method is built from, shared by its files: runs of the mask kept in
// lane order, the four lane directions, the ink's pieces, the closures, and the passes that find,
// judge and draw them: the runs and pieces in GapCloseInk.cpp, the gap map in GapCloseMap.cpp,
// the guards in GapCloseGuards.cpp, the drawing and the end point closures in GapCloseDraw.cpp,
// and FindClosures, which runs them in turn, in GapCloseCore.cpp. Not part of the library's
// interface.
#pragma once

#include "GapCloseCore.h"
#include "GapCloseEnds.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace gapclose::detail {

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

// Counts the runs of each lane into lanes.first.
void IndexLanes(SLaneRuns& lanes, int laneCount);

// Joins the runs of neighbouring lanes that touch.
void JoinNeighbours(const SLaneRuns& lanes, int laneCount, int lo, int hi, CForest& forest);

// The run of a lane that holds pos, or -1.
int64_t RunAt(const SLaneRuns& lanes, int lane, int pos);

// Row runs of the pixels equal to value, rows split among the workers.
SLaneRuns RowRuns(const uint8_t* mask, int width, int height, uint8_t value, unsigned workers);

// The ink's pieces (8-connected), with their bounding boxes: a closure never joins a small one.
class CInkPieces {
public:
    CInkPieces(const uint8_t* mask, int width, int height, unsigned workers);
    // The larger side of the bounding box of the piece at ink pixel (x, y); a piece that runs
    // off the page (a panel's border, a line the page cuts) is never small.
    int Span(int x, int y);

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

// Marks the pixels of c that are not ink with value.
void Draw(uint8_t* mask, int width, int height, const SClosure& c, uint8_t value);

// Whether c would cross a closure already drawn in mask.
bool Crosses(const uint8_t* mask, int width, int height, const SClosure& c);

// The openings of one direction (see GapCloseMap.cpp), appended to out.
void FindGroups(const uint8_t* mask, int width, int height, const SDirection& dir, const SSettings& settings,
                unsigned workers, std::vector<SClosure>& out);

// Whether a group divides two areas (background on both sides of it, looked at in the mask as the
// closures drawn so far left it) and joins no small piece of ink (letters, dots, specks); notes
// the background pixel on each side.
bool Divides(const uint8_t* mask, int width, int height, int smallPiece, CInkPieces& ink, SClosure& c);

// The end point closures: splines between pairs of line ends that face each other within the
// maximum gap, then straight segments from the ends left over, along their direction until ink.
// Each is drawn at once, so that no later closure crosses it.
void EndPointClosures(uint8_t* mask, int width, int height, const SSettings& settings, int smallPiece,
                      CInkPieces& ink, const std::vector<SLineEnd>& allEnds, std::vector<SClosure>& closures);

// The area guard: with every closure drawn, a closure that cuts off an area smaller than the
// minimum, or a sliver, beside it is taken back (keep[k] false) and the mask redrawn without it.
// before and beforeRoot are the areas of the page as it was before any closure was drawn.
void TakeBackSmallAreas(uint8_t* mask, int width, int height, const SSettings& settings, unsigned workers,
                        const SLaneRuns& before, const std::vector<int32_t>& beforeRoot,
                        const std::vector<SClosure>& closures, std::vector<bool>& keep);

} // namespace gapclose::detail
