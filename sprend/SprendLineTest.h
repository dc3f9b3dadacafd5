// The line tests of the line fill: which pixels count as line art.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SprendFillLayout.h"

namespace sprend {

// Line test of the CMYK mode: the black channel below the threshold (host data: 0 is full ink).
struct SCmykLineTest {
    ptrdiff_t blackOffset;
    uint8 threshold;
    bool operator()(const uint8* p) const { return p[blackOffset] < threshold; }
    // The same test without branches, for whole rows.
    uint8_t Mask(const uint8* p) const { return p[blackOffset] < threshold; }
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
    // The same test without branches, for whole rows.
    uint8_t Mask(const uint8* p) const
    {
        const int n = kChannels ? kChannels : channels;
        uint8_t line = 1;
        for (int c = 0; c < n; ++c)
            line &= uint8_t(p[c * planeStride] <= threshold);
        return line;
    }
};

// Calls fill with the line test for the layout's mode and channel count, picked once.
template <class F> void SprendWithLineTest(const SFillLayout& layout, const SInputView& in, F&& fill)
{
    if (layout.cmyk) {
        fill(SCmykLineTest{3 * in.plane, layout.threshold});
        return;
    }
    switch (layout.channels) {
    case 1:
        fill(SChannelsLineTest<1>{in.plane, 1, layout.threshold});
        break;
    case 3:
        fill(SChannelsLineTest<3>{in.plane, 3, layout.threshold});
        break;
    default:
        fill(SChannelsLineTest<0>{in.plane, layout.channels, layout.threshold});
        break;
    }
}

} // namespace sprend
