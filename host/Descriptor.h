// A scripting descriptor as the host holds it: typed values under four-character keys, in the
// order they were put. Objects nest a descriptor of a class. Handles that plug-ins see carry a
// serialised descriptor (Serialise/Deserialise).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct Descriptor;

struct DescriptorValue {
    enum class Kind { Integer, Boolean, Text, Object } kind = Kind::Integer;
    int32_t integer = 0;
    bool boolean = false;
    std::string text;  // raw bytes; not necessarily UTF-8
    uint32_t objectClass = 0;
    std::shared_ptr<Descriptor> object;

    static DescriptorValue Integer(int32_t v);
    static DescriptorValue Boolean(bool v);
    static DescriptorValue Text(std::string v);
    static DescriptorValue Object(uint32_t objectClass, Descriptor v);
};

struct Descriptor {
    std::vector<std::pair<uint32_t, DescriptorValue>> items;

    const DescriptorValue* Find(uint32_t key) const;
    // Replaces the value under key, or appends it when the key is new.
    void Set(uint32_t key, DescriptorValue value);
    // The values of other replace or extend this descriptor's, key by key.
    void Overlay(const Descriptor& other);
    bool Empty() const { return items.empty(); }

    std::vector<uint8_t> Serialise() const;
    static std::optional<Descriptor> Deserialise(const uint8_t* bytes, size_t size);
};

bool operator==(const Descriptor& a, const Descriptor& b);

// "MxLv" <-> 0x4D784C76
uint32_t KeyFromText(const std::string& fourChars);
std::string KeyToText(uint32_t key);

}  // namespace host
