// The pseudo-random sequence generated fill colours are drawn from, owned by one run so that runs
// on other threads or hosts never share it. It is the additive feedback generator of the GNU C
// library's random() with its default 128-byte state (r[i] = r[i-3] + r[i-31], seeded through
// 16807 * r[i-1] mod 2^31-1 and 310 discarded draws): seeded alike it gives what std::rand() gives
// there, so flats stay the colours earlier versions painted.
#pragma once

#include <cstdint>

class CSequenceRandom {
public:
    static constexpr int kMax = 0x7fffffff; // Next() runs from 0 to kMax

    explicit CSequenceRandom(uint32_t seed = 1) { Seed(seed); }

    void Seed(uint32_t seed)
    {
        if (seed == 0)
            seed = 1;
        int32_t word = int32_t(seed);
        mState[0] = seed;
        for (int i = 1; i < kDegree; ++i) {
            // 16807 * word mod (2^31 - 1) without overflow (Schrage's method).
            const int64_t high = word / 127773;
            const int64_t low = word % 127773;
            word = int32_t(16807 * low - 2836 * high);
            if (word < 0)
                word += 2147483647;
            mState[i] = uint32_t(word);
        }
        mFront = kSeparation;
        mRear = 0;
        for (int i = 0; i < kDegree * 10; ++i)
            (void)Next();
    }

    int Next()
    {
        mState[mFront] += mState[mRear];
        const int result = int(mState[mFront] >> 1);
        mFront = mFront + 1 == kDegree ? 0 : mFront + 1;
        mRear = mRear + 1 == kDegree ? 0 : mRear + 1;
        return result;
    }

private:
    static constexpr int kDegree = 31;
    static constexpr int kSeparation = 3;
    uint32_t mState[kDegree] = {};
    int mFront = kSeparation;
    int mRear = 0;
};
