// Helpers of the contract tests: the real SprendPro bundle run by the real host, with the user's
// folders and the host's kept state in a scratch home folder, and pictures drawn as characters.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Host.h"
#include "PluginAPI.h"
#include "SprendPrefsSignature.h"
#include "TestFiles.h"

namespace sprendcontract {

constexpr int16_t kParameters = filterSelectorParameters;
constexpr int16_t kPrepare = filterSelectorPrepare;
constexpr int16_t kStart = filterSelectorStart;
constexpr int16_t kFinish = filterSelectorFinish;

using flattest::ReadFile;
using flattest::WriteFile;

// A scratch HOME (and XDG_STATE_HOME inside it) for the lifetime of the object.
class CScratchHome : public flattest::CScratchHome {
public:
    std::filesystem::path PrefsFile() const { return Path() / "Library/Preferences/Sprend Pro Prefs"; }
};

// A host over the build's plug-ins folder (or another folder).
std::unique_ptr<host::CHost> MakeHost(const std::string& folder = "");
std::string PluginFolder();

// Pictures drawn as characters. '#' is ink; a to e are colours; '5' and '6' are CMYK blacks
// just on either side of the line test (host data 59 and 60); 'k' is a line pixel of its own
// colour. Every pixel gets alpha 123 when the document has transparency.
host::Document Draw(const std::vector<std::string>& rows, host::ColourMode mode, bool transparency = false);

// The 16 bytes of a parameter block that the filter writes (bytes 10, 11 and 15 are not compared).
std::vector<uint8_t> Block(uint16_t maxLevel, char white);
void ExpectBlock(const std::optional<std::vector<uint8_t>>& block, uint16_t maxLevel, char white);

// On a mismatch, writes both documents as TIFF files under FLAT_TEST_OUTPUT_DIR for a look.
bool SameImage(const host::Document& actual, const host::Document& expected, const std::string& name);

} // namespace sprendcontract
