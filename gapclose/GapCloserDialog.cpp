#include "GapCloserDialog.h"

#include <cstdio>
#include <cstdlib>

#include "About.h"

namespace {

using namespace gapcloser_settings;

const char* const kBadNumbers =
    "The maximum gap must be 0 (automatic) or 1 to 64 pixels, the smallest area 1 to "
    "1000000 pixels, and the review colour written as #rrggbb.";

bool ParseInteger(const std::string& text, const settings::SField& field, int64& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (!end || *end != '\0' || !GapCloserInRange(field, parsed))
        return false;
    value = parsed;
    return true;
}

} // namespace

std::string GapCloserColorText(const _t_ASRGBColor& color)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", color.red >> 8, color.green >> 8, color.blue >> 8);
    return text;
}

bool GapCloserParseColor(const std::string& text, _t_ASRGBColor& color)
{
    if (text.size() != 7 || text[0] != '#')
        return false;
    unsigned parts[3];
    for (int i = 0; i < 3; ++i) {
        const std::string hex = text.substr(size_t(1 + 2 * i), 2);
        char* end = nullptr;
        parts[i] = unsigned(std::strtoul(hex.c_str(), &end, 16));
        if (!end || *end != '\0' || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
    }
    // 8 bits to 16: 0xff becomes 0xffff.
    color = _t_ASRGBColor{uint16(parts[0] * 257), uint16(parts[1] * 257), uint16(parts[2] * 257)};
    return true;
}

GapCloserDialogController::~GapCloserDialogController()
{
    // The interface's objects go before the actions that its signal handlers call.
    mInterface.reset();
}

void GapCloserDialogController::init()
{
    (void)toolkit::ApplicationLoad();
    mInterface = toolkit::CInterface::Load("GapCloser", reinterpret_cast<const void*>(&GapCloserDialogShow),
                                           {{"myWindow", &mWindow},
                                            {"mMaxGapField", &mMaxGapField},
                                            {"mMinAreaField", &mMinAreaField},
                                            {"mSplinesBox", &mSplinesBox},
                                            {"mSegmentsBox", &mSegmentsBox},
                                            {"mGapMapBox", &mGapMapBox},
                                            {"mReviewBox", &mReviewBox},
                                            {"mReviewColorField", &mReviewColorField}},
                                           {{"OK:",
                                             [this] {
                                                 CGapCloserParams check;
                                                 if (GetSettings(check))
                                                     toolkit::StopModalWithCode(1);
                                                 else
                                                     doAlert(kBadNumbers, "GapCloser");
                                             }},
                                            {"Cancel:", [] { toolkit::StopModalWithCode(0); }}});
    if (!mInterface || !mWindow)
        toolkit::Log("failed to load GapCloser xib");
}

int GapCloserDialogController::doDialog()
{
    mWindow.MakeKeyAndOrderFront();
    const int code = toolkit::RunModalForWindow(mWindow);
    mWindow.OrderOut();
    return code;
}

void GapCloserDialogController::SetSettings(const CGapCloserParams& params)
{
    mMaxGapField.SetIntValue(int(params.maxGap));
    mMinAreaField.SetIntValue(int(params.minArea));
    mSplinesBox.SetState(params.splines != 0);
    mSegmentsBox.SetState(params.segments != 0);
    mGapMapBox.SetState(params.gapMap != 0);
    mReviewBox.SetState(params.review != 0);
    mReviewColorField.SetStringValue(GapCloserColorText(params.reviewColor));
}

bool GapCloserDialogController::GetSettings(CGapCloserParams& params) const
{
    int64 maxGap = 0, minArea = 0;
    _t_ASRGBColor color{};
    if (!ParseInteger(mMaxGapField.StringValue(), kMaxGap, maxGap) ||
        !ParseInteger(mMinAreaField.StringValue(), kMinArea, minArea) ||
        !GapCloserParseColor(mReviewColorField.StringValue(), color))
        return false;
    params.maxGap = uint16(maxGap);
    params.minArea = uint32(minArea);
    params.splines = mSplinesBox.State() ? 1 : 0;
    params.segments = mSegmentsBox.State() ? 1 : 0;
    params.gapMap = mGapMapBox.State() ? 1 : 0;
    params.review = mReviewBox.State() ? 1 : 0;
    params.reviewColor = color;
    return true;
}

bool GapCloserDialogShow(CGapCloserParams& params)
{
    try {
        auto controller = std::make_unique<GapCloserDialogController>();
        controller->init();
        // Without its window the dialog cannot run: the caller takes it as a cancel.
        if (!controller->HasWindow())
            return false;
        controller->SetSettings(params);
        if (controller->doDialog() == 0)
            return false;
        return controller->GetSettings(params);
    } catch (const toolkit::CToolkitException&) {
        return false;
    }
}
