// Small areas: the size test, the re-paint in the flag colour and the join step.
#include <cstring>
#include <memory>

#include "CPixelDistance.h"
#include "CQuiltor.h"

bool CQuiltor::IsSmall(const CQuiltorParams& params, uint32 limit) const
{
    if (params.sizeByArea)
        return mFillCount <= int64(limit);
    // Width and height in pixels at most limit each.
    return mFillMaxX - mFillMinX < int64(limit) && mFillMaxY - mFillMinY < int64(limit);
}

void CQuiltor::RepaintInFlagColor(CQuiltorParams& params, unsigned short x, unsigned short y)
{
    // The fill range is now exactly the colour the area was just painted with.
    std::memcpy(mLowColor, mPaintColor, 4);
    std::memcpy(mHighColor, mPaintColor, 4);
    (void)ConvertColor(params.flagColor, mPaintColor);
    if (ValidateColor(mPaintColor, false))
        FloodFill(x, y);
    SetFillColor(params.fillColor, params.tolerance);
}

void CQuiltor::FillArea(CQuiltorParams& params, unsigned short x, unsigned short y)
{
    NextColor();
    if (PaintColorInFillRange()) {
        // A fill with this colour would never end: leave the area as it is.
        SkipArea(x, y);
        return;
    }

    mFillCount = 0;
    mFillMinX = mFillMaxX = x;
    mFillMinY = mFillMaxY = y;
    if (mDistinctNeighbours) {
        mAreaSpans.clear();
        mSpanSink = &mAreaSpans;
    }
    FloodFill(x, y);
    mSpanSink = nullptr;

    const bool flag = params.flagAreas && IsSmall(params, params.flagSize);
    const bool join = params.joinAreas && IsSmall(params, params.joinSize);
    if (mDistinctNeighbours) {
        // Flagged and joined areas take the flag colour and then a neighbour's: they choose none.
        if (!flag && !join)
            ChooseDistinctColor();
        MarkPainted();
    }
    if (join) {
        AddJoinArea(x, y);
        RepaintInFlagColor(params, x, y);
    } else if (flag) {
        RepaintInFlagColor(params, x, y);
    }
}

void CQuiltor::AddJoinArea(unsigned short x, unsigned short y)
{
    mJoinSeeds.push_back(uint32(x) | (uint32(y) << 16));
}

bool CQuiltor::IsDonorPixel(const uint8* pixel) const
{
    bool outside = false;
    bool black = true;
    const int64 step = mBuffer.planeStep;
    for (int c = 0; c < mChannels; ++c) {
        const uint8 v = pixel[c * step];
        if (v < mLowColor[c] || v > mHighColor[c])
            outside = true;
        if (v != 0)
            black = false;
    }
    return outside && !black;
}

void CQuiltor::DoJoinAreas(CQuiltorParams& params)
{
    SetFillColor(params.flagColor, 0);
    auto distance = std::make_unique<CPixelDistance>();
    if (mJoinSeeds.empty())
        return;

    CacheBuffer();
    const int64 rows = mBuffer.bottom;
    const int64 columns = mBuffer.right;
    for (const uint32 seed : mJoinSeeds) {
        const int64 x = seed & 0xFFFF;
        const int64 y = seed >> 16;
        distance->mBounds.top = int32(-y);
        distance->mBounds.left = int32(-x);
        distance->mBounds.bottom = int32(rows - 1 - y);
        distance->mBounds.right = int32(columns - 1 - x);

        int dx = 0;
        int dy = 0;
        for (bool more = distance->GetFirstXY(dx, dy, 0); more; more = distance->GetNextXY(dx, dy)) {
            const int64 cx = x + dx;
            const int64 cy = y + dy;
            if (cx < mBuffer.left || cx >= mBuffer.right || cy < mBuffer.top || cy >= mBuffer.bottom ||
                !mBuffer.data)
                continue;
            const uint8* candidate = PixelAt(cx, cy);
            if (!IsDonorPixel(candidate))
                continue;
            // The donor's colour is copied byte for byte.
            for (int c = 0; c < 4; ++c) {
                if (c < mChannels)
                    mPaintColor[c] = candidate[c * mBuffer.planeStep];
            }
            if (ValidateColor(mPaintColor, false)) {
                FloodFill(uint16(x), uint16(y));
                break;
            }
        }
    }
}
