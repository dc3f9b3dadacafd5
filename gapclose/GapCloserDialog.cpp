#include "GapCloserDialog.h"

#include <cstdio>
#include <cstdlib>

#include "About.h"

namespace {

using namespace gapcloser_settings;

// The ranges are those of the settings description.
std::string BadNumbers()
{
    return "The maximum gap must be 0 (automatic) or 1 to " + std::to_string(kMaxGap.maximum) +
           " pixels, the smallest area " + std::to_string(kMinArea.minimum) + " to " +
           std::to_string(kMinArea.maximum) + " pixels, and the review colour written as #rrggbb.";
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
                                           mSettings.Outlets({{"myWindow", &mWindow},
                                                              {"mMaxGapField", &mMaxGapField},
                                                              {"mMinAreaField", &mMinAreaField},
                                                              {"mSplinesBox", &mSplinesBox},
                                                              {"mSegmentsBox", &mSegmentsBox},
                                                              {"mGapMapBox", &mGapMapBox},
                                                              {"mReviewBox", &mReviewBox},
                                                              {"mReviewColorField", &mReviewColorField}}),
                                           {{"OK:",
                                             [this] {
                                                 CGapCloserParams check;
                                                 if (GetSettings(check))
                                                     toolkit::StopModalWithCode(1);
                                                 else
                                                     doAlert(BadNumbers().c_str(), "GapCloser");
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
    mSettings.Show(params.Record());
    mReviewColorField.SetStringValue(GapCloserColorText(params.reviewColor));
}

bool GapCloserDialogController::GetSettings(CGapCloserParams& params) const
{
    _t_ASRGBColor color{};
    CGapCloserParams taken = params;
    if (!GapCloserParseColor(mReviewColorField.StringValue(), color) || !mSettings.Take(taken.Record()))
        return false;
    taken.reviewColor = color;
    params = taken;
    return true;
}

std::optional<CGapCloserParams> GapCloserDialogShow(const CGapCloserParams& current)
{
    try {
        auto controller = std::make_unique<GapCloserDialogController>();
        controller->init();
        // Without its window the dialog cannot run: the caller takes it as a cancel.
        if (!controller->HasWindow())
            return std::nullopt;
        controller->SetSettings(current);
        if (controller->doDialog() == 0)
            return std::nullopt;
        CGapCloserParams confirmed = current;
        if (!controller->GetSettings(confirmed))
            return std::nullopt;
        return confirmed;
    } catch (const toolkit::CToolkitException&) {
        return std::nullopt;
    }
}
