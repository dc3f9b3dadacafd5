/*
 * Converts descriptors to JSON and back, and wraps a list of them, one per plug-in, in a document
 * that carries a format name and a version. Reading goes from the file's bytes through the JSON
 * parser and the header checks to a recursive reader for each step's descriptor; the first problem
 * ends it with a message that names the place. Readers build their result in a local object and
 * move it out at the end, so a failed read leaves the caller's object as it was. Writing walks the
 * same shape, and both directions share the key, base64 and UTF-8 helpers here.
 */
#include "ActionFile.h"

#include <climits>
#include <cstring>

#include "AtomicFile.h"

namespace filterhost {

using nlohmann::json;

namespace {

constexpr const char* kFormatName = "filterhost action";
constexpr int kFormatVersion = 1;
// The outermost list has depth 0 and the test is "greater than", so objects may nest 16 deep; the
// 17th is refused. This bounds the recursion of FromJson on a hostile or broken file.
constexpr int kMaxDepth = 16;
// 64 << 20 is 67,108,864 bytes, the limit ReadActionFile hands to ReadNamedFile.
constexpr size_t kMaxActionBytes = 64 << 20;

// A character's index is its 6-bit value: Base64Encode indexes the string and Base64Decode
// searches it, so the order must not change.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Keys of printable characters are written as their text ("MxLv"), others as numbers.
json KeyToJson(uint32_t key)
{
    std::string text = host::KeyToText(key);
    // A byte of 0x80 or more is negative where char is signed and above 0x7e where it is not, so
    // either way the key is written as a number.
    for (char c : text)
        if (c < 0x20 || c > 0x7e)
            return json(key);
    return json(text);
}

bool KeyFromJson(const json& value, uint32_t& key)
{
    // size() counts bytes, not characters: a letter that takes two bytes in UTF-8 uses up two of
    // the four.
    if (value.is_string() && value.get<std::string>().size() == 4) {
        key = host::KeyFromText(value.get<std::string>());
        return true;
    }
    // The parser stores whole numbers without a minus sign as unsigned, so -1 and 1.0 are refused
    // here, as is 4294967296, one above the limit.
    if (value.is_number_unsigned() && value.get<uint64_t>() <= 0xffffffffu) {
        key = uint32_t(value.get<uint64_t>());
        return true;
    }
    return false;
}

// A whole number of -2^31..2^31-1; an unsigned value above 2^63 is not read as negative.
bool ToInt32(const json& value, int32_t& number)
{
    // The unsigned case has to come first, because is_number_integer() is true for unsigned values
    // too. Read as int64_t, 18446744073709551615 would become -1 and pass the range test below.
    if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() > uint64_t(INT32_MAX))
            return false;
        number = int32_t(value.get<uint64_t>());
        return true;
    }
    if (!value.is_number_integer() || value.get<int64_t>() < INT32_MIN || value.get<int64_t>() > INT32_MAX)
        return false;
    number = int32_t(value.get<int64_t>());
    return true;
}

// Returns false so that a caller can set the message and leave in one statement.
bool Fail(std::string& error, const std::string& where, const std::string& what)
{
    error = where + ": " + what;
    return false;
}

bool FromJson(const json& items, const std::string& where, host::Descriptor& descriptor, std::string& error,
              int depth)
{
    // Checked before the list is looked at, so a list that is too deep is refused whatever it
    // holds.
    if (depth > kMaxDepth)
        return Fail(error, where, "objects nested too deeply");
    if (!items.is_array())
        return Fail(error, where, "a descriptor must be a list of items");
    host::Descriptor result;
    for (size_t i = 0; i < items.size(); ++i) {
        const json& item = items[i];
        // The place grows with the nesting: the second item of an object that is itself item 2 of
        // the first step reads "steps[0].descriptor[2].value[1]".
        std::string at = where + "[" + std::to_string(i) + "]";
        if (!item.is_object())
            return Fail(error, at, "an item must be an object with \"key\", \"type\" and \"value\"");
        uint32_t key = 0;
        auto keyField = item.find("key");
        if (keyField == item.end() || !KeyFromJson(*keyField, key))
            return Fail(error, at, "\"key\" must be four characters");
        auto typeField = item.find("type");
        if (typeField == item.end() || !typeField->is_string())
            return Fail(error, at, "\"type\" is missing");
        std::string type = typeField->get<std::string>();
        auto value = item.find("value");
        if (type == "integer") {
            int32_t number = 0;
            if (value == item.end() || !ToInt32(*value, number))
                return Fail(error, at, "an integer item needs a 32-bit whole \"value\"");
            result.Set(key, host::DescriptorValue::Integer(number));
        } else if (type == "boolean") {
            if (value == item.end() || !value->is_boolean())
                return Fail(error, at, "a boolean item needs \"value\": true or false");
            result.Set(key, host::DescriptorValue::Boolean(value->get<bool>()));
        } else if (type == "text") {
            auto base64 = item.find("base64");
            std::string text;
            // A string in "value" wins when both fields are there; "base64" is used only if
            // "value" is missing or not a string.
            if (value != item.end() && value->is_string()) {
                text = value->get<std::string>();
            } else if (base64 != item.end() && base64->is_string()) {
                if (!Base64Decode(base64->get<std::string>(), text))
                    return Fail(error, at, "\"base64\" is not valid base64");
            } else {
                return Fail(error, at, "a text item needs a text \"value\" or \"base64\"");
            }
            result.Set(key, host::DescriptorValue::Text(std::move(text)));
        } else if (type == "object") {
            uint32_t objectClass = 0;
            auto classField = item.find("class");
            if (classField == item.end() || !KeyFromJson(*classField, objectClass))
                return Fail(error, at, "an object item needs a four-character \"class\"");
            if (value == item.end())
                return Fail(error, at, "an object item needs a \"value\" list");
            host::Descriptor nested;
            // The nested call has already put its own, deeper place into error, so the message is
            // passed on unchanged. It also refuses a "value" that is not a list, which is why only
            // its presence is tested above.
            if (!FromJson(*value, at + ".value", nested, error, depth + 1))
                return false;
            result.Set(key, host::DescriptorValue::Object(objectClass, std::move(nested)));
        } else {
            return Fail(error, at, "unknown type \"" + type + "\" (integer, boolean, text or object)");
        }
    }
    descriptor = std::move(result);
    return true;
}

// Line and column (from 1) of a byte offset into text.
std::string PositionOf(const std::string& text, size_t offset)
{
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

} // namespace

bool IsWholeNumber(const json& value, int64_t expected)
{
    if (value.is_number_unsigned())
        return expected >= 0 && value.get<uint64_t>() == uint64_t(expected);
    // Reached by negative numbers, and by non-negative ones stored as signed. The unsigned branch
    // tests expected >= 0 first, since -1 cast to uint64_t would equal 2^64 - 1.
    return value.is_number_integer() && value.get<int64_t>() == expected;
}

// Decodes each sequence to its code point and accepts only the shortest form. DescriptorToJson
// relies on this to choose between "value" and "base64", as the JSON library's dump() throws on a
// string that is not UTF-8.
bool IsValidUtf8(const std::string& text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        int extra = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            extra = 1;
            code = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            code = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte is at i + extra, so this keeps the loop below inside the
        // text: a lead byte 0xc3 at the very end is refused here.
        if (i + size_t(extra) >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
            // Each continuation byte adds six bits: for e2 82 ac the code goes from 0x2 to 0x82 to
            // 0x20ac.
            code = (code << 6) | (s[i + k] & 0x3f);
        }
        // Indexed by the number of continuation bytes; a code below its entry was written longer
        // than needed. The bytes c0 80 decode to 0, which is under 0x80, and are refused.
        // Surrogates, d800 to dfff, are no characters of their own.
        static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (code < kMinimum[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += size_t(extra) + 1;
    }
    return true;
}

std::string Base64Encode(const std::string& bytes)
{
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size() because size() - 2 would wrap around for a string shorter than two
    // bytes. The uint8_t casts keep bytes from 0x80 up from spreading their sign over the other
    // bits. "Man" gives 0x4d616e and so "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v =
            uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    // One or two bytes are left. The missing ones count as zero bits and are marked with '=': "M"
    // becomes "TQ==" and "Ma" becomes "TWE=".
    if (i < bytes.size()) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool Base64Decode(const std::string& text, std::string& bytes)
{
    // Padding is required, and line breaks or blanks are not skipped. An empty text passes and
    // gives empty bytes.
    if (text.size() % 4 != 0)
        return false;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t v = 0;
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            // strchr also finds the terminating zero, so a zero byte in the text would otherwise
            // pass as value 64.
            const char* at = c ? std::strchr(kBase64, c) : nullptr;
            // '=' counts as padding only in the third or fourth place of the last group. Elsewhere
            // it falls through to the test below and is refused, because it is not in the
            // alphabet.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++padding;
                v <<= 6;
                continue;
            }
            // Once padding has begun, another character ends the decoding: "TQ=A" is refused.
            if (!at || padding)
                return false;
            v = (v << 6) | uint32_t(at - kBase64);
        }
        // v holds 24 bits, so this is the first byte. For "TQ==" v is 0x4d0000; with two paddings
        // only 0x4d, "M", is written.
        out += char(v >> 16);
        if (padding < 2)
            out += char((v >> 8) & 0xff);
        if (padding < 1)
            out += char(v & 0xff);
    }
    bytes = std::move(out);
    return true;
}

json DescriptorToJson(const host::Descriptor& descriptor)
{
    json items = json::array();
    for (const auto& [key, value] : descriptor.items) {
        // The library reads a braced list of pairs that start with a string as an object, so this
        // is {"key": ...} and not a list.
        json item = {{"key", KeyToJson(key)}};
        switch (value.kind) {
        case host::DescriptorValue::Kind::Integer:
            item["type"] = "integer";
            item["value"] = value.integer;
            break;
        case host::DescriptorValue::Kind::Boolean:
            item["type"] = "boolean";
            item["value"] = value.boolean;
            break;
        case host::DescriptorValue::Kind::Text:
            item["type"] = "text";
            if (IsValidUtf8(value.text))
                item["value"] = value.text;
            else
                item["base64"] = Base64Encode(value.text);
            break;
        case host::DescriptorValue::Kind::Object:
            item["type"] = "object";
            item["class"] = KeyToJson(value.objectClass);
            // An object item without a descriptor is written as an empty list, which reads back as
            // an empty descriptor.
            item["value"] = value.object ? DescriptorToJson(*value.object) : json::array();
            break;
        }
        items.push_back(std::move(item));
    }
    return items;
}

bool DescriptorFromJson(const json& json, const std::string& where, host::Descriptor& descriptor,
                        std::string& error)
{
    // The parameter json hides the type alias of the same name within this body. Depth counting
    // starts at 0 here, so nested lists must go through FromJson and not through this function.
    return FromJson(json, where, descriptor, error, 0);
}

std::string ActionToText(const Action& action)
{
    json steps = json::array();
    for (const ActionStep& step : action.steps)
        steps.push_back({{"plugin", step.plugin}, {"descriptor", DescriptorToJson(step.descriptor)}});
    json document = {{"format", kFormatName}, {"version", kFormatVersion}, {"steps", steps}};
    // Indented by two blanks. The library keeps an object's members sorted by name, so "steps"
    // comes before "version" whatever the order above.
    return document.dump(2) + "\n";
}

bool ActionFromText(const std::string& text, Action& action, std::string& error)
{
    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error& e) {
        // The library's message carries its own offset; ours gives line and column.
        std::string what = e.what();
        size_t at = what.find("column ");
        size_t colon = at == std::string::npos ? at : what.find(": ", at);
        // e.byte counts from 1 and PositionOf takes an offset from 0, hence the minus one; 0 stays
        // 0.
        error = PositionOf(text, e.byte > 0 ? e.byte - 1 : 0) + ": not valid JSON (" +
                (colon == std::string::npos ? what : what.substr(colon + 2)) + ")";
        return false;
    } catch (const json::exception& e) {
        // A number too large for a double ("1e400"): the library names the text, not its place.
        std::string what = e.what();
        size_t open = what.find('\''), close = what.rfind('\'');
        // The text between the first and last quote of the message is looked up in the file. The
        // position is that of its first occurrence, and "somewhere" stands in when there are no
        // quotes or no match.
        size_t place = open != std::string::npos && close > open
                           ? text.find(what.substr(open + 1, close - open - 1))
                           : std::string::npos;
        size_t bracket = what.find("] ");
        error = (place == std::string::npos ? std::string("somewhere") : PositionOf(text, place)) +
                ": not valid JSON (" + (bracket == std::string::npos ? what : what.substr(bracket + 2)) + ")";
        return false;
    }
    if (!document.is_object())
        return Fail(error, "top level", "an action file is an object with \"steps\"");
    auto format = document.find("format");
    // A "format" that is not a string compares unequal, so it needs no type test of its own.
    if (format == document.end() || *format != kFormatName)
        return Fail(error, "format", std::string("not a ") + kFormatName + " file");
    auto version = document.find("version");
    if (version == document.end() || !IsWholeNumber(*version, kFormatVersion))
        return Fail(error, "version", "unsupported version (this program reads version 1)");
    auto steps = document.find("steps");
    // An empty list is accepted and gives an action without steps. Members with other names are
    // ignored, here and in the steps.
    if (steps == document.end() || !steps->is_array())
        return Fail(error, "steps", "\"steps\" must be a list");
    Action result;
    for (size_t i = 0; i < steps->size(); ++i) {
        const json& step = (*steps)[i];
        std::string at = "steps[" + std::to_string(i) + "]";
        if (!step.is_object())
            return Fail(error, at, "a step must be an object with \"plugin\" and \"descriptor\"");
        auto plugin = step.find("plugin");
        if (plugin == step.end() || !plugin->is_string() || plugin->get<std::string>().empty())
            return Fail(error, at, "\"plugin\" must name a plug-in");
        ActionStep out;
        out.plugin = plugin->get<std::string>();
        auto descriptor = step.find("descriptor");
        if (descriptor == step.end())
            return Fail(error, at, "\"descriptor\" is missing");
        if (!DescriptorFromJson(*descriptor, at + ".descriptor", out.descriptor, error))
            return false;
        result.steps.push_back(std::move(out));
    }
    action = std::move(result);
    return true;
}

bool ReadActionFile(const std::string& path, Action& action, std::string& error)
{
    std::string text;
    // The message of ReadNamedFile goes out as it is; only parse errors, which know nothing of the
    // file, get the path in front.
    if (!host::io::ReadNamedFile(path, kMaxActionBytes, text, error))
        return false;
    if (!ActionFromText(text, action, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace filterhost
