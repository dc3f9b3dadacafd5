// Pixel access, the threshold pass and the flood fill's test-and-paint callback.
#include "CQuiltor.h"

#include "ScanFloodFill.h"

void CQuiltor::CacheBuffer()
{
    mBuffer = SPixelBuffer{};
    if (!filterRecord)
        return;
    const FilterRecord& r = *filterRecord;
    const int64 planes = r.filterCase > 2 ? r.outLayerPlanes : r.planes;
    mBuffer.data = static_cast<uint8*>(r.outData);
    mBuffer.rowBytes = r.outRowBytes;
    mBuffer.columnStep = r.outColumnBytes != 0 ? r.outColumnBytes : planes;
    mBuffer.planeStep = r.outPlaneBytes != 0 ? r.outPlaneBytes : 1;
    mBuffer.left = r.outRect.left;
    mBuffer.top = r.outRect.top;
    mBuffer.right = r.outRect.right;
    mBuffer.bottom = r.outRect.bottom;
}

bool CQuiltor::InFillRange(const uint8* pixel) const
{
    const int64 step = mBuffer.planeStep;
    for (int c = 0; c < mChannels; ++c) {
        const uint8 v = pixel[c * step];
        if (v < mLowColor[c] || v > mHighColor[c])
            return false;
    }
    return true;
}

void CQuiltor::Threshold()
{
    CacheBuffer();
    if (!filterRecord || !mBuffer.data)
        return;
    const int16 mode = filterRecord->imageMode;
    if (mode != plugInModeRGBColor && mode != plugInModeCMYKColor)
        return;
    const int64 step = mBuffer.planeStep;
    for (int64 y = 0; y < mBuffer.bottom; ++y) {
        uint8* pixel = PixelAt(0, y);
        for (int64 x = 0; x < mBuffer.right; ++x, pixel += mBuffer.columnStep) {
            if (mode == plugInModeRGBColor) {
                int sum = 0;
                for (int c = 0; c < mChannels; ++c)
                    sum += pixel[c * step];
                const uint8 value = sum < 384 ? 0 : 255;
                for (int c = 0; c < mChannels; ++c)
                    pixel[c * step] = value;
            } else {
                // Only the black ink decides: at least half black becomes black ink only.
                const bool black = pixel[3 * step] <= 128;
                pixel[0] = 255;
                pixel[step] = 255;
                pixel[2 * step] = 255;
                pixel[3 * step] = black ? 0 : 255;
            }
        }
    }
}

bool CQuiltor::FillFunc(long x, long y)
{
    CQuiltor& f = *sActiveFilter;
    const SPixelBuffer& b = f.mBuffer;
    if (x < b.left || x >= b.right || y < b.top || y >= b.bottom || !b.data)
        return false;
    uint8* pixel = f.PixelAt(x, y);
    if (!f.InFillRange(pixel))
        return false;
    for (int c = 0; c < f.mChannels; ++c)
        pixel[c * b.planeStep] = f.mPaintColor[c];

    if (x > f.mFillMaxX)
        f.mFillMaxX = x;
    else if (x < f.mFillMinX)
        f.mFillMinX = x;
    if (y > f.mFillMaxY)
        f.mFillMaxY = y;
    else if (y < f.mFillMinY)
        f.mFillMinY = y;
    ++f.mFillCount;
    return true;
}

void CQuiltor::FloodFill(unsigned short x, unsigned short y)
{
    // The record's buffer fields are read once per fill, not per pixel.
    CacheBuffer();
    ScanFloodFill(x, y, FillFunc);
}

bool CQuiltor::IsSkipped(int64 x, int64 y) const
{
    if (mSkipMask.empty())
        return false;
    const uint64 bit = uint64(y) * uint64(mSkipWidth) + uint64(x);
    return (mSkipMask[bit >> 3] >> (bit & 7)) & 1;
}

bool CQuiltor::SkipFunc(long x, long y)
{
    CQuiltor& f = *sActiveFilter;
    const SPixelBuffer& b = f.mBuffer;
    if (x < b.left || x >= b.right || y < b.top || y >= b.bottom || !b.data)
        return false;
    if (f.IsSkipped(x, y) || !f.InFillRange(f.PixelAt(x, y)))
        return false;
    const uint64 bit = uint64(y) * uint64(f.mSkipWidth) + uint64(x);
    f.mSkipMask[bit >> 3] |= uint8(1u << (bit & 7));
    return true;
}

void CQuiltor::SkipArea(unsigned short x, unsigned short y)
{
    CacheBuffer();
    if (mBuffer.right <= 0 || mBuffer.bottom <= 0)
        return;
    if (mSkipMask.empty()) {
        mSkipWidth = mBuffer.right;
        mSkipMask.assign(size_t((uint64(mBuffer.right) * uint64(mBuffer.bottom) + 7) / 8), 0);
    }
    ScanFloodFill(x, y, SkipFunc);
}
