/*
 * Fills a region by growing horizontal runs and searching the rows above and below each one. The
 * newest run is searched first: its parent waits on a heap stack with its cursors and resumes
 * where it stopped once the child is exhausted. The test paints what it accepts, which is what
 * makes the search end.
 */
#include "ScanFloodFill.h"

#include <vector>

void FloodSpan::Extend()
{
    // Each successful test has already painted the pixel, so the run is complete when both loops
    // stop.
    while (fillTest(left - 1, y))
        --left;
    while (fillTest(right + 1, y))
        ++right;
    upCursor = left;
    downCursor = left;
}

FloodSpan* FloodSpan::NextChild()
{
    int64_t row;
    int64_t column;
    int64_t* cursor;
    for (;;) {
        // The row above is exhausted before the row below is tried.
        if (upCursor <= right) {
            if (fillTest(upCursor, y - 1)) {
                row = y - 1;
                column = upCursor;
                cursor = &upCursor;
                break;
            }
            ++upCursor;
        } else if (downCursor <= right) {
            if (fillTest(downCursor, y + 1)) {
                row = y + 1;
                column = downCursor;
                cursor = &downCursor;
                break;
            }
            ++downCursor;
        } else {
            return nullptr;
        }
    }

    // The found pixel is painted already; the child grows from it.
    FloodSpan* child = new FloodSpan{row, column, column, column, column, fillTest};
    child->Extend();
    // Not past the child: the next call finds that column painted and steps on.
    *cursor = child->right < right ? child->right : right;
    return child;
}

void ScanFloodFill(long x, long y, const FillTest& test)
{
    if (!test(x, y))
        return;

    std::vector<FloodSpan*> stack;
    FloodSpan* current = nullptr;
    try {
        current = new FloodSpan{y, x, x, x, x, test};
        current->Extend();
        for (;;) {
            if (FloodSpan* child = current->NextChild()) {
                try {
                    stack.push_back(current);
                } catch (...) {
                    // The child is not yet held by current or the stack, so the outer handler
                    // could not release it.
                    delete child;
                    throw;
                }
                current = child;
                continue;
            }
            delete current;
            current = nullptr;
            if (stack.empty())
                return;
            current = stack.back();
            stack.pop_back();
        }
    } catch (...) {
        // Frees the current run and the waiting ones before the exception goes on.
        delete current;
        for (FloodSpan* span : stack)
            delete span;
        throw;
    }
}
