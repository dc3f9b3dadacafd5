// The presets folder through the GetFileList and GetPath suites, and the shipped swatch files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ColourServices.h"
#include "Host.h"
#include "HostContext.h"

namespace {

using host::CHostContextScope;
using host::HostOptions;

// The reference starts as 0xAB bytes, not zeros, so the suite cannot rely on the caller having
// cleared it.
SPErr GetPresetsFolder(PIFileRef& ref)
{
    std::memset(ref.bytes, 0xAB, sizeof ref.bytes);
    return host::FileListSuite()->GetPresetsFolder(&ref);
}

// The buffer starts full of 'x', so a missing terminator is not hidden by zeros, and strnlen keeps
// the read within the buffer in that case. The size counts the terminating zero.
SPErr GetPathName(const PIFileRef& ref, std::string& path, int32 size = 2048)
{
    std::vector<char> buffer(static_cast<size_t>(size), 'x');
    const SPErr result = host::GetPathSuite()->GetPathName(&ref, buffer.data(), size);
    path.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    return result;
}

// Takes a folder on the full trip: options to reference, then reference to path. One scope covers
// both calls, so the same options are current for each.
std::string PresetsPath(const std::string& folder, bool colonForm)
{
    HostOptions options;
    options.presetsFolder = folder;
    options.presetsInColonForm = colonForm;
    CHostContextScope scope(&options);
    PIFileRef ref;
    EXPECT_EQ(GetPresetsFolder(ref), kSPNoError);
    std::string path;
    EXPECT_EQ(GetPathName(ref, path), kSPNoError);
    return path;
}

TEST(PresetsSuites, TheFolderReferenceComesBackAsThePath)
{
    struct Case {
        const char* folder;
        const char* slash;
        const char* colon;
    };
    // The slash form is the folder exactly as given, even with its trailing separator. The colon
    // form is rebuilt from the path's elements behind the volume name "Disk", and the root, which
    // has none, becomes "Disk:".
    const Case cases[] = {
        {"/usr/share/filterhost/Presets", "/usr/share/filterhost/Presets",
         "Disk:usr:share:filterhost:Presets"},
        {"/Applications/Photo Host 7 (Beta)/Presets", "/Applications/Photo Host 7 (Beta)/Presets",
         "Disk:Applications:Photo Host 7 (Beta):Presets"},
        // A ":" inside a name is written "/" in the colon form; a trailing separator makes no element.
        {"/opt/a:b/Presets/", "/opt/a:b/Presets/", "Disk:opt:a/b:Presets"},
        {"/", "/", "Disk:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(PresetsPath(c.folder, false), c.slash);
        EXPECT_EQ(PresetsPath(c.folder, true), c.colon);
    }
}

TEST(PresetsSuites, ARelativeFolderIsAnsweredFromTheRootInTheColonForm)
{
    const std::string expected = "Disk" + [] {
        std::string colon;
        // The expected text is built from the working directory, since the test may run anywhere:
        // in /home/me it would be Disk:home:me:share:Presets. Taking relative_path() drops the
        // leading "/", which would otherwise count as an element.
        for (const auto& element : std::filesystem::current_path().relative_path())
            colon += ":" + element.string();
        return colon;
    }() + ":share:Presets";
    EXPECT_EQ(PresetsPath("share/Presets", true), expected);
}

TEST(PresetsSuites, EachFolderKeepsItsOwnReference)
{
    HostOptions first, second;
    first.presetsFolder = "/first/Presets";
    second.presetsFolder = "/second/Presets";
    PIFileRef a, b, again;
    {
        // Each scope sits in its own block so that it ends before the next set of options becomes
        // current.
        CHostContextScope scope(&first);
        ASSERT_EQ(GetPresetsFolder(a), kSPNoError);
    }
    {
        CHostContextScope scope(&second);
        ASSERT_EQ(GetPresetsFolder(b), kSPNoError);
    }
    {
        CHostContextScope scope(&first);
        ASSERT_EQ(GetPresetsFolder(again), kSPNoError);
    }
    // The same folder gives the same bytes, so asking often does not grow the host's table.
    EXPECT_EQ(std::memcmp(a.bytes, again.bytes, sizeof a.bytes), 0);
    EXPECT_NE(std::memcmp(a.bytes, b.bytes, sizeof a.bytes), 0);

    // Reference a is resolved while the second options are current and still gives the first
    // folder, so the path follows from the reference and not from the options of the moment.
    CHostContextScope scope(&second);
    std::string path;
    ASSERT_EQ(GetPathName(a, path), kSPNoError);
    EXPECT_EQ(path, "/first/Presets");
    ASSERT_EQ(GetPathName(b, path), kSPNoError);
    EXPECT_EQ(path, "/second/Presets");
}

TEST(PresetsSuites, APathThatDoesNotFitIsAnErrorWithinTheBuffer)
{
    HostOptions options;
    options.presetsFolder = "/usr/share/Presets"; // 18 bytes and its zero
    CHostContextScope scope(&options);
    PIFileRef ref;
    ASSERT_EQ(GetPresetsFolder(ref), kSPNoError);

    std::string path;
    // 18 characters and the zero fill 19 bytes exactly, the smallest size that succeeds.
    EXPECT_EQ(GetPathName(ref, path, 19), kSPNoError);
    EXPECT_EQ(path, "/usr/share/Presets");

    // One byte short: nothing is written past the buffer, and what is there reads as empty.
    char buffer[19];
    // The array is one byte larger than the size passed below, so buffer[18] is a guard that must
    // still hold its 'x' after the call.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_NE(host::GetPathSuite()->GetPathName(&ref, buffer, 18), kSPNoError);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[18], 'x');

    // The colon form is longer than the slash form and is measured as such.
    options.presetsInColonForm = true;
    EXPECT_NE(GetPathName(ref, path, 19), kSPNoError);
    // "Disk:usr:share:Presets" has 22 characters and needs 23 bytes with its zero, so 24 is enough
    // where 19 was not. The reference was made before the switch to the colon form, so the form is
    // chosen when the path is asked for.
    EXPECT_EQ(GetPathName(ref, path, 24), kSPNoError);
    EXPECT_EQ(path, "Disk:usr:share:Presets");

    // A size of 0 leaves no room even for the terminating zero.
    EXPECT_NE(host::GetPathSuite()->GetPathName(&ref, buffer, 0), kSPNoError);
    EXPECT_NE(host::GetPathSuite()->GetPathName(&ref, nullptr, 2048), kSPNoError);
}

TEST(PresetsSuites, WithoutAPresetsFolderTheSuitesAnswerErrors)
{
    PIFileRef ref;
    // Must come before the scope below, which would make options current.
    EXPECT_NE(GetPresetsFolder(ref), kSPNoError); // no current options

    HostOptions options; // an empty presets folder
    CHostContextScope scope(&options);
    EXPECT_NE(GetPresetsFolder(ref), kSPNoError);
    EXPECT_NE(host::FileListSuite()->GetPresetsFolder(nullptr), kSPNoError);

    // References the host never made.
    PIFileRef zeroed{};
    PIFileRef forged;
    std::memset(forged.bytes, 0x7F, sizeof forged.bytes);
    std::string path;
    // A reference has to be one the host handed out: neither cleared bytes nor arbitrary ones may
    // resolve to a path.
    EXPECT_NE(GetPathName(zeroed, path), kSPNoError);
    EXPECT_NE(GetPathName(forged, path), kSPNoError);
    char buffer[16];
    EXPECT_NE(host::GetPathSuite()->GetPathName(nullptr, buffer, sizeof buffer), kSPNoError);
}

// The shipped swatch files: a version 1 section, then optionally a version 2 section with the same
// colours and their names.
struct SwatchFile {
    int version1Count = -1;
    // Stays -1 when the file ends after its first section, which a count read from the file cannot
    // be, as it is an unsigned 16-bit value.
    int version2Count = -1;
    // Five 16-bit words: the colour space, then four components.
    std::vector<uint16_t> firstColour;
    std::string firstName;
};

uint16_t ReadBE16(const std::vector<uint8_t>& bytes, size_t at)
{
    // The high byte comes first, so 0x00 0x1B is 27. at() throws past the end, so a truncated file
    // fails the test instead of being read out of bounds.
    return static_cast<uint16_t>(bytes.at(at) << 8 | bytes.at(at + 1));
}

// Walks the file with a single offset, at. A section opens with two words, version and count, and
// each colour takes 10 bytes, so a version 1 section of 3 colours is 4 + 30 = 34 bytes long.
SwatchFile ReadSwatches(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    SwatchFile file;
    size_t at = 0;
    EXPECT_EQ(ReadBE16(bytes, at), 1);
    file.version1Count = ReadBE16(bytes, at + 2);
    at += 4;
    // Reads ahead without moving at, because the step below skips all the colours, this one
    // included. The file must hold at least one colour.
    for (int i = 0; i < 5; ++i)
        file.firstColour.push_back(ReadBE16(bytes, at + 2 * i));
    at += 10 * static_cast<size_t>(file.version1Count);
    if (at == bytes.size())
        return file;
    EXPECT_EQ(ReadBE16(bytes, at), 2);
    file.version2Count = ReadBE16(bytes, at + 2);
    at += 4;
    for (int i = 0; i < file.version2Count; ++i) {
        at += 10;
        // The name's length is a 32-bit count of 16-bit units that includes the closing zero:
        // "Hearty Red" has 10 letters, so 11 units and 22 bytes.
        const uint32_t units = uint32_t(ReadBE16(bytes, at)) << 16 | ReadBE16(bytes, at + 2);
        at += 4;
        // Stops before the closing zero, which is checked separately below. Only the first name is
        // kept, and its narrowing to char suits plain ASCII letters.
        for (uint32_t u = 0; u + 1 < units; ++u)
            if (i == 0)
                file.firstName += static_cast<char>(ReadBE16(bytes, at + 2 * u));
        EXPECT_EQ(ReadBE16(bytes, at + 2 * (units - 1)), 0) << "name " << i << " is zero-terminated";
        at += 2 * units;
    }
    // Wrong lengths or counts would leave the offset short of the end, so this checks the whole
    // walk.
    EXPECT_EQ(at, bytes.size()) << "nothing follows the names";
    return file;
}

TEST(PresetsFolder, ShipsWellFormedSwatchFiles)
{
    const std::filesystem::path folder = std::filesystem::path(FLAT_PRESETS_SOURCE_DIR) / "Color Swatches";

    struct Case {
        const char* file;
        int count;
        bool named;
        std::vector<uint16_t> firstColour;
        const char* firstName;
    };
    // Multiplying by 257 widens 8 bits to 16, so that 255 becomes 65535 and 212 becomes 54484. An
    // empty firstColour or a null firstName means that value is not compared.
    const Case cases[] = {
        {"three_colours.aco", 3, true, {0, 212 * 257, 30 * 257, 42 * 257, 0}, "Hearty Red"},
        {"protosite_colors.aco", 22, true, {}, nullptr},
        {"Tango.aco", 27, true, {0, 252 * 257, 233 * 257, 79 * 257, 0}, "Butter 1"},
        {"Tango Lights.aco", 8, false, {0, 252 * 257, 233 * 257, 79 * 257, 0}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(std::filesystem::exists(folder / c.file));
        const SwatchFile file = ReadSwatches(folder / c.file);
        EXPECT_EQ(file.version1Count, c.count);
        // A named file must repeat every colour in its second section; one without names must have
        // no such section, hence -1.
        EXPECT_EQ(file.version2Count, c.named ? c.count : -1);
        if (!c.firstColour.empty()) {
            EXPECT_EQ(file.firstColour, c.firstColour);
        }
        if (c.firstName) {
            EXPECT_EQ(file.firstName, c.firstName);
        }
    }
}

} // namespace
