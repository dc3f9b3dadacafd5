// The three places where the gap closer keeps its settings, each written and read field by field
// as the settings description lays them out: the parameter block (the record as it lies in
// memory), the scripting descriptor (one item per setting, under its key) and the preferences file
// (the description's items: numbers and flags in decimal, letters as they are). Nothing here knows a
// field by name, so the code can serve any record described the same way.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CGapCloser.h"
#include "HVFolders.h"
#include "PIUtilities.h"

using gapcloser_settings::kDescription;
using settings::EStorage;
using settings::SField;

namespace {

char* At(const SField& field, void* record)
{
    return static_cast<char*>(record) + field.place.offset;
}

void* Record(CGapCloserParams& params)
{
    return static_cast<_SGapCloserParams*>(&params);
}

const void* Record(const CGapCloserParams& params)
{
    return static_cast<const _SGapCloserParams*>(&params);
}

bool PrefsFilePath(std::string& path)
{
    std::string folder;
    if (!GetPrefsFolderPath(folder))
        return false;
    path = folder + kPrefsName;
    return true;
}

bool IsColor(const SField& f)
{
    return f.storage == EStorage::Color;
}

bool IsFlag(const SField& f)
{
    return f.storage == EStorage::Flag || f.storage == EStorage::Letter;
}

} // namespace

void CGapCloser::WriteParamBlock(const CGapCloserParams& params)
{
    HandleProcs* procs = filterRecord->handleProcs;
    if (!procs)
        return;
    if (filterRecord->parameters) {
        if (procs->setSizeProc)
            (void)procs->setSizeProc(filterRecord->parameters, kDescription.blockSize);
    } else if (procs->newProc) {
        filterRecord->parameters = procs->newProc(kDescription.blockSize);
    }
    Handle block = filterRecord->parameters;
    // A block the host could not make long enough is left alone rather than overrun.
    if (!block || !*block || HostGetHandleSize(procs, block) < kDescription.blockSize)
        return;
    std::memset(*block, 0, size_t(kDescription.blockSize));
    std::memcpy(*block, Record(params), kDescription.recordSize);
}

bool CGapCloser::ReadParamBlock(CGapCloserParams& params)
{
    Handle block = filterRecord->parameters;
    // A block too short to hold the record counts as no block at all.
    if (!block || !*block || HostGetHandleSize(filterRecord->handleProcs, block) < kDescription.blockSize)
        return false;
    std::memcpy(Record(params), *block, kDescription.recordSize);
    if (params.IsValid())
        return true;
    params.SetDefaults();
    return false;
}

bool CGapCloser::ReadScript(CGapCloserParams& params)
{
    mReadDescriptor = false;
    PIDescriptorParameters* descriptor = filterRecord->descriptorParameters;
    if (!HostDescriptorAvailable(descriptor, nullptr))
        return true;
    HandleProcs* handles = filterRecord->handleProcs;
    const ReadDescriptorProcs* procs = descriptor->readDescriptorProcs;

    std::vector<DescriptorKeyID> keys;
    for (const SField* f : kDescription.fields)
        if (f->IsSetting())
            keys.push_back(f->key);
    keys.push_back(0);
    PIReadDescriptor reader = procs->openReadDescriptorProc(descriptor->descriptor, keys.data());
    if (reader) {
        DescriptorKeyID key = 0;
        DescriptorTypeID type = 0;
        int32 flags = 0;
        while (procs->getKeyProc(reader, &key, &type, &flags)) {
            const SField* field = nullptr;
            for (const SField* f : kDescription.fields)
                if (f->IsSetting() && f->key == key)
                    field = f;
            if (!field)
                continue;
            mReadDescriptor = true;
            void* record = Record(params);
            if (IsFlag(*field)) {
                Boolean on = false;
                if (procs->getBooleanProc(reader, &on) == noErr)
                    settings::SetIntegerValue(*field, record, on ? field->onLetter : field->offLetter);
            } else if (IsColor(*field)) {
                DescriptorClassID objectClass = 0;
                PIDescriptorHandle object = nullptr;
                (void)procs->getObjectProc(reader, &objectClass, &object);
                if (!object)
                    continue;
                static const DescriptorKeyID colorKeys[] = {settings::kColorRedKey, settings::kColorGreenKey,
                                                            settings::kColorBlueKey, 0};
                if (PIReadDescriptor nested = procs->openReadDescriptorProc(object, colorKeys)) {
                    _t_ASRGBColor color{0, 0, 0};
                    DescriptorKeyID part = 0;
                    while (procs->getKeyProc(nested, &part, &type, &flags)) {
                        uint16* component = part == settings::kColorRedKey     ? &color.red
                                            : part == settings::kColorGreenKey ? &color.green
                                            : part == settings::kColorBlueKey  ? &color.blue
                                                                               : nullptr;
                        int32 value = 0;
                        if (component && procs->getIntegerProc(nested, &value) == noErr)
                            *component = uint16(value);
                    }
                    (void)procs->closeReadDescriptorProc(nested);
                    std::memcpy(At(*field, record), &color, sizeof color);
                }
                HostDisposeHandle(handles, object);
            } else {
                int32 value = 0;
                // Cut to the field's width: a value out of range is refused by the run.
                if (procs->getIntegerProc(reader, &value) == noErr)
                    settings::SetIntegerValue(*field, record,
                                              field->storage == EStorage::UInt32 ? int64(uint32(value))
                                                                                 : int64(value));
            }
        }
        (void)HostCloseReader(descriptor, handles, &reader);
    }
    return HostPlayDialog(descriptor);
}

int16 CGapCloser::WriteScript(const CGapCloserParams& params)
{
    PIDescriptorParameters* descriptor = filterRecord->descriptorParameters;
    if (!HostDescriptorAvailable(descriptor, nullptr))
        return noErr;
    HandleProcs* handles = filterRecord->handleProcs;
    const WriteDescriptorProcs* procs = descriptor->writeDescriptorProcs;
    PIWriteDescriptor writer = procs->openWriteDescriptorProc();
    if (!writer)
        return noErr;
    const void* record = Record(params);
    for (const SField* f : kDescription.fields) {
        if (!f->IsSetting())
            continue;
        if (IsFlag(*f)) {
            (void)procs->putBooleanProc(writer, f->key, settings::IntegerValue(*f, record) == f->onLetter);
        } else if (IsColor(*f)) {
            _t_ASRGBColor color;
            std::memcpy(&color, static_cast<const char*>(record) + f->place.offset, sizeof color);
            PIWriteDescriptor object = procs->openWriteDescriptorProc();
            if (!object)
                continue;
            (void)procs->putIntegerProc(object, settings::kColorRedKey, color.red);
            (void)procs->putIntegerProc(object, settings::kColorGreenKey, color.green);
            (void)procs->putIntegerProc(object, settings::kColorBlueKey, color.blue);
            PIDescriptorHandle written = nullptr;
            if (procs->closeWriteDescriptorProc(object, &written) == noErr && written)
                (void)HostPutObj(descriptor, handles, writer, f->key, settings::kColorClass, &written);
            else
                HostDisposeHandle(handles, written);
        } else {
            (void)procs->putIntegerProc(writer, f->key, int32(settings::IntegerValue(*f, record)));
        }
    }
    return HostCloseWriter(descriptor, handles, &writer);
}

void CGapCloser::ReadPrefs()
{
    try {
        std::string path;
        if (!PrefsFilePath(path))
            return;
        std::ifstream in(path, std::ios::binary);
        if (!in || in.peek() == std::ifstream::traits_type::eof())
            return;
        CGapCloserParams read = mParams;
        void* record = Record(read);
        for (const settings::SPrefsItem& item : kDescription.prefs) {
            const SField& f = *item.field;
            if (IsColor(f)) {
                _t_ASRGBColor color;
                in >> color.red >> color.green >> color.blue;
                std::memcpy(At(f, record), &color, sizeof color);
            } else if (f.storage == EStorage::Letter || f.storage == EStorage::Byte) {
                char c = 0;
                in >> c;
                *At(f, record) = c;
            } else {
                int64 value = 0;
                in >> value;
                settings::SetIntegerValue(f, record, value);
            }
            (void)in.get(); // the separator
        }
        // A file that is not this version's, or ends early, leaves the settings as they were.
        if (in && read.IsValid())
            mParams = read;
    } catch (...) {
    }
}

void CGapCloser::WritePrefs()
{
    try {
        std::string path;
        if (!PrefsFilePath(path))
            return;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out)
            return;
        const void* record = Record(mParams);
        for (const settings::SPrefsItem& item : kDescription.prefs) {
            const SField& f = *item.field;
            if (IsColor(f)) {
                _t_ASRGBColor color;
                std::memcpy(&color, static_cast<const char*>(record) + f.place.offset, sizeof color);
                out << color.red << ' ' << color.green << ' ' << color.blue;
            } else if (f.storage == EStorage::Letter || f.storage == EStorage::Byte) {
                out << char(settings::IntegerValue(f, record));
            } else {
                out << settings::IntegerValue(f, record);
            }
            out << item.separator;
        }
        out.flush();
    } catch (...) {
    }
}
