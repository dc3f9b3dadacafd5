#include "ComKorvelPSColorWell.h"

#include <string>

namespace {

// A disabled well shows a third of its colour over this grey.
constexpr double kDisabledColourWeight = 1.0 / 3.0;
constexpr double kDisabledGrey = 0.85;

} // namespace

void ComKorvelPSColorWell::initWithFrame()
{
    mView.SetDrawHandler(
        [this](toolkit::CGraphics& graphics, const toolkit::CRect& bounds) { drawRect(graphics, bounds); });
    mView.SetMouseDownHandler([this](const toolkit::CMouseEvent& event) { mouseDown(event); });
    mView.SetMouseUpHandler([this](const toolkit::CMouseEvent& event) { mouseUp(event); });
    // Space or Return on the focused well is a plain click.
    if (acceptsFirstResponder())
        mView.SetActivateHandler([this] { mouseUp(toolkit::CMouseEvent{}); });
    setNeedsDisplay();
}

void ComKorvelPSColorWell::setEnabled(char enabled)
{
    mEnabled = enabled;
    mView.SetEnabled(enabled != 0);
    setNeedsDisplay();
}

void ComKorvelPSColorWell::setNeedsDisplay()
{
    mView.SetStateDescription("color " + std::to_string(mFilterColor[0]) + " " +
                              std::to_string(mFilterColor[1]) + " " + std::to_string(mFilterColor[2]) +
                              (mEnabled ? " enabled" : " disabled"));
    mView.SetNeedsDisplay();
}

void ComKorvelPSColorWell::drawRect(toolkit::CGraphics& graphics, const toolkit::CRect& bounds)
{
    if (mEnabled) {
        graphics.SetColor(mFilterColor[0] / 255.0, mFilterColor[1] / 255.0, mFilterColor[2] / 255.0, 1.0);
        graphics.DrawLightBezel(bounds, bounds);
    } else {
        const double grey = 208 / 255.0;
        graphics.SetColor(grey, grey, grey, 1.0);
        graphics.FrameRect(bounds);
        // Greyed: the colour faded into the dialog's grey, so that a disabled well never looks
        // like an enabled white one.
        auto faded = [](unsigned char byte) {
            return kDisabledColourWeight * byte / 255.0 + (1 - kDisabledColourWeight) * kDisabledGrey;
        };
        graphics.SetColor(faded(mFilterColor[0]), faded(mFilterColor[1]), faded(mFilterColor[2]), 1.0);
    }
    graphics.ClipToRect(bounds.Inset(2.0, 2.0));
    graphics.FillRect(bounds);
}

void ComKorvelPSColorWell::mouseDown(const toolkit::CMouseEvent&)
{
    setNeedsDisplay();
}

void ComKorvelPSColorWell::mouseUp(const toolkit::CMouseEvent& event)
{
    if (mEnabled && mPickColor) {
        // Option wins over Command; a plain click opens the host's colour picker.
        const EColorPick pick = event.Option()    ? EColorPick::Background
                                : event.Command() ? EColorPick::Foreground
                                                  : EColorPick::Picker;
        (void)mPickColor(pick, mFilterColor);
    }
    setNeedsDisplay();
}
