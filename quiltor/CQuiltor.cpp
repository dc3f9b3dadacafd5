/*
 * Sets up the filter's loop choice and name, and frees its palette.
 */
#include "CQuiltor.h"

#include "CPSPalette.h"

CQuiltor::CQuiltor(ELoops loops) : mPlainFill(loops == ELoops::kPlain)
{
    pluginName = "Quiltor";
}

CQuiltor::~CQuiltor()
{
    delete mPalette;
    mPalette = nullptr;
}
