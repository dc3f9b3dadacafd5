#include "Settings.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filterhost {

namespace {

const uint32_t kColourClass = host::KeyFromText("RGBC");

bool ParseInteger(const std::string& text, long min, long max, long& out)
{
    // strtol would also take leading blanks and a plus sign.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    out = v;
    return true;
}

// A regular file that can be opened for reading.
bool CheckReadableFile(const std::string& path, std::string& error)
{
    // O_NONBLOCK: a named pipe would otherwise wait here for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open the file: ") + std::strerror(errno);
        return false;
    }
    struct stat info = {};
    bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    if (!regular) {
        error = S_ISDIR(info.st_mode) ? "a folder, not a file" : "not a regular file";
        return false;
    }
    return true;
}

std::string KnownNames(const host::PluginInfo& plugin)
{
    std::string names;
    for (const auto& term : plugin.terms)
        names += (names.empty() ? "" : ", ") + term.name;
    return names.empty() ? "it has no settings by name" : "its settings are " + names;
}

} // namespace

bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool ParseColour(const std::string& text, uint8_t (&rgb)[3])
{
    long parts[3] = {};
    if (text.size() == 7 && text[0] == '#') {
        for (int i = 0; i < 3; ++i) {
            std::string hex = text.substr(1 + 2 * i, 2);
            char* end = nullptr;
            if (!std::isxdigit(static_cast<unsigned char>(hex[0])) ||
                !std::isxdigit(static_cast<unsigned char>(hex[1])))
                return false;
            parts[i] = std::strtol(hex.c_str(), &end, 16);
        }
    } else {
        size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            size_t comma = text.find(',', start);
            if ((i < 2) != (comma != std::string::npos))
                return false;
            std::string part = text.substr(start, i < 2 ? comma - start : std::string::npos);
            if (!ParseInteger(part, 0, 255, parts[i]))
                return false;
            start = comma + 1;
        }
    }
    for (int i = 0; i < 3; ++i)
        rgb[i] = uint8_t(parts[i]);
    return true;
}

bool ApplySetting(const host::PluginInfo& plugin, const std::string& key, const std::string& value,
                  host::Descriptor& descriptor, std::string& error)
{
    const host::PluginInfo::Term* term = nullptr;
    for (const auto& t : plugin.terms)
        if (t.name == key)
            term = &t;
    if (!term) {
        error = "--set " + key + ": " + plugin.bundleName + " has no setting \"" + key + "\"; " +
                KnownNames(plugin);
        return false;
    }
    std::string what = "--set " + key + "=" + value + ": ";
    if (term->type == "integer") {
        long v = 0;
        if (!ParseInteger(value, INT32_MIN, INT32_MAX, v)) {
            error = what + "not a whole number";
            return false;
        }
        descriptor.Set(term->key, host::DescriptorValue::Integer(int32_t(v)));
    } else if (term->type == "boolean") {
        bool v = false;
        if (SameName(value, "true") || SameName(value, "yes") || SameName(value, "on") || value == "1")
            v = true;
        else if (SameName(value, "false") || SameName(value, "no") || SameName(value, "off") || value == "0")
            v = false;
        else {
            error = what + "not true or false";
            return false;
        }
        descriptor.Set(term->key, host::DescriptorValue::Boolean(v));
    } else if (term->type == "text") {
        if (term->maxBytes > 0 && value.size() > term->maxBytes) {
            // Cut to fit, the path would name another file.
            error = what + "the text is " + std::to_string(value.size()) + " bytes, longer than the " +
                    std::to_string(term->maxBytes) + " " + plugin.bundleName + " keeps";
            return false;
        }
        if (term->file && !value.empty() && !CheckReadableFile(value, error)) {
            error = what + error;
            return false;
        }
        descriptor.Set(term->key, host::DescriptorValue::Text(value));
    } else if (term->type == "object" && term->objectClass == kColourClass) {
        uint8_t rgb[3];
        if (!ParseColour(value, rgb)) {
            error = what + "not a colour (#rrggbb or r,g,b)";
            return false;
        }
        host::Descriptor colour;
        colour.Set(host::KeyFromText("Rd  "), host::DescriptorValue::Integer(rgb[0] * 257));
        colour.Set(host::KeyFromText("Grn "), host::DescriptorValue::Integer(rgb[1] * 257));
        colour.Set(host::KeyFromText("Bl  "), host::DescriptorValue::Integer(rgb[2] * 257));
        descriptor.Set(term->key, host::DescriptorValue::Object(kColourClass, std::move(colour)));
    } else {
        error = what + "objects of class " + host::KeyToText(term->objectClass) +
                " cannot be set here; use an action file";
        return false;
    }
    return true;
}

bool SplitSetting(const std::string& assignment, const std::vector<const host::PluginInfo*>& plugins,
                  size_t& index, std::string& key, std::string& value, std::string& error)
{
    size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) {
        error = "--set " + assignment + ": expected KEY=VALUE";
        return false;
    }
    std::string left = assignment.substr(0, equals);
    value = assignment.substr(equals + 1);
    for (size_t i = 0; i < plugins.size(); ++i) {
        for (const std::string& name : {plugins[i]->bundleName, plugins[i]->name}) {
            if (left.size() > name.size() + 1 && left[name.size()] == '.' &&
                SameName(left.substr(0, name.size()), name)) {
                index = i;
                key = left.substr(name.size() + 1);
                return true;
            }
        }
    }
    if (plugins.size() != 1) {
        error = "--set " + assignment + ": in a chain, name the plug-in as NAME.KEY=VALUE";
        return false;
    }
    index = 0;
    key = left;
    return true;
}

} // namespace filterhost
