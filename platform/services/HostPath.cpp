/*
 * Converts a colon path in one pass, after checking the whole text as UTF-8, so that a refusal
 * comes before anything is built. The result grows in a local string and reaches the caller's
 * string at the very end.
 */
#include "HostPath.h"

#include <cstdint>

namespace platform {

namespace {

// Reads the sequence length from the lead byte, then adds six bits per continuation byte.
bool IsValidUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length;
        uint32_t code;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // No overlong forms, surrogates or values beyond Unicode.
        static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // The bytes C0 AF decode to 0x2F, which is below 0x80, the smallest code for two bytes, so
        // they are refused.
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace

bool ColonPathToSlashPath(const std::string& colonPath, std::string& out)
{
    if (colonPath.empty() || !IsValidUtf8(colonPath))
        return false;
    std::string result;
    size_t start = colonPath.find(':');
    // Without a colon the whole path names a volume: the root.
    while (start != std::string::npos) {
        const size_t end = colonPath.find(':', start + 1);
        // For the last element end is npos, and substr then takes the rest.
        std::string element = colonPath.substr(start + 1, end == std::string::npos ? end : end - start - 1);
        if (!element.empty()) {
            for (char& c : element)
                if (c == '/')
                    c = ':';
            result += '/';
            result += element;
        }
        start = end;
    }
    // Nothing collected means only a volume was named, as in "Disk" or "Disk:".
    out = result.empty() ? "/" : result;
    return true;
}

} // namespace platform
