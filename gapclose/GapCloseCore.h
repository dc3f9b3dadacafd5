// The gap closer's method on an ink mask: finds the narrow openings where ink faces ink across
// at most the maximum gap and marks the chords that close them, and the line ends that face
// another end or ink within it and marks the curves or segments that close them. No pixels of an image are
// read here; the filter makes the mask and paints the marked pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace gapclose {

// Mask values: background, ink, and a closure marked by FindClosures.
constexpr uint8_t kBackground = 0;
constexpr uint8_t kInk = 1;
constexpr uint8_t kClosure = 2;

struct SSettings {
    int maxGap = 12;  // the widest opening closed, in pixels; 0: automatic, from the ink's stroke width
    int minArea = 50; // a closure that leaves an area smaller than this on either side is dropped
    bool gapMap = true;
    bool splines = false;  // curves between facing line ends
    bool segments = false; // straight strokes on from a line end until they meet ink
};

struct SResult {
    int64_t closures = 0; // closures drawn, of every kind
    int64_t splines = 0;  // of which curves between line ends
    int64_t segments = 0; // of which straight strokes from a line end
    int64_t pixels = 0;   // pixels marked kClosure
    int64_t dropped = 0;  // closures found but dropped by the area guard
    int strokeWidth = 0;  // the page's typical stroke width (TypicalStrokeWidth)
    int maxGap = 0;       // the widest opening this run closed: the setting, or the automatic gap
};

// Marks the closures of mask (width x height bytes, row-major, kInk or kBackground) as kClosure.
// The result is the same for any worker count.
SResult FindClosures(uint8_t* mask, int width, int height, const SSettings& settings, unsigned workers);

// Runs fn(begin, end) over [0, count) split into at most workers contiguous pieces, on threads.
template <class Fn> void ParallelRanges(int64_t count, unsigned workers, Fn&& fn);

} // namespace gapclose

#include "GapCloseParallel.h"
