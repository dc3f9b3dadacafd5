// The band fill of the line-fill filter, shared by the workers and the single-thread run.
//
// Every line pixel of the band takes the colour of the nearest pixel that is not line art,
// searched in the offset table's order across the whole image. The band is walked in chunks of
// mChunkRows rows, column by column in a serpentine, so that consecutive pixels are neighbours and
// the distance of one search bounds where the next may start. The owner hears of each finished
// chunk (ProgressRowsDone) and may end the fill at a chunk boundary (StopRequested).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "CPixelDistance.h"
#include "CSprendParams.h"
#include "SprendThread.h"

namespace sprend {

// Line test of the CMYK mode: the black channel below the threshold (host data: 0 is full ink).
struct SCmykLineTest {
    ptrdiff_t blackOffset;
    uint8 threshold;
    bool operator()(const uint8* p) const { return p[blackOffset] < threshold; }
};

// Line test of every other mode: all channels at most the threshold. kChannels 0 means a count
// known only at run time.
template <int kChannels> struct SChannelsLineTest {
    ptrdiff_t planeStride;
    int channels;
    uint8 threshold;
    bool operator()(const uint8* p) const
    {
        const int n = kChannels ? kChannels : channels;
        for (int c = 0; c < n; ++c) {
            if (p[c * planeStride] > threshold)
                return false;
        }
        return true;
    }
};

template <class LineTest, class Owner>
void SprendBandFillWith(const SprendThread& band, const LineTest& isLine, CPixelDistance& distance,
                        Owner& owner)
{
    const int width = band.mWidth;
    const int height = band.mHeight;
    const int firstRow = band.mFirstRow;
    const int endRow = band.mEndRow;
    const int chunkRows = std::max<int>(1, band.mChunkRows);
    const int channels = band.mChannels;
    const bool white = band.mParams->white == kSprendWhite;
    const uint8* const inData = band.mInData;
    uint8* const outData = band.mOutData;
    const ptrdiff_t inRow = band.mInRowBytes, inColumn = band.mInColumnStride, inPlane = band.mInPlaneStride;
    const ptrdiff_t outRow = band.mOutRowBytes, outColumn = band.mOutColumnStride,
                    outPlane = band.mOutPlaneStride;

    auto inPixel = [&](int x, int y) { return inData + y * inRow + x * inColumn; };
    auto copyPixel = [&](uint8* out, const uint8* from) {
        for (int c = 0; c < channels; ++c)
            out[c * outPlane] = from[c * inPlane];
    };

    int rowsDone = 0;
    for (int r0 = firstRow; r0 < endRow; r0 += chunkRows) {
        const int rows = std::min(chunkRows, endRow - r0);
        unsigned hint = 1;
        for (int x = 0; x < width; ++x) {
            const bool down = (x & 1) == 0;
            for (int k = 0; k < rows; ++k) {
                const int y = down ? r0 + k : r0 + rows - 1 - k;
                const uint8* self = inPixel(x, y);
                if (!isLine(self)) {
                    hint = 1;
                    continue;
                }

                distance.mBounds = {-y, -x, height - 1 - y, width - 1 - x};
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
                    const uint8* candidate = inPixel(x + dx, y + dy);
                    if (!isLine(candidate)) {
                        donor = candidate;
                        break;
                    }
                    lastLine = candidate;
                    more = distance.GetNextXY(dx, dy);
                }

                uint8* out = outData + y * outRow + x * outColumn;
                if (donor) {
                    copyPixel(out, donor);
                } else if (distance.mExhausted) {
                    if (white) {
                        for (int c = 0; c < channels; ++c)
                            out[c * outPlane] = 255;
                    }
                } else {
                    // Eight offsets in a row lay outside the image.
                    copyPixel(out, lastLine ? lastLine : self);
                }
            }
        }
        rowsDone += rows;
        owner.ProgressRowsDone(rowsDone);
        if (owner.StopRequested())
            return;
    }
}

// Picks the line test for the band's mode and channel count once, outside the pixel loop.
template <class Owner> void SprendBandFill(const SprendThread& band, CPixelDistance& distance, Owner& owner)
{
    if (band.mEndRow <= band.mFirstRow)
        return;
    if (band.mCmyk) {
        SCmykLineTest test{3 * ptrdiff_t(band.mInPlaneStride), band.mThreshold};
        SprendBandFillWith(band, test, distance, owner);
        return;
    }
    switch (band.mChannels) {
    case 1:
        SprendBandFillWith(band, SChannelsLineTest<1>{band.mInPlaneStride, 1, band.mThreshold}, distance,
                           owner);
        break;
    case 3:
        SprendBandFillWith(band, SChannelsLineTest<3>{band.mInPlaneStride, 3, band.mThreshold}, distance,
                           owner);
        break;
    default:
        SprendBandFillWith(band, SChannelsLineTest<0>{band.mInPlaneStride, band.mChannels, band.mThreshold},
                           distance, owner);
        break;
    }
}

// The offset table's ring limit for a run: at most kSprendMaxMaxLevel whatever the settings say.
inline uint16 SprendRingLimit(uint16 maxLevel)
{
    return std::min(maxLevel, kSprendMaxMaxLevel);
}

} // namespace sprend
