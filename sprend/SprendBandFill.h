// The band fill of the line-fill filter, shared by the workers and the single-thread run.
//
// Every line pixel of the band takes the colour of the nearest pixel that is not line art,
// searched in the offset table's order across the whole image. The band is walked in chunks of
// mChunkRows rows, column by column in a serpentine, so that consecutive pixels are neighbours and
// the distance of one search bounds where the next may start. The owner hears of each finished
// chunk (ProgressRowsDone) and may end the fill at a chunk boundary (StopRequested).
//
// Two ways give the same pixels: the plain search through CPixelDistance (kPlainSearch, kept as
// the reference), and CSprendChunkFill, which walks the table directly and, in chunks where the
// searches grow long, jumps with an exact distance transform straight to the donor.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "CPixelDistance.h"
#include "CSprendParams.h"
#include "SprendThread.h"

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

// The band's fixed values, shared by both ways of filling.
struct SFillLayout {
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

    explicit SFillLayout(const SprendThread& band)
        : width(band.mWidth), height(band.mHeight), channels(band.mChannels), threshold(band.mThreshold),
          white(band.mParams->white == kSprendWhite), inData(band.mInData), outData(band.mOutData),
          inRow(band.mInRowBytes), inColumn(band.mInColumnStride), inPlane(band.mInPlaneStride),
          outRow(band.mOutRowBytes), outColumn(band.mOutColumnStride), outPlane(band.mOutPlaneStride)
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

// One chunk, rows [r0, r0 + rows), by the plain search through CPixelDistance.
template <class LineTest>
void SprendPlainChunk(const SFillLayout& f, const LineTest& isLine, CPixelDistance& distance, int r0,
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

// The same chunk fill, faster, with the same pixels.
//
// The table is complete up to the reach R (CPixelDistance::Reach), so a search from hint m
// examines the entries from the first one of key m^2 up to key R^2 in table order: those inside
// the image are candidates, eight outside in a row end it. That is walked here directly over a
// copy of the entries that holds each one's address step in the image.
//
// A pixel deep inside solid ink examines about 2*pi times its depth in entries, so once the
// searches of a chunk have examined more entries than the chunk has pixels, the chunk gets the
// exact squared distance D^2 of every pixel to the nearest pixel that is not line art (clipped
// beyond R). For a pixel whose distance b to the nearest image border satisfies D^2 <= b^2 and
// D^2 <= R^2, the search finds:
// - no candidate before key D^2 that is not line art (by D), and no entry up to key D^2 outside
//   the image (|dx|, |dy| <= D <= b), so the eight-outside budget cannot end it; the donor is the
//   first entry of key D^2 in table order whose pixel is not line art. It starts at or before that
//   key because m never exceeds D: the last pixel's search left h = |dx| of a candidate no
//   farther than any pixel it did not examine, so h is at most that pixel's distance, which
//   exceeds D by at most 1 (the two are neighbours); m = h - 1, or 1 after a pixel that is not
//   line art and at a chunk's start. (m^2 <= D^2 is checked all the same.)
// - the hint it leaves: |dx| of the last dy = 0 candidate examined, or m when there was none. The
//   dy = 0 entries are (t, 0) and (-t, 0) at key t^2, the second and fourth of ring t's group 0,
//   which come first among key t^2 (the larger ring first). With t = floor(sqrt(D^2)) the hint is
//   t, except when D^2 = t^2 and the donor is (0, t), the first entry of that key: then the last
//   one is t - 1, or m when t - 1 < m.
// When D^2 > R^2 and R <= b, the search reaches the end of the reach with every entry inside the
// image and stops exhausted; its last dy = 0 candidate is (-R, 0), so the hint becomes R (or m
// when m > R and nothing was examined). Every other pixel (near a border) takes the walk.
// Nothing here depends on mLevel of the CPixelDistance: growing it only unlocks entries that are
// already in order, so a result depends on the pixel, the hint and R alone.
template <class LineTest> class CSprendChunkFill {
public:
    // Searches examined this many entries per chunk pixel: the chunk turns to the distances.
    static constexpr size_t kEntriesPerPixel = 1;

    // entriesPerPixel: how many entries per chunk pixel the searches may examine before the
    // chunk turns to the distances (0: at its first search). candidates must be usable and built
    // for the layout and the reach of distance.
    CSprendChunkFill(const SFillLayout& layout, const LineTest& isLine, CPixelDistance& distance,
                     const CSprendCandidates& candidates, size_t entriesPerPixel = kEntriesPerPixel)
        : mLayout(layout), mIsLine(isLine), mDistance(distance), mEntriesPerPixel(entriesPerPixel),
          mCandidates(candidates.Data())
    {
        mReach = candidates.Reach();
        mReachSq = uint64_t(mReach) * mReach;
        mReachEnd = candidates.End();
    }

    void Fill(int r0, int rows)
    {
        const SFillLayout& f = mLayout;
        mDistanceReady = false;
        mAllowance = size_t(rows) * size_t(f.width) * mEntriesPerPixel;
        // The chunk's pixels tested once, row by row (a column's rows stay in the cache while the
        // walk goes down or up it).
        const size_t width = size_t(f.width);
        mMask.resize(size_t(rows) * width);
        // A column of the chunk without line pixels only resets the hint.
        mColumnHasLine.assign(width, 0);
        for (int k = 0; k < rows; ++k) {
            const uint8* p = f.In(0, r0 + k);
            uint8_t* m = &mMask[size_t(k) * width];
            if (std::is_same<LineTest, SChannelsLineTest<3>>::value && f.inColumn == 3 && f.inPlane == 1) {
                // Packed RGB: constant strides, which the compiler turns into vector code.
                const uint8 t = f.threshold;
                for (size_t x = 0; x < width; ++x)
                    m[x] = uint8_t(std::max(std::max(p[3 * x], p[3 * x + 1]), p[3 * x + 2]) <= t);
            } else {
                for (size_t x = 0; x < width; ++x, p += f.inColumn)
                    m[x] = mIsLine.Mask(p);
            }
            uint8_t* any = mColumnHasLine.data();
            for (size_t x = 0; x < width; ++x)
                any[x] |= m[x];
        }
        unsigned hint = 1;
        for (int x = 0; x < f.width; ++x) {
            if (!mColumnHasLine[size_t(x)]) {
                hint = 1;
                continue;
            }
            const bool down = (x & 1) == 0;
            const uint8_t* column = &mMask[size_t(x)];
            for (int k = 0; k < rows; ++k) {
                const int y = down ? r0 + k : r0 + rows - 1 - k;
                if (!column[size_t(y - r0) * width]) {
                    hint = 1;
                    continue;
                }
                const uint8* self = f.In(x, y);
                const unsigned m = hint > 1 ? hint - 1 : hint;
                hint = m;
                uint8* out = f.Out(x, y);
                if (mDistanceReady && Jump(x, y, y - r0, m, self, out, hint)) {
                    Trace(hint);
                    continue;
                }
                const uint8* found = nullptr;
                EEnd end = Walk(x, y, m, self, hint, found);
                if (end == EEnd::kStopped) {
                    // Long searches: worth the distances of the whole chunk.
                    ComputeDistances(r0, rows);
                    mDistanceReady = true;
                    hint = m;
                    if (Jump(x, y, y - r0, m, self, out, hint)) {
                        Trace(hint);
                        continue;
                    }
                    end = Walk(x, y, m, self, hint, found);
                }
                if (end == EEnd::kExhausted) {
                    if (f.white)
                        f.Whiten(out);
                } else {
                    f.Copy(out, found);
                }
                Trace(hint);
            }
        }
    }

private:
    using SCandidate = CSprendCandidates::SCandidate;
    enum class EEnd { kDonor, kOutside, kExhausted, kStopped };

    // The search from hint m over the entries, as CPixelDistance hands them out. found is the
    // donor, or after eight entries outside the image the last candidate (or self when none).
    // kStopped: the chunk's allowance ran out first (only before the distances are known).
    EEnd Walk(int x, int y, unsigned m, const uint8* self, unsigned& hint, const uint8*& found)
    {
        const SFillLayout& f = mLayout;
        size_t i = mDistance.FirstOfKey(uint64_t(m) * m);
        if (i >= mReachEnd)
            return EEnd::kExhausted;
        const size_t start = i;
        size_t end = mReachEnd;
        bool limited = false;
        if (!mDistanceReady && end - i > mAllowance) {
            end = i + mAllowance;
            limited = true;
        }
        const int border = std::min(std::min(x, y), std::min(f.width - 1 - x, f.height - 1 - y));
        const size_t inside =
            border >= mReach ? mReachEnd : mDistance.FirstOfKey(uint64_t(border + 1) * uint64_t(border + 1));
        const SCandidate* candidates = mCandidates;
        const uint8* lastLine = nullptr;

        // Entries up to key border^2 all lie inside the image.
        const size_t safeEnd = std::min(inside, end);
        for (; i < safeEnd; ++i) {
            const SCandidate c = candidates[i];
            if (c.dy == 0)
                hint = unsigned(std::abs(c.dx));
            const uint8* p = self + c.step;
            if (!mIsLine(p)) {
                found = p;
                Spend(i + 1 - start);
                return EEnd::kDonor;
            }
            lastLine = p;
        }
        const int top = -y, bottom = f.height - 1 - y, left = -x, right = f.width - 1 - x;
        int outside = 0;
        for (; i < end; ++i) {
            const SCandidate c = candidates[i];
            if (c.dy < top || c.dy > bottom || c.dx < left || c.dx > right) {
                if (++outside == 8) {
                    found = lastLine ? lastLine : self;
                    Spend(i + 1 - start);
                    return EEnd::kOutside;
                }
                continue;
            }
            outside = 0;
            if (c.dy == 0)
                hint = unsigned(std::abs(c.dx));
            const uint8* p = self + c.step;
            if (!mIsLine(p)) {
                found = p;
                Spend(i + 1 - start);
                return EEnd::kDonor;
            }
            lastLine = p;
        }
        Spend(i - start);
        return limited ? EEnd::kStopped : EEnd::kExhausted;
    }

    void Trace(unsigned hint) const
    {
        if (mLayout.hintTrace)
            mLayout.hintTrace->push_back(hint);
    }

    void Spend(size_t examined)
    {
        if (!mDistanceReady)
            mAllowance -= std::min(examined, mAllowance);
    }

    // The result straight from the chunk's distances; false when the pixel must take the walk.
    // k is the pixel's row within the chunk.
    bool Jump(int x, int y, int k, unsigned m, const uint8* self, uint8* out, unsigned& hint)
    {
        const SFillLayout& f = mLayout;
        const uint64_t d2 = mDistanceSq[size_t(k) * size_t(f.width) + size_t(x)];
        const int border = std::min(std::min(x, y), std::min(f.width - 1 - x, f.height - 1 - y));
        if (d2 > mReachSq) {
            if (border < mReach)
                return false;
            hint = std::max(unsigned(mReach), m);
            if (f.white)
                f.Whiten(out);
            return true;
        }
        if (d2 > uint64_t(border) * uint64_t(border) || uint64_t(m) * m > d2)
            return false;
        const size_t first = mDistance.FirstOfKey(d2);
        const size_t stop = mDistance.FirstOfKey(d2 + 1);
        size_t j = first;
        while (j < stop && mIsLine(self + mCandidates[j].step))
            ++j;
        if (j == stop)
            return false; // cannot happen with exact distances; the walk decides then
        unsigned t = unsigned(std::sqrt(double(d2)));
        while (uint64_t(t) * t > d2)
            --t;
        while (uint64_t(t + 1) * (t + 1) <= d2)
            ++t;
        if (uint64_t(t) * t == d2 && j == first)
            --t;
        hint = std::max(t, m);
        f.Copy(out, self + mCandidates[j].step);
        return true;
    }

    // mDistanceSq[k * width + x] for the chunk's rows: the squared distance of pixel (x, r0 + k)
    // to the nearest pixel that is not line art, exact up to R^2 and (R + 1)^2 beyond. First the
    // distance along each column (clipped at R + 1, so at most R + 1 rows beyond the chunk are
    // read), then along each row the lower envelope of the parabolas (x - q)^2 + g(q)^2
    // (Felzenszwalb and Huttenlocher). Clipping changes no value up to R^2: the minimising column
    // of such a value has g <= R.
    void ComputeDistances(int r0, int rows)
    {
        const SFillLayout& f = mLayout;
        const int width = f.width;
        const uint16_t clip = uint16_t(mReach + 1);
        mColumnDist.resize(size_t(rows) * size_t(width));
        mDistanceSq.resize(size_t(rows) * size_t(width));

        constexpr int kBlock = 64; // adjacent columns swept together, row by row
        uint16_t run[kBlock];
        for (int x0 = 0; x0 < width; x0 += kBlock) {
            const int n = std::min(kBlock, width - x0);
            // From the row above the chunk up: the distance of row r0 - 1 to the nearest pixel
            // that is not line art at or above it.
            std::fill(run, run + n, clip);
            int open = n;
            for (int y = r0 - 1, d = 0; y >= 0 && d < clip && open; --y, ++d) {
                for (int i = 0; i < n; ++i) {
                    if (run[i] == clip && !mIsLine(f.In(x0 + i, y))) {
                        run[i] = uint16_t(d);
                        --open;
                    }
                }
            }
            for (int k = 0; k < rows; ++k) {
                uint16_t* g = &mColumnDist[size_t(k) * size_t(width) + size_t(x0)];
                for (int i = 0; i < n; ++i) {
                    const uint16_t v = mMask[size_t(k) * size_t(width) + size_t(x0 + i)]
                                           ? std::min<uint16_t>(run[i] + 1, clip)
                                           : 0;
                    run[i] = v;
                    g[i] = v;
                }
            }
            // From the row below the chunk down, then back up through the chunk.
            std::fill(run, run + n, clip);
            open = n;
            for (int y = r0 + rows, d = 0; y < f.height && d < clip && open; ++y, ++d) {
                for (int i = 0; i < n; ++i) {
                    if (run[i] == clip && !mIsLine(f.In(x0 + i, y))) {
                        run[i] = uint16_t(d);
                        --open;
                    }
                }
            }
            for (int k = rows - 1; k >= 0; --k) {
                uint16_t* g = &mColumnDist[size_t(k) * size_t(width) + size_t(x0)];
                for (int i = 0; i < n; ++i) {
                    const uint16_t v = g[i] ? std::min<uint16_t>(run[i] + 1, clip) : 0;
                    run[i] = v;
                    g[i] = std::min(g[i], v);
                }
            }
        }

        mParabola.resize(size_t(width));
        mBoundary.resize(size_t(width) + 1);
        const uint32_t beyond = uint32_t(clip) * clip;
        for (int k = 0; k < rows; ++k) {
            const uint16_t* g = &mColumnDist[size_t(k) * size_t(width)];
            uint32_t* d2 = &mDistanceSq[size_t(k) * size_t(width)];
            int x = 0;
            while (x < width) {
                if (g[x] == 0) {
                    d2[x++] = 0;
                    continue;
                }
                // A run of line pixels: no column beyond the pixels that are not line art at its
                // two ends can be nearer than those.
                const int a = x;
                while (x < width && g[x] != 0)
                    ++x;
                const int lo = a > 0 ? a - 1 : a;
                const int hi = x < width ? x : x - 1;
                Envelope(g, lo, hi, a, x, d2, beyond);
            }
        }
    }

    // d2[x] for x in [a, b): the least (x - q)^2 + g(q)^2 over q in [lo, hi], at most beyond.
    void Envelope(const uint16_t* g, int lo, int hi, int a, int b, uint32_t* d2, uint32_t beyond)
    {
        int* v = mParabola.data();
        double* z = mBoundary.data();
        auto height = [&](int q) { return double(g[q]) * g[q] + double(q) * q; };
        constexpr double kInfinity = std::numeric_limits<double>::infinity();
        int k = 0;
        v[0] = lo;
        z[0] = -kInfinity;
        z[1] = kInfinity;
        for (int q = lo + 1; q <= hi; ++q) {
            double s = (height(q) - height(v[k])) / (2.0 * (q - v[k]));
            while (s <= z[k]) {
                --k;
                s = (height(q) - height(v[k])) / (2.0 * (q - v[k]));
            }
            ++k;
            v[k] = q;
            z[k] = s;
            z[k + 1] = kInfinity;
        }
        k = 0;
        for (int x = a; x < b; ++x) {
            while (z[k + 1] < x)
                ++k;
            const int64_t dx = x - v[k];
            const int64_t value = dx * dx + int64_t(g[v[k]]) * g[v[k]];
            d2[x] = uint32_t(std::min<int64_t>(value, beyond));
        }
    }

    const SFillLayout& mLayout;
    LineTest mIsLine;
    CPixelDistance& mDistance;
    size_t mEntriesPerPixel;
    int mReach = 0;
    uint64_t mReachSq = 0;
    size_t mReachEnd = 0;
    const CSprendCandidates::SCandidate* mCandidates;
    std::vector<uint8_t> mMask; // the chunk's line test, row after row
    std::vector<uint8_t> mColumnHasLine;

    bool mDistanceReady = false;
    size_t mAllowance = 0;
    std::vector<uint16_t> mColumnDist;
    std::vector<uint32_t> mDistanceSq;
    std::vector<int> mParabola;
    std::vector<double> mBoundary;
};

// Fills chunks one after another; the chunk's hint starts at 1, so chunks are independent.
// shared, when given, holds the candidates built for this layout and reach.
template <bool kPlainSearch, class LineTest> class CSprendChunks {
public:
    CSprendChunks(const SprendThread& band, const LineTest& isLine, CPixelDistance& distance,
                  const CSprendCandidates* shared = nullptr)
        : mLayout(band), mIsLine(isLine), mDistance(distance)
    {
        if (kPlainSearch)
            return;
        const CSprendCandidates* candidates = shared;
        if (!candidates || candidates->Reach() != distance.Reach()) {
            mOwn.reset(new CSprendCandidates(distance, mLayout.inRow, mLayout.inColumn));
            candidates = mOwn.get();
        }
        distance.PrepareReach();
        if (candidates->Usable())
            mFast.reset(new CSprendChunkFill<LineTest>(mLayout, isLine, distance, *candidates));
    }
    void Fill(int r0, int rows)
    {
        if (mFast)
            mFast->Fill(r0, rows);
        else
            SprendPlainChunk(mLayout, mIsLine, mDistance, r0, rows);
    }

private:
    SFillLayout mLayout;
    LineTest mIsLine;
    CPixelDistance& mDistance;
    std::unique_ptr<CSprendCandidates> mOwn;
    std::unique_ptr<CSprendChunkFill<LineTest>> mFast;
};

// Calls fill with the line test for the band's mode and channel count, picked once.
template <class F> void SprendWithLineTest(const SprendThread& band, F&& fill)
{
    if (band.mCmyk) {
        fill(SCmykLineTest{3 * ptrdiff_t(band.mInPlaneStride), band.mThreshold});
        return;
    }
    switch (band.mChannels) {
    case 1:
        fill(SChannelsLineTest<1>{band.mInPlaneStride, 1, band.mThreshold});
        break;
    case 3:
        fill(SChannelsLineTest<3>{band.mInPlaneStride, 3, band.mThreshold});
        break;
    default:
        fill(SChannelsLineTest<0>{band.mInPlaneStride, band.mChannels, band.mThreshold});
        break;
    }
}

// The band fill over rows [mFirstRow, mEndRow) in chunks of mChunkRows.
template <bool kPlainSearch = false, class Owner>
void SprendBandFill(const SprendThread& band, CPixelDistance& distance, Owner& owner)
{
    if (band.mEndRow <= band.mFirstRow)
        return;
    SprendWithLineTest(band, [&](const auto& isLine) {
        using LineTest = std::decay_t<decltype(isLine)>;
        CSprendChunks<kPlainSearch, LineTest> chunks(band, isLine, distance);
        const int chunkRows = std::max<int>(1, band.mChunkRows);
        int rowsDone = 0;
        for (int r0 = band.mFirstRow; r0 < band.mEndRow; r0 += chunkRows) {
            const int rows = std::min<int>(chunkRows, band.mEndRow - r0);
            chunks.Fill(r0, rows);
            rowsDone += rows;
            owner.ProgressRowsDone(rowsDone);
            if (owner.StopRequested())
                return;
        }
    });
}

// The chunks of every band of a run, handed to the workers one at a time in band order. Each
// chunk starts with hint 1 and reads only the input, so the order and the worker that fills it
// change no pixel.
class CSprendChunkQueue {
public:
    struct SChunk {
        int first;
        int rows;
    };
    void Add(int firstRow, int endRow, int chunkRows)
    {
        chunkRows = std::max(1, chunkRows);
        for (int r0 = firstRow; r0 < endRow; r0 += chunkRows)
            mChunks.push_back({r0, std::min(chunkRows, endRow - r0)});
    }
    // The next chunk not yet taken; false when none is left.
    bool Take(SChunk& chunk)
    {
        const size_t i = mNext.fetch_add(1, std::memory_order_relaxed);
        if (i >= mChunks.size())
            return false;
        chunk = mChunks[i];
        return true;
    }

    // The candidates every worker of the run reads, built once before they start.
    const CSprendCandidates* mCandidates = nullptr;

private:
    std::vector<SChunk> mChunks;
    std::atomic<size_t> mNext{0};
};

// A worker's fill: takes chunks from the queue until none is left or a stop is requested after a
// chunk; owner.ChunkDone(rows) after each.
template <class Owner>
void SprendQueueFill(const SprendThread& band, CPixelDistance& distance, CSprendChunkQueue& queue,
                     Owner& owner)
{
    SprendWithLineTest(band, [&](const auto& isLine) {
        using LineTest = std::decay_t<decltype(isLine)>;
        CSprendChunks<false, LineTest> chunks(band, isLine, distance, queue.mCandidates);
        CSprendChunkQueue::SChunk chunk;
        while (queue.Take(chunk)) {
            chunks.Fill(chunk.first, chunk.rows);
            owner.ChunkDone(chunk.rows);
            if (owner.StopRequested())
                return;
        }
    });
}

// The offset table's ring limit for a run: at most kSprendMaxMaxLevel whatever the settings say.
inline uint16 SprendRingLimit(uint16 maxLevel)
{
    return std::min(maxLevel, kSprendMaxMaxLevel);
}

} // namespace sprend
