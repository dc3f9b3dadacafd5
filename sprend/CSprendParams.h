// The line-fill settings: the search radius in rings and whether line pixels without a colour
// within that radius become white.
#pragma once

#include "PluginAPI.h"

constexpr uint64 kSprendSignature = 0x53707264; // 'Sprd'
constexpr uint16 kSprendVersion = 1;
constexpr uint16 kSprendDefaultMaxLevel = 256;
constexpr uint16 kSprendMinMaxLevel = 1;   // the range the dialog offers
constexpr uint16 kSprendMaxMaxLevel = 300; // also the most rings a run ever searches
constexpr char kSprendWhite = 'W';
constexpr char kSprendKeep = 'B';

struct _SSprendParams {
    uint64 signature;
    uint16 version;
    uint8 byteSwapped; // always 0; stored nowhere
    uint16 maxLevel;
    char white; // 'W' for white, anything else keeps the colour
};

class CSprendParams : public _SSprendParams {
public:
    CSprendParams() { SetDefaults(); }
    virtual ~CSprendParams() = default;

    void SetDefaults()
    {
        signature = kSprendSignature;
        version = kSprendVersion;
        byteSwapped = 0;
        maxLevel = kSprendDefaultMaxLevel;
        white = kSprendKeep;
    }
    bool IsValid() const { return signature == kSprendSignature && version == kSprendVersion; }
    bool White() const { return white == kSprendWhite; }
};
