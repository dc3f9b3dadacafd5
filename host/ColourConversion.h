// Conversion of 8-bit colours among the colour-services spaces (RGB, HSB, CMYK, Lab, grey).
#pragma once

#include <memory>
#include <string>

#include "PluginAPI.h"

namespace host {

// The system's default CMYK profile (Debian's libgs-common).
constexpr const char* kDefaultCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// Components as plug-ins see them: RGB 0..255; HSB hue 0..360, saturation and brightness 0..255;
// CMYK inverted as in the host's image data (255 is no ink), black fourth; Lab with L 0..255 for
// 0..100 and a, b offset by 128; grey 0..255 with 255 white. Unused components answer 0.
//
// RGB is sRGB; RGB, Lab and CMYK are converted with LittleCMS transforms made once at construction.
// Without a usable CMYK profile CMYK is converted with the simple undercolour formula.
class CColourConverter {
public:
    explicit CColourConverter(const std::string& cmykProfilePath);
    ~CColourConverter();
    CColourConverter(const CColourConverter&) = delete;
    CColourConverter& operator=(const CColourConverter&) = delete;

    // The process-wide converter with the default CMYK profile.
    static const CColourConverter& Default();

    static bool IsSpace(int16 space);
    bool HasCmykProfile() const;

    // False for an unknown space. A conversion into the source space returns the components as
    // given; otherwise out-of-range components are clamped to their space's range first.
    // Safe to call from several threads: the transforms are only read after construction.
    bool Convert(int16 sourceSpace, int16 resultSpace, const int16 (&in)[4], int16 (&out)[4]) const;

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

} // namespace host
