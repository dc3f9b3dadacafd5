#include "CPSFilter.h"
#include "CPSPalette.h"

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
    for (int c = 0; c < 4; ++c)
        info.colorComponents[c] = color[c];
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
    ColorServicesInfo info =
        NewRequest(plugIncolorServicesConvertColor, plugIncolorServicesRGBSpace, GetPluginServicesSpace());
    info.colorComponents[0] = HighByte(rgb.red);
    info.colorComponents[1] = HighByte(rgb.green);
    info.colorComponents[2] = HighByte(rgb.blue);
    info.colorComponents[3] = 0;
    return Ask(filterRecord, info, color);
}

bool CPSFilter::ConvertColor(CPSPaletteColor& swatch, unsigned char (&color)[4])
{
    const int16 space = swatch.GetColorServicesSpace();
    if (space < 0)
        return false;
    ColorServicesInfo info = NewRequest(plugIncolorServicesConvertColor, space, GetPluginServicesSpace());
    const uint16* c = swatch.components;
    int16* out = info.colorComponents;
    switch (space) {
    case plugIncolorServicesRGBSpace:
        out[0] = HighByte(c[0]), out[1] = HighByte(c[1]), out[2] = HighByte(c[2]), out[3] = 0;
        break;
    case plugIncolorServicesHSBSpace:
        // Hue 0 to 65535 becomes 0 to 360 degrees.
        out[0] = int16(c[0] / 182), out[1] = HighByte(c[1]), out[2] = HighByte(c[2]), out[3] = 0;
        break;
    case plugIncolorServicesCMYKSpace:
        out[0] = HighByte(c[0]), out[1] = HighByte(c[1]), out[2] = HighByte(c[2]), out[3] = HighByte(c[3]);
        break;
    case plugIncolorServicesLabSpace:
        // Lightness 0 to 10000 becomes 0 to 256; a and b, signed hundredths, are offset by 128.
        out[0] = int16(c[0] / 39);
        out[1] = int16(int16(c[1]) / 100 + 128);
        out[2] = int16(int16(c[2]) / 100 + 128);
        out[3] = 0;
        break;
    case plugIncolorServicesGraySpace:
        out[0] = int16(c[0] / 39), out[1] = 0, out[2] = 0, out[3] = 0;
        break;
    }
    return Ask(filterRecord, info, color);
}
