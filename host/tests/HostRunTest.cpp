// Runs through the real host with the test filter bundles.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Host.h"
#include "HostHandles.h"
#include "HostTestSupport.h"
#include "PluginAPI.h"

namespace host {
namespace {

using test::CScratchFolder;

// The log lines and the steering values use the plain numbers instead: about is 0, parameters 1,
// prepare 2, start 3, continue 4 and finish 5.
constexpr int16_t kAbout = filterSelectorAbout;
constexpr int16_t kParameters = filterSelectorParameters;
constexpr int16_t kPrepare = filterSelectorPrepare;
constexpr int16_t kStart = filterSelectorStart;
constexpr int16_t kContinue = filterSelectorContinue;
constexpr int16_t kFinish = filterSelectorFinish;

// One key with the value to play for it; a braced list of these describes how the filter should
// behave in a test.
struct SSteer {
    uint32_t key;
    DescriptorValue value;
};

// An empty list gives a descriptor without keys, which still counts as something handed to the run
// once Playing has put it into the options.
Descriptor Steer(std::initializer_list<SSteer> items)
{
    Descriptor d;
    for (const SSteer& item : items)
        d.Set(item.key, item.value);
    return d;
}

DescriptorValue Int(int32_t v)
{
    return DescriptorValue::Integer(v);
}
DescriptorValue Yes()
{
    return DescriptorValue::Boolean(true);
}

// Sets only the descriptor and leaves the other options at their defaults, so a test can add a
// layout, a spare page or a limit to the result before running.
RunOptions Playing(Descriptor descriptor)
{
    RunOptions options;
    options.descriptor = std::move(descriptor);
    return options;
}

// Sample i becomes i * 13 + 5 modulo 256: sample 0 is 5, sample 19 is 252 and sample 20 wraps to
// 9. As 13 is odd, values repeat only after 256 samples, so a shifted row or swapped plane shows
// up in a comparison.
Document Numbered(int32_t width, int32_t height, ColourMode mode, bool transparency)
{
    Document d = Document::Blank(width, height, mode, transparency);
    for (size_t i = 0; i < d.pixels.size(); ++i)
        d.pixels[i] = uint8_t(i * 13 + 5);
    return d;
}

// The document with every colour sample v turned into 255 - v.
Document Inverted(const Document& d)
{
    // Starting from a copy carries the transparency plane over unchanged, because the loops stop
    // at the colour planes.
    Document out = d;
    for (int32_t y = 0; y < d.height; ++y)
        for (int32_t x = 0; x < d.width; ++x)
            for (int p = 0; p < d.ColourPlanes(); ++p)
                out.At(x, y)[p] = uint8_t(255 - d.At(x, y)[p]);
    return out;
}

// Gives each test a host over the test plug-in folder and a log file of its own. The filter's log
// path and its way of creating objects are passed in environment variables, which belong to the
// whole process, so the fixture sets them up before the test body and clears them afterwards.
class HostRun : public ::testing::Test {
protected:
    // The running test's name is already available here, because gtest makes the test current
    // before it constructs the fixture.
    HostRun()
        : mFolder(::testing::UnitTest::GetInstance()->current_test_info()->name()),
          mHost(test::OptionsFor({test::TestPluginFolder()}))
    {
        mLog = mFolder.Path() / "filter.log";
        setenv("TESTFILTER_LOG", mLog.c_str(), 1);
        // A value inherited from the environment would make object creation fail in tests that
        // expect it to work.
        unsetenv("TESTFILTER_CREATE");
    }
    ~HostRun() override
    {
        unsetenv("TESTFILTER_LOG");
        unsetenv("TESTFILTER_CREATE");
    }

    // Reads the file anew at each call, so the result includes what was logged since the last
    // call. Tests may therefore compare log entries between two runs of the same host.
    std::vector<std::string> Log() const { return test::ReadLines(mLog); }
    // Searching backwards from position 0 can match only at the start of a line. The space in a
    // prefix such as "TestFilter create" keeps lines of TestFilterTwo out of the count.
    size_t Count(const std::string& prefix) const
    {
        size_t n = 0;
        for (const std::string& line : Log())
            n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    // Declared first and so destroyed last: the host is gone before the folder holding the log is
    // removed.
    CScratchFolder mFolder;
    std::filesystem::path mLog;
    CHost mHost;
};

// Reads one value that the filter wrote into the recorded descriptor. Booleans come back as 0 or
// 1, so flags and integers can share one table of expectations. A run without a record and a
// missing key both give -999, which no test expects.
int32_t Recorded(const RunResult& result, const char* key)
{
    const DescriptorValue* value = result.recorded ? result.recorded->Find(KeyFromText(key)) : nullptr;
    if (!value)
        return -999;
    return value->kind == DescriptorValue::Kind::Boolean ? int32_t(value->boolean) : value->integer;
}

TEST_F(HostRun, AboutComesAloneWithAnObjectOfItsOwn)
{
    EXPECT_EQ(mHost.About("TestFilter"), noErr);
    // The create line stands for itself, as the text after "globals" is not fixed; its beginning
    // is checked separately below. The comparison still demands exactly three lines in this order.
    EXPECT_EQ(Log(),
              (std::vector<std::string>{Log()[0], "TestFilter select 0 1 own", "TestFilter destroy 1"}));
    EXPECT_EQ(Log()[0].rfind("TestFilter create 1 globals ", 0), 0u);
    // A zero data word means that no object is kept for a later selector.
    EXPECT_EQ(mHost.DataWord("TestFilter"), 0);
}

TEST_F(HostRun, ARunSendsEverySelectorAndTheFilterSeesTheRecord)
{
    Document document = Numbered(4, 3, ColourMode::RGB, false);
    RunResult result = mHost.Run("TestFilter", document, Playing(Steer({{FourCC("Invt"), Yes()}})));
    ASSERT_EQ(result.result, noErr) << result.message;
    EXPECT_EQ(result.selectorsSent,
              (std::vector<int16_t>{kParameters, kPrepare, kStart, kContinue, kFinish}));
    // One result for each selector sent, including the finish.
    EXPECT_EQ(result.results, (std::vector<int16_t>(5, noErr)));
    // The inherited continue emptied both rectangles: one continue, then finish destroyed the object.
    EXPECT_EQ(Log().back(), "TestFilter destroy 1");
    EXPECT_EQ(Count("TestFilter create"), 1u);
    // Entry 0 is the create line and entries 1 to 5 are the selectors in order, so entry 5 is the
    // finish, followed only by the destroy line.
    EXPECT_EQ(Log()[5], "TestFilter select 5 1 own");
    EXPECT_EQ(mHost.DataWord("TestFilter"), 0);

    struct Expect {
        const char* key;
        int32_t value;
    };
    // What the filter saw in its record for a 4 x 3 RGB document without transparency: three
    // planes in all and three in the layer itself. The 8 under Prms equals the length of the
    // parameter block checked below.
    for (Expect e : {Expect{"ImgW", 4},
                     {"ImgH", 3},
                     {"Plns", 3},
                     {"FCas", 1},
                     {"OLPl", 3},
                     {"Mode", 3},
                     {"MxSp", 1},
                     {"PlRf", 1},
                     {"Suit", 1},
                     {"Unkn", 1},
                     {"Colr", 1},
                     {"Sels", 3},
                     {"Prms", 8},
                     {"Play", 0}})
        EXPECT_EQ(Recorded(result, e.key), e.value) << e.key;
    EXPECT_EQ(result.recorded->Find(FourCC("Name"))->text, "TestFilter");
    // The host keeps the descriptor after the run, and it must equal the one handed back in the
    // result.
    EXPECT_EQ(mHost.LastDescriptor("TestFilter"), result.recorded);

    std::optional<std::vector<uint8_t>> block = mHost.ParameterBlock("TestFilter");
    ASSERT_TRUE(block);
    // The fifth byte counts the parameters selectors the filter has handled: 1 after this first
    // run, 2 once the dialog run in the repeat test has sent another.
    EXPECT_EQ(*block, (std::vector<uint8_t>{'T', 'F', 'l', 't', 1, 0, 0, 0}));
    EXPECT_GE(result.timings.deliverySeconds, 0);
}

TEST_F(HostRun, ALayerWithTransparencyIsFilterCaseThree)
{
    Document document = Numbered(2, 2, ColourMode::CMYK, true);
    RunResult result = mHost.Run("TestFilter", document);
    ASSERT_EQ(result.result, noErr);
    // Four inks and the transparency make five planes, while OLPl leaves the transparency out and
    // stays at 4.
    EXPECT_EQ(Recorded(result, "Plns"), 5);
    EXPECT_EQ(Recorded(result, "FCas"), 3);
    EXPECT_EQ(Recorded(result, "OLPl"), 4);
    EXPECT_EQ(Recorded(result, "Mode"), 4);
    // Without a request after start there is nothing to continue.
    EXPECT_EQ(result.selectorsSent, (std::vector<int16_t>{kParameters, kPrepare, kStart, kFinish}));
}

TEST_F(HostRun, EveryLayoutGivesTheSameResult)
{
    // The filter inverts the colour planes: in the output buffer, from a separate input buffer,
    // or row by row with the host delivering each row before a continue selector.
    const char* const ways[] = {"Invt", "Both", "Tile"};
    const ColourMode modes[] = {ColourMode::Grey, ColourMode::RGB, ColourMode::CMYK, ColourMode::Lab};
    for (ColourMode mode : modes) {
        for (bool transparency : {false, true}) {
            // Run changes its document in place, so the original is kept aside and copied for each
            // combination of layout and way.
            const Document original = Numbered(7, 5, mode, transparency);
            const Document expected = Inverted(original);
            for (BufferLayout layout :
                 {BufferLayout::Interleaved, BufferLayout::PaddedRows, BufferLayout::Planar}) {
                for (const char* way : ways) {
                    Document document = original;
                    RunOptions options = Playing(Steer({{KeyFromText(way), Yes()}}));
                    // Both only asks for a separate input; the inversion itself still has to be
                    // requested with Invt. Tile inverts without it.
                    if (std::string(way) == "Both")
                        options.descriptor->Set(FourCC("Invt"), Yes());
                    options.layout = layout;
                    RunResult result = mHost.Run("TestFilter", document, options);
                    ASSERT_EQ(result.result, noErr) << result.message;
                    EXPECT_EQ(document.pixels, expected.pixels)
                        << NameOf(mode) << " transparency " << transparency << " layout " << int(layout)
                        << " " << way;
                    if (std::string(way) == "Tile") {
                        // Seven by five pixels make five rows, hence five continues between
                        // parameters, prepare and start on one side and finish on the other. The
                        // parameters selector is sent in each of these runs, although a block is
                        // kept from the one before, because each brings a descriptor to play.
                        EXPECT_EQ(result.selectorsSent.size(), 3u + 5u + 1u) << "a continue per row";
                    }
                }
            }
        }
    }
}

TEST_F(HostRun, ARepeatSkipsParametersAndReusesTheKeptBlock)
{
    Document document = Numbered(3, 3, ColourMode::Grey, false);
    ASSERT_EQ(mHost.Run("TestFilter", document).selectorsSent,
              (std::vector<int16_t>{kParameters, kPrepare, kStart, kFinish}));

    // The repeat flag decides here: the parameters selector is left out although a descriptor is
    // given.
    RunOptions repeat = Playing(Steer({}));
    repeat.repeat = true;
    RunResult result = mHost.Run("TestFilter", document, repeat);
    EXPECT_EQ(result.selectorsSent, (std::vector<int16_t>{kPrepare, kStart, kFinish}));
    // The filter still sees a block of 8 bytes, which can only be the one kept from the first run,
    // as nothing in this run made a new one.
    EXPECT_EQ(Recorded(result, "Prms"), 8);

    // With a kept block and nothing new to play, the parameters selector is skipped too.
    EXPECT_EQ(mHost.Run("TestFilter", document).selectorsSent,
              (std::vector<int16_t>{kPrepare, kStart, kFinish}));

    // Asking for the dialog brings the parameters selector back, even with a kept block and no
    // descriptor.
    RunOptions dialog;
    dialog.showDialog = true;
    result = mHost.Run("TestFilter", document, dialog);
    EXPECT_EQ(result.selectorsSent, (std::vector<int16_t>{kParameters, kPrepare, kStart, kFinish}));
    EXPECT_EQ(Recorded(result, "Play"), plugInDialogDisplay);
    EXPECT_EQ((*mHost.ParameterBlock("TestFilter"))[4], 2) << "the second parameters selector";
}

TEST_F(HostRun, UnknownSelectorsAreRefusedAndTheObjectDestroyed)
{
    Document document = Numbered(2, 2, ColourMode::RGB, false);
    // The values directly outside the known range of 0 to 5.
    for (int16_t selector : {int16_t(6), int16_t(-1)}) {
        RunResult result = mHost.SendSelectors("TestFilter", document, {selector});
        EXPECT_EQ(result.result, filterBadParameters) << selector;
        EXPECT_EQ(mHost.DataWord("TestFilter"), 0) << selector;
    }
    // The object is created before the selector is looked at, so each refusal costs one creation
    // and one destruction, and no select line is logged. Leaving the object alive would show as a
    // data word other than zero.
    EXPECT_EQ(Count("TestFilter create"), 2u);
    EXPECT_EQ(Count("TestFilter destroy"), 2u);
    EXPECT_EQ(Count("TestFilter select"), 0u);
}

TEST_F(HostRun, ARecordWithoutTheBasicSuiteCreatesNoObject)
{
    Document document = Numbered(2, 2, ColourMode::RGB, false);
    RawRunOptions raw;
    raw.withoutBasicSuite = true;
    RunResult result = mHost.SendSelectors("TestFilter", document, {kAbout, kParameters}, {}, raw);
    // SendSelectors goes on after a refused selector and collects a result for each, whereas Run
    // stops at the first failure. The empty log shows that the refusal comes before any object is
    // made.
    EXPECT_EQ(result.results, (std::vector<int16_t>{filterBadParameters, filterBadParameters}));
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(mHost.DataWord("TestFilter"), 0);
}

TEST_F(HostRun, AFailedCreationEndsTheRun)
{
    // Creation can fail by returning null or by throwing, and both must reach the host as the same
    // error code. The second round starts with the parameters selector again, so the first failure
    // left no block that would let the host skip it.
    for (const char* how : {"null", "throw"}) {
        setenv("TESTFILTER_CREATE", how, 1);
        Document document = Numbered(2, 2, ColourMode::RGB, false);
        RunResult result = mHost.Run("TestFilter", document);
        EXPECT_EQ(result.result, filterBadParameters) << how;
        EXPECT_EQ(result.selectorsSent, (std::vector<int16_t>{kParameters})) << how;
        EXPECT_EQ(mHost.DataWord("TestFilter"), 0) << how;
    }
    EXPECT_TRUE(Log().empty());
}

TEST_F(HostRun, AFailureEndsTheRunAndLeavesTheDocumentUnchanged)
{
    // ThSl makes the filter throw and FlSl makes it return an error, each at the selector whose
    // number it holds; FlCd chooses the error code, and without it the result is
    // filterBadParameters. An exception is reported with that same code. Each sent list ends with
    // the failing selector: no finish follows a failure at prepare, start or continue.
    struct Case {
        const char* what;
        Descriptor steer;
        int16_t result;
        std::vector<int16_t> sent;
    };
    const Case cases[] = {
        {"exception at start",
         Steer({{FourCC("Invt"), Yes()}, {FourCC("ThSl"), Int(3)}}),
         filterBadParameters,
         {kParameters, kPrepare, kStart}},
        {"error at continue",
         Steer({{FourCC("Invt"), Yes()}, {FourCC("FlSl"), Int(4)}, {FourCC("FlCd"), Int(-42)}}),
         -42,
         {kParameters, kPrepare, kStart, kContinue}},
        {"error at continue, with an input",
         Steer({{FourCC("Invt"), Yes()}, {FourCC("Both"), Yes()}, {FourCC("FlSl"), Int(4)}}),
         filterBadParameters,
         {kParameters, kPrepare, kStart, kContinue}},
        {"error at continue, after a part of the output",
         Steer({{FourCC("Invt"), Yes()}, {FourCC("Tile"), Yes()}, {FourCC("FlSl"), Int(4)}}),
         filterBadParameters,
         {kParameters, kPrepare, kStart, kContinue}},
        {"error at finish",
         Steer({{FourCC("Invt"), Yes()}, {FourCC("FlSl"), Int(5)}}),
         filterBadParameters,
         {kParameters, kPrepare, kStart, kContinue, kFinish}},
        {"exception at prepare",
         Steer({{FourCC("ThSl"), Int(2)}}),
         filterBadParameters,
         {kParameters, kPrepare}},
    };
    // CMYK is copied into buffers of its own; RGB is lent the document and a working copy.
    for (ColourMode mode : {ColourMode::CMYK, ColourMode::RGB}) {
        for (const Case& c : cases) {
            const Document original = Numbered(5, 4, mode, false);
            Document document = original;
            RunResult result = mHost.Run("TestFilter", document, Playing(c.steer));
            EXPECT_EQ(result.result, c.result) << c.what;
            EXPECT_EQ(result.selectorsSent, c.sent) << c.what;
            EXPECT_EQ(document.pixels, original.pixels) << NameOf(mode) << " " << c.what;
            EXPECT_EQ(mHost.DataWord("TestFilter"), 0) << c.what;
            // With no finish to follow, the failing selector itself has to get rid of the object.
            EXPECT_EQ(Log().back().rfind("TestFilter destroy", 0), 0u) << c.what;
        }
    }
}

TEST_F(HostRun, AChainsSparePageHoldsTheReplacedPixelsAndTakesTheNextWorkingCopy)
{
    // A whole output lent the working copy, and one written back in tiles.
    for (const char* way : {"Invt", "Tile"}) {
        const Document original = Numbered(5, 4, ColourMode::RGB, false);
        Document document = original;
        // Taken before the first run, because the runs exchange whole buffers and the address is
        // the only way to tell which one the document holds. Call it A: after the first run the
        // document has a new buffer and the spare has A, and after the second the document is back
        // in A.
        const uint8_t* const originalBuffer = document.pixels.data();
        std::vector<uint8_t> spare;
        RunOptions options = Playing(Steer({{KeyFromText(way), Yes()}}));
        // The options hold only a pointer, so the vector must outlive each run that uses them.
        // Passing the same one again is what hands the replaced page on.
        options.sparePixels = &spare;

        ASSERT_EQ(mHost.Run("TestFilter", document, options).result, noErr) << way;
        EXPECT_EQ(document.pixels, Inverted(original).pixels) << way;
        EXPECT_EQ(spare.data(), originalBuffer) << way;

        ASSERT_EQ(mHost.Run("TestFilter", document, options).result, noErr) << way;
        // Inverting twice restores each sample, for example 5 to 250 and back to 5.
        EXPECT_EQ(document.pixels, original.pixels) << way;
        EXPECT_EQ(document.pixels.data(), originalBuffer) << way << ": the second result made in the spare";

        // A failed run leaves the document as it was, whatever became of the spare.
        RunOptions failing = Playing(Steer({{FourCC("Invt"), Yes()}, {FourCC("FlSl"), Int(5)}}));
        // The failure comes at finish, after the whole output has been written, so this is the
        // latest point at which a working copy could still leak into the document.
        failing.sparePixels = &spare;
        EXPECT_NE(mHost.Run("TestFilter", document, failing).result, noErr) << way;
        EXPECT_EQ(document.pixels, original.pixels) << way;
    }
}

TEST_F(HostRun, AnOutputAskedForAgainInPartsHoldsWhatWasWritten)
{
    // The whole image is inverted at start, then each row again in its own request.
    for (ColourMode mode : {ColourMode::CMYK, ColourMode::RGB}) {
        const Document original = Numbered(6, 4, mode, false);
        Document document = original;
        RunResult result = mHost.Run("TestFilter", document,
                                     Playing(Steer({{FourCC("Invt"), Yes()}, {FourCC("Tile"), Yes()}})));
        ASSERT_EQ(result.result, noErr) << result.message;
        // The second inversion undoes the first only if the row requests are given what was
        // already written. A first sample of 5 becomes 250 and then 5 again; handed the old pixels
        // instead, the filter would leave 250.
        EXPECT_EQ(document.pixels, original.pixels) << NameOf(mode);
    }
}

TEST_F(HostRun, WritingIntoTheInputIsAFault)
{
    // The input of a whole-image request is the document's own pixels, lent read-only: a
    // plug-in that writes into it is stopped before it can change the document.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // At 24 KiB the pixels span several whole 4 KiB pages. Write protection works by page, so a
    // document of a few bytes would have no page that could be protected.
    Document document = Numbered(128, 64, ColourMode::RGB, false);
    RunOptions options =
        Playing(Steer({{FourCC("Invt"), Yes()}, {FourCC("Both"), Yes()}, {FourCC("WrIn"), Yes()}}));
    // The empty pattern accepts whatever is printed; only the death counts. It happens in a child
    // process, so the host here carries on and can run the CMYK case.
    EXPECT_DEATH(mHost.Run("TestFilter", document, options), "");

    // A copied input is the plug-in's to scribble on: every output sample is 255 - 0x5A as the
    // plug-in sees it, which is ink 0x5A.
    Document cmyk = Numbered(128, 64, ColourMode::CMYK, false);
    ASSERT_EQ(mHost.Run("TestFilter", cmyk, options).result, noErr);
    EXPECT_EQ(cmyk.pixels, std::vector<uint8_t>(cmyk.pixels.size(), 0x5A));
}

TEST_F(HostRun, ACancelledParametersSelectorKeepsTheBlockAndPrepareMakesAFreshObject)
{
    Document document = Numbered(2, 2, ColourMode::RGB, false);
    RunResult cancelled =
        mHost.Run("TestFilter", document,
                  Playing(Steer({{FourCC("FlSl"), Int(1)}, {FourCC("FlCd"), Int(userCanceledErr)}})));
    // The filter returns the cancel code at selector 1, so nothing after it is sent.
    EXPECT_EQ(cancelled.result, userCanceledErr);
    EXPECT_EQ(cancelled.selectorsSent, (std::vector<int16_t>{kParameters}));
    // The block survives although the selector that made it failed.
    EXPECT_EQ(mHost.ParameterBlock("TestFilter"), (std::vector<uint8_t>{'T', 'F', 'l', 't', 1, 0, 0, 0}));
    EXPECT_EQ(mHost.DataWord("TestFilter"), 0);

    // Starts at prepare without a parameters selector. The first object went with the cancelled
    // run, so prepare finds no data word and has to create a second one, which then serves start
    // and finish.
    RunResult next = mHost.SendSelectors("TestFilter", document, {kPrepare, kStart, kFinish});
    EXPECT_EQ(next.result, noErr);
    // The two create lines, entries 0 and 3, stand for themselves. The number after the selector
    // is the object's: 1 for the cancelled run and 2 for all three later selectors.
    EXPECT_EQ(Log(),
              (std::vector<std::string>{Log()[0], "TestFilter select 1 1 own", "TestFilter destroy 1",
                                        Log()[3], "TestFilter select 2 2 own", "TestFilter select 3 2 own",
                                        "TestFilter select 5 2 own", "TestFilter destroy 2"}));
    EXPECT_EQ(Log()[3].rfind("TestFilter create 2", 0), 0u);
}

TEST_F(HostRun, TwoBundlesKeepTheirOwnFrameGlobals)
{
    Document document = Numbered(2, 2, ColourMode::RGB, false);
    // Stopping after prepare leaves the first filter's object alive, so the other bundle's
    // complete run falls between its prepare and its start. State shared between the bundles would
    // be disturbed at just this point.
    ASSERT_EQ(mHost.SendSelectors("TestFilter", document, {kParameters, kPrepare}).result, noErr);
    EXPECT_NE(mHost.DataWord("TestFilter"), 0);
    ASSERT_EQ(mHost.Run("TestFilterTwo", document).result, noErr);
    ASSERT_EQ(mHost.SendSelectors("TestFilter", document, {kStart, kFinish}).result, noErr);

    std::vector<std::string> log = Log();
    std::string globalsOne, globalsTwo;
    for (const std::string& line : log) {
        // No line may say "foreign" where the select lines of the other tests say "own".
        EXPECT_EQ(line.find("foreign"), std::string::npos) << line;
        if (line.rfind("TestFilter create", 0) == 0)
            globalsOne = line.substr(line.find("globals"));
        if (line.rfind("TestFilterTwo create", 0) == 0)
            globalsTwo = line.substr(line.find("globals"));
    }
    // Both are checked for being found, because one missing create line would leave an empty
    // string that still differs from the other.
    EXPECT_NE(globalsOne, "");
    EXPECT_NE(globalsTwo, "");
    EXPECT_NE(globalsOne, globalsTwo);
    EXPECT_EQ(log.back(), "TestFilter destroy 1");
    EXPECT_EQ(mHost.DataWord("TestFilter"), 0);
}

TEST_F(HostRun, BadRequestsAreAnsweredWithParamErr)
{
    for (int32_t how : {1, 2, 3, 4}) {
        const Document original = Numbered(3, 2, ColourMode::RGB, true);
        Document document = original;
        RunResult result = mHost.Run("TestFilter", document, Playing(Steer({{FourCC("BadR"), Int(how)}})));
        EXPECT_EQ(result.result, paramErr) << how;
        // The run ends with the start that made the request; neither continue nor finish is sent.
        EXPECT_EQ(result.selectorsSent, (std::vector<int16_t>{kParameters, kPrepare, kStart})) << how;
        EXPECT_EQ(document.pixels, original.pixels) << how;
    }
}

TEST_F(HostRun, APluginThatNeverEndsIsStoppedAndFinished)
{
    Document document = Numbered(2, 2, ColourMode::RGB, false);
    const Document original = document;
    RunOptions options = Playing(Steer({{FourCC("Invt"), Yes()}, {FourCC("Hang"), Yes()}}));
    // Lowers the limit so that the endless filter is given up after three continues.
    options.maxContinueCalls = 3;
    RunResult result = mHost.Run("TestFilter", document, options);
    EXPECT_EQ(result.result, filterBadParameters);
    EXPECT_NE(result.message.find("3 continue calls"), std::string::npos) << result.message;
    // Unlike a run that fails in the filter, this one still gets its finish, so the filter can
    // release its object. The document stays unchanged although an inversion was under way.
    EXPECT_EQ(result.selectorsSent, (std::vector<int16_t>{kParameters, kPrepare, kStart, kContinue, kContinue,
                                                          kContinue, kFinish}));
    EXPECT_EQ(document.pixels, original.pixels);
    EXPECT_EQ(mHost.DataWord("TestFilter"), 0);
}

TEST_F(HostRun, ProgressAndCancelReachTheHost)
{
    Document document = Numbered(2, 2, ColourMode::RGB, false);
    std::atomic<bool> cancel{true};
    std::vector<std::pair<int32_t, int32_t>> progress;
    RunOptions options = Playing(Steer({{FourCC("Prog"), Yes()}, {FourCC("Abrt"), Yes()}}));
    // The flag and the progress callback both refer to locals of this test, which must stay alive
    // until the last run returns. Since the options hold a pointer, changing the flag is enough to
    // reuse them for the second run.
    options.abortFlag = &cancel;
    options.progress = [&](int32_t done, int32_t total) { progress.emplace_back(done, total); };
    EXPECT_EQ(mHost.Run("TestFilter", document, options).result, userCanceledErr);
    EXPECT_TRUE(progress.empty()) << "cancelled before progress";

    cancel = false;
    EXPECT_EQ(mHost.Run("TestFilter", document, options).result, noErr);
    EXPECT_EQ(progress, (std::vector<std::pair<int32_t, int32_t>>{{1, 2}}));
}

TEST_F(HostRun, NoHandlesAreLeftBehind)
{
    size_t before = LiveHandleCount();
    Document document = Numbered(4, 4, ColourMode::RGB, false);
    mHost.Run("TestFilter", document, Playing(Steer({{FourCC("Invt"), Yes()}})));
    // The second run throws at start, so the count covers the failing path as well as the complete
    // one. The parameter block that the host keeps afterwards must not show up as a live handle
    // either.
    mHost.Run("TestFilter", document, Playing(Steer({{FourCC("ThSl"), Int(3)}})));
    EXPECT_EQ(LiveHandleCount(), before);
}

} // namespace
} // namespace host
