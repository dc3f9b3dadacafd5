// The run: settings, limits, one request for the whole image, then a scan that fills every area.
#include <string>

#include "CPSPalette.h"
#include "CQuiltor.h"

namespace {

// A limit's message names the limit of the settings description.
std::string TooLarge(const char* what, const settings::SField& field, const char* advice = "")
{
    // With a maximum of 50 and no advice, the text ends "use a value of 50 or less."
    return std::string("The ") + what + " is too large, use a value of " + std::to_string(field.maximum) +
           " or less." + advice;
}

const char* const kFillColorNotFound =
    "The color to fill was not found in the image!\nCheck the color in the Quiltored Color swatch.";

} // namespace

int16 CQuiltor::Run(CQuiltorParams& params)
{
    if (!filterRecord)
        return filterBadParameters;
    FilterRecord& r = *filterRecord;

    // Filter cases above 2 take the plane count from the layer, the others from the image.
    // mChannels stays within 1 to 4: a count of 0 gives 3, 2 stays 2 and 5 gives 4.
    const int planes = r.filterCase > 2 ? r.outLayerPlanes : r.planes;
    mChannels = uint8(planes <= 0 ? 3 : planes > 4 ? 4 : planes);

    // The limits are checked before pixels are requested; a value equal to its maximum still
    // passes.
    if (params.tolerance > quiltor_settings::kTolerance.maximum) {
        Alert(TooLarge("tolerance value", quiltor_settings::kTolerance, " A value of 5 to 10 is recommended")
                  .c_str());
        return filterBadParameters;
    }
    if (params.flagSize > quiltor_settings::kFlagSize.maximum) {
        Alert(TooLarge("flag area size", quiltor_settings::kFlagSize).c_str());
        return filterBadParameters;
    }
    if (params.joinSize > quiltor_settings::kJoinSize.maximum) {
        Alert(TooLarge("join area size", quiltor_settings::kJoinSize).c_str());
        return filterBadParameters;
    }

    SetFillColor(params.fillColor, params.tolerance);
    mUseThreshold = params.antiAlias != 0;

    if (!params.randomColors) {
        try {
            mPalette = new CPSPalette(params.palettePath);
        } catch (...) {
            // Without a palette every colour is generated.
            mPalette = nullptr;
        }
    }

    if (!r.advanceState)
        return filterBadParameters;
    // Planes count from 0, so 3 planes ask for 0 to 2. If the request fails, the rectangle is
    // emptied and the settings are still recorded before the error is returned.
    r.outLoPlane = 0;
    r.outHiPlane = int16(planes - 1);
    r.outRect = Rect{0, 0, r.imageSize.v, r.imageSize.h};
    if (const OSErr err = r.advanceState(); err != noErr) {
        r.outRect = Rect{0, 0, 0, 0};
        RecordSettings(params);
        return err;
    }

    const int32 rows = r.outRect.bottom;
    // Seeding in each run restarts the sequence, so the same mRunSeed gives the same draws.
    mRandom.Seed(mRunSeed);
    StartNeighbours(params.distinctNeighbours != 0);
    // With both options on, ThresholdIntoFillMask takes the place of Threshold; if it returns
    // false, BuildFillMask is still called for the mask.
    const bool maskMade = mUseThreshold && mDistinctNeighbours ? ThresholdIntoFillMask() : false;
    if (mUseThreshold && !mDistinctNeighbours)
        Threshold();
    if (mDistinctNeighbours && !maskMade)
        BuildFillMask();

    bool found = false;
    int16 result = noErr;
    CacheBuffer();
    if (rows > 0 && mBuffer.data) {
        for (int64 y = 0; y < r.outRect.bottom; ++y) {
            // Each area is met at its first pixel; the pixels it painted no longer match.
            for (int64 x = NextSeed(y, 0); x < mBuffer.right; x = NextSeed(y, x + 1)) {
                FillArea(params, uint16(x), uint16(y));
                found = true;
            }
            if (r.progressProc)
                r.progressProc(int32(y + 1), rows);
            if (r.abortProc && r.abortProc()) {
                // Cancelling ends only the scan: joining, the release of the masks and the
                // recording below still run.
                result = userCanceledErr;
                break;
            }
        }
    }

    if (params.joinAreas)
        DoJoinAreas(params);
    r.outRect = Rect{0, 0, 0, 0};
    if (!found)
        Alert(kFillColorNotFound);
    else
        WarnSharedColors();
    mPaintedMask = {};
    mFillMask = {};
    mAreaSpans = {};
    RecordSettings(params);
    // filterNothingToDo means that no area was filled and the scan was not cancelled; a cancel
    // before the first area still returns userCanceledErr.
    return !found && result == noErr ? filterNothingToDo : result;
}
