// Both filters' parameter blocks, as the host hands back what a plug-in stored (or a damaged
// state file holds). A block read whole is written and read back the same.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CPSPersistence.h"
#include "CQuiltorParams.h"
#include "CSprendParams.h"

namespace {

template <class Plain>
void Decode(const settings::SRecordDescription& description, const uint8_t* data, size_t size)
{
    Plain record;
    settings::SetDefaults(description, record);
    if (!settings::DecodeBlock(description, reinterpret_cast<const char*>(data), size, record))
        return;
    std::vector<char> block(size_t(description.blockSize), '\0');
    settings::EncodeBlock(description, record, block.data());
    Plain again;
    settings::SetDefaults(description, again);
    if (!settings::DecodeBlock(description, block.data(), block.size(), again) ||
        std::memcmp(&again, &record, sizeof record) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Decode<_SSprendParams>(sprend_settings::kDescription, data, size);
    Decode<_SQuiltorParams>(quiltor_settings::kDescription, data, size);
    return 0;
}
