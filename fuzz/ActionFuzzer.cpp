// Action files (--action). What is read is written and read back the same: a recorded action
// must play.
#include <cstdlib>

#include "ActionFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    filterhost::Action action;
    std::string error;
    if (!filterhost::ActionFromText(text, action, error))
        return 0;
    filterhost::Action again;
    if (!filterhost::ActionFromText(filterhost::ActionToText(action), again, error) ||
        again.steps.size() != action.steps.size())
        std::abort();
    for (size_t i = 0; i < action.steps.size(); ++i)
        if (again.steps[i].plugin != action.steps[i].plugin ||
            !(again.steps[i].descriptor == action.steps[i].descriptor))
            std::abort();
    return 0;
}
