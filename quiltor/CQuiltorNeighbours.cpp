// Touching areas in different colours: the colours found across the ink around a new area, and
// the choice of a colour of the sequence that none of them has.
#include <algorithm>
#include <cstring>
#include <string>

#include "CPSPalette.h"
#include "CQuiltor.h"

namespace {

// Without a palette: generated colours tried after the first before it is kept all the same.
constexpr int kGeneratedTries = 16;

uint64 BitsFrom(int64 bit)
{
    return ~uint64(0) << (bit & 63);
}

uint64 BitsTo(int64 bit)
{
    return ~uint64(0) >> (63 - (bit & 63));
}

} // namespace

void CQuiltor::StartNeighbours(bool on)
{
    mDistinctNeighbours = false;
    mSharedColorAreas = 0;
    mPaintedMask.clear();
    mMaskWords = 0;
    CacheBuffer();
    if (!on || mBuffer.right <= 0 || mBuffer.bottom <= 0 || !mBuffer.data)
        return;
    mDistinctNeighbours = true;
    mMaskWords = (mBuffer.right + 63) / 64;
    mPaintedMask.assign(size_t(mMaskWords * mBuffer.bottom), 0);
}

void CQuiltor::MarkPainted()
{
    for (const SAreaSpan& span : mAreaSpans) {
        uint64* row = mPaintedMask.data() + span.y * mMaskWords;
        const int64 first = span.left >> 6;
        const int64 last = span.right >> 6;
        if (first == last) {
            row[first] |= BitsFrom(span.left) & BitsTo(span.right);
            continue;
        }
        row[first] |= BitsFrom(span.left);
        for (int64 w = first + 1; w < last; ++w)
            row[w] = ~uint64(0);
        row[last] |= BitsTo(span.right);
    }
}

uint32 CQuiltor::ColorAt(const uint8* pixel) const
{
    uint32 color = 0;
    for (int c = 0; c < mChannels; ++c)
        color |= uint32(pixel[c * mBuffer.planeStep]) << (8 * c);
    return color;
}

bool CQuiltor::IsOwnPixel(int64 x, int64 y)
{
    if (!mAreaSpansSorted) {
        std::sort(mAreaSpans.begin(), mAreaSpans.end());
        mAreaSpansSorted = true;
    }
    auto after = std::upper_bound(mAreaSpans.begin(), mAreaSpans.end(), SAreaSpan{y, x, x});
    if (after == mAreaSpans.begin())
        return false;
    const SAreaSpan& span = *(after - 1);
    return span.y == y && span.left <= x && x <= span.right;
}

void CQuiltor::NoteNeighbourAt(int64 x, int64 y, uint32 own)
{
    const uint32 color = ColorAt(PixelAt(x, y));
    if (!mNeighbourColors.empty() && mNeighbourColors.back() == color)
        return;
    // A line with the new area on both sides: its own colour over there is no neighbour's.
    if (color == own && IsOwnPixel(x, y))
        return;
    if (std::find(mNeighbourColors.begin(), mNeighbourColors.end(), color) == mNeighbourColors.end())
        mNeighbourColors.push_back(color);
    else if (color != mNeighbourColors.back()) {
        // Kept last, so that the runs of one neighbour along a line cost one comparison.
        std::iter_swap(std::find(mNeighbourColors.begin(), mNeighbourColors.end(), color),
                       mNeighbourColors.end() - 1);
    }
}

void CQuiltor::FindNeighbourColors()
{
    mNeighbourColors.clear();
    mAreaSpansSorted = false;
    const uint32 own = ColorAt(PixelAt(mAreaSpans.front().left, mAreaSpans.front().y));
    const int64 width = mBuffer.right;
    const int64 height = mBuffer.bottom;
    // From the first pixel beside the area, over the ink, to what lies beyond it.
    auto across = [&](int64 x, int64 y, int dx, int dy) {
        for (; x >= 0 && x < width && y >= 0 && y < height; x += dx, y += dy) {
            if (IsPainted(x, y)) {
                NoteNeighbourAt(x, y, own);
                return;
            }
            if (InFillRange(PixelAt(x, y)))
                return; // an area not coloured yet
        }
    };
    for (size_t i = 0; i < mAreaSpans.size(); ++i) {
        const SAreaSpan span = mAreaSpans[i];
        across(span.left - 1, span.y, -1, 0);
        across(span.right + 1, span.y, 1, 0);
        // Above and below the span: what is not the area itself is ink.
        for (const int dy : {-1, 1}) {
            const int64 y = span.y + dy;
            if (y < 0 || y >= height)
                continue;
            const uint64* row = mPaintedMask.data() + y * mMaskWords;
            for (int64 w = span.left >> 6; w <= span.right >> 6; ++w) {
                uint64 ink = ~row[w];
                if (w == span.left >> 6)
                    ink &= BitsFrom(span.left);
                if (w == span.right >> 6)
                    ink &= BitsTo(span.right);
                for (; ink != 0; ink &= ink - 1)
                    across(w * 64 + __builtin_ctzll(ink), y, 0, dy);
            }
        }
    }
}

void CQuiltor::RepaintArea()
{
    for (const SAreaSpan& span : mAreaSpans) {
        uint8* pixel = PixelAt(span.left, span.y);
        for (int64 x = span.left; x <= span.right; ++x, pixel += mBuffer.columnStep) {
            for (int c = 0; c < mChannels; ++c)
                pixel[c * mBuffer.planeStep] = mPaintColor[c];
        }
    }
}

void CQuiltor::ChooseDistinctColor()
{
    if (mAreaSpans.empty())
        return;
    FindNeighbourColors();
    auto taken = [this](const unsigned char* color) {
        uint32 packed = 0;
        for (int c = 0; c < mChannels; ++c)
            packed |= uint32(color[c]) << (8 * c);
        return std::find(mNeighbourColors.begin(), mNeighbourColors.end(), packed) != mNeighbourColors.end();
    };
    if (!taken(mPaintColor))
        return;

    // The palette's other colours once each; generated colours a few times.
    const bool palette = mPalette && !mPalette->colors.empty();
    const int tries = palette ? int(mPalette->colors.size()) - 1 : kGeneratedTries;
    const size_t paletteNext = palette ? mPalette->next : 0;
    const CSequenceRandom random = mRandom;
    unsigned char first[4];
    std::memcpy(first, mPaintColor, 4);
    for (int i = 0; i < tries; ++i) {
        NextColor();
        if (ValidatePaintColor(false) && !PaintColorInFillRange() && !taken(mPaintColor)) {
            RepaintArea();
            return;
        }
    }
    // Every colour is taken around this area: it keeps the first, and the sequence goes on from there.
    if (palette)
        mPalette->next = paletteNext;
    mRandom = random;
    std::memcpy(mPaintColor, first, 4);
    ++mSharedColorAreas;
}

void CQuiltor::WarnSharedColors()
{
    if (mSharedColorAreas == 0)
        return;
    const std::string count = std::to_string(mSharedColorAreas);
    Alert(("The palette has too few colours to keep every touching area apart: " + count +
           (mSharedColorAreas == 1 ? " area has the colour of an area it touches."
                                   : " areas have the colour of an area they touch.") +
           " A palette with more colours avoids this.")
              .c_str());
}
