// The host's state files ($XDG_STATE_HOME/filterhost/NAME.json), read from a file as the host does.
#include "FuzzFiles.h"
#include "StateStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    filterhost::CStateStore store(fuzz::Folder().string());
    fuzz::WriteBytes(store.PathFor("Fuzz"), data, size);
    std::string warning;
    filterhost::PluginState state = store.Load("Fuzz", warning);
    // Damage is reported, and then nothing is taken from the file.
    if (!warning.empty() && (state.parameterBlock || state.lastDescriptor))
        std::abort();
    return 0;
}
