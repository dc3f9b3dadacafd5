// Swatch files (.aco), as Quiltor reads a palette.
#include "CPSPalette.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CPSPalette palette(data, size);
    CPSPaletteColor color;
    for (size_t i = 0; i <= palette.colors.size(); ++i) {
        palette.GetNextColor(color);
        color.GetColorServicesSpace();
    }
    return 0;
}
