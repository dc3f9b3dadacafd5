// Both filters' preferences files, read over the default record as the filters do.
#include "CPSPersistence.h"
#include "CQuiltorParams.h"
#include "CSprendParams.h"

namespace {

template <class Plain> void Read(const settings::SRecordDescription& description, const std::string& bytes)
{
    Plain record;
    settings::SetDefaults(description, record);
    settings::ReadPrefsBytes(description, bytes, record);
    settings::PrefsBytes(description, record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    Read<_SSprendParams>(sprend_settings::kDescription, bytes);
    Read<_SQuiltorParams>(quiltor_settings::kDescription, bytes);
    return 0;
}
