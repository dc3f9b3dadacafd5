// PNG and TIFF pages, read from a file through host::io::ReadDocument as filterhost reads them.
#include "FuzzFiles.h"
#include "ImageFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::filesystem::path path = fuzz::Folder() / "page";
    fuzz::WriteBytes(path, data, size);
    host::Document document;
    std::string error;
    if (host::io::ReadDocument(path.string(), document, error) &&
        document.pixels.size() !=
            size_t(document.width) * size_t(document.height) * size_t(document.Planes()))
        std::abort();
    return 0;
}
