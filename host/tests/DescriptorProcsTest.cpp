/*
 * Drives the tables of procs through which a plug-in reads and writes descriptors, and compares
 * the results with the host's own Descriptor. For reading, a serialised descriptor in a handle is
 * opened as a reader; getKeyProc moves it on by one key, and a typed get then fetches that key's
 * value. For writing, values are put into a writer, and closing it yields a handle with the
 * serialised bytes. The test disposes of the handles it makes and of those the procs give it.
 */
#include <gtest/gtest.h>

#include "Descriptor.h"
#include "DescriptorProcs.h"
#include "HostHandles.h"

namespace host {
namespace {

class DescriptorProcs : public ::testing::Test {
protected:
    ReadDescriptorProcs* read = HostReadDescriptorProcs();
    WriteDescriptorProcs* write = HostWriteDescriptorProcs();
};

TEST_F(DescriptorProcs, ReaderHandsOutKeysInOrderAndChecksTypes)
{
    Descriptor colour;
    colour.Set(FourCC("Rd  "), DescriptorValue::Integer(12));
    Descriptor d;
    d.Set(FourCC("MxLv"), DescriptorValue::Integer(256));
    d.Set(FourCC("SkCo"), DescriptorValue::Boolean(true));
    d.Set(FourCC("PltF"), DescriptorValue::Text("swatch.aco"));
    d.Set(FourCC("BckC"), DescriptorValue::Object(FourCC("RGBC"), colour));
    Handle handle = NewHandleFrom(d.Serialise());

    PIReadDescriptor reader = read->openReadDescriptorProc(handle, nullptr);
    ASSERT_NE(reader, nullptr);
    int32 number = 0;
    Boolean flag = 0;
    // A typed get refers to the key last handed out, so before the first getKeyProc there is
    // nothing to read.
    EXPECT_EQ(read->getIntegerProc(reader, &number), paramErr) << "no key handed out yet";

    DescriptorKeyID key = 0;
    DescriptorTypeID type = 0;
    int32 flags = -1;
    ASSERT_TRUE(read->getKeyProc(reader, &key, &type, &flags));
    EXPECT_EQ(key, FourCC("MxLv"));
    EXPECT_EQ(type, typeInteger);
    // Asking for the wrong type is refused but does not use up the key: the integer get that
    // follows still succeeds.
    EXPECT_EQ(read->getBooleanProc(reader, &flag), paramErr);
    EXPECT_EQ(read->getIntegerProc(reader, &number), noErr);
    EXPECT_EQ(number, 256);

    ASSERT_TRUE(read->getKeyProc(reader, &key, &type, &flags));
    EXPECT_EQ(type, typeBoolean);
    EXPECT_EQ(read->getBooleanProc(reader, &flag), noErr);
    EXPECT_EQ(flag, 1);

    ASSERT_TRUE(read->getKeyProc(reader, &key, &type, &flags));
    Handle text = nullptr;
    ASSERT_EQ(read->getTextProc(reader, &text), noErr);
    // The handle holds the ten characters without a terminating zero, so a reader must take the
    // length from the handle.
    EXPECT_EQ(HandleBytes(text), std::vector<uint8_t>(std::begin("swatch.aco"), std::end("swatch.aco") - 1));
    DisposeHandle(text);

    ASSERT_TRUE(read->getKeyProc(reader, &key, &type, &flags));
    EXPECT_EQ(type, typeObject);
    DescriptorClassID objectClass = 0;
    PIDescriptorHandle object = nullptr;
    ASSERT_EQ(read->getObjectProc(reader, &objectClass, &object), noErr);
    EXPECT_EQ(objectClass, FourCC("RGBC"));
    // A nested object comes out in the same serialised form as a whole descriptor, so the same
    // code can read it.
    std::vector<uint8_t> bytes = HandleBytes(object);
    EXPECT_EQ(Descriptor::Deserialise(bytes.data(), bytes.size()), colour);
    DisposeHandle(object);

    EXPECT_FALSE(read->getKeyProc(reader, &key, &type, &flags));
    // Once the keys have run out there is no current key, so even the type of the last one is
    // refused.
    EXPECT_EQ(read->getObjectProc(reader, &objectClass, &object), paramErr);
    EXPECT_EQ(read->closeReadDescriptorProc(reader), noErr);
    // Closing the reader leaves the source handle to the caller.
    DisposeHandle(handle);
}

TEST_F(DescriptorProcs, NoReaderForMissingOrMalformedDescriptors)
{
    EXPECT_EQ(read->openReadDescriptorProc(nullptr, nullptr), nullptr);
    // Three bytes cannot hold even the eight-byte header of magic and count.
    Handle garbage = NewHandleFrom({1, 2, 3});
    EXPECT_EQ(read->openReadDescriptorProc(garbage, nullptr), nullptr);
    DisposeHandle(garbage);
}

TEST_F(DescriptorProcs, WriterBuildsTheDescriptor)
{
    // The inner descriptor is closed first, because putObjectProc takes a finished handle and not
    // an open writer.
    PIWriteDescriptor inner = write->openWriteDescriptorProc();
    ASSERT_EQ(write->putIntegerProc(inner, FourCC("Grn "), 7), noErr);
    PIDescriptorHandle object = nullptr;
    ASSERT_EQ(write->closeWriteDescriptorProc(inner, &object), noErr);

    PIWriteDescriptor writer = write->openWriteDescriptorProc();
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(write->putBooleanProc(writer, FourCC("SkCo"), 2), noErr);
    // The text ends at its first zero; the caller keeps the handle.
    Handle text = NewHandleFrom({'a', 'b', 0, 'c'});
    EXPECT_EQ(write->putTextProc(writer, FourCC("PltF"), text), noErr);
    EXPECT_EQ(write->putObjectProc(writer, FourCC("Clr "), FourCC("RGBC"), object), noErr);
    // The handle is live but holds plain text, not a descriptor. Neither this put nor the next may
    // leave a "Bad " key behind, since expected has none.
    EXPECT_EQ(write->putObjectProc(writer, FourCC("Bad "), FourCC("RGBC"), text), paramErr);
    EXPECT_EQ(write->putTextProc(writer, FourCC("Bad "), nullptr), paramErr);
    EXPECT_EQ(write->putIntegerProc(writer, FourCC("SkCo"), 5), noErr) << "a key put again is replaced";
    EXPECT_TRUE(IsLiveHandle(text));
    // Both handles go before the writer is closed, so it must have copied their contents at the
    // put.
    DisposeHandle(text);
    DisposeHandle(object);

    PIDescriptorHandle result = nullptr;
    ASSERT_EQ(write->closeWriteDescriptorProc(writer, &result), noErr);
    std::vector<uint8_t> bytes = HandleBytes(result);
    DisposeHandle(result);

    Descriptor colour;
    colour.Set(FourCC("Grn "), DescriptorValue::Integer(7));
    Descriptor expected;
    // The second put of SkCo changed its type as well as its value, from boolean to integer.
    expected.Set(FourCC("SkCo"), DescriptorValue::Integer(5));
    expected.Set(FourCC("PltF"), DescriptorValue::Text("ab"));
    expected.Set(FourCC("Clr "), DescriptorValue::Object(FourCC("RGBC"), colour));
    EXPECT_EQ(Descriptor::Deserialise(bytes.data(), bytes.size()), expected);
}

} // namespace
} // namespace host
