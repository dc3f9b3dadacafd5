// Every setting of the multi flood-fill filter, in the layout of its 300-byte parameter block.
#pragma once

#include <cstddef>

#include "CPSFilter.h"

constexpr uint32 kQuiltorSignature = 0x51754C74; // 'QuLt'
constexpr uint16 kQuiltorVersion = 3;
constexpr uint16 kQuiltorMaxTolerance = 100;
constexpr uint32 kQuiltorMaxAreaSize = 1000;
constexpr size_t kQuiltorPathSize = 256;

struct _SQuiltorParams {
    uint32 signature;
    uint16 version;
    char byteSwapped; // always 0; no format stores it
    _t_ASRGBColor fillColor;
    char palettePath[kQuiltorPathSize]; // UTF-8, the last byte always 0
    uint16 tolerance;
    char reserved;
    char randomColors;
    char sizeByArea;
    char flagAreas;
    _t_ASRGBColor flagColor;
    uint32 flagSize;
    char joinAreas;
    uint32 joinSize;
    char antiAlias;
};

// The parameter block is this structure as it lies in memory (little-endian, natural alignment).
static_assert(sizeof(_SQuiltorParams) == 300, "the parameter block is 300 bytes");
static_assert(offsetof(_SQuiltorParams, fillColor) == 8, "parameter block layout");
static_assert(offsetof(_SQuiltorParams, palettePath) == 14, "parameter block layout");
static_assert(offsetof(_SQuiltorParams, tolerance) == 270, "parameter block layout");
static_assert(offsetof(_SQuiltorParams, flagColor) == 276, "parameter block layout");
static_assert(offsetof(_SQuiltorParams, flagSize) == 284, "parameter block layout");
static_assert(offsetof(_SQuiltorParams, joinSize) == 292, "parameter block layout");
static_assert(offsetof(_SQuiltorParams, antiAlias) == 296, "parameter block layout");

class CQuiltorParams : public _SQuiltorParams {
public:
    // The default record: the one place that knows the defaults.
    CQuiltorParams()
        : _SQuiltorParams{kQuiltorSignature,
                          kQuiltorVersion,
                          0,
                          {65535, 65535, 65535},
                          {},
                          0,
                          0,
                          0,
                          0,
                          0,
                          {65535, 0, 65535},
                          20,
                          0,
                          10,
                          1}
    {
    }
    virtual ~CQuiltorParams() {}

    CQuiltorParams(const CQuiltorParams&) = default;
    CQuiltorParams& operator=(const CQuiltorParams&) = default;

    void Reset() { *this = CQuiltorParams(); }
};
