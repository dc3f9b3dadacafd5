// The multi flood-fill filter: every 4-connected area of one fill colour gets a colour of its own.
#pragma once

#include <string>
#include <vector>

#include "CPSSettingsFilter.h"
#include "CQuiltorParams.h"
#include "CSequenceRandom.h"
#include "ScanFloodFill.h"

class CPSPalette;
class CPSPaletteColor;
class ComKorvelQuiltorDialogController;

class CQuiltor : public CPSSettingsFilter<CQuiltorParams> {
public:
    std::vector<uint32> mJoinSeeds; // x in the low 16 bits, y in the high 16 bits
    int64 mFillCount = 0;
    int64 mFillMinX = 0;
    int64 mFillMinY = 0;
    int64 mFillMaxX = 0;
    int64 mFillMaxY = 0;
    uint8 mChannels = 3;
    uint8 mLowColor[4] = {};
    uint8 mHighColor[4] = {};
    uint8 mPaintColor[4] = {};
    CPSPalette* mPalette = nullptr;
    bool mUseThreshold = false;

    // The loops the run paints with: specialised for the channel count and the layout, or the
    // plain per-pixel loops through FillFunc, which give the same bytes (the reference the
    // specialised ones are compared against).
    enum class ELoops { kSpecialised, kPlain };
    explicit CQuiltor(ELoops loops = ELoops::kSpecialised);
    ~CQuiltor() override;

    int16 DoAbout() override;

    // Threshold and flood fill.
    void Threshold();
    bool FillFunc(long x, long y); // the flood fill's test-and-paint of one pixel
    void FloodFill(unsigned short x, unsigned short y);

    // Small areas.
    void AddJoinArea(unsigned short x, unsigned short y);
    void DoJoinAreas(CQuiltorParams& params);
    bool IsDonorPixel(const uint8* pixel) const;

    // Fill colour sequence.
    using CPSFilter::ConvertColor;
    // A swatch entry converted into the image's space; false, with no request, for a space the
    // host's colour services do not have.
    bool ConvertColor(CPSPaletteColor& swatch, unsigned char (&color)[4]);
    void SetFillColor(_t_ASRGBColor& color, unsigned int tolerance);
    bool ValidateColor(const unsigned char* color, bool allowDark) const;
    bool ValidatePaintColor(bool allowDark) const;
    void SetPaintColor(const unsigned char* color);
    void NextColor();
    // Generated colours come from the run's own generator, started from mRunSeed by every run.
    CSequenceRandom mRandom;
    uint32 mRunSeed = 1;

    // The output buffer as the host answered the request, cached so that the per-pixel code
    // reads no record fields.
    struct SPixelBuffer {
        uint8* data = nullptr;
        int64 rowBytes = 0;
        int64 columnStep = 0;
        int64 planeStep = 1;
        int64 left = 0;
        int64 top = 0;
        int64 right = 0;
        int64 bottom = 0;
    };
    SPixelBuffer mBuffer;
    void CacheBuffer();
    uint8* PixelAt(int64 x, int64 y) const
    {
        return mBuffer.data + y * mBuffer.rowBytes + x * mBuffer.columnStep;
    }
    bool InFillRange(const uint8* pixel) const;
    // The scan's search: the first column from x on in row y that starts an area, else the row's
    // end (mBuffer.right).
    int64 NextSeed(int64 y, int64 x) const;

    const bool mPlainFill;              // ELoops::kPlain
    std::vector<SFloodRun> mFloodStack; // kept between fills so that spans are not allocated anew
    bool PaintColorInFillRange() const;

    // Areas that no paint colour can leave are marked here instead of painted, so that the scan
    // passes over them; allocated only when one is met.
    std::vector<uint8> mSkipMask;
    int64 mSkipWidth = 0;
    bool IsSkipped(int64 x, int64 y) const;
    void SkipArea(unsigned short x, unsigned short y);
    bool SkipFunc(long x, long y);

    // One area met by the scan at its first pixel: colour, fill, size test and re-paint.
    void FillArea(CQuiltorParams& params, unsigned short x, unsigned short y);
    bool IsSmall(const CQuiltorParams& params, uint32 limit) const;
    void RepaintInFlagColor(CQuiltorParams& params, unsigned short x, unsigned short y);

    // Touching areas in different colours. Areas touch across the line between them: the two areas
    // at the ends of a run of ink along a row or a column. Two masks of one bit a pixel tell what
    // lies beyond the ink whatever the colours: the pixels of the fill colour as the run found
    // them, and those of the areas painted so far. A new area is marked painted only after its
    // colour is chosen, so that beyond a line with it on both sides it finds itself unpainted.
    struct SAreaSpan {
        int64 y;
        int64 left;
        int64 right; // inclusive
    };
    bool mDistinctNeighbours = false;
    std::vector<SAreaSpan>* mSpanSink = nullptr; // set while the fill of a new area runs
    std::vector<SAreaSpan> mAreaSpans;
    std::vector<uint64> mFillMask;    // rows of mMaskWords words
    std::vector<uint64> mPaintedMask; // the same layout
    int64 mMaskWords = 0;
    std::vector<uint32> mNeighbourColors; // the colours of the painted areas touching the new one
    int64 mSharedColorAreas = 0;          // areas left in the colour of an area they touch
    void StartNeighbours(bool on);        // the masks, the fill mask still empty of bits
    void BuildFillMask();
    // The anti-alias pass on packed RGB, making the fill mask as it goes; false, with the pass
    // made as Threshold makes it, where it cannot.
    bool ThresholdIntoFillMask();
    void MarkPainted();
    uint32 ColorAt(const uint8* pixel) const;
    void NoteNeighbourAt(int64 x, int64 y);
    void FindNeighbourColors();
    // After the new area was filled in the sequence's next colour: another of its colours when a
    // touching area has that one; the sequence then goes on after the colour taken.
    void ChooseDistinctColor();
    void RepaintArea();
    void WarnSharedColors();

protected:
    // The dialog, with the palettes found in the presets; CPSDialogUnavailable when it cannot
    // be made.
    std::optional<CQuiltorParams> Dialog(const CQuiltorParams& current) override;
    int16 Run(CQuiltorParams& params) override;

private:
    bool IsDark(const unsigned char* color) const;
    // Hands the dialog every ".aco" file of the folder's "Color Swatches", in the order listed.
    void DiscoverPalettes(ComKorvelQuiltorDialogController& dialog, const std::string& presetsFolder);
};
