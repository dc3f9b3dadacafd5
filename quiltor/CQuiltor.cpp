#include "CQuiltor.h"

#include "CPSPalette.h"

CQuiltor* sActiveFilter = nullptr;

CQuiltor::CQuiltor()
{
    pluginName = "Quiltor";
    sActiveFilter = this;
}

CQuiltor::~CQuiltor()
{
    delete mPalette;
    mPalette = nullptr;
    if (sActiveFilter == this)
        sActiveFilter = nullptr;
}
