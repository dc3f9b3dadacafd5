// The settings in the host's parameter block, the scripting descriptor and the preferences file.
#include <cstring>
#include <fstream>

#include "CQuiltor.h"
#include "HVFolders.h"
#include "PIUtilities.h"

namespace {

constexpr int32 kParamBlockSize = 300;

constexpr DescriptorKeyID keyFillColor = FourCC("BckC");
constexpr DescriptorKeyID keyFlagColor = FourCC("Clr ");
constexpr DescriptorKeyID keyPalette = FourCC("PltF");
constexpr DescriptorKeyID keyTolerance = FourCC("Tlrn");
constexpr DescriptorKeyID keyRandomColors = FourCC("RanD");
constexpr DescriptorKeyID keySizeByArea = FourCC("Ar  ");
constexpr DescriptorKeyID keyFlagAreas = FourCC("FlaG");
constexpr DescriptorKeyID keyJoinAreas = FourCC("JoiN");
constexpr DescriptorKeyID keyFlagSize = FourCC("FlgS");
constexpr DescriptorKeyID keyJoinSize = FourCC("JinS");
constexpr DescriptorKeyID keyAntiAlias = FourCC("PaAp");
constexpr DescriptorClassID classRGBColor = FourCC("RGBC");
constexpr DescriptorKeyID keyRed = FourCC("Rd  ");
constexpr DescriptorKeyID keyGreen = FourCC("Grn ");
constexpr DescriptorKeyID keyBlue = FourCC("Bl  ");

const DescriptorKeyID kScriptKeys[] = {keyFlagColor,    keyFillColor,  keyPalette,   keyTolerance,
                                       keyRandomColors, keySizeByArea, keyFlagAreas, keyJoinAreas,
                                       keyFlagSize,     keyJoinSize,   keyAntiAlias, 0};
const DescriptorKeyID kColorKeys[] = {keyRed, keyGreen, keyBlue, 0};

// Little-endian fields of the parameter block.
void Put16(char* block, size_t offset, uint16 v)
{
    block[offset] = char(v & 0xFF);
    block[offset + 1] = char(v >> 8);
}

void Put32(char* block, size_t offset, uint32 v)
{
    for (int i = 0; i < 4; ++i)
        block[offset + i] = char((v >> (8 * i)) & 0xFF);
}

uint16 Get16(const char* block, size_t offset)
{
    return uint16(uint8(block[offset]) | (uint8(block[offset + 1]) << 8));
}

uint32 Get32(const char* block, size_t offset)
{
    uint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32(uint8(block[offset + i])) << (8 * i);
    return v;
}

void PutColor(char* block, size_t offset, const _t_ASRGBColor& color)
{
    Put16(block, offset, color.red);
    Put16(block, offset + 2, color.green);
    Put16(block, offset + 4, color.blue);
}

_t_ASRGBColor GetRGB(const char* block, size_t offset)
{
    return _t_ASRGBColor{Get16(block, offset), Get16(block, offset + 2), Get16(block, offset + 4)};
}

// A bounded copy whose last byte is always 0.
void CopyPath(char (&to)[kQuiltorPathSize], const char* from)
{
    size_t n = 0;
    for (; n + 1 < kQuiltorPathSize && from[n] != 0; ++n)
        to[n] = from[n];
    std::memset(to + n, 0, kQuiltorPathSize - n);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Parameter block

void CQuiltor::WriteParamBlock(CQuiltorParams& params)
{
    if (!filterRecord || !filterRecord->handleProcs)
        return;
    HandleProcs& procs = *filterRecord->handleProcs;
    Handle& block = filterRecord->parameters;
    if (block) {
        if (!procs.setSizeProc || procs.setSizeProc(block, kParamBlockSize) != noErr)
            return;
    } else if (procs.newProc) {
        block = procs.newProc(kParamBlockSize);
    }
    // Never write past the end of a handle the host did not make large enough.
    if (!block || !*block || HostGetHandleSize(&procs, block) < kParamBlockSize)
        return;

    char* b = *block;
    Put32(b, offsetof(_SQuiltorParams, signature), params.signature);
    Put16(b, offsetof(_SQuiltorParams, version), params.version);
    PutColor(b, offsetof(_SQuiltorParams, fillColor), params.fillColor);
    std::strncpy(b + offsetof(_SQuiltorParams, palettePath), params.palettePath, kQuiltorPathSize);
    Put16(b, offsetof(_SQuiltorParams, tolerance), params.tolerance);
    b[offsetof(_SQuiltorParams, reserved)] = params.reserved;
    b[offsetof(_SQuiltorParams, randomColors)] = params.randomColors;
    b[offsetof(_SQuiltorParams, sizeByArea)] = params.sizeByArea;
    b[offsetof(_SQuiltorParams, flagAreas)] = params.flagAreas;
    PutColor(b, offsetof(_SQuiltorParams, flagColor), params.flagColor);
    Put32(b, offsetof(_SQuiltorParams, flagSize), params.flagSize);
    b[offsetof(_SQuiltorParams, joinAreas)] = params.joinAreas;
    Put32(b, offsetof(_SQuiltorParams, joinSize), params.joinSize);
    b[offsetof(_SQuiltorParams, antiAlias)] = params.antiAlias;
}

bool CQuiltor::ReadParamBlock(CQuiltorParams& params)
{
    if (!filterRecord)
        return false;
    Handle block = filterRecord->parameters;
    // A block shorter than the record is treated as missing.
    if (!block || !*block || HostGetHandleSize(filterRecord->handleProcs, block) < kParamBlockSize)
        return false;

    const char* b = *block;
    params.signature = Get32(b, offsetof(_SQuiltorParams, signature));
    params.version = Get16(b, offsetof(_SQuiltorParams, version));
    params.fillColor = GetRGB(b, offsetof(_SQuiltorParams, fillColor));
    CopyPath(params.palettePath, b + offsetof(_SQuiltorParams, palettePath));
    params.tolerance = Get16(b, offsetof(_SQuiltorParams, tolerance));
    params.reserved = b[offsetof(_SQuiltorParams, reserved)];
    params.randomColors = b[offsetof(_SQuiltorParams, randomColors)];
    params.sizeByArea = b[offsetof(_SQuiltorParams, sizeByArea)];
    params.flagAreas = b[offsetof(_SQuiltorParams, flagAreas)];
    params.flagColor = GetRGB(b, offsetof(_SQuiltorParams, flagColor));
    params.flagSize = Get32(b, offsetof(_SQuiltorParams, flagSize));
    params.joinAreas = b[offsetof(_SQuiltorParams, joinAreas)];
    params.joinSize = Get32(b, offsetof(_SQuiltorParams, joinSize));
    params.antiAlias = b[offsetof(_SQuiltorParams, antiAlias)];

    if (params.signature == kQuiltorSignature && params.version == kQuiltorVersion)
        return true;
    params.Reset();
    return false;
}

// ---------------------------------------------------------------------------------------------
// Scripting descriptor

namespace {

void PutColorObject(PIDescriptorParameters* descriptors, HandleProcs* handles, PIWriteDescriptor writer,
                    DescriptorKeyID key, const _t_ASRGBColor& color)
{
    WriteDescriptorProcs& procs = *descriptors->writeDescriptorProcs;
    PIWriteDescriptor object = procs.openWriteDescriptorProc();
    if (!object)
        return;
    procs.putIntegerProc(object, keyRed, color.red);
    procs.putIntegerProc(object, keyGreen, color.green);
    procs.putIntegerProc(object, keyBlue, color.blue);
    PIDescriptorHandle written = nullptr;
    if (procs.closeWriteDescriptorProc(object, &written) == noErr && written)
        HostPutObj(descriptors, handles, writer, key, classRGBColor, &written);
    else
        HostDisposeHandle(handles, written);
}

} // namespace

int16 CQuiltor::WriteScript(CQuiltorParams& params)
{
    if (!filterRecord)
        return noErr;
    PIDescriptorParameters* descriptors = filterRecord->descriptorParameters;
    HandleProcs* handles = filterRecord->handleProcs;
    if (!HostDescriptorAvailable(descriptors, nullptr))
        return noErr;
    WriteDescriptorProcs& procs = *descriptors->writeDescriptorProcs;
    PIWriteDescriptor writer = procs.openWriteDescriptorProc();
    if (!writer)
        return noErr;

    PutColorObject(descriptors, handles, writer, keyFillColor, params.fillColor);
    PutColorObject(descriptors, handles, writer, keyFlagColor, params.flagColor);

    char path[kQuiltorPathSize];
    CopyPath(path, params.palettePath);
    if (Handle text = HostCString2Handle(handles, path)) {
        procs.putTextProc(writer, keyPalette, text);
        HostDisposeHandle(handles, text);
    }

    procs.putIntegerProc(writer, keyTolerance, params.tolerance);
    procs.putBooleanProc(writer, keyRandomColors, params.randomColors != 0);
    procs.putBooleanProc(writer, keySizeByArea, params.sizeByArea != 0);
    procs.putBooleanProc(writer, keyFlagAreas, params.flagAreas != 0);
    procs.putBooleanProc(writer, keyJoinAreas, params.joinAreas != 0);
    procs.putIntegerProc(writer, keyFlagSize, int32(params.flagSize));
    procs.putIntegerProc(writer, keyJoinSize, int32(params.joinSize));
    procs.putBooleanProc(writer, keyAntiAlias, params.antiAlias != 0);

    HostCloseWriter(descriptors, handles, &writer);
    return noErr;
}

int16 CQuiltor::ReadColor(_t_ASRGBColor& color, PIOpaqueReadDescriptor*& reader)
{
    ReadDescriptorProcs& procs = *filterRecord->descriptorParameters->readDescriptorProcs;
    HandleProcs* handles = filterRecord->handleProcs;
    DescriptorClassID objectClass = 0;
    PIDescriptorHandle object = nullptr;
    const OSErr err = procs.getObjectProc(reader, &objectClass, &object);
    if (!object)
        return err;

    PIReadDescriptor nested = procs.openReadDescriptorProc(object, kColorKeys);
    if (!nested) {
        HostDisposeHandle(handles, object);
        return err;
    }
    color = _t_ASRGBColor{0, 0, 0};
    DescriptorKeyID key = 0;
    DescriptorTypeID type = 0;
    int32 flags = 0;
    while (procs.getKeyProc(nested, &key, &type, &flags)) {
        uint16* component = key == keyRed     ? &color.red
                            : key == keyGreen ? &color.green
                            : key == keyBlue  ? &color.blue
                                              : nullptr;
        int32 value = 0;
        if (component && procs.getIntegerProc(nested, &value) == noErr)
            *component = uint16(value);
    }
    const OSErr closed = procs.closeReadDescriptorProc(nested);
    HostDisposeHandle(handles, object);
    return closed;
}

bool CQuiltor::ReadScript(CQuiltorParams& params)
{
    mReadDescriptor = false;
    if (!filterRecord)
        return true;
    PIDescriptorParameters* descriptors = filterRecord->descriptorParameters;
    HandleProcs* handles = filterRecord->handleProcs;
    if (!HostDescriptorAvailable(descriptors, nullptr))
        return true;

    ReadDescriptorProcs& procs = *descriptors->readDescriptorProcs;
    mReadDescriptor = descriptors->descriptor != nullptr;
    PIReadDescriptor reader = procs.openReadDescriptorProc(descriptors->descriptor, kScriptKeys);
    if (reader) {
        DescriptorKeyID key = 0;
        DescriptorTypeID type = 0;
        int32 flags = 0;
        while (procs.getKeyProc(reader, &key, &type, &flags)) {
            int32 integer = 0;
            Boolean boolean = false;
            switch (key) {
            case keyFillColor:
            case keyFlagColor: {
                _t_ASRGBColor& field = key == keyFillColor ? params.fillColor : params.flagColor;
                _t_ASRGBColor color = field;
                ReadColor(color, reader);
                field = color;
                break;
            }
            case keyPalette: {
                Handle text = nullptr;
                if (procs.getTextProc(reader, &text) == noErr && text) {
                    char buffer[kQuiltorPathSize];
                    HostHandle2CString(handles, text, buffer, sizeof buffer);
                    HostDisposeHandle(handles, text);
                    CopyPath(params.palettePath, buffer);
                } else {
                    HostDisposeHandle(handles, text);
                }
                break;
            }
            case keyTolerance:
                if (procs.getIntegerProc(reader, &integer) == noErr)
                    params.tolerance = uint16(integer);
                break;
            case keyFlagSize:
                if (procs.getIntegerProc(reader, &integer) == noErr)
                    params.flagSize = uint32(integer);
                break;
            case keyJoinSize:
                if (procs.getIntegerProc(reader, &integer) == noErr)
                    params.joinSize = uint32(integer);
                break;
            case keyRandomColors:
            case keySizeByArea:
            case keyFlagAreas:
            case keyJoinAreas:
            case keyAntiAlias: {
                char& field = key == keyRandomColors ? params.randomColors
                              : key == keySizeByArea ? params.sizeByArea
                              : key == keyFlagAreas  ? params.flagAreas
                              : key == keyJoinAreas  ? params.joinAreas
                                                     : params.antiAlias;
                if (procs.getBooleanProc(reader, &boolean) == noErr)
                    field = boolean ? 1 : 0;
                break;
            }
            default:
                break;
            }
        }
        HostCloseReader(descriptors, handles, &reader);
    }
    return HostPlayDialog(descriptors);
}

// ---------------------------------------------------------------------------------------------
// Preferences file

std::string CQuiltor::PrefsPath() const
{
    // No separator between the folder and the name: stored files rely on this location.
    return HVGetPreferencesFolderPath() + kPrefsName;
}

void CQuiltor::WritePrefs(CQuiltorParams& params)
{
    try {
        std::ofstream out(PrefsPath(), std::ios::binary | std::ios::trunc);
        if (!out)
            return;
        out << params.signature << ' ' << params.version << ' ' << params.fillColor.red << ' '
            << params.fillColor.green << ' ' << params.fillColor.blue << ' ' << params.tolerance << ' ';
        out.put(params.reserved).put(' ').put(params.randomColors).put(' ').put(params.sizeByArea).put(' ');
        out.put(params.flagAreas);
        out << ' ' << params.flagColor.red << ' ' << params.flagColor.green << ' ' << params.flagColor.blue
            << ' ' << params.flagSize << ' ';
        out.put(params.joinAreas);
        out << ' ' << params.joinSize << '\n';
        out.write(params.palettePath, std::streamsize(strnlen(params.palettePath, kQuiltorPathSize - 1)));
        out.put('\n');
        out.put(params.antiAlias).put('\n');
        out.flush();
    } catch (...) {
    }
}

void CQuiltor::ReadPrefs(CQuiltorParams& params)
{
    try {
        std::ifstream in(PrefsPath(), std::ios::binary);
        if (!in)
            return;
        // Numbers are decimal, the flags one raw byte each; a failed item stops the reading, and
        // every later item keeps the caller's value.
        in >> params.signature >> params.version >> params.fillColor.red >> params.fillColor.green >>
            params.fillColor.blue >> params.tolerance >> params.reserved >> params.randomColors >>
            params.sizeByArea >> params.flagAreas >> params.flagColor.red >> params.flagColor.green >>
            params.flagColor.blue >> params.flagSize >> params.joinAreas >> params.joinSize;
        in.ignore(1);

        std::memset(params.palettePath, 0, kQuiltorPathSize);
        for (size_t n = 0; n < kQuiltorPathSize - 1; ++n) {
            const int c = in.get();
            if (c == std::char_traits<char>::eof() || c == '\n')
                break;
            params.palettePath[n] = char(c);
        }

        if (in.eof())
            params.antiAlias = 1;
        else
            in >> params.antiAlias;

        if (params.signature != kQuiltorSignature || params.version != kQuiltorVersion)
            params.Reset();
    } catch (...) {
    }
}

int16 CQuiltor::DoPrepare()
{
    if (filterRecord) {
        filterRecord->maxSpace = 0;
        filterRecord->bufferSpace = 0;
    }
    return noErr;
}
