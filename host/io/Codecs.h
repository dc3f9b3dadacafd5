// The format readers and writers behind ImageFile.h.
#pragma once

#include <cstdio>
#include <string>

#include "ImageFile.h"

namespace host::io::detail {

extern const char* const kSupportedFormats;

// Checks the size of an image about to be read; false with error when it is refused.
bool CheckSize(uint32_t width, uint32_t height, std::string& error);

bool ReadPng(FILE* file, Document& document, std::string& error);
bool WritePng(FILE* file, const Document& document, std::string& error);

bool ReadTiff(const std::string& path, Document& document, std::string& error);
// Writes to the open file descriptor fd (which stays the caller's); name is for messages.
bool WriteTiff(int fd, const std::string& name, const Document& document, TiffCompression compression,
               std::string& error);

} // namespace host::io::detail
