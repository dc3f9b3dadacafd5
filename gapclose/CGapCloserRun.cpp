// The start selector of the gap closer: settles and checks the settings, asks the host for the
// whole image, finds what is ink with the fills' threshold, closes the gaps on every hardware
// thread and paints the closures in black ink (or the review colour).
#include <thread>
#include <vector>

#include "CGapCloser.h"
#include "GapCloseCore.h"

SGapCloserTestSeams sGapCloserTestSeams;

namespace {

using gapcloser_settings::kMaxGap;
using gapcloser_settings::kMinArea;

// One pixel of the host's buffer: the channels of (x, y).
struct SPixels {
    uint8* data;
    int64 rowBytes;
    int64 columnStep;
    int64 planeStep;
    uint8* At(int64 x, int64 y) const { return data + y * rowBytes + x * columnStep; }
};

// What the fills after this filter take for ink: Quiltor's anti-alias threshold (RGB: the sum of
// the channels below 384; CMYK: a black at least half strong, in the host's inverted data), and
// in grey, what is darker than half.
bool IsInk(const uint8* p, int16 mode, int channels, int64 step)
{
    if (mode == plugInModeCMYKColor)
        return p[3 * step] <= 128;
    if (mode == plugInModeGrayScale)
        return p[0] < 128;
    int sum = 0;
    for (int c = 0; c < channels; ++c)
        sum += p[c * step];
    return sum < 384;
}

} // namespace

unsigned CGapCloser::WorkerCount()
{
    if (sGapCloserTestSeams.workers)
        return sGapCloserTestSeams.workers;
    const unsigned count = std::thread::hardware_concurrency();
    return count ? count : 8;
}

const char* CGapCloser::RangeProblem(const CGapCloserParams& params)
{
    if (!kMaxGap.InRange(params.maxGap))
        return "The maximum gap must be 1 to 64 pixels, or 0 for the automatic gap (0.5 mm of the page).";
    if (!kMinArea.InRange(params.minArea))
        return "The smallest area must be 1 to 1000000 pixels.";
    return nullptr;
}

int16 CGapCloser::DoStart()
{
    if (ReadScript(mParams)) {
        if (!ReadParamBlock(mParams))
            return filterBadParameters;
    } else if (!mReadDescriptor) {
        // Played without the dialog and without settings (a repeat): the kept block holds them.
        CGapCloserParams kept;
        if (ReadParamBlock(kept))
            mParams = kept;
    }
    if (const char* problem = RangeProblem(mParams)) {
        Alert(problem);
        return filterBadParameters;
    }
    if (!filterRecord->advanceState)
        return filterBadParameters;

    FilterRecord& r = *filterRecord;
    const int16 mode = r.imageMode;
    if (mode != plugInModeGrayScale && mode != plugInModeRGBColor && mode != plugInModeCMYKColor)
        return filterBadParameters;
    int planes = r.filterCase > 2 ? r.outLayerPlanes : r.planes;
    if (planes <= 0)
        planes = r.planes;
    const int colours = mode == plugInModeGrayScale ? 1 : mode == plugInModeRGBColor ? 3 : 4;
    if (planes < colours)
        return filterBadParameters;
    // Quiltor's threshold counts every plane it is given, transparency too.
    const int inkChannels = planes > 4 ? 4 : planes;

    r.outLoPlane = 0;
    r.outHiPlane = int16(planes - 1);
    r.outRect = Rect{0, 0, r.imageSize.v, r.imageSize.h};
    if (const OSErr err = r.advanceState(); err != noErr) {
        r.outRect = Rect{0, 0, 0, 0};
        return err;
    }
    const int width = r.outRect.right - r.outRect.left;
    const int height = r.outRect.bottom - r.outRect.top;
    const SPixels pixels{static_cast<uint8*>(r.outData), r.outRowBytes,
                         r.outColumnBytes ? r.outColumnBytes : planes, r.outPlaneBytes ? r.outPlaneBytes : 1};
    const unsigned workers = WorkerCount();

    if (width > 0 && height > 0 && pixels.data) {
        std::vector<uint8_t> mask(size_t(width) * size_t(height));
        gapclose::ParallelRanges(height, workers, [&](int64 begin, int64 end) {
            for (int64 y = begin; y < end; ++y) {
                uint8_t* m = mask.data() + size_t(y) * size_t(width);
                const uint8* p = pixels.At(0, y);
                for (int x = 0; x < width; ++x, p += pixels.columnStep)
                    m[x] = IsInk(p, mode, inkChannels, pixels.planeStep) ? gapclose::kInk
                                                                         : gapclose::kBackground;
            }
        });
        if (r.progressProc)
            r.progressProc(1, 3);

        gapclose::SSettings settings;
        settings.maxGap = mParams.MaxGapPixels();
        settings.minArea = int(mParams.minArea);
        settings.gapMap = mParams.gapMap != 0;
        (void)gapclose::FindClosures(mask, width, height, settings, workers);
        if (r.progressProc)
            r.progressProc(2, 3);

        // Black ink, or the review colour in the document's mode; transparency is kept.
        uint8 paint[4] = {0, 0, 0, 0};
        if (mode == plugInModeCMYKColor)
            paint[0] = paint[1] = paint[2] = 255; // black only, in the inverted data
        if (mParams.review) {
            const uint8 red = uint8(mParams.reviewColor.red >> 8);
            const uint8 green = uint8(mParams.reviewColor.green >> 8);
            const uint8 blue = uint8(mParams.reviewColor.blue >> 8);
            if (mode == plugInModeGrayScale) {
                paint[0] = uint8((299 * red + 587 * green + 114 * blue + 500) / 1000);
            } else if (mode == plugInModeRGBColor) {
                paint[0] = red, paint[1] = green, paint[2] = blue;
            } else { // no black, the colour inks as their complements, inverted
                paint[0] = red, paint[1] = green, paint[2] = blue, paint[3] = 255;
            }
        }
        gapclose::ParallelRanges(height, workers, [&](int64 begin, int64 end) {
            for (int64 y = begin; y < end; ++y) {
                const uint8_t* m = mask.data() + size_t(y) * size_t(width);
                for (int x = 0; x < width; ++x) {
                    if (m[x] != gapclose::kClosure)
                        continue;
                    uint8* p = pixels.At(x, y);
                    for (int c = 0; c < colours; ++c)
                        p[c * pixels.planeStep] = paint[c];
                }
            }
        });
        if (r.progressProc)
            r.progressProc(3, 3);
    }

    r.outRect = Rect{0, 0, 0, 0};
    WriteScript(mParams);
    return noErr;
}
