#include "CPSPalette.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

uint16_t BigEndian16(const unsigned char* bytes)
{
    return uint16_t((bytes[0] << 8) | bytes[1]);
}

// Reads one big-endian 16-bit value; false when the file ends first.
bool Read16(std::istream& in, uint16_t& value)
{
    unsigned char bytes[2];
    if (!in.read(reinterpret_cast<char*>(bytes), 2))
        return false;
    value = BigEndian16(bytes);
    return true;
}

} // namespace

int16_t CPSPaletteColor::GetColorServicesSpace() const
{
    switch (colorSpace) {
    case 0:
        return 0; // RGB
    case 1:
        return 1; // HSB
    case 2:
        return 2; // CMYK
    case 7:
        return 3; // Lab
    case 8:
        return 4; // Gray
    default:
        return -1; // colour books and unknown spaces
    }
}

std::istream& operator>>(std::istream& in, CPSPaletteColor& color)
{
    unsigned char bytes[10];
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes))
        return in;
    color.colorSpace = int16_t(BigEndian16(bytes));
    for (int c = 0; c < 4; ++c)
        color.components[c] = BigEndian16(bytes + 2 + 2 * c);
    return in;
}

CPSPalette::CPSPalette() = default;

CPSPalette::CPSPalette(const char* path)
{
    if (!path)
        return;
    // O_NONBLOCK: a named pipe would otherwise wait for a writer; it is refused below.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info = {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return;
    }
    // The longest first section: a header and 65535 entries. Whatever follows is never read.
    constexpr size_t kMaxSection = 4 + 65535 * 10;
    std::vector<unsigned char> bytes(std::min<uint64_t>(uint64_t(info.st_size), kMaxSection));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fd);
    Parse(bytes.data(), got);
}

CPSPalette::CPSPalette(const unsigned char* bytes, size_t size)
{
    Parse(bytes, size);
}

void CPSPalette::Parse(const unsigned char* bytes, size_t size)
{
    colors.clear();
    next = 0;
    try {
        std::istringstream in(std::string(reinterpret_cast<const char*>(bytes), size));
        uint16_t version = 0;
        if (!Read16(in, version) || version > 2)
            return;
        uint16_t count = 0;
        if (!Read16(in, count) || count == 0)
            return;
        // Entry by entry: the count is not trusted to reserve or read ahead.
        for (uint16_t n = 0; n < count; ++n) {
            CPSPaletteColor color;
            if (!(in >> color))
                break;
            colors.push_back(color);
        }
    } catch (...) {
        // Keep what was read whole.
    }
}

CPSPalette::~CPSPalette() = default;

void CPSPalette::GetNextColor(CPSPaletteColor& color)
{
    if (colors.empty())
        return;
    if (next >= colors.size())
        next = 0;
    color = colors[next++];
}
