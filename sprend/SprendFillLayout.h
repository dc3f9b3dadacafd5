// What the line fill works on: where the input and output samples lie, and the image's size,
// channels, line test and white option. Nothing here knows of threads, hosts or filters.
#pragma once

#include <cstddef>
#include <vector>

#include "PluginAPI.h"

namespace sprend {

constexpr uint16 kChunkRows = 42;    // rows per chunk: the unit of progress and stop checks
constexpr uint8 kRgbThreshold = 8;   // every channel at most this is line art
constexpr uint8 kCmykThreshold = 60; // a black channel below this is line art (0 is full ink)

// Channel c of pixel (x, y) lies at data + y * row + x * column + c * plane.
struct SInputView {
    const uint8* data = nullptr;
    ptrdiff_t row = 0;
    ptrdiff_t column = 0;
    ptrdiff_t plane = 1;
};

struct SOutputView {
    uint8* data = nullptr;
    ptrdiff_t row = 0;
    ptrdiff_t column = 0;
    ptrdiff_t plane = 1;
};

// The image's size and the fill's rules; both views describe an image of this size.
struct SFillLayout {
    int width = 0;
    int height = 0;
    int channels = 0;  // tested and written per pixel
    bool cmyk = false; // the black-channel line test instead of all channels
    uint8 threshold = kRgbThreshold;
    bool white = false; // line pixels without a colour in reach become white

    static SFillLayout Of(int width, int height, int channels, bool cmyk, bool white)
    {
        return {width, height, channels, cmyk, cmyk ? kCmykThreshold : kRgbThreshold, white};
    }
};

// The layout and the two views together, as the chunk fills read them.
struct SFillPixels {
    int width;
    int height;
    int channels;
    uint8 threshold;
    bool white;
    const uint8* inData;
    uint8* outData;
    ptrdiff_t inRow, inColumn, inPlane;
    ptrdiff_t outRow, outColumn, outPlane;
    // Tests only: receives the hint after every line pixel, in walking order.
    std::vector<unsigned>* hintTrace = nullptr;

    SFillPixels(const SFillLayout& layout, const SInputView& in, const SOutputView& out)
        : width(layout.width), height(layout.height), channels(layout.channels), threshold(layout.threshold),
          white(layout.white), inData(in.data), outData(out.data), inRow(in.row), inColumn(in.column),
          inPlane(in.plane), outRow(out.row), outColumn(out.column), outPlane(out.plane)
    {
    }
    const uint8* In(int x, int y) const { return inData + y * inRow + x * inColumn; }
    uint8* Out(int x, int y) const { return outData + y * outRow + x * outColumn; }
    void Copy(uint8* out, const uint8* from) const
    {
        for (int c = 0; c < channels; ++c)
            out[c * outPlane] = from[c * inPlane];
    }
    void Whiten(uint8* out) const
    {
        for (int c = 0; c < channels; ++c)
            out[c * outPlane] = 255;
    }
};

} // namespace sprend
