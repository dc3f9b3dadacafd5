// CPSFilter::Alert: the frame's alert with the filter's product name as its headline.
#include "About.h"
#include "CPSFilter.h"

void CPSFilter::Alert(const char* message)
{
    doAlert(message, pluginName);
}
