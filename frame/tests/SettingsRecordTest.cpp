// What the frame derives from a settings description: the checks that its lists are complete,
// the migration of older records, and the preferences file replaced whole or not at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "AtomicFile.h"
#include "CPSPersistence.h"
#include "CPSSettingsControls.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The members take bytes 0 to 9, and alignment to 4 makes the record 12 bytes long. The checks
// below depend on these offsets.
struct _SRecord {
    uint32 signature;
    uint16 version;
    uint16 level;
    char flag;
    char added; // new in version 2
};

#define PLACE(member) HV_SETTING_PLACE(_SRecord, member)
// The signature appears in the preferences text in decimal: 0x52656364 is 1382376292.
constexpr settings::SField kSignature = settings::Signature(PLACE(signature), 0x52656364);
constexpr settings::SField kVersion = settings::Version(PLACE(version), 2);
constexpr settings::SField kLevel = settings::Integer("level", "Levl", PLACE(level), 1, 300, 256, "rings");
constexpr settings::SField kFlag = settings::Flag("flag", "FlaG", PLACE(flag), false, "a flag");
constexpr settings::SField kAdded = settings::Flag("added", "AddD", PLACE(added), true, "new in version 2");
// Takes the place of kAdded but the key of kFlag, so a list with it instead of kAdded repeats a
// key without two fields sharing a byte.
constexpr settings::SField kSameKey = settings::Flag("other", "FlaG", PLACE(added), true, "a key twice");
// Its place is written by hand: bytes 4 to 7, which hold version (4 and 5) and level (6 and 7).
constexpr settings::SField kOverlap = settings::Integer("wide", "Wide", {4, 4}, 0, 9, 0, "over level");
#undef PLACE

constexpr const settings::SField* kFields[] = {&kSignature, &kVersion, &kLevel, &kFlag, &kAdded};
// Only kAdded carries the extra true. Version 1 files end before it, and the migration test
// expects such a file to be accepted.
constexpr settings::SPrefsItem kPrefs[] = {
    {&kSignature, ' '}, {&kVersion, ' '}, {&kLevel, ' '}, {&kFlag, ' '}, {&kAdded, '\n', true}};

// Version 1 had no `added`; no record before version 1 is known.
bool Migrate(uint16 storedVersion, char* record)
{
    // False refuses the record, and the caller's result is then the default record. Version 0 and
    // versions newer than 2 end up there.
    if (storedVersion != 1)
        return false;
    // The hook gets raw bytes, so it reaches the member through its offset. The 'm' differs from
    // both the default 1 and the 0 that Stored writes.
    record[kAdded.place.offset] = 'm'; // marks the migration, so that a test sees it ran
    return true;
}

// The two empty lists are the write and the read order of the keys; leaving them empty is well
// formed. The block of 16 bytes has room for the 12 of the record.
constexpr settings::SRecordDescription kDescription{
    kFields, sizeof(_SRecord), 16, {}, {}, kPrefs, true, settings::EPrefsPlace::InPreferencesFolder,
    {},      Migrate};
static_assert(settings::IsWellFormed(kDescription));

// Every list of a description is checked where it is compiled: each of these would not build.
constexpr const settings::SField* kOneKeyLess[] = {&kFlag, &kLevel};
// Complete, since level, flag and added are all there; the second kFlag is what makes it wrong.
// kOneKeyLess above lacks kAdded instead.
constexpr const settings::SField* kTwice[] = {&kFlag, &kLevel, &kAdded, &kFlag};
constexpr settings::SPrefsItem kPrefsWithoutFlag[] = {
    {&kSignature, ' '}, {&kVersion, ' '}, {&kLevel, ' '}, {&kAdded, '\n'}};
// Each field list here departs from kFields in one respect: a repeated key, a shared byte or no
// version.
constexpr const settings::SField* kFieldsWithSameKey[] = {&kSignature, &kVersion, &kLevel, &kFlag, &kSameKey};
constexpr const settings::SField* kFieldsOverlapping[] = {&kSignature, &kVersion, &kLevel, &kFlag, &kOverlap};
constexpr const settings::SField* kFieldsWithoutVersion[] = {&kSignature, &kLevel, &kFlag, &kAdded};
// Names exactly the fields of kFieldsWithSameKey, so that the check below cannot fail for a
// missing preferences item instead of the repeated key.
constexpr settings::SPrefsItem kPrefsSameKey[] = {
    {&kSignature, ' '}, {&kVersion, ' '}, {&kLevel, ' '}, {&kFlag, ' '}, {&kSameKey, '\n'}};

static_assert(!settings::IsWellFormed({kFields, sizeof(_SRecord), 16, kOneKeyLess, {}, kPrefs, true}),
              "a write order without a key");
static_assert(!settings::IsWellFormed({kFields, sizeof(_SRecord), 16, {}, kTwice, kPrefs, true}),
              "a read order with a key twice");
static_assert(!settings::IsWellFormed({kFields, sizeof(_SRecord), 16, {}, {}, kPrefsWithoutFlag, true}),
              "a preferences file without a field");
static_assert(
    !settings::IsWellFormed({kFieldsWithSameKey, sizeof(_SRecord), 16, {}, {}, kPrefsSameKey, true}),
    "two fields with one key");
static_assert(!settings::IsWellFormed({kFieldsOverlapping, sizeof(_SRecord), 16, {}, {}, {}, true}),
              "two fields on one byte");
static_assert(!settings::IsWellFormed({kFieldsWithoutVersion, sizeof(_SRecord), 16, {}, {}, {}, true}),
              "no version");
// 8 bytes cannot hold the 12 of the record.
static_assert(!settings::IsWellFormed({kFields, sizeof(_SRecord), 8, {}, {}, kPrefs, true}),
              "a block smaller than the record");
// The lookup wants the whole name: "level" finds its field, "levels" gives null.
static_assert(settings::FieldNamed(kDescription, "level")->key == FourCC("Levl"));
static_assert(!settings::FieldNamed(kDescription, "levels"));

// The record starts uninitialised; SetDefaults gives it level 256, flag 0, added 1 and the current
// signature and version.
_SRecord Defaults()
{
    _SRecord record;
    settings::SetDefaults(kDescription, record);
    return record;
}

// Level 12 and added 0 both differ from the defaults 256 and 1, so a record that was kept can be
// told from one that was replaced.
_SRecord Stored(uint32 signature, uint16 version)
{
    _SRecord record = Defaults();
    record.signature = signature;
    record.version = version;
    record.level = 12;
    record.added = 0;
    return record;
}

} // namespace

TEST(SettingsRecord, OlderRecordsAreMigratedOthersBecomeTheDefaultRecord)
{
    const struct {
        const char* what;
        uint32 signature;
        uint16 version;
        bool kept;
    } cases[] = {
        {"current", 0x52656364, 2, true},
        {"version 1, migrated", 0x52656364, 1, true},
        {"version 0, not known", 0x52656364, 0, false},
        {"newer", 0x52656364, 3, false},
        {"another signature", 0x52656365, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const _SRecord stored = Stored(c.signature, c.version);
        char block[16] = {};
        std::memcpy(block, &stored, sizeof stored);
        _SRecord fromBlock{};
        EXPECT_EQ(settings::DecodeBlock(kDescription, block, sizeof block, fromBlock), c.kept);

        std::ostringstream text;
        // Flags are raw bytes in this format, so a NUL is written for flag. The text stops there,
        // before added, as a version 1 file does.
        text << c.signature << ' ' << c.version << " 12 " << '\0' << ' ';
        // Reading goes over an existing record: what the file does not reach keeps the value it
        // had, here the default.
        _SRecord fromPrefs = Defaults();
        settings::ReadPrefsBytes(kDescription, text.str(), fromPrefs);

        for (const _SRecord& read : {fromBlock, fromPrefs}) {
            // Holds for every case: a migrated record is raised to the current version, and a
            // refused one is replaced by the default, which carries it too.
            EXPECT_EQ(read.version, 2);
            EXPECT_EQ(read.level, c.kept ? 12 : 256);
        }
        // Migrated: the hook set what version 1 lacked. Current: as stored (the block) or as the
        // record held it (a file that ends before it). Refused: the default.
        const bool migrated = c.kept && c.version == 1;
        EXPECT_EQ(fromBlock.added, migrated ? 'm' : c.kept ? 0 : 1);
        EXPECT_EQ(fromPrefs.added, migrated ? 'm' : 1);
    }
}

TEST(SettingsRecord, PrefsFileIsReplacedWholeOrNotAtAll)
{
    // The process id keeps test runs in parallel apart, and a folder left by an earlier run is
    // removed first.
    const fs::path folder = fs::temp_directory_path() / ("settings-record-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string path = (folder / "Test Prefs").string();
    auto contents = [&](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto entries = [&] {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            n += entry.exists();
        return n;
    };

    _SRecord record = Defaults();
    settings::WritePrefsFile(kDescription, path, record);
    const std::string old = contents(path);
    // The s suffix keeps the length of the literal; as a plain C string it would end at the NUL of
    // flag.
    ASSERT_EQ(old, "1382376292 2 256 \0 \1\n"s);

    // A write that fails mid-way (the file size limit, as a full disk would) leaves the old file
    // and no temporary file.
    record.level = 300;
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write beyond the limit fail with
    // an error that the code under test can handle.
    const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    // Only the soft limit is lowered, to 4 bytes, less than either write below needs. With the
    // hard limit untouched, the process may raise it again.
    tight.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    settings::WritePrefsFile(kDescription, path, record);
    EXPECT_FALSE(platform::ReplaceFileAtomically(path, std::string(64, 'x')));
    // Restored before anything else is written, since the limit applies to the whole process, the
    // test's own output files included.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(contents(path), old);
    // Just the preferences file: a temporary file left by either failed write would make this 2.
    EXPECT_EQ(entries(), 1u);

    // Through a link, the file it points at is replaced and the link kept.
    const std::string link = (folder / "Link Prefs").string();
    fs::create_symlink(path, link);
    settings::WritePrefsFile(kDescription, link, record);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(contents(path), "1382376292 2 300 \0 \1\n"s);
    // The file and the link. exists() follows links, so a link whose target had vanished would not
    // be counted.
    EXPECT_EQ(entries(), 2u);
    fs::remove_all(folder);
}

TEST(SettingsRecord, ADialogBindsOnlySettingsByTheirNames)
{
    toolkit::CTextField field;
    toolkit::CCheckBox box;
    EXPECT_NO_THROW(settings::CDialogBinding(kDescription, {{"level", &field}, {"flag", &box}}));
    // An unknown name throws at construction, and so does a control that does not suit the
    // setting, such as a text field for a flag.
    EXPECT_THROW(settings::CDialogBinding(kDescription, {{"levels", &field}}), std::logic_error);
    EXPECT_THROW(settings::CDialogBinding(kDescription, {{"flag", &field}}), std::logic_error);

    // The settings no explicit binding shows are offered as outlets of their own names.
    settings::CDialogBinding binding(kDescription, {{"level", &field}});
    std::vector<std::string> names;
    for (const toolkit::COutlet& outlet : binding.Outlets({{"myWindow", nullptr}}))
        names.push_back(outlet.name);
    // The outlets passed in come first, then the unbound settings in the description's order.
    // Level is left out as it is bound already, and signature and version are not settings.
    EXPECT_EQ(names, (std::vector<std::string>{"myWindow", "flag", "added"}));
    // Called without outlets of its own, so only flag and added remain. Results kept from the
    // first call would raise the count.
    EXPECT_EQ(binding.Outlets().size(), 2u) << "made afresh, not added twice";
}
