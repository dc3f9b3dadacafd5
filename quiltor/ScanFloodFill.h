// A 4-connected scanline flood fill driven by a test-and-paint callback.
//
// The callback decides what belongs to the region: it returns true when the pixel qualified and
// has been painted (so it will not qualify again), false when it lies outside the image or does
// not qualify. Suspended spans live on a heap stack, so the depth of a region never touches the
// call stack.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

// The test-and-paint callback: any callable bool(long x, long y), held by reference for the
// length of one fill, so that it can carry the object it works on.
class FillTest {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FillTest>>>
    FillTest(F&& test)
        : mTest(const_cast<void*>(static_cast<const void*>(&test))), mCall(&Call<std::remove_reference_t<F>>)
    {
    }
    bool operator()(long x, long y) const { return mCall(mTest, x, y); }

private:
    template <class F> static bool Call(void* test, long x, long y) { return (*static_cast<F*>(test))(x, y); }
    void* mTest;
    bool (*mCall)(void*, long, long);
};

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
void ScanFloodFill(long x, long y, const FillTest& test);

// The same fill with a test that the compiler inlines. Spans are kept by value on a stack that the
// caller keeps between fills, so they cost no allocation of their own. Test provides:
//   uint8_t* Row(int64_t y)              the row's first byte, or null when the row is outside
//   bool Take(uint8_t* row, int64_t x)   the per-pixel test-and-paint within that row
//   void Painted(int64_t y, int64_t left, int64_t right)   once per finished span
// Pixels are tested and painted in the same order as ScanFloodFill does.
struct SFloodRun {
    int64_t y;
    int64_t left;
    int64_t right; // inclusive
    int64_t upCursor;
    int64_t downCursor;
};

namespace flood_detail {

// Locals rather than the span's fields in the loops: the painting stores could alias them.
template <class Test> inline void Extend(SFloodRun& span, uint8_t* row, Test& test)
{
    int64_t left = span.left;
    int64_t right = span.right;
    while (test.Take(row, left - 1))
        --left;
    while (test.Take(row, right + 1))
        ++right;
    span.left = left;
    span.right = right;
    span.upCursor = left;
    span.downCursor = left;
    test.Painted(span.y, left, right);
}

// Walks one cursor along the row beside the span; on a hit fills the child through it.
template <class Test>
inline bool FindChild(const SFloodRun& span, int64_t& cursor, int64_t row, Test& test, SFloodRun& child)
{
    const int64_t right = span.right;
    uint8_t* pixels = test.Row(row);
    if (pixels) {
        for (int64_t column = cursor; column <= right; ++column) {
            if (test.Take(pixels, column)) {
                child = SFloodRun{row, column, column, column, column};
                Extend(child, pixels, test);
                // Not past the child: the next search finds that column painted and steps on.
                cursor = child.right < right ? child.right : right;
                return true;
            }
        }
    }
    cursor = right + 1;
    return false;
}

} // namespace flood_detail

template <class Test> void ScanFloodFillWith(int64_t x, int64_t y, Test& test, std::vector<SFloodRun>& stack)
{
    uint8_t* row = test.Row(y);
    if (!row || !test.Take(row, x))
        return;
    stack.clear();
    SFloodRun current{y, x, x, x, x};
    flood_detail::Extend(current, row, test);
    SFloodRun child{};
    for (;;) {
        if ((current.upCursor <= current.right &&
             flood_detail::FindChild(current, current.upCursor, current.y - 1, test, child)) ||
            (current.downCursor <= current.right &&
             flood_detail::FindChild(current, current.downCursor, current.y + 1, test, child))) {
            stack.push_back(current);
            current = child;
            continue;
        }
        if (stack.empty())
            return;
        current = stack.back();
        stack.pop_back();
    }
}
