// A 4-connected scanline flood fill driven by a test-and-paint callback.
//
// The callback decides what belongs to the region: it returns true when the pixel qualified and
// has been painted (so it will not qualify again), false when it lies outside the image or does
// not qualify. Suspended spans live on a heap stack, so the depth of a region never touches the
// call stack.
#pragma once

#include <cstdint>

using FillTest = bool (*)(long x, long y);

// One painted horizontal run of one row, with the next columns to examine above and below it.
struct FloodSpan {
    int64_t y;
    int64_t left;
    int64_t right; // inclusive
    int64_t upCursor;
    int64_t downCursor;
    FillTest fillTest;

    // Finds the next qualifying pixel in the row above, then below, fills the span through it and
    // returns that span (owned by the caller); null when both rows are exhausted.
    FloodSpan* NextChild();

    // Grows the span from its one painted pixel to the left and right, and resets its cursors.
    void Extend();
};

// Fills the region of pixels that test accepts and that is 4-connected to (x, y).
void ScanFloodFill(long x, long y, FillTest test);
