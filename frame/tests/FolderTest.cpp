/*
 * Exercises the folder functions on the real file system, below a temporary folder. The tests
 * steer them through HOME, which is looked up again on each call, and compare the results with
 * paths built from mRoot or from the password database. HOME and the current folder belong to the
 * whole process, so these tests cannot share it with others running at the same time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "HVFolders.h"

namespace {

// Stricter than HVFolderExists, which accepts a plain file too.
bool IsFolder(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A folder that cannot be opened gives an empty set. The entries for the folder itself and its
// parent are left out.
std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.insert(entry->d_name);
        closedir(dir);
    }
    return names;
}

// Each test gets a fresh folder of its own and a HOME of its choice, restored afterwards.
class FolderTest : public testing::Test {
protected:
    std::string mRoot;
    std::string mSavedHome;
    bool mHadHome = false;

    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so it needs a writable buffer, and the final name
        // is known only after the call.
        std::string pattern = testing::TempDir() + "folders_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        mRoot = pattern;
        // The text is copied because a later setenv may invalidate the pointer. The flag tells an
        // unset HOME from an empty one, so that TearDown can restore either.
        if (const char* home = std::getenv("HOME")) {
            mHadHome = true;
            mSavedHome = home;
        }
    }

    void TearDown() override
    {
        if (mHadHome)
            setenv("HOME", mSavedHome.c_str(), 1);
        else
            unsetenv("HOME");
    }
};

// Finds the expected home without reading HOME. An empty result means no usable entry, and the
// test stops on it.
std::string PasswordHome()
{
    passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

} // namespace

TEST_F(FolderTest, MissingOrEmptyHomeFallsBackToThePasswordDatabase)
{
    const std::string expected = PasswordHome();
    ASSERT_FALSE(expected.empty());
    unsetenv("HOME");
    EXPECT_EQ(HVGetHomeFolderPath(), expected);
    // An empty HOME counts as missing; used as it stands, it would give /Library/Preferences at
    // the root of the disk.
    setenv("HOME", "", 1);
    EXPECT_EQ(HVGetPreferencesFolderPath(), expected + "/Library/Preferences");
}

TEST_F(FolderTest, PreferencesFolderIsCreatedWhenMissing)
{
    setenv("HOME", mRoot.c_str(), 1);
    // The starting text shows that the path replaces the string and is not appended to it.
    std::string out = "unchanged";
    ASSERT_TRUE(GetPrefsFolderPath(out));
    EXPECT_EQ(out, mRoot + "/Library/Preferences/");
    EXPECT_TRUE(IsFolder(mRoot + "/Library/Preferences"));
    // A second call finds the folder that is there.
    out.clear();
    EXPECT_TRUE(GetPrefsFolderPath(out));
    EXPECT_EQ(out, mRoot + "/Library/Preferences/");
}

TEST_F(FolderTest, PreferencesFolderFailsLeavingTheStringAlone)
{
    const std::string file = mRoot + "/plain file";
    std::ofstream(file) << "x";
    // Two homes that cannot be used: a plain file, which can hold no folders, and a name of 1100
    // bytes, well over the 255 that common file systems allow.
    const std::string homes[] = {file, mRoot + "/" + std::string(1100, 'a')};
    for (const std::string& home : homes) {
        setenv("HOME", home.c_str(), 1);
        std::string out = "unchanged";
        EXPECT_FALSE(GetPrefsFolderPath(out));
        EXPECT_EQ(out, "unchanged");
    }
}

TEST_F(FolderTest, ExistsIsTrueForAnyEntry)
{
    const std::string file = mRoot + "/file";
    std::ofstream(file) << "x";
    EXPECT_TRUE(HVFolderExists(mRoot));
    EXPECT_TRUE(HVFolderExists(file));
    EXPECT_FALSE(HVFolderExists(mRoot + "/missing"));
}

TEST_F(FolderTest, CreateFolderTakesEveryNameLiterally)
{
    // A shell would expand, split or run these names, and a command could read one as options.
    // None contains a slash, so each must appear as exactly one entry of mRoot.
    const std::string names[] = {
        "quote\" and $HOME", "$(touch injected)",        "`touch injected`; touch injected",
        "-p --help",         "back\\slash 'single' * ?",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The extra level makes the call create the oddly named folder as a missing parent, not
        // just as the last part.
        const std::string path = mRoot + "/" + name + "/inner";
        EXPECT_TRUE(HVCreateFolder(path));
        EXPECT_TRUE(IsFolder(path));
    }
    std::set<std::string> expected(std::begin(names), std::end(names));
    // Comparing the whole set also catches entries that were misspelled or split in two.
    EXPECT_EQ(Names(mRoot), expected);

    // A relative name that begins with "-" is a name, not an option.
    ASSERT_EQ(chdir(mRoot.c_str()), 0);
    EXPECT_TRUE(HVCreateFolder("-v"));
    EXPECT_TRUE(IsFolder(mRoot + "/-v"));
}

TEST_F(FolderTest, CreateFolderFailsBelowAFile)
{
    // A file in the middle of the path cannot hold a folder, so creation has to report failure.
    const std::string file = mRoot + "/file";
    std::ofstream(file) << "x";
    EXPECT_FALSE(HVCreateFolder(file + "/below"));
}
