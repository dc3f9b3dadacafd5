// The band fill of the line fill: every line pixel of a band of rows takes the colour of the
// nearest pixel that is not line art, searched in the offset table's order across the whole image.
//
// The band is walked in chunks of rows, column by column in a serpentine, so that consecutive
// pixels are neighbours and the distance of one search bounds where the next may start. Each
// chunk starts with hint 1 and reads only the input, so chunks are independent. The owner hears
// of each finished chunk (ProgressRowsDone) and may end the fill at a chunk boundary
// (StopRequested); the fill knows nothing else of who runs it.
#pragma once

#include <algorithm>
#include <memory>
#include <type_traits>

#include "CPixelDistance.h"
#include "SprendCandidates.h"
#include "SprendChunkFill.h"
#include "SprendFillLayout.h"
#include "SprendLineTest.h"
#include "SprendPlainFill.h"

namespace sprend {

// Fills chunks one after another with the fast chunk fill, or with the plain search when the
// image is too large for its address steps. shared, when given, holds the candidates built for
// this input and reach.
template <class LineTest> class CSprendChunks {
public:
    CSprendChunks(const SFillLayout& layout, const SInputView& in, const SOutputView& out,
                  const LineTest& isLine, CPixelDistance& distance, const CSprendCandidates* shared = nullptr)
        : mPixels(layout, in, out), mIsLine(isLine), mDistance(distance)
    {
        const CSprendCandidates* candidates = shared;
        if (!candidates || candidates->Reach() != distance.Reach()) {
            mOwn.reset(new CSprendCandidates(distance, mPixels.inRow, mPixels.inColumn));
            candidates = mOwn.get();
        }
        distance.PrepareReach();
        if (candidates->Usable())
            mFast.reset(new CSprendChunkFill<LineTest>(mPixels, isLine, distance, *candidates));
    }
    void Fill(int r0, int rows)
    {
        if (mFast)
            mFast->Fill(r0, rows);
        else
            SprendPlainChunk(mPixels, mIsLine, mDistance, r0, rows);
    }

private:
    SFillPixels mPixels;
    LineTest mIsLine;
    CPixelDistance& mDistance;
    std::unique_ptr<CSprendCandidates> mOwn;
    std::unique_ptr<CSprendChunkFill<LineTest>> mFast;
};

// The band fill over rows [firstRow, endRow) in chunks of chunkRows, searching with distance.
template <class Owner>
void SprendBandFill(const SFillLayout& layout, const SInputView& in, const SOutputView& out,
                    CPixelDistance& distance, int firstRow, int endRow, int chunkRows, Owner& owner)
{
    if (endRow <= firstRow)
        return;
    SprendWithLineTest(layout, in, [&](const auto& isLine) {
        using LineTest = std::decay_t<decltype(isLine)>;
        CSprendChunks<LineTest> chunks(layout, in, out, isLine, distance);
        chunkRows = std::max(1, chunkRows);
        int rowsDone = 0;
        for (int r0 = firstRow; r0 < endRow; r0 += chunkRows) {
            const int rows = std::min(chunkRows, endRow - r0);
            chunks.Fill(r0, rows);
            rowsDone += rows;
            owner.ProgressRowsDone(rowsDone);
            if (owner.StopRequested())
                return;
        }
    });
}

} // namespace sprend
