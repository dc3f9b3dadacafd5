#include "CQuiltor.h"

#include "CPSPalette.h"

CQuiltor::CQuiltor()
{
    pluginName = "Quiltor";
}

CQuiltor::~CQuiltor()
{
    delete mPalette;
    mPalette = nullptr;
}
