/*
 * Asks the host's colour-services callback to look up, pick or convert a colour and returns the
 * answer as four bytes. Each request is built by NewRequest, gets its components filled in and
 * goes through Ask, the one place that calls the host. The result space follows the image mode
 * unless a caller of GetColor asks for RGB. A missing callback or a host error gives false and
 * leaves the caller's colour as it was.
 */
#include "CPSFilter.h"

namespace {

// A request with everything the host does not read set to zero or null.
ColorServicesInfo NewRequest(int16 selector, int16 sourceSpace, int16 resultSpace)
{
    ColorServicesInfo info{};
    info.infoSize = sizeof(ColorServicesInfo);
    info.selector = selector;
    info.sourceSpace = sourceSpace;
    info.resultSpace = resultSpace;
    info.reservedSourceSpaceInfo = nullptr;
    info.reservedResultSpaceInfo = nullptr;
    info.reserved = nullptr;
    return info;
}

int16 HighByte(uint16 component)
{
    // Scales 0 to 65535 down to 0 to 255 by dropping the low byte: 0x80FF becomes 0x80, that is
    // 128.
    return int16(component >> 8);
}

// Sends the request; on success the colour takes the low byte of each answered component.
bool Ask(FilterRecord* record, ColorServicesInfo& info, unsigned char (&color)[4])
{
    if (!record || !record->colorServices)
        return false;
    if (record->colorServices(&info) != noErr)
        return false;
    for (int c = 0; c < 4; ++c)
        color[c] = static_cast<unsigned char>(info.colorComponents[c] & 0xFF);
    return true;
}

} // namespace

int16 CPSFilter::GetPluginServicesSpace()
{
    // Without a filter record the mode counts as RGB, so the function can be called before init.
    switch (filterRecord ? filterRecord->imageMode : plugInModeRGBColor) {
    case plugInModeGrayScale:
        return plugIncolorServicesGraySpace;
    case plugInModeCMYKColor:
        return plugIncolorServicesCMYKSpace;
    case plugInModeHSBColor:
        return plugIncolorServicesHSBSpace;
    case plugInModeLabColor:
        return plugIncolorServicesLabSpace;
    default:
        // Indexed, RGB, HSL, multichannel, duotone, bitmap and the deep modes work in RGB.
        return plugIncolorServicesRGBSpace;
    }
}

bool CPSFilter::GetColor(unsigned char (&color)[4], bool asRGB, int16 selector, int32 specialColor)
{
    ColorServicesInfo info = NewRequest(selector, plugIncolorServicesRGBSpace,
                                        asRGB ? plugIncolorServicesRGBSpace : GetPluginServicesSpace());
    // All four bytes are read here, even if the caller wants them only as output, so they must be
    // set before the call.
    for (int c = 0; c < 4; ++c)
        info.colorComponents[c] = color[c];
    // The special colour number is stored for this selector alone; the 0 that LetUserPickColor
    // passes goes nowhere.
    if (selector == plugIncolorServicesGetSpecialColor)
        info.selectorParameter.specialColorID = specialColor;
    else if (selector == plugIncolorServicesChooseColor)
        info.selectorParameter.pickerPrompt = nullptr;
    return Ask(filterRecord, info, color);
}

bool CPSFilter::GetForeColor(unsigned char (&color)[4], bool asRGB)
{
    return GetColor(color, asRGB, plugIncolorServicesGetSpecialColor, plugIncolorServicesForegroundColor);
}

bool CPSFilter::GetBackColor(unsigned char (&color)[4], bool asRGB)
{
    return GetColor(color, asRGB, plugIncolorServicesGetSpecialColor, plugIncolorServicesBackgroundColor);
}

bool CPSFilter::LetUserPickColor(unsigned char (&color)[4], bool asRGB)
{
    return GetColor(color, asRGB, plugIncolorServicesChooseColor, 0);
}

bool CPSFilter::ConvertColor(_t_ASRGBColor& rgb, unsigned char (&color)[4])
{
    // RGB has three components, so the fourth is sent as 0.
    const int16 components[4] = {HighByte(rgb.red), HighByte(rgb.green), HighByte(rgb.blue), 0};
    return ConvertComponents(plugIncolorServicesRGBSpace, components, color);
}

bool CPSFilter::ConvertComponents(int16 sourceSpace, const int16 (&components)[4], unsigned char (&color)[4])
{
    ColorServicesInfo info =
        NewRequest(plugIncolorServicesConvertColor, sourceSpace, GetPluginServicesSpace());
    for (int c = 0; c < 4; ++c)
        info.colorComponents[c] = components[c];
    return Ask(filterRecord, info, color);
}
