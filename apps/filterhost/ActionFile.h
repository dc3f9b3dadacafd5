// Action files: saved runs as JSON, one step per plug-in with its descriptor. Values are typed;
// texts that are not valid UTF-8 are kept as base64 under "base64" instead of "value".
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Descriptor.h"

namespace filterhost {

struct ActionStep {
    std::string plugin;
    host::Descriptor descriptor;
};

struct Action {
    std::vector<ActionStep> steps;
};

nlohmann::json DescriptorToJson(const host::Descriptor& descriptor);
// where names the position of json in its file for messages ("steps[0].descriptor").
bool DescriptorFromJson(const nlohmann::json& json, const std::string& where, host::Descriptor& descriptor,
                        std::string& error);

std::string ActionToText(const Action& action);
// Parses an action; on failure error gives the line and column, or the place in the document.
bool ActionFromText(const std::string& text, Action& action, std::string& error);
// Reads an action file; error starts with the file's name.
bool ReadActionFile(const std::string& path, Action& action, std::string& error);

// Whether value is a JSON whole number equal to expected (not 1.0, "1", true or 2^32 + 1).
bool IsWholeNumber(const nlohmann::json& value, int64_t expected);

bool IsValidUtf8(const std::string& text);
std::string Base64Encode(const std::string& bytes);
bool Base64Decode(const std::string& text, std::string& bytes);

} // namespace filterhost
