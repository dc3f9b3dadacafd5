// The widths of the ink's strokes: at one pixel, for judging an opening against the lines on its
// two sides, and over the page, for the automatic gap.
#pragma once

#include <cstdint>

namespace gapclose {

// The width of the ink at the ink pixel (x, y): the shortest of the ink's runs through it in the
// rows, the columns and the two diagonals (a diagonal run of n pixels spans n x sqrt 2), rounded
// and at most cap. The shortest of the four is within 8 % of the stroke's width across (the
// stroke runs at most 22.5 degrees off one of them). 0 on a pixel that is not ink.
int InkWidthAt(const uint8_t* mask, int width, int height, int x, int y, int cap = 255);

// The same from two of the four directions: the rows and columns, or the two diagonals. At the
// face of a cut, where a chord of one of the two meets the ink, the other two directions run
// along the face and are cut short by it.
int InkWidthAt(const uint8_t* mask, int width, int height, int x, int y, bool diagonals, int cap = 255);

// The typical width of the page's strokes: the median, weighted by the length of stroke each
// sample stands for, of InkWidthAt at the middle of every run of ink on every fourth row. A long
// thin line counts for its length, a blot of solid ink for about its size across, so the figure
// is the width of the lines an artist drew, not of the areas filled black. 0 without ink. The
// same for any worker count.
int TypicalStrokeWidth(const uint8_t* mask, int width, int height, unsigned workers);

// The automatic maximum gap for a page whose strokes are typically strokeWidth pixels wide:
// one and a half times that width, at least kAutomaticGapFloor and at most kAutomaticGapCeiling
// pixels. Cuts across thick lines need no larger gap (an opening is judged against the widths of
// the strokes it joins); a larger one would take the openings an artist leaves on a boldly drawn
// page for gaps.
constexpr int kAutomaticGapFloor = 8;
constexpr int kAutomaticGapCeiling = 16;
int AutomaticGap(int strokeWidth);

} // namespace gapclose
