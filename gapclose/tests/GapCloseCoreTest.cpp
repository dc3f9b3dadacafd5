// The gap map on small drawn masks: each kind of gap closed, each thing that must stay open left
// alone, the area guard, the image's edges, and the same marks at any worker count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "GapCloseCore.h"
#include "GapCloseTestAreas.h"

using namespace gapclose;

namespace {

struct CCanvas {
    int width;
    int height;
    std::vector<uint8_t> mask;

    CCanvas(int w, int h) : width(w), height(h), mask(size_t(w) * size_t(h), kBackground) {}
    uint8_t& At(int x, int y) { return mask[size_t(y) * size_t(width) + size_t(x)]; }
    void Fill(int x0, int y0, int x1, int y1, uint8_t v = kInk) // inclusive corners
    {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                At(x, y) = v;
    }
    void Box(int x0, int y0, int x1, int y1, int t)
    {
        Fill(x0, y0, x1, y0 + t - 1);
        Fill(x0, y1 - t + 1, x1, y1);
        Fill(x0, y0, x0 + t - 1, y1);
        Fill(x1 - t + 1, y0, x1, y1);
    }
    void Ring(double cx, double cy, double r, double t)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double d = std::hypot(x - cx, y - cy);
                if (d >= r - t / 2 && d <= r + t / 2)
                    At(x, y) = kInk;
            }
    }
    // The 4-connected background area of each pixel, as Quiltor's fill finds it.
    std::vector<int32_t> Areas() const { return gapclose::test::Areas(mask, width, height); }
    // The mask as text: '#' ink, '+' closure, '.' background; shown when a case fails.
    std::string Picture() const
    {
        std::string out;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                out += ".#+"[mask[size_t(y) * size_t(width) + size_t(x)]];
            out += '\n';
        }
        return out;
    }
    bool SameArea(int ax, int ay, int bx, int by) const
    {
        const std::vector<int32_t> label = Areas();
        return label[size_t(ay) * size_t(width) + size_t(ax)] ==
               label[size_t(by) * size_t(width) + size_t(bx)];
    }
};

// Closes the canvas and checks that no ink was painted over and nothing but background became
// a closure.
SResult Close(CCanvas& canvas, SSettings settings = {}, unsigned workers = 1)
{
    const std::vector<uint8_t> before = canvas.mask;
    const SResult result = FindClosures(canvas.mask.data(), canvas.width, canvas.height, settings, workers);
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] == kInk)
            EXPECT_EQ(canvas.mask[i], kInk) << "ink lost at " << i;
        else
            EXPECT_NE(canvas.mask[i], kInk) << "ink made at " << i;
    }
    return result;
}

// A 120 x 100 box of 4 px lines split in two by a vertical line at x 58..61.
CCanvas SplitBox()
{
    CCanvas c(140, 120);
    c.Box(10, 10, 129, 109, 4);
    c.Fill(68, 10, 71, 109);
    return c;
}

// Every kind of closure on.
SSettings AllClosures()
{
    SSettings s;
    s.splines = s.segments = true;
    return s;
}

} // namespace

TEST(GapMap, ClosesGapsAcrossALineUpToTheMaximum)
{
    struct {
        const char* name;
        std::function<void(CCanvas&)> cut;
        int width;
        bool closed;
    } cases[] = {
        {"end to end 1", [](CCanvas& c) { c.Fill(68, 50, 71, 50, kBackground); }, 1, true},
        {"end to end 3", [](CCanvas& c) { c.Fill(68, 50, 71, 52, kBackground); }, 3, true},
        {"end to end 8", [](CCanvas& c) { c.Fill(68, 50, 71, 57, kBackground); }, 8, true},
        {"end to end 12", [](CCanvas& c) { c.Fill(68, 50, 71, 61, kBackground); }, 12, true},
        {"end to end 14, within the slack for the lanes' angles",
         [](CCanvas& c) { c.Fill(68, 50, 71, 63, kBackground); }, 14, true},
        {"end to end 16, beyond the maximum", [](CCanvas& c) { c.Fill(68, 50, 71, 65, kBackground); }, 16,
         false},
        {"end to side 6", [](CCanvas& c) { c.Fill(68, 100, 71, 105, kBackground); }, 6, true},
        {"a gap beside a corner of the box", [](CCanvas& c) { c.Fill(68, 14, 71, 20, kBackground); }, 7,
         true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CCanvas c = SplitBox();
        k.cut(c);
        ASSERT_TRUE(c.SameArea(40, 60, 100, 60));
        const SResult r = Close(c);
        EXPECT_EQ(!c.SameArea(40, 60, 100, 60), k.closed) << c.Picture();
        EXPECT_EQ(r.closures > 0, k.closed);
        if (k.closed) { // the closure keeps to the cut and the corners beside it
            EXPECT_LE(r.pixels, int64_t(k.width) * 4 * 3) << c.Picture();
        }
    }
}

TEST(GapMap, ClosesACutAcrossALineOfAnyWidth)
{
    // A box split in two by a wall, all of one width, the middle wall cut across; closed with the
    // automatic gap (one and a half stroke widths, 8 to 16 px) and with 12 px. The cut across the
    // 40 px wall is 40 lanes across, far more than twice the gap: it is judged against the
    // wall's width.
    struct {
        int stroke;
        int cut;
        int maxGap;
        bool closed;
    } cases[] = {{1, 8, 0, true},   {2, 10, 0, true},  {2, 11, 0, false},  {8, 15, 0, true},
                 {8, 16, 0, false}, {40, 12, 0, true}, {40, 12, 12, true}, {40, 20, 12, false},
                 {1, 3, 12, true},  {2, 12, 12, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.stroke << " px line, " << k.cut << " px cut, gap " << k.maxGap);
        const int t = k.stroke, size = 200 + 6 * t;
        CCanvas c(size + 20, size + 20);
        c.Box(10, 10, size + 9, size + 9, t);
        const int mid = 10 + size / 2 - t / 2;
        c.Fill(mid, 10, mid + t - 1, size + 9);
        const int cutAt = 10 + size / 2 - k.cut / 2;
        c.Fill(mid, cutAt, mid + t - 1, cutAt + k.cut - 1, kBackground);
        SSettings s = AllClosures();
        s.maxGap = k.maxGap;
        const SResult r = Close(c, s);
        if (k.maxGap == 0) {
            EXPECT_EQ(r.maxGap, std::clamp((3 * t + 1) / 2, 8, 16));
        }
        EXPECT_EQ(!c.SameArea(mid - 20, size / 2, mid + t + 20, size / 2), k.closed)
            << (size < 300 ? c.Picture() : "");
    }
}

TEST(GapMap, ABandThatStopsShortOfTheOutline)
{
    // A bottle's outline (4 px) with a label band across it whose right end stops short of the
    // outline. Within the automatic gap (8 px here, closing up to 10) the opening is taken for a
    // gap and closed, since nothing tells it from one; beyond it the artist's opening stays, and
    // the body keeps one area around the band's end.
    struct {
        int opening;
        bool closed;
    } cases[] = {{6, true}, {10, true}, {11, false}, {20, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.opening);
        CCanvas c(160, 240);
        c.Box(20, 20, 139, 219, 4);
        c.Fill(24, 110, 135 - k.opening, 113);
        SSettings s = AllClosures();
        s.maxGap = 0;
        Close(c, s);
        EXPECT_EQ(!c.SameArea(80, 60, 80, 170), k.closed) << c.Picture();
    }
}

TEST(GapMap, ClosesACutAcrossASlantedLine)
{
    // A line 8 px thick falling 1 px in 4 across the box, cut across 2 or 3 px wide at each step
    // of its edges' staircase: where a step falls inside the cut, the opening goes on askew past
    // the line's edge.
    for (int at = 68; at < 72; ++at)
        for (double cut : {2.0, 3.0}) {
            SCOPED_TRACE(testing::Message() << "at " << at << ", " << cut << " px");
            CCanvas c(140, 120);
            c.Box(10, 10, 129, 109, 4);
            for (int x = 14; x <= 125; ++x) {
                const int top = 40 + (x - 14) / 4;
                for (int y = top; y < top + 8; ++y) {
                    const double across = (x - at) + (y - 54) * 0.25; // along the line, from the cut
                    if (across < 0 || across >= cut)
                        c.At(x, y) = kInk;
                }
            }
            ASSERT_TRUE(c.SameArea(70, 20, 70, 90)) << c.Picture();
            Close(c);
            EXPECT_FALSE(c.SameArea(70, 20, 70, 90)) << c.Picture();
        }
}

TEST(GapMap, ClosesTwoLinesThatNearlyTouch)
{
    // A ring between the box's walls, 3 px from each: the areas above and below it meet only
    // through the two openings, which have no line end.
    CCanvas c(130, 200);
    c.Box(0, 0, 129, 199, 4);
    c.Ring(64.5, 100, 55, 4); // outer edge at 7.5 and 121.5; the walls end at 3 and 126
    ASSERT_TRUE(c.SameArea(64, 20, 64, 180));
    Close(c);
    EXPECT_FALSE(c.SameArea(64, 20, 64, 180)) << c.Picture();
    EXPECT_FALSE(c.SameArea(64, 20, 64, 100));
}

TEST(GapMap, LeavesStrandsCreasesLettersAndChannelsOpen)
{
    struct {
        const char* name;
        std::function<void(CCanvas&)> draw;
    } cases[] = {
        {"a strand from the wall, its end 30 px from other ink", [](CCanvas& c) { c.Fill(30, 14, 32, 60); }},
        {"a crease in the middle of the area", [](CCanvas& c) { c.Fill(40, 50, 80, 51); }},
        {"a letter c with a 5 px opening",
         [](CCanvas& c) {
             c.Box(50, 50, 70, 70, 3);
             c.Fill(68, 58, 70, 62, kBackground);
         }},
        {"hatching: strokes 6 px apart",
         [](CCanvas& c) {
             for (int x = 30; x < 100; x += 8)
                 c.Fill(x, 14, x + 1, 70);
         }},
        {"two parallel lines 5 px apart",
         [](CCanvas& c) {
             c.Fill(30, 50, 100, 52);
             c.Fill(30, 58, 100, 60);
         }},
    };
    for (const SSettings& settings : {SSettings{}, AllClosures()})
        for (const auto& k : cases) {
            SCOPED_TRACE(testing::Message() << k.name << (settings.splines ? ", every closure" : ""));
            CCanvas c(130, 110);
            c.Box(10, 10, 120, 100, 4);
            k.draw(c);
            const std::vector<uint8_t> before = c.mask;
            const SResult r = Close(c, settings);
            EXPECT_EQ(r.closures, 0) << c.Picture();
            EXPECT_EQ(c.mask, before);
        }
}

TEST(GapMap, DropsAClosureThatWouldLeaveATinyAreaOrASliver)
{
    // A pocket on the inside of the box's left wall, 22 px wide. A sliver is an area nowhere
    // deeper than about half the closure's own width: a pocket whose mouth is as wide as it is.
    struct {
        int minArea;
        int height; // of the pocket's inside
        int mouth;
        bool closed;
    } cases[] = {{500, 20, 3, false}, {100, 20, 3, true}, {20, 6, 3, true}, {20, 6, 6, false}};
    for (const SSettings& settings : {SSettings{}, AllClosures()})
        for (const auto& k : cases) {
            SCOPED_TRACE(testing::Message() << k.minArea << " " << k.height << " " << k.mouth
                                            << (settings.splines ? ", every closure" : ""));
            CCanvas c(100, 100);
            c.Box(10, 10, 89, 89, 4);
            const int top = 40, bottom = top + k.height + 3;
            c.Fill(14, top, 37, top + 1);
            c.Fill(14, bottom - 1, 37, bottom);
            c.Fill(36, top, 37, bottom);
            const int mouth = (top + bottom + 1) / 2 - k.mouth / 2;
            c.Fill(36, mouth, 37, mouth + k.mouth - 1, kBackground);
            SSettings s = settings;
            s.minArea = k.minArea;
            Close(c, s);
            EXPECT_EQ(!c.SameArea(20, top + 3, 60, 60), k.closed) << c.Picture();
        }
}

TEST(GapMap, NeverClosesToTheImageEdge)
{
    // Lines that stop 3 px short of the edges: the edge is no ink.
    CCanvas c(60, 60);
    c.Fill(20, 3, 22, 59);
    c.Fill(0, 30, 56, 32);
    const std::vector<uint8_t> before = c.mask;
    Close(c, AllClosures());
    EXPECT_EQ(c.mask, before);
}

TEST(GapMap, TheSettingsTurnItOff)
{
    CCanvas c = SplitBox();
    c.Fill(68, 50, 71, 55, kBackground);
    const std::vector<uint8_t> before = c.mask;
    SSettings off;
    off.gapMap = false;
    EXPECT_EQ(Close(c, off).closures, 0);
    SSettings narrow = AllClosures();
    narrow.maxGap = 3;
    EXPECT_EQ(Close(c, narrow).closures, 0);
    EXPECT_EQ(c.mask, before);
}

TEST(EndPoints, EachKindClosesWhatItIsFor)
{
    // The split box, left half: the cut or the line that each closure alone must close, with the
    // gap map off. Two points on either side of it must end in different areas.
    struct {
        const char* name;
        std::function<void(CCanvas&)> draw;
        bool splines;
        bool segments;
        int ax, ay, bx, by;
    } cases[] = {
        {"a segment from a line end 8 px short of a side", [](CCanvas& c) { c.Fill(14, 58, 59, 61); }, false,
         true, 40, 40, 40, 80},
        {"a segment from a slanted line end to a side",
         [](CCanvas& c) {
             for (int x = 14; x <= 56; ++x)
                 c.Fill(x, 40 + (x - 14) / 3, x, 43 + (x - 14) / 3);
         },
         false, true, 30, 30, 30, 80},
        {"a spline between two facing ends 10 px apart",
         [](CCanvas& c) { c.Fill(68, 50, 71, 59, kBackground); }, true, false, 40, 60, 100, 60},
        {"a spline between facing ends side by side",
         [](CCanvas& c) {
             c.Fill(68, 14, 71, 105, kBackground); // the split line, moved apart at its ends
             c.Fill(64, 14, 67, 49);
             c.Fill(70, 58, 73, 105);
         },
         true, false, 40, 60, 100, 60},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CCanvas c = SplitBox();
        k.draw(c);
        ASSERT_TRUE(c.SameArea(k.ax, k.ay, k.bx, k.by)) << c.Picture();
        SSettings s;
        s.gapMap = false;
        s.splines = k.splines;
        s.segments = k.segments;
        const SResult r = Close(c, s);
        EXPECT_FALSE(c.SameArea(k.ax, k.ay, k.bx, k.by)) << c.Picture();
        EXPECT_EQ(r.splines > 0, k.splines) << c.Picture();
        EXPECT_EQ(r.segments > 0, k.segments) << c.Picture();
        EXPECT_LE(r.pixels, 40) << c.Picture();
    }
}

TEST(EndPoints, AStrandLeftOpenAndAClosureThatWouldCrossInk)
{
    // A line end 20 px short of a side (beyond the 12 px gap and its slack); a line end facing a
    // side with a short stroke in between, which a segment would have to cross.
    struct {
        const char* name;
        std::function<void(CCanvas&)> draw;
    } cases[] = {
        {"a strand 20 px short of a side", [](CCanvas& c) { c.Fill(14, 58, 47, 60); }},
        {"a line end behind a stroke",
         [](CCanvas& c) {
             c.Fill(14, 58, 55, 60);
             c.Fill(60, 50, 61, 68);
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CCanvas c = SplitBox();
        k.draw(c);
        SSettings s = AllClosures();
        s.gapMap = false;
        const SResult r = Close(c, s);
        EXPECT_EQ(r.segments + r.splines, 0) << c.Picture();
    }
}
