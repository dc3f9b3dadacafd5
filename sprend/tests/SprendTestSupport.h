// Helpers shared by the line-fill unit tests: a temporary home folder, a filter on the fake host,
// and a generated page of line art.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CSprendFilter.h"
#include "FakeFilterHost.h"
#include "SprendPrefsSignature.h"
#include "TestFiles.h"

namespace sprendtest {

using flattest::CFakeHost;
using flattest::ReadFile;
using flattest::SValue;
using flattest::WriteFile;

// A scratch home folder for the lifetime of the scope.
class CHomeScope : public flattest::CScratchHome {
public:
    std::filesystem::path PrefsFile() const { return Path() / "Library/Preferences/Sprend Pro Prefs"; }
};

// A filter object bound to a fake host's record, as the entry point binds it.
struct SFilterOnHost {
    CFakeHost host;
    CSprendFilter filter;
    explicit SFilterOnHost(SSprendRunOptions options = {}) : filter(options)
    {
        filter.init(&host.record, nullptr);
    }
};

// The 16 bytes of a parameter block holding maxLevel and white; the bytes never written hold fill.
std::vector<uint8> BlockBytes(uint16 maxLevel, char white, uint8 fill = 0);

// Runs the start selector on an image given as interleaved samples and returns the image the
// host keeps afterwards (the delivered output taken back whatever the result). result, when
// given, receives the start selector's result.
struct SRun {
    int width = 0;
    int height = 0;
    int16 mode = plugInModeRGBColor;
    int colourPlanes = 3;
    int planes = 3;
    std::vector<uint8> pixels;
    uint16 maxLevel = 256;
    char white = 'B';
    unsigned threads = 1;
    int rowPadding = 0;
};
std::vector<uint8> RunFill(const SRun& run, int16* result = nullptr);

// A page of line art: cells of random colours between black lines one to six pixels thick,
// with grey edge pixels that are not line art, and a few solid black blots.
std::vector<uint8> LineArtPage(int width, int height, int channels, unsigned seed);

} // namespace sprendtest
