// The line-fill filter object: construction, the about box, the parameters and prepare selectors
// and the three places where the settings are kept.
#include "CSprendFilter.h"

#include <cstring>
#include <fstream>
#include <string>

#include "About.h"
#include "HVFolders.h"
#include "HVSprendDialog.h"
#include "PIUtilities.h"

namespace {

const char* const kProductName = "Sprend Pro";
const char* const kDescription = "Grows the flat colours under the line art.";
const char* const kVersion = FLAT_BUNDLE_VERSION; // from PiPL.json
const char* const kCopyright = "Copyright (c) Korvel. All rights reserved.\n";

bool PrefsFilePath(std::string& path)
{
    std::string folder;
    if (!GetPrefsFolderPath(folder))
        return false;
    path = folder + kPrefsName;
    return true;
}

template <class T> void Put(char* block, size_t offset, T value)
{
    std::memcpy(block + offset, &value, sizeof value);
}

template <class T> void Get(const char* block, size_t offset, T& value)
{
    std::memcpy(&value, block + offset, sizeof value);
}

} // namespace

CSprendFilter::CSprendFilter()
{
    pluginName = kProductName;
}

CSprendFilter::~CSprendFilter() = default;

int16 CSprendFilter::DoAbout()
{
    doAbout(kProductName, kDescription, kCopyright, kVersion);
    return noErr;
}

int16 CSprendFilter::DoParameters()
{
    ReadPrefs();
    int16 result = noErr;
    if (ReadScript(mParams)) {
        if (HVSprendDialogShow())
            WritePrefs();
        else
            result = userCanceledErr;
    }
    // The block carries the settings to the start selector and to later repeats, cancelled or not.
    WriteParamBlock(mParams);
    return result;
}

int16 CSprendFilter::DoPrepare()
{
    filterRecord->maxSpace = 0;
    filterRecord->bufferSpace = 0;
    ReadPrefs();
    return noErr;
}

void CSprendFilter::WriteParamBlock(CSprendParams& params)
{
    HandleProcs* procs = filterRecord->handleProcs;
    if (!procs)
        return;
    if (filterRecord->parameters) {
        if (procs->setSizeProc)
            (void)procs->setSizeProc(filterRecord->parameters, kSprendBlockSize);
    } else if (procs->newProc) {
        filterRecord->parameters = procs->newProc(kSprendBlockSize);
    }
    Handle block = filterRecord->parameters;
    // A block the host could not make 16 bytes long is left alone rather than overrun.
    if (!block || !*block || HostGetHandleSize(procs, block) < kSprendBlockSize)
        return;
    Put(*block, kSprendBlockSignature, params.signature);
    Put(*block, kSprendBlockVersion, params.version);
    Put(*block, kSprendBlockMaxLevel, params.maxLevel);
    Put(*block, kSprendBlockWhite, params.white);
}

bool CSprendFilter::ReadParamBlock(CSprendParams& params)
{
    Handle block = filterRecord->parameters;
    // A block too short to hold the record counts as no block at all.
    if (!block || !*block || HostGetHandleSize(filterRecord->handleProcs, block) < kSprendBlockSize)
        return false;
    Get(*block, kSprendBlockSignature, params.signature);
    Get(*block, kSprendBlockVersion, params.version);
    Get(*block, kSprendBlockMaxLevel, params.maxLevel);
    Get(*block, kSprendBlockWhite, params.white);
    if (params.IsValid())
        return true;
    params.SetDefaults();
    return false;
}

bool CSprendFilter::ReadScript(CSprendParams& params)
{
    PIDescriptorParameters* descriptor = filterRecord->descriptorParameters;
    if (!HostDescriptorAvailable(descriptor, nullptr))
        return true;

    const ReadDescriptorProcs* procs = descriptor->readDescriptorProcs;
    static const DescriptorKeyID keys[] = {kSprendKeyMaxLevel, kSprendKeyWhite, 0};
    PIReadDescriptor reader = procs->openReadDescriptorProc(descriptor->descriptor, keys);
    if (reader) {
        DescriptorKeyID key = 0;
        DescriptorTypeID type = 0;
        int32 flags = 0;
        while (procs->getKeyProc(reader, &key, &type, &flags)) {
            if (key == kSprendKeyWhite) {
                Boolean white = false;
                if (procs->getBooleanProc(reader, &white) == noErr)
                    params.white = white ? kSprendWhite : kSprendKeep;
            } else if (key == kSprendKeyMaxLevel) {
                int32 level = 0;
                if (procs->getIntegerProc(reader, &level) == noErr)
                    params.maxLevel = uint16(level); // the low 16 bits, unchecked
            }
        }
        (void)HostCloseReader(descriptor, filterRecord->handleProcs, &reader);
    }
    return HostPlayDialog(descriptor);
}

int16 CSprendFilter::WriteScript(CSprendParams& params)
{
    PIDescriptorParameters* descriptor = filterRecord->descriptorParameters;
    if (!HostDescriptorAvailable(descriptor, nullptr))
        return noErr;
    const WriteDescriptorProcs* procs = descriptor->writeDescriptorProcs;
    PIWriteDescriptor writer = procs->openWriteDescriptorProc();
    if (!writer)
        return noErr;
    (void)procs->putBooleanProc(writer, kSprendKeyWhite, params.White());
    (void)procs->putIntegerProc(writer, kSprendKeyMaxLevel, int32(params.maxLevel));
    return HostCloseWriter(descriptor, filterRecord->handleProcs, &writer);
}

void CSprendFilter::ReadPrefs()
{
    try {
        std::string path;
        if (!PrefsFilePath(path))
            return;
        std::ifstream in(path, std::ios::binary);
        if (!in || in.peek() == std::ifstream::traits_type::eof())
            return;
        // An item that is no number reads as 0 and stops the items after it.
        in >> mParams.signature >> mParams.version >> mParams.maxLevel >> mParams.white;
        (void)in.get();
        if (!mParams.IsValid())
            mParams.SetDefaults();
    } catch (...) {
    }
}

void CSprendFilter::WritePrefs()
{
    try {
        std::string path;
        if (!PrefsFilePath(path))
            return;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out)
            return;
        out << mParams.signature << ' ' << mParams.version << ' ' << mParams.maxLevel << ' ' << mParams.white
            << ' ';
        out.flush();
    } catch (...) {
    }
}
