// Descriptors as the host stores them (Descriptor::Serialise). What is read is written back
// and read again the same.
#include <cstdlib>

#include "Descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::optional<host::Descriptor> descriptor = host::Descriptor::Deserialise(data, size);
    if (!descriptor)
        return 0;
    std::vector<uint8_t> bytes = descriptor->Serialise();
    std::optional<host::Descriptor> again = host::Descriptor::Deserialise(bytes.data(), bytes.size());
    if (!again || !(*again == *descriptor))
        std::abort();
    return 0;
}
