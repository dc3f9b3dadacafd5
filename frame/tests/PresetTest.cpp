/*
 * Checks how a filter derives the system and the user presets paths from what the host reports.
 * Two fake suite procedures stand in for the host and answer from file-level variables, which a
 * test sets before it calls the filter. The fixture points the frame's global suite pointers at
 * its own members before each test and clears them afterwards. It also fixes HOME, because the
 * user path starts from it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "CPSFilter.h"
#include "HVFolders.h"

namespace {

// Fake suites: the presets folder reference carries nothing, the path comes from sHostPath.
std::string sHostPath;
// What the two fakes return. SetUp resets both, so a refusal set by one test does not reach the
// next.
SPErr sFolderResult = kSPNoError;
SPErr sPathResult = kSPNoError;
int32 sPathBufferSize = 0;

SPErr FakeGetPresetsFolder(PIFileRef* folder)
{
    std::memset(folder->bytes, 0xAB, sizeof folder->bytes);
    return sFolderResult;
}

SPErr FakeGetPathName(const PIFileRef*, char* path, int32 maxLength)
{
    // Recorded before the refusal, so the size offered by the caller is known even when the call
    // fails.
    sPathBufferSize = maxLength;
    if (sPathResult != kSPNoError)
        return sPathResult;
    // Like a careless host: fills the buffer, terminated only when the path fits.
    const size_t n = std::min(sHostPath.size() + 1, size_t(maxLength));
    // The size plus one counts the terminator: a 5-character path copies 6 bytes. A 3001-character
    // path into 2048 bytes copies 2048 and leaves no terminator.
    std::memcpy(path, sHostPath.c_str(), n);
    return kSPNoError;
}

class PresetTest : public testing::Test {
protected:
    PSGetFileListSuite5 mFileList{};
    PSGetPathSuite1 mGetPath{};
    std::unique_ptr<CPSFilter> mFilter{CreateFilterPlugin()};
    std::string mSavedHome;
    bool mHadHome = false;

    void SetUp() override
    {
        mFileList.GetPresetsFolder = FakeGetPresetsFolder;
        mGetPath.GetPathName = FakeGetPathName;
        sFileList = &mFileList;
        sPSGetPath = &mGetPath;
        sFolderResult = sPathResult = kSPNoError;
        sHostPath.clear();
        // Copied into a string before setenv, which may invalidate the pointer getenv returned.
        // mHadHome tells an unset HOME from an empty one, so that TearDown restores the right
        // state.
        if (const char* home = std::getenv("HOME")) {
            mHadHome = true;
            mSavedHome = home;
        }
        setenv("HOME", "/Users/user", 1);
    }

    void TearDown() override
    {
        // The suites are members of the fixture, so the globals would point at destroyed objects
        // once the test ends.
        sFileList = nullptr;
        sPSGetPath = nullptr;
        if (mHadHome)
            setenv("HOME", mSavedHome.c_str(), 1);
        else
            unsetenv("HOME");
    }
};

const char* const kUserData = "/Users/user/Library/Application Support";

} // namespace

TEST_F(PresetTest, PresetsPathComesFromTheHostInSlashForm)
{
    // A colon path loses its volume name and any trailing colon, and its separators become
    // slashes. A slash inside a name becomes a colon, so "Disk:Apps:A/B" gives "/Apps/A:B". A
    // volume alone is the root.
    const std::pair<const char*, const char*> cases[] = {
        {"/Applications/Photo Host 7/Presets", "/Applications/Photo Host 7/Presets"},
        {"Macintosh HD:Applications:Photo Host:Presets", "/Applications/Photo Host/Presets"},
        {"Macintosh HD:Applications:Photo Host:Presets:", "/Applications/Photo Host/Presets"},
        {"Disk:Apps:A/B \"$x\":Presets", "/Apps/A:B \"$x\"/Presets"},
        {"Macintosh HD:", "/"},
        // A path from the root is already in slash form, whatever its names hold.
        {"/Applications/Host: Special Edition/Presets", "/Applications/Host: Special Edition/Presets"},
    };
    for (const auto& [host, expected] : cases) {
        sHostPath = host;
        std::string out = "before";
        mFilter->GetPresetsPath(out);
        EXPECT_EQ(out, expected) << host;
        EXPECT_EQ(sPathBufferSize, 2048);
    }
}

TEST_F(PresetTest, PresetsPathStaysWhenTheHostCannotTell)
{
    auto expectUnchanged = [&](const char* what) {
        std::string out = "before";
        mFilter->GetPresetsPath(out);
        EXPECT_EQ(out, "before") << what;
    };
    sHostPath = "/Applications/Photo Host/Presets";
    sFolderResult = kSPSuiteNotFoundError;
    expectUnchanged("folder refused");
    sFolderResult = kSPNoError;
    sPathResult = -1;
    expectUnchanged("path refused");
    sPathResult = kSPNoError;
    // The byte C3 opens a two-byte UTF-8 sequence, and "(" cannot continue it.
    sHostPath = "Disk:Bad \xC3(:Presets";
    expectUnchanged("colon path not UTF-8");
    mFileList.GetPresetsFolder = nullptr;
    expectUnchanged("no procedure");
    sFileList = nullptr;
    expectUnchanged("no file-list suite");
    sFileList = &mFileList;
    sPSGetPath = nullptr;
    expectUnchanged("no path suite");
}

TEST_F(PresetTest, OverlongHostPathIsCutAtTheBuffer)
{
    sHostPath = "/" + std::string(3000, 'p');
    std::string out;
    mFilter->GetPresetsPath(out);
    // The buffer comes back full and unterminated, so its last byte goes to the terminator: 2047
    // of the 3001 characters remain.
    EXPECT_EQ(out, sHostPath.substr(0, 2047));
}

TEST_F(PresetTest, UserPresetsPathNamesTheHostApplication)
{
    // The name is the folder before the last "Presets" component, matched with its case. A "("
    // cuts the name together with the character before it: "Photo Host 7 (Beta)" loses its space,
    // and "Host(2)" becomes "Hos". A name that starts with "(" stays whole. Without such a folder
    // the result is the bare user data folder.
    const std::pair<const char*, std::string> cases[] = {
        {"/Applications/Photo Host 7/Presets", "/Adobe/Photo Host 7/Presets"},
        {"/Applications/Photo Host 7 (Beta)/Presets", "/Adobe/Photo Host 7/Presets"},
        {"/Applications/Host(2)/Presets", "/Adobe/Hos/Presets"},
        {"/Applications/(X)/Presets", "/Adobe/(X)/Presets"},
        {"/Applications/Photo Host 7/Presets/", "/Adobe/Photo Host 7/Presets"},
        {"/Applications/Photo Host/Presets/Color Swatches", "/Adobe/Photo Host/Presets"},
        {"/Presets/Host/Presets", "/Adobe/Host/Presets"},
        {"Macintosh HD:Applications:Photo Host:Presets", "/Adobe/Photo Host/Presets"},
        {"/Applications/Photo Host/presets", ""},
        {"/Applications/Photo Host", ""},
        {"Presets", ""},
        {"", ""},
    };
    for (const auto& [host, suffix] : cases) {
        sHostPath = host;
        std::string out = "before";
        mFilter->GetUserPresetsPath(out);
        EXPECT_EQ(out, kUserData + suffix) << host;
    }
}

TEST_F(PresetTest, UserPresetsPathWithoutSuitesIsTheUserDataFolder)
{
    sFileList = nullptr;
    std::string out = "before";
    // Unlike GetPresetsPath, which leaves its argument alone on failure, this call replaces
    // "before" even when the host gives no path.
    mFilter->GetUserPresetsPath(out);
    EXPECT_EQ(out, kUserData);
}
