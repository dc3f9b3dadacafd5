// The plain search through CPixelDistance, one chunk at a time: the line fill as its rules state
// it, kept as the reference the faster chunk fill is checked against.
#pragma once

#include <cstdlib>

#include "CPixelDistance.h"
#include "SprendFillLayout.h"

namespace sprend {

// One chunk, rows [r0, r0 + rows), by the plain search through CPixelDistance.
template <class LineTest>
void SprendPlainChunk(const SFillPixels& f, const LineTest& isLine, CPixelDistance& distance, int r0,
                      int rows)
{
    unsigned hint = 1;
    for (int x = 0; x < f.width; ++x) {
        const bool down = (x & 1) == 0;
        for (int k = 0; k < rows; ++k) {
            const int y = down ? r0 + k : r0 + rows - 1 - k;
            const uint8* self = f.In(x, y);
            if (!isLine(self)) {
                hint = 1;
                continue;
            }

            distance.mBounds = {-y, -x, f.height - 1 - y, f.width - 1 - x};
            const unsigned minDist = hint > 1 ? hint - 1 : hint;
            hint = minDist;

            // Candidates come nearest first; the first that is not line art gives its colour.
            // lastLine is the last candidate returned inside the image, itself a line pixel.
            const uint8* donor = nullptr;
            const uint8* lastLine = nullptr;
            int dx = 0;
            int dy = 0;
            bool more = distance.GetFirstXY(dx, dy, minDist);
            while (more) {
                if (dy == 0)
                    hint = unsigned(std::abs(dx));
                const uint8* candidate = f.In(x + dx, y + dy);
                if (!isLine(candidate)) {
                    donor = candidate;
                    break;
                }
                lastLine = candidate;
                more = distance.GetNextXY(dx, dy);
            }

            uint8* out = f.Out(x, y);
            if (donor) {
                f.Copy(out, donor);
            } else if (distance.mExhausted) {
                if (f.white)
                    f.Whiten(out);
            } else {
                // Eight offsets in a row lay outside the image.
                f.Copy(out, lastLine ? lastLine : self);
            }
            if (f.hintTrace)
                f.hintTrace->push_back(hint);
        }
    }
}

} // namespace sprend
