// Pixel access, the threshold pass and the flood fill's test-and-paint callback.
#include "CQuiltor.h"

#include <cstring>
#include <type_traits>

#include "ScanFloodFill.h"

namespace {

template <int N> using Channels = std::integral_constant<int, N>;

// Calls body with the channel count and a layout flag as compile-time constants, so that the
// per-pixel loops have no run-time channel loop or stride of their own.
template <class Body> auto WithLayout(int channels, bool packed, Body&& body)
{
    switch (channels) {
    case 1:
        return body(Channels<1>{}, std::true_type{});
    case 2:
        return packed ? body(Channels<2>{}, std::true_type{}) : body(Channels<2>{}, std::false_type{});
    case 3:
        return packed ? body(Channels<3>{}, std::true_type{}) : body(Channels<3>{}, std::false_type{});
    default:
        return packed ? body(Channels<4>{}, std::true_type{}) : body(Channels<4>{}, std::false_type{});
    }
}

// The fill range over N channels; Packed: the channels of a pixel are adjacent bytes. A copy of the
// filter's state, held in locals so that painting stores cannot alias it.
template <int N, bool Packed> struct TFillRange {
    uint8 low[N];
    uint8 high[N];
    int64 planeStep;

    explicit TFillRange(const CQuiltor& f) : planeStep(Packed ? 1 : f.mBuffer.planeStep)
    {
        for (int c = 0; c < N; ++c) {
            low[c] = f.mLowColor[c];
            high[c] = f.mHighColor[c];
        }
    }
    int64 Step() const { return Packed ? 1 : planeStep; }
    bool Matches(const uint8* pixel) const
    {
        for (int c = 0; c < N; ++c) {
            const uint8 v = pixel[c * Step()];
            if (v < low[c] || v > high[c])
                return false;
        }
        return true;
    }
};

// FillFunc for ScanFloodFillWith: the same test and paint, with the bookkeeping taken per span.
// The maxima and minima come out as FillFunc's per-pixel updates leave them, since the bounds
// always hold min <= max.
template <int N, bool Packed> struct TFillTest : TFillRange<N, Packed> {
    uint8* data;
    int64 rowBytes;
    int64 columnStep;
    int64 left;
    int64 top;
    int64 right;
    int64 bottom;
    uint8 paint[N];
    int64 count;
    int64 minX;
    int64 minY;
    int64 maxX;
    int64 maxY;
    std::vector<CQuiltor::SAreaSpan>* spans;

    explicit TFillTest(const CQuiltor& f)
        : TFillRange<N, Packed>(f), data(f.mBuffer.data), rowBytes(f.mBuffer.rowBytes),
          columnStep(f.mBuffer.columnStep), left(f.mBuffer.left), top(f.mBuffer.top), right(f.mBuffer.right),
          bottom(f.mBuffer.bottom), count(f.mFillCount), minX(f.mFillMinX), minY(f.mFillMinY),
          maxX(f.mFillMaxX), maxY(f.mFillMaxY), spans(f.mSpanSink)
    {
        for (int c = 0; c < N; ++c)
            paint[c] = f.mPaintColor[c];
    }
    uint8* Row(int64 y) const { return y < top || y >= bottom || !data ? nullptr : data + y * rowBytes; }
    bool Take(uint8* row, int64 x) const
    {
        if (x < left || x >= right)
            return false;
        uint8* pixel = row + x * columnStep;
        if (!this->Matches(pixel))
            return false;
        for (int c = 0; c < N; ++c)
            pixel[c * this->Step()] = paint[c];
        return true;
    }
    void Painted(int64 y, int64 from, int64 to)
    {
        count += to - from + 1;
        if (spans)
            spans->push_back({y, from, to});
        if (to > maxX)
            maxX = to;
        if (from < minX)
            minX = from;
        if (y > maxY)
            maxY = y;
        else if (y < minY)
            minY = y;
    }
    void Store(CQuiltor& f) const
    {
        f.mFillCount = count;
        f.mFillMinX = minX;
        f.mFillMinY = minY;
        f.mFillMaxX = maxX;
        f.mFillMaxY = maxY;
    }
};

// One row of the RGB threshold; Packed here: pixels of N adjacent bytes, one after the other.
template <int N, bool Packed>
inline __attribute__((always_inline)) void ThresholdRGBRow(uint8* pixel, int64 width, int64 columnStep,
                                                           int64 planeStep)
{
    const int64 column = Packed ? N : columnStep;
    const int64 step = Packed ? 1 : planeStep;
    for (int64 x = 0; x < width; ++x, pixel += column) {
        int sum = 0;
        for (int c = 0; c < N; ++c)
            sum += pixel[c * step];
        const uint8 value = sum < 384 ? 0 : 255;
        for (int c = 0; c < N; ++c)
            pixel[c * step] = value;
    }
}

// Pixels of three bytes need byte shuffles to vectorise, which the baseline x86-64 set lacks:
// on x86-64 the packed rows also have an AVX2 version, chosen at the first call when the
// processor has it. (No ifunc clones: their resolvers run before sanitizer runtimes exist.)
#if defined(__GNUC__) && defined(__x86_64__)
#define QUILTOR_AVX2_ROWS 1
template <int N> __attribute__((target("avx2"))) void ThresholdPackedRGBRowAvx2(uint8* pixel, int64 width)
{
    ThresholdRGBRow<N, true>(pixel, width, N, 1);
}

bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

uint64 Load64(const uint8* bytes)
{
    uint64 word;
    std::memcpy(&word, bytes, 8);
    return word;
}

// The white pixels of a thresholded row of N-byte pixels as bits (every byte of a pixel is 0 or
// 255 by then, so its first byte's low bit tells): eight pixels at a time, each word's pixel bytes
// gathered into the top byte by one multiplication whose other products fall below it.
template <int N> void WhiteBits(const uint8* row, int64 width, uint64* out)
{
    static_assert(N == 3 || N == 4, "three or four bytes a pixel");
    for (int64 x = 0; x < width; x += 64) {
        const int64 count = width - x < 64 ? width - x : 64;
        const uint8* pixel = row + x * N;
        uint64 bits = 0;
        int64 i = 0;
        for (; i + 8 <= count; i += 8, pixel += 8 * N) {
            uint64 eight;
            if constexpr (N == 3) {
                // Pixels 0-2 at bytes 0, 3, 6 of the first word, 3-5 at 1, 4, 7 of the second,
                // 6-7 at 2, 5 of the third.
                eight = (((Load64(pixel) & 0x0001000001000001ull) *
                          ((1ull << 56) | (1ull << 33) | (1ull << 10))) >>
                         56) &
                        0x07;
                eight |= (((Load64(pixel + 8) & 0x0100000100000100ull) *
                           ((1ull << 51) | (1ull << 28) | (1ull << 5))) >>
                          56) &
                         0x38;
                eight |=
                    (((Load64(pixel + 16) & 0x0000010000010000ull) * ((1ull << 46) | (1ull << 23))) >> 56) &
                    0xC0;
            } else {
                eight = 0;
                for (int k = 0; k < 4; ++k)
                    eight |=
                        ((((Load64(pixel + 8 * k) & 0x0000000100000001ull) * ((1ull << 56) | (1ull << 25))) >>
                          56) &
                         3)
                        << (2 * k);
            }
            bits |= eight << i;
        }
        for (; i < count; ++i, pixel += N)
            bits |= uint64(pixel[0] & 1) << i;
        out[x >> 6] = bits;
    }
}

template <int N> void ThresholdPackedRGBRow(uint8* pixel, int64 width)
{
#ifdef QUILTOR_AVX2_ROWS
    if (HasAvx2()) {
        ThresholdPackedRGBRowAvx2<N>(pixel, width);
        return;
    }
#endif
    ThresholdRGBRow<N, true>(pixel, width, N, 1);
}

template <int N, bool Packed> void ThresholdRGBRows(CQuiltor& f)
{
    const CQuiltor::SPixelBuffer& b = f.mBuffer;
    for (int64 y = 0; y < b.bottom; ++y) {
        uint8* row = f.PixelAt(0, y);
        if constexpr (Packed && (N == 3 || N == 4))
            ThresholdPackedRGBRow<N>(row, b.right);
        else
            ThresholdRGBRow<N, Packed>(row, b.right, b.columnStep, b.planeStep);
    }
}

// One row of the fill mask from pixels of N adjacent bytes: a byte per pixel first, in a loop the
// compiler vectorises, then eight bytes of 0 or 1 at a time into eight bits by one multiplication.
// Without branches: v - low wraps above high - low for a value outside the range.
template <int N>
inline __attribute__((always_inline)) void
FillMaskPackedRowBody(const uint8* pixel, int64 width, const uint8* low, const uint8* span, uint64* out)
{
    uint8 match[64];
    for (int64 x = 0; x < width; x += 64, pixel += 64 * N) {
        const int64 count = width - x < 64 ? width - x : 64;
        if (count == 64) {
            for (int i = 0; i < 64; ++i) {
                uint8 inside = 1;
                for (int c = 0; c < N; ++c)
                    inside &= uint8(uint8(pixel[N * i + c] - low[c]) <= span[c]);
                match[i] = inside;
            }
        } else {
            for (int i = 0; i < 64; ++i) {
                bool inside = i < count;
                for (int c = 0; i < count && c < N; ++c)
                    inside &= uint8(pixel[N * i + c] - low[c]) <= span[c];
                match[i] = uint8(inside);
            }
        }
        uint64 bits = 0;
        for (int k = 0; k < 8; ++k) {
            uint64 eight;
            std::memcpy(&eight, match + 8 * k, 8);
            bits |= ((eight * 0x0102040810204080ull) >> 56) << (8 * k);
        }
        out[x >> 6] = bits;
    }
}

#ifdef QUILTOR_AVX2_ROWS
template <int N>
__attribute__((target("avx2"))) void FillMaskPackedRowAvx2(const uint8* pixel, int64 width, const uint8* low,
                                                           const uint8* span, uint64* out)
{
    FillMaskPackedRowBody<N>(pixel, width, low, span, out);
}
#endif

template <int N>
void FillMaskPackedRow(const uint8* pixel, int64 width, const uint8* low, const uint8* span, uint64* out)
{
#ifdef QUILTOR_AVX2_ROWS
    if (HasAvx2()) {
        FillMaskPackedRowAvx2<N>(pixel, width, low, span, out);
        return;
    }
#endif
    FillMaskPackedRowBody<N>(pixel, width, low, span, out);
}

} // namespace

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

bool CQuiltor::ThresholdIntoFillMask()
{
    CacheBuffer();
    const SPixelBuffer& b = mBuffer;
    if (!filterRecord || !b.data || filterRecord->imageMode != plugInModeRGBColor || mPlainFill ||
        b.planeStep != 1 || b.columnStep != mChannels || mChannels < 3 || mFillMask.empty()) {
        Threshold();
        return false;
    }
    // After the pass every pixel is black or white: the fill colour's range takes white, black,
    // both or neither.
    bool whiteFills = true;
    bool blackFills = true;
    for (int c = 0; c < mChannels; ++c) {
        whiteFills = whiteFills && mHighColor[c] == 255;
        blackFills = blackFills && mLowColor[c] == 0;
    }
    for (int64 y = 0; y < b.bottom; ++y) {
        uint8* row = PixelAt(0, y);
        uint64* bits = mFillMask.data() + y * mMaskWords;
        if (mChannels == 3) {
            ThresholdPackedRGBRow<3>(row, b.right);
            WhiteBits<3>(row, b.right, bits);
        } else {
            ThresholdPackedRGBRow<4>(row, b.right);
            WhiteBits<4>(row, b.right, bits);
        }
        if (whiteFills && !blackFills)
            continue;
        for (int64 w = 0; w < mMaskWords; ++w) {
            const int64 left = b.right - w * 64;
            const uint64 valid = left >= 64 ? ~uint64(0) : (uint64(1) << left) - 1;
            bits[w] = whiteFills ? valid : blackFills ? ~bits[w] & valid : 0;
        }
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
    if (mode == plugInModeRGBColor && !mPlainFill) {
        const bool packed = step == 1 && mBuffer.columnStep == mChannels;
        WithLayout(mChannels, packed,
                   [&](auto channels, auto isPacked) { ThresholdRGBRows<channels(), isPacked()>(*this); });
        return;
    }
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
    const SPixelBuffer& b = mBuffer;
    if (x < b.left || x >= b.right || y < b.top || y >= b.bottom || !b.data)
        return false;
    uint8* pixel = PixelAt(x, y);
    if (!InFillRange(pixel))
        return false;
    for (int c = 0; c < mChannels; ++c)
        pixel[c * b.planeStep] = mPaintColor[c];
    if (mSpanSink)
        mSpanSink->push_back({y, x, x});

    if (x > mFillMaxX)
        mFillMaxX = x;
    else if (x < mFillMinX)
        mFillMinX = x;
    if (y > mFillMaxY)
        mFillMaxY = y;
    else if (y < mFillMinY)
        mFillMinY = y;
    ++mFillCount;
    return true;
}

void CQuiltor::FloodFill(unsigned short x, unsigned short y)
{
    // The record's buffer fields are read once per fill, not per pixel.
    CacheBuffer();
    if (mPlainFill) {
        ScanFloodFill(x, y, [this](long px, long py) { return FillFunc(px, py); });
        return;
    }
    WithLayout(mChannels, mBuffer.planeStep == 1, [&](auto channels, auto packed) {
        TFillTest<channels(), packed()> test(*this);
        ScanFloodFillWith(x, y, test, mFloodStack);
        test.Store(*this);
    });
}

int64 CQuiltor::NextSeed(int64 y, int64 x) const
{
    const int64 end = mBuffer.right;
    const uint8* pixel = PixelAt(x, y);
    if (mPlainFill) {
        for (; x < end; ++x, pixel += mBuffer.columnStep) {
            if (InFillRange(pixel) && !IsSkipped(x, y))
                return x;
        }
        return end;
    }
    if (mDistinctNeighbours) {
        // The masks know the pixels still of the fill colour: those of it not painted since.
        const uint64* fill = mFillMask.data() + y * mMaskWords;
        const uint64* painted = mPaintedMask.data() + y * mMaskWords;
        for (int64 w = x >> 6; w < mMaskWords; ++w) {
            uint64 bits = fill[w] & ~painted[w];
            if (w == x >> 6)
                bits &= ~uint64(0) << (x & 63);
            for (; bits != 0; bits &= bits - 1) {
                const int64 column = w * 64 + __builtin_ctzll(bits);
                if (!IsSkipped(column, y))
                    return column;
            }
        }
        return end;
    }
    return WithLayout(mChannels, mBuffer.planeStep == 1, [&](auto channels, auto packed) {
        const TFillRange<channels(), packed()> range(*this);
        const int64 columnStep = mBuffer.columnStep;
        for (; x < end; ++x, pixel += columnStep) {
            if (range.Matches(pixel) && !IsSkipped(x, y))
                return x;
        }
        return end;
    });
}

void CQuiltor::BuildFillMask()
{
    const SPixelBuffer& b = mBuffer;
    mFillMask.assign(size_t(mMaskWords * b.bottom), 0);
    // A byte per pixel first, in a loop the compiler can vectorise, then eight bytes of 0 or 1
    // at a time into eight bits by one multiplication.
    auto build = [&](const auto& matches) {
        uint8 match[64];
        for (int64 y = 0; y < b.bottom; ++y) {
            const uint8* pixel = PixelAt(0, y);
            uint64* row = mFillMask.data() + y * mMaskWords;
            for (int64 w = 0; w < mMaskWords; ++w) {
                const int64 end = b.right - w * 64 < 64 ? b.right - w * 64 : 64;
                for (int64 i = 0; i < end; ++i)
                    match[i] = uint8(matches(pixel + i * b.columnStep));
                for (int64 i = end; i < 64; ++i)
                    match[i] = 0;
                pixel += end * b.columnStep;
                uint64 bits = 0;
                for (int k = 0; k < 8; ++k) {
                    uint64 eight;
                    std::memcpy(&eight, match + 8 * k, 8);
                    bits |= ((eight * 0x0102040810204080ull) >> 56) << (8 * k);
                }
                row[w] = bits;
            }
        }
    };
    if (mPlainFill) {
        build([this](const uint8* pixel) { return InFillRange(pixel); });
        return;
    }
    if (b.planeStep == 1 && b.columnStep == mChannels && mChannels >= 3) {
        uint8 low[4];
        uint8 span[4];
        for (int c = 0; c < 4; ++c) {
            low[c] = mLowColor[c];
            span[c] = uint8(mHighColor[c] - mLowColor[c]);
        }
        for (int64 y = 0; y < b.bottom; ++y) {
            uint64* row = mFillMask.data() + y * mMaskWords;
            if (mChannels == 3)
                FillMaskPackedRow<3>(PixelAt(0, y), b.right, low, span, row);
            else
                FillMaskPackedRow<4>(PixelAt(0, y), b.right, low, span, row);
        }
        return;
    }
    WithLayout(mChannels, b.planeStep == 1, [&](auto channels, auto packed) {
        // Without branches: v - low wraps above high - low for a value outside the range.
        constexpr int N = channels();
        const int64 step = packed() ? 1 : b.planeStep;
        uint8 low[N];
        uint8 width[N];
        for (int c = 0; c < N; ++c) {
            low[c] = mLowColor[c];
            width[c] = uint8(mHighColor[c] - mLowColor[c]);
        }
        build([&](const uint8* pixel) {
            bool inside = true;
            for (int c = 0; c < N; ++c)
                inside &= uint8(pixel[c * step] - low[c]) <= width[c];
            return inside;
        });
    });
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
    const SPixelBuffer& b = mBuffer;
    if (x < b.left || x >= b.right || y < b.top || y >= b.bottom || !b.data)
        return false;
    if (IsSkipped(x, y) || !InFillRange(PixelAt(x, y)))
        return false;
    const uint64 bit = uint64(y) * uint64(mSkipWidth) + uint64(x);
    mSkipMask[bit >> 3] |= uint8(1u << (bit & 7));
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
    ScanFloodFill(x, y, [this](long px, long py) { return SkipFunc(px, py); });
}
