/*
 * Checks four parts of the filter host by round trips and by tables of bad input: action files as
 * JSON text, UTF-8 and base64 helpers, saved plug-in state, and memory sizes and estimates. Action
 * and state tests share one sample descriptor, built afresh on each call, so that what is read
 * back can be compared with an equal value. Refusals are matched on part of the message, which
 * pins what the user is told while leaving the rest of the wording free. Tests that touch the disk
 * work in a temporary folder of their own and remove it at the end.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ActionFile.h"
#include "ImageFile.h"
#include "MemoryBudget.h"
#include "StateStore.h"

using namespace filterhost;
using host::Descriptor;
using host::DescriptorValue;
using host::KeyFromText;
namespace fs = std::filesystem;

namespace {

// Mixes the value kinds that a round trip could lose: zero, negative and large integers, a
// boolean, valid UTF-8, raw bytes and a nested object. The order of the Set calls matters, because
// the round-trip test looks an item up by position.
Descriptor Sample()
{
    Descriptor colour;
    colour.Set(KeyFromText("Rd  "), DescriptorValue::Integer(65535));
    colour.Set(KeyFromText("Grn "), DescriptorValue::Integer(0));
    colour.Set(KeyFromText("Bl  "), DescriptorValue::Integer(-7));
    Descriptor d;
    d.Set(KeyFromText("MxLv"), DescriptorValue::Integer(256));
    d.Set(KeyFromText("SkCo"), DescriptorValue::Boolean(true));
    d.Set(KeyFromText("PltF"), DescriptorValue::Text("Tango \xc3\xa9.aco"));
    // The explicit length of 4 is needed: built from the literal alone, the string would stop at
    // the zero byte and hold only two bytes.
    d.Set(KeyFromText("Raw "), DescriptorValue::Text(std::string("\xff\xfe\0\x80", 4)));
    // This key's four bytes are 1, 2, 3 and 4, control characters instead of letters, so the text
    // form must also carry keys that can't be printed.
    d.Set(0x01020304, DescriptorValue::Integer(1));
    d.Set(KeyFromText("BckC"), DescriptorValue::Object(KeyFromText("RGBC"), colour));
    return d;
}

TEST(ActionFile, RoundTripKeepsTypesOrderNestingAndRawText)
{
    Action action;
    // The second step has an empty descriptor, which must come back as a step with no items and
    // not be dropped.
    action.steps = {{"Quiltor", Sample()}, {"SprendPro", Descriptor{}}};
    std::string text = ActionToText(action);
    EXPECT_NE(text.find("\"base64\""), std::string::npos); // the non-UTF-8 text
    EXPECT_NE(text.find("\"PltF\""), std::string::npos);

    Action back;
    std::string error;
    ASSERT_TRUE(ActionFromText(text, back, error)) << error;
    ASSERT_EQ(back.steps.size(), 2u);
    EXPECT_EQ(back.steps[0].plugin, "Quiltor");
    EXPECT_TRUE(back.steps[0].descriptor == Sample());
    // Index 3 is the fourth Set call in Sample, after MxLv, SkCo and PltF, so this checks the item
    // order as well as the bytes.
    EXPECT_EQ(back.steps[0].descriptor.items[3].second.text, std::string("\xff\xfe\0\x80", 4));
    EXPECT_TRUE(back.steps[1].descriptor.Empty());
}

TEST(ActionFile, MalformedFilesSayWhereAndWhat)
{
    // The steps list is left open here, so each case that starts with this text must close it with
    // "]}" after its step.
    const char* head = "{\"format\": \"filterhost action\", \"version\": 1, \"steps\": [";
    // Positions count from 1: in the first case the stray comma follows two spaces, "steps", a
    // colon, a space and the bracket, which makes it column 13. The large integers catch silent
    // narrowing: 4294967297 cut to 32 bits would be 1, a valid version, and 18446744073709551615
    // would become -1.
    struct Case {
        std::string text;
        const char* expected;
    } cases[] = {
        {"{\n  \"format\": \"filterhost action\",\n  \"steps\": [,]\n}", "line 3, column 13"},
        {"", "line 1, column 1"},
        {"[]", "top level"},
        {"{\"format\": \"other\", \"version\": 1, \"steps\": []}", "format"},
        {"{\"format\": \"filterhost action\", \"version\": 2, \"steps\": []}", "version"},
        {std::string(head) + "{\"descriptor\": []}]}", "steps[0]: \"plugin\""},
        {std::string(head) +
             "{\"plugin\": \"A\", \"descriptor\": [{\"key\": \"Toolong\", \"type\": \"integer\"}]}]}",
         "steps[0].descriptor[0]: \"key\""},
        {std::string(head) + "{\"plugin\": \"A\", \"descriptor\": [{\"key\": \"Amnt\", \"type\": "
                             "\"integer\", \"value\": 1.5}]}]}",
         "steps[0].descriptor[0]: an integer"},
        {std::string(head) +
             "{\"plugin\": \"A\", \"descriptor\": [{\"key\": \"Amnt\", \"type\": \"integer\", \"value\": "
             "4294967296}]}]}",
         "32-bit"},
        {std::string(head) +
             "{\"plugin\": \"A\", \"descriptor\": [{\"key\": \"Amnt\", \"type\": \"integer\", \"value\": "
             "18446744073709551615}]}]}",
         "32-bit"},
        {std::string(head) +
             "{\"plugin\": \"A\", \"descriptor\": [{\"key\": \"Amnt\", \"type\": \"integer\", \"value\": "
             "\"7\"}]}]}",
         "32-bit"},
        {std::string(head) + "{\"plugin\": \"A\", \"descriptor\": [{\"key\": \"Invt\", \"type\": "
                             "\"boolean\", \"value\": 1}]}]}",
         "true or false"},
        {std::string(head) + "{\"plugin\": 7, \"descriptor\": []}]}", "steps[0]: \"plugin\""},
        {"{\"format\": \"filterhost action\", \"version\": 4294967297, \"steps\": []}", "version"},
        {"{\"format\": \"filterhost action\", \"version\": 1.0, \"steps\": []}", "version"},
        {"{\"format\": \"filterhost action\", \"version\": \"1\", \"steps\": []}", "version"},
        {"{\"format\": \"filterhost action\", \"version\": 1, \"steps\": {}}", "\"steps\" must be a list"},
        {"{\n\"x\": 1e400}", "line 2, column 6: not valid JSON (number overflow"},
        {std::string(head) + "{\"plugin\": \"A\", \"descriptor\": [{\"key\": \"Amnt\", \"type\": "
                             "\"integer\", \"value\": -1e999}]}]}",
         "not valid JSON (number overflow"},
        {std::string(head) + "{\"plugin\": \"A\", \"descriptor\": [{\"key\": \"Labl\", \"type\": \"text\", "
                             "\"base64\": \"a$==\"}]}]}",
         "base64"},
        {std::string(head) +
             "{\"plugin\": \"A\", \"descriptor\": [{\"key\": \"Tint\", \"type\": \"object\", "
             "\"class\": \"RGBC\", \"value\": [{\"key\": \"Rd  \", \"type\": \"colour\"}]}]}]}",
         "steps[0].descriptor[0].value[0]: unknown type"},
    };
    for (const Case& c : cases) {
        Action action;
        // A step is put in beforehand to show that a failed parse leaves the caller's action as it
        // was.
        action.steps.push_back({"kept", {}});
        std::string error;
        EXPECT_FALSE(ActionFromText(c.text, action, error)) << c.text;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << "\n -> " << error;
        EXPECT_EQ(action.steps.at(0).plugin, "kept");
    }
}

TEST(ActionFile, Utf8AndBase64)
{
    EXPECT_TRUE(IsValidUtf8("plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa8"));
    // In order: a byte UTF-8 never uses, a lead byte without its continuation, an overlong slash,
    // a surrogate, a code point above U+10FFFF, and a continuation byte with no lead.
    for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"})
        EXPECT_FALSE(IsValidUtf8(bad)) << bad;
    // Lengths 0, 1, 2 and 5 cover no padding, two padding signs and one; the last also holds a
    // zero byte.
    for (std::string bytes :
         {std::string(), std::string("a"), std::string("ab"), std::string("abc\xff\0", 5)}) {
        std::string back;
        ASSERT_TRUE(Base64Decode(Base64Encode(bytes), back));
        EXPECT_EQ(back, bytes);
    }
    std::string out;
    // Refused for its length, which is not a multiple of four; the next has the right length but
    // padding in the middle.
    EXPECT_FALSE(Base64Decode("abc", out));
    EXPECT_FALSE(Base64Decode("a=bc", out));
}

TEST(StateStore, KeepsBlockAndDescriptorAndIgnoresDamage)
{
    // The process id keeps parallel runs apart, and the removal clears what an earlier run with
    // the same id left when an ASSERT ended it early.
    fs::path folder = fs::temp_directory_path() / ("filterhost-state-" + std::to_string(getpid()));
    fs::remove_all(folder);
    // The folder doesn't exist at this point, so the store has to create it for the later Save to
    // succeed.
    CStateStore store((folder / "filterhost").string());
    std::string warning, error;
    // A plug-in with no saved state is a normal first run: nothing is returned and no warning is
    // given.
    EXPECT_FALSE(store.Load("Quiltor", warning).parameterBlock);
    EXPECT_TRUE(warning.empty());

    PluginState state;
    state.parameterBlock = std::vector<uint8_t>{0, 1, 255, 'Q'};
    state.lastDescriptor = Sample();
    ASSERT_TRUE(store.Save("Quiltor", state, error)) << error;
    PluginState back = store.Load("Quiltor", warning);
    EXPECT_TRUE(warning.empty()) << warning;
    EXPECT_EQ(back.parameterBlock, state.parameterBlock);
    ASSERT_TRUE(back.lastDescriptor);
    EXPECT_TRUE(*back.lastDescriptor == Sample());

    // Each is reported with the file's path and what is wrong, and read as no state.
    struct Damage {
        const char* text;
        const char* expected;
    } damages[] = {
        {"{\"version\": 1, \"parameterBlock\": 5}", "the parameter block is not base64"},
        {"{\"vers", "not valid JSON"},
        {"null", "not a JSON object"},
        {"[1]", "not a JSON object"},
        {"{}", "\"version\" is not 1"},
        {"{\"version\": 7}", "\"version\" is not 1"},
        {"{\"version\": \"1\"}", "\"version\" is not 1"},
        {"{\"version\": 1.9}", "\"version\" is not 1"},
        {"{\"version\": 1.0}", "\"version\" is not 1"},
        {"{\"version\": true}", "\"version\" is not 1"},
        {"{\"version\": 4294967297}", "\"version\" is not 1"},
        {"{\"version\": 18446744073709551617}", "\"version\" is not 1"},
        {"{\"version\": 1, \"descriptor\": [{\"key\": 1}]}", "descriptor[0]"},
        {"{\"version\": 1, \"descriptor\": [{\"key\": \"Amnt\", \"type\": \"integer\", \"value\": "
         "18446744073709551615}]}",
         "descriptor[0]: an integer item needs a 32-bit"},
    };
    for (const Damage& damage : damages) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before Load reads it.
        std::ofstream(store.PathFor("Quiltor")) << damage.text;
        // Without this, a warning left from the previous case could satisfy the search below.
        warning.clear();
        PluginState ignored = store.Load("Quiltor", warning);
        EXPECT_FALSE(ignored.parameterBlock || ignored.lastDescriptor) << damage.text;
        EXPECT_NE(warning.find("damaged state file " + store.PathFor("Quiltor") + ": " + damage.expected),
                  std::string::npos)
            << damage.text << "\n -> " << warning;
    }

    // Not files: refused at once with what they are, never waited on.
    fs::remove(store.PathFor("Quiltor"));
    // The regular file had to go first, since a folder can't be created under a name that a file
    // holds.
    fs::create_directory(store.PathFor("Quiltor"));
    // Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
    // Load that simply opened the path would hang the test.
    ASSERT_EQ(mkfifo(store.PathFor("SprendPro").c_str(), 0600), 0);
    for (const auto& [name, kind] :
         {std::pair{"Quiltor", "a folder"}, std::pair{"SprendPro", "a named pipe"}}) {
        warning.clear();
        EXPECT_FALSE(store.Load(name, warning).parameterBlock);
        EXPECT_NE(warning.find(store.PathFor(name) + " is " + kind), std::string::npos) << warning;
    }
    fs::remove_all(folder);
}

} // namespace

namespace {

TEST(MemoryBudget, SizesTakeBinaryUnitsAndPlainNumbersAreMebibytes)
{
    // Zero can mark a refusal because a size of "0" is itself refused. For "1.5g", 3 << 29 is one
    // and a half times 2^30.
    struct Case {
        const char* text;
        uint64_t bytes; // 0: refused
    } cases[] = {
        {"8G", uint64_t(8) << 30},
        {"8GiB", uint64_t(8) << 30},
        {"512m", uint64_t(512) << 20},
        {"1.5g", uint64_t(3) << 29},
        {"4096", uint64_t(4096) << 20},
        {"64K", 65536},
        {"0", 0},
        {"-1G", 0},
        {"G", 0},
        {"8X", 0},
        {"8GG", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        uint64_t bytes = 0;
        std::string error;
        bool ok = ParseMemorySize(c.text, bytes, error);
        EXPECT_EQ(ok, c.bytes != 0) << c.text;
        if (c.bytes) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        } else {
            // The message must name the option, so that the user knows which argument to correct.
            EXPECT_NE(error.find("--memory"), std::string::npos) << c.text;
        }
    }
    EXPECT_GT(DefaultMemoryBudget(), uint64_t(256) << 20);
}

// The estimate comes from the header alone: a page whose header claims a huge image counts as
// one, however small the file, and a file with no readable header as a full page.
TEST(MemoryBudget, APageIsEstimatedFromItsHeader)
{
    fs::path folder = fs::temp_directory_path() / ("filterhost-budget-" + std::to_string(getpid()));
    fs::create_directories(folder);
    host::Document page;
    page.mode = host::ColourMode::RGB;
    page.width = 300;
    page.height = 200;
    page.pixels.assign(size_t(300) * 200 * 3, 255);
    std::string error;
    for (const char* name : {"page.png", "page.tif"})
        ASSERT_TRUE(host::io::WriteDocument((folder / name).string(), page, error)) << error;
    const uint64_t pagePixels = 300 * 200 * 3;
    const uint64_t png = PageMemoryEstimate((folder / "page.png").string(), false);
    // Both files hold the same 300 x 200 RGB page, so the file format must not change the
    // estimate.
    EXPECT_EQ(PageMemoryEstimate((folder / "page.tif").string(), false), png);
    // At least three times the 180,000 pixel bytes, so 540,000, plus an overhead that the next
    // check keeps below 128 MiB.
    EXPECT_GE(png, 3 * pagePixels);
    EXPECT_LT(png, 3 * pagePixels + (uint64_t(128) << 20));
    EXPECT_GT(PageMemoryEstimate((folder / "page.png").string(), true), png);

    // A PNG header of 20000 x 20000 RGBA in a file of 33 bytes.
    const uint8_t huge[] = {0x89, 'P',  'N',  'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0,
                            0,    0x4E, 0x20, 0,   0,    0x4E, 0x20, 8,    6, 0, 0, 0,  0,   0,   0,   0};
    // 0x4E20 is 20000, stored high byte first, and 8 and 6 are the bit depth and the RGBA colour
    // type. The 33 bytes end with the header chunk; no image data follows.
    std::ofstream(folder / "huge.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(huge), sizeof huge);
    // The product is 4,800,000,000, too large for 32 bits, so the multiplication starts from a
    // 64-bit 3.
    EXPECT_GE(PageMemoryEstimate((folder / "huge.png").string(), false), uint64_t(3) * 20000 * 20000 * 4);
    std::ofstream(folder / "junk.png") << "not an image";
    // The full page assumed here is at least 7000 x 10000 pixels with three channels, or
    // 630,000,000 bytes in all. A file that doesn't exist gets the same floor instead of zero.
    EXPECT_GE(PageMemoryEstimate((folder / "junk.png").string(), false), uint64_t(3) * 7000 * 10000 * 3);
    EXPECT_GE(PageMemoryEstimate((folder / "missing.png").string(), false), uint64_t(3) * 7000 * 10000 * 3);
    fs::remove_all(folder);
}

} // namespace
