// The shared fake host over an image in memory that the filter changes in place, in every
// layout the host delivers, for unit tests of the filter's code without a host.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CQuiltor.h"
#include "FakeFilterHost.h"

namespace quiltor_test {

using Color = std::array<uint8, 4>;

enum class Layout { Interleaved, PaddedRows, Planar };

class CFakeRecord : public flattest::CFakeHost {
public:
    CFakeRecord(int width, int height, int16 mode, int planes, Layout layout = Layout::Interleaved,
                int colourPlanes = 0);

    std::vector<uint8> buffer; // exactly as large as the layout needs

    uint8& At(int x, int y, int plane);
    Color Pixel(int x, int y);
    void SetPixel(int x, int y, const Color& color);
    // Paints rows of text: every character maps to a colour (all planes).
    void Paint(const std::vector<std::string>& rows, const std::map<char, Color>& colours);
    // Hands the buffer to the record as advanceState would, without a call.
    void Deliver();

    // The parameter block as the host would keep it.
    void SetParameterBlock(const CQuiltorParams& params);

protected:
    // advanceState: the buffer itself, as the output.
    OSErr Advance() override;

private:
    int32 mRowBytes = 0;
    int32 mColumnBytes = 0;
    int32 mPlaneBytes = 0;
};

// Runs the start selector on a new filter object with params in the parameter block, its
// generator started from seed.
int16 RunStart(CFakeRecord& fake, const CQuiltorParams& params, uint32 seed = 1);

// Writes a swatch file of RGB entries (8-bit values times 257), or of raw five-value entries.
std::string WritePalette(const std::string& name, const std::vector<Color>& rgb);
std::string WriteRawPalette(const std::string& name, const std::vector<std::array<uint16, 5>>& entries);

// A folder of its own below the test's temporary folder, empty.
std::string FreshFolder(const std::string& name);

_t_ASRGBColor RGB16(uint8 r, uint8 g, uint8 b);

} // namespace quiltor_test
