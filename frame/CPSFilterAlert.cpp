// CPSFilter::Alert: the frame's alert with the filter's product name as its headline.
#include <cstdio>

#include "About.h"
#include "CPSFilter.h"
#include "PIUtilities.h"

void CPSFilter::Alert(const char* message)
{
    // A host that shows no windows gets the text, or, without its alert suite, standard error.
    if (filterRecord && HostShowsNoWindows(filterRecord->descriptorParameters)) {
        if (!HostShowAlert(filterRecord->sSPBasic, pluginName, message)) {
            std::fprintf(stderr, "%s: %s\n", pluginName ? pluginName : "alert", message ? message : "");
            std::fflush(stderr);
        }
        return;
    }
    doAlert(message, pluginName);
}
