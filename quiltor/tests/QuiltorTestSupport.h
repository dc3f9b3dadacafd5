// A filter record over an image in memory, with handles, colour services and advanceState of its
// own, for unit tests of the filter's code without a host.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CQuiltor.h"

namespace quiltor_test {

using Color = std::array<uint8, 4>;

enum class Layout { Interleaved, PaddedRows, Planar };

class CFakeRecord {
public:
    CFakeRecord(int width, int height, int16 mode, int planes, Layout layout = Layout::Interleaved,
                int colourPlanes = 0);
    ~CFakeRecord();
    CFakeRecord(const CFakeRecord&) = delete;
    CFakeRecord& operator=(const CFakeRecord&) = delete;

    FilterRecord record{};
    HandleProcs handles{};
    int width;
    int height;
    int planes;
    std::vector<uint8> buffer; // exactly as large as the layout needs

    // Host behaviour and what the filter asked of it.
    int advanceCalls = 0;
    int colourCalls = 0;
    int progressCalls = 0;
    int abortAfterRows = -1; // abortProc reports true from this row on
    bool refuseConversions = false;

    uint8& At(int x, int y, int plane);
    Color Pixel(int x, int y);
    void SetPixel(int x, int y, const Color& color);
    // Paints rows of text: every character maps to a colour (all planes).
    void Paint(const std::vector<std::string>& rows, const std::map<char, Color>& colours);
    // Hands the buffer to the record as advanceState would, without a call.
    void Deliver();

    // The parameter block as the host would keep it.
    void SetParameterBlock(const CQuiltorParams& params);
    Handle NewHandle(int32 size);

    static CFakeRecord* sCurrent;

private:
    std::map<Handle, int32> mHandles;
    int32 mRowBytes = 0;
    int32 mColumnBytes = 0;
    int32 mPlaneBytes = 0;
    friend struct CFakeProcs;
};

// Runs the start selector on a new filter object with params in the parameter block.
int16 RunStart(CFakeRecord& fake, const CQuiltorParams& params);

// Writes a swatch file of RGB entries (8-bit values times 257), or of raw five-value entries.
std::string WritePalette(const std::string& name, const std::vector<Color>& rgb);
std::string WriteRawPalette(const std::string& name, const std::vector<std::array<uint16, 5>>& entries);

// A folder of its own below the test's temporary folder, empty.
std::string FreshFolder(const std::string& name);

_t_ASRGBColor RGB16(uint8 r, uint8 g, uint8 b);

} // namespace quiltor_test
