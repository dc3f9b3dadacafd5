// Writes a bundle's Terminology.json from its settings description: each setting's name, key,
// type, range, default and description, for the host's scripting and the command line.
#pragma once

#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "CPSSettings.h"

namespace settings {

// Takes the key's bytes from the highest down, so 0x4C65766C gives "Levl". The result has four
// characters whatever the key, with padding spaces kept, as in "Rd  ".
inline std::string KeyText(DescriptorKeyID key)
{
    return std::string{char(key >> 24), char(key >> 16), char(key >> 8), char(key)};
}

// Serves integer settings and colour components alike. It adds no description, which only whole
// settings have.
inline nlohmann::ordered_json IntegerTerm(const char* name, DescriptorKeyID key, int64 minimum, int64 maximum,
                                          int64 defaultValue)
{
    return {{"name", name},   {"key", KeyText(key)}, {"type", "integer"},
            {"min", minimum}, {"max", maximum},      {"default", defaultValue}};
}

inline nlohmann::ordered_json Term(const SField& field)
{
    nlohmann::ordered_json term;
    // There is no default branch: a storage kind without a case would leave term null, and the
    // entry would then hold nothing but its description.
    switch (field.storage) {
    case EStorage::UInt16:
    case EStorage::UInt32:
    case EStorage::UInt64:
        term = IntegerTerm(field.name, field.key, field.minimum, field.maximum, field.defaultValue);
        break;
    case EStorage::Flag:
    case EStorage::Letter:
    case EStorage::Byte:
        // All three are one byte in the record and a boolean to the outside. The default is true
        // when the stored default equals onLetter, so a default other than that letter reads as
        // false.
        term = {{"name", field.name},
                {"key", KeyText(field.key)},
                {"type", "boolean"},
                {"default", field.defaultValue == field.onLetter}};
        break;
    case EStorage::Path:
        // A file's path; the last byte of its place is always 0.
        term = {{"name", field.name}, {"key", KeyText(field.key)}, {"type", "text"},
                {"default", ""},      {"file", true},              {"maxBytes", field.place.size - 1}};
        break;
    case EStorage::Color: {
        const _t_ASRGBColor& c = field.defaultColor;
        term = {{"name", field.name},
                {"key", KeyText(field.key)},
                {"type", "object"},
                {"class", KeyText(kColorClass)},
                {"keys",
                 {IntegerTerm("red", kColorRedKey, 0, 65535, c.red),
                  IntegerTerm("green", kColorGreenKey, 0, 65535, c.green),
                  IntegerTerm("blue", kColorBlueKey, 0, 65535, c.blue)}}};
        break;
    }
    }
    // Set after the switch so that it comes last in every entry; for a colour it lands on the
    // outer object, not on the components.
    term["description"] = field.description;
    return term;
}

inline nlohmann::ordered_json Terminology(const SRecordDescription& description)
{
    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    // Keeps the description's order. Header and spare fields are passed over, and so is a setting
    // whose key is 0, since scripting could not address it.
    for (const SField* field : description.fields)
        if (field->IsSetting() && field->key)
            keys.push_back(Term(*field));
    return {{"keys", keys}};
}

// The program the build runs: writes the file named by its one argument.
inline int TerminologyMain(int argc, char** argv, const SRecordDescription& description)
{
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " Terminology.json\n";
        return 2;
    }
    // Truncation empties an existing file at once, so a write that fails later does not leave the
    // earlier contents.
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << Terminology(description).dump(2) << '\n';
    // Closed before the check because buffered output may reach the disk only now; a full disk
    // could otherwise go unnoticed. The exit status is 1 for a failed write and 2 for wrong
    // arguments.
    out.close();
    if (!out) {
        std::cerr << argv[0] << ": cannot write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}

} // namespace settings
