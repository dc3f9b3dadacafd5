/*
 * Builds what the contract tests feed to the filter and compares what comes back: a host over a
 * plug-ins folder, documents drawn from character rows, and 16-byte parameter blocks. Expected
 * results go through the same Draw and Block as the inputs, so a change to a palette or to the
 * block's bytes moves both sides of a comparison. Two environment variables steer it:
 * FLAT_PLUGIN_DIR for the plug-ins and FLAT_TEST_OUTPUT_DIR for pictures of a mismatch.
 */
#include "SprendContract.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

#include "io/ImageFile.h"

namespace sprendcontract {

std::string PluginFolder()
{
    const char* folder = std::getenv("FLAT_PLUGIN_DIR");
    return folder ? folder : "";
}

std::unique_ptr<host::CHost> MakeHost(const std::string& folder)
{
    host::HostOptions options;
    options.pluginFolders = {folder.empty() ? PluginFolder() : folder};
    return std::make_unique<host::CHost>(options);
}

// The first row sets the width, so rows must not be empty and the others must be at least as long.
// A character missing from the mode's palette makes at() throw; '5' and '6' exist for CMYK alone.
host::Document Draw(const std::vector<std::string>& rows, host::ColourMode mode, bool transparency)
{
    // Document samples: CMYK is ink (255 full), which the host delivers inverted.
    static const std::map<char, std::vector<uint8_t>> grey = {
        {'#', {0}}, {'k', {5}}, {'a', {100}}, {'b', {150}}, {'c', {200}}, {'d', {250}}, {'e', {60}}};
    static const std::map<char, std::vector<uint8_t>> rgb = {
        {'#', {0, 0, 0}},     {'k', {1, 2, 3}},      {'a', {200, 30, 30}}, {'b', {30, 200, 30}},
        {'c', {30, 30, 200}}, {'d', {200, 200, 30}}, {'e', {30, 200, 200}}};
    // Black 196 reaches the filter as 255 - 196 = 59, below the threshold of 60; 195 arrives as 60
    // and is no line.
    static const std::map<char, std::vector<uint8_t>> cmyk = {
        {'#', {255, 255, 255, 255}}, {'k', {10, 20, 30, 250}},  {'5', {0, 0, 0, 196}},
        {'6', {0, 0, 0, 195}},       {'a', {200, 10, 10, 0}},   {'b', {10, 200, 10, 0}},
        {'c', {10, 10, 200, 0}},     {'d', {100, 100, 10, 20}}, {'e', {10, 100, 100, 20}}};
    const auto& palette = mode == host::ColourMode::Grey ? grey : mode == host::ColourMode::CMYK ? cmyk : rgb;
    host::Document document =
        host::Document::Blank(int32_t(rows[0].size()), int32_t(rows.size()), mode, transparency);
    for (int32_t y = 0; y < document.height; ++y)
        for (int32_t x = 0; x < document.width; ++x) {
            const std::vector<uint8_t>& colour = palette.at(rows[size_t(y)][size_t(x)]);
            std::memcpy(document.At(x, y), colour.data(), colour.size());
            if (transparency)
                document.At(x, y)[document.ColourPlanes()] = 123;
        }
    return document;
}

std::vector<uint8_t> Block(uint16_t maxLevel, char white)
{
    std::vector<uint8_t> bytes(16, 0);
    const uint8_t head[] = {0x64, 0x72, 0x70, 0x53, 0, 0, 0, 0, 1, 0};
    std::memcpy(bytes.data(), head, sizeof head);
    // Copied in the machine's own byte order, into bytes 12 and 13.
    std::memcpy(&bytes[12], &maxLevel, 2);
    bytes[14] = uint8_t(white);
    return bytes;
}

void ExpectBlock(const std::optional<std::vector<uint8_t>>& block, uint16_t maxLevel, char white)
{
    // A failed ASSERT leaves this helper alone; the calling test goes on.
    ASSERT_TRUE(block.has_value());
    ASSERT_EQ(block->size(), 16u);
    const std::vector<uint8_t> expected = Block(maxLevel, white);
    for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14})
        EXPECT_EQ((*block)[i], expected[i]) << "byte " << i;
}

bool SameImage(const host::Document& actual, const host::Document& expected, const std::string& name)
{
    // The sizes count too: a 2 x 3 and a 3 x 2 picture can hold equal bytes.
    if (actual.pixels == expected.pixels && actual.width == expected.width &&
        actual.height == expected.height)
        return true;
    if (const char* folder = std::getenv("FLAT_TEST_OUTPUT_DIR")) {
        std::filesystem::create_directories(folder);
        const std::string stem = (std::filesystem::path(folder) / ("sprend-" + name)).string();
        std::string error;
        (void)host::io::WriteDocument(stem + ".actual.tif", actual, error);
        (void)host::io::WriteDocument(stem + ".expected.tif", expected, error);
    }
    return false;
}

} // namespace sprendcontract
