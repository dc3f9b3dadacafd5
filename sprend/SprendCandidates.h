// The offset table with each entry's address step in the input, shared read-only by the workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "CPixelDistance.h"

namespace sprend {

// The offset table's entries up to the reach of a CPixelDistance, each with its address step in
// the input, so that a candidate's pixel is one addition away. Read only once built: the workers
// of a run share one.
class CSprendCandidates {
public:
    struct SCandidate {
        int32_t step;
        int16_t dx;
        int16_t dy;
    };

    CSprendCandidates(CPixelDistance& distance, ptrdiff_t inRow, ptrdiff_t inColumn)
    {
        distance.PrepareReach();
        mReach = distance.Reach();
        mEnd = distance.FirstOfKey(uint64_t(mReach) * mReach + 1);
        // Every address step must fit 32 bits; it does for any image the host can deliver.
        const int64_t most = int64_t(mReach) * (std::abs(int64_t(inRow)) + std::abs(int64_t(inColumn)));
        mUsable = most <= std::numeric_limits<int32_t>::max();
        if (!mUsable)
            return;
        mCandidates.resize(mEnd);
        const CPixelDistance::SOffset* entries = distance.Entries();
        for (size_t i = 0; i < mEnd; ++i)
            mCandidates[i] = {int32_t(entries[i].dy * inRow + entries[i].dx * inColumn), entries[i].dx,
                              entries[i].dy};
    }

    // False when the image is too large for 32-bit address steps.
    bool Usable() const { return mUsable; }
    int Reach() const { return mReach; }
    size_t End() const { return mEnd; } // the first entry beyond the reach
    const SCandidate* Data() const { return mCandidates.data(); }

private:
    int mReach = 0;
    size_t mEnd = 0;
    bool mUsable = false;
    std::vector<SCandidate> mCandidates;
};

} // namespace sprend
