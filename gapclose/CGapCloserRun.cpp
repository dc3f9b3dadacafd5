// The start selector of the gap closer: settles and checks the settings, asks the host for the
// whole image, finds what is ink with the fills' threshold, closes the gaps on every hardware
// thread and paints the closures in black ink (or the review colour).
#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "CGapCloser.h"
#include "GapCloseCore.h"
#include "PIUtilities.h"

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
// in grey, what is darker than half. One row into the mask, in a loop for each kind of pixel.
enum class EInk { Grey, Cmyk, Rgb3, Rgb4 };

template <EInk kind> void InkRow(const uint8* p, int64 columnStep, int64 step, int width, uint8_t* mask)
{
    for (int x = 0; x < width; ++x, p += columnStep) {
        bool ink;
        if constexpr (kind == EInk::Grey)
            ink = p[0] < 128;
        else if constexpr (kind == EInk::Cmyk)
            ink = p[3 * step] <= 128;
        else if constexpr (kind == EInk::Rgb3)
            ink = p[0] + p[step] + p[2 * step] < 384;
        else
            ink = p[0] + p[step] + p[2 * step] + p[3 * step] < 384;
        mask[x] = ink ? gapclose::kInk : gapclose::kBackground;
    }
}

} // namespace

unsigned CGapCloser::WorkerCount()
{
    const unsigned count = std::thread::hardware_concurrency();
    return count ? count : 8;
}

std::string CGapCloser::RangeProblem(const CGapCloserParams& params)
{
    if (!GapCloserInRange(kMaxGap, params.maxGap))
        return "The maximum gap must be 1 to " + std::to_string(kMaxGap.maximum) +
               " pixels, or 0 for the automatic gap (from the page's stroke width).";
    if (!GapCloserInRange(kMinArea, params.minArea))
        return "The smallest area must be " + std::to_string(kMinArea.minimum) + " to " +
               std::to_string(kMinArea.maximum) + " pixels.";
    return {};
}

// Runs on mParams, which the frame has settled.
int16 CGapCloser::Run(CGapCloserParams&)
{
    if (const std::string problem = RangeProblem(mParams); !problem.empty()) {
        Alert(problem.c_str());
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
    const unsigned workers = HostThreadLimit(r.sSPBasic, WorkerCount());

    if (width > 0 && height > 0 && pixels.data) {
        // Left uninitialised: the workers write every byte, and the pages fault in on their threads.
        const std::unique_ptr<uint8_t[]> mask(new uint8_t[size_t(width) * size_t(height)]);
        const EInk kind = mode == plugInModeGrayScale   ? EInk::Grey
                          : mode == plugInModeCMYKColor ? EInk::Cmyk
                          : inkChannels == 4            ? EInk::Rgb4
                                                        : EInk::Rgb3;
        gapclose::ParallelRanges(height, workers, [&](int64 begin, int64 end) {
            for (int64 y = begin; y < end; ++y) {
                uint8_t* m = mask.get() + size_t(y) * size_t(width);
                const uint8* p = pixels.At(0, y);
                const int64 column = pixels.columnStep, step = pixels.planeStep;
                switch (kind) {
                case EInk::Grey:
                    InkRow<EInk::Grey>(p, column, step, width, m);
                    break;
                case EInk::Cmyk:
                    InkRow<EInk::Cmyk>(p, column, step, width, m);
                    break;
                case EInk::Rgb3:
                    InkRow<EInk::Rgb3>(p, column, step, width, m);
                    break;
                case EInk::Rgb4:
                    InkRow<EInk::Rgb4>(p, column, step, width, m);
                    break;
                }
            }
        });
        if (r.progressProc)
            r.progressProc(1, 3);

        gapclose::SSettings settings;
        // 0 is the automatic gap, which the core takes from the page's own strokes: the same
        // pixels close the same gaps whatever resolution the host reports.
        settings.maxGap = int(mParams.maxGap);
        settings.minArea = int(mParams.minArea);
        settings.gapMap = mParams.gapMap != 0;
        settings.splines = mParams.splines != 0;
        settings.segments = mParams.segments != 0;
        (void)gapclose::FindClosures(mask.get(), width, height, settings, workers);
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
                const uint8_t* m = mask.get() + size_t(y) * size_t(width);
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
    RecordSettings(mParams);
    return noErr;
}
