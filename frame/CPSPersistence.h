// The three places where a filter keeps its settings, for any record with a settings
// description: the host's parameter block, the scripting descriptor and the preferences file.
//
// Records are passed as the plain structure under the filter's settings class. The readers of
// outside bytes (DecodeBlock, ReadPrefsBytes) take bytes and fill a record, so that they can be
// called without a host or a file.
#pragma once

#include <string>

#include "CPSSettings.h"
#include "HVFolders.h"

namespace settings {

namespace raw {
void EncodeBlock(const SRecordDescription& description, const void* record, char* block);
bool DecodeBlock(const SRecordDescription& description, const char* block, size_t size, void* record);
void WriteBlock(const SRecordDescription& description, FilterRecord* filterRecord, const void* record);
bool ReadBlock(const SRecordDescription& description, FilterRecord* filterRecord, void* record);
bool ReadScript(const SRecordDescription& description, FilterRecord* filterRecord, void* record);
int16 WriteScript(const SRecordDescription& description, FilterRecord* filterRecord, const void* record);
std::string PrefsBytes(const SRecordDescription& description, const void* record);
void ReadPrefsBytes(const SRecordDescription& description, const std::string& bytes, void* record);
void WritePrefsFile(const SRecordDescription& description, const std::string& path, const void* record);
void ReadPrefsFile(const SRecordDescription& description, const std::string& path, void* record);
} // namespace raw

// Parameter block. Encoding writes only the described fields; the other bytes (padding, the
// byte-order flag) keep what the block held.
template <class Plain> void EncodeBlock(const SRecordDescription& d, const Plain& record, char* block)
{
    CheckPlain<Plain>(d);
    raw::EncodeBlock(d, &record, block);
}

// False when the block is shorter than the description's (the record is untouched) or its
// signature or version do not match (the record becomes the default record).
template <class Plain>
bool DecodeBlock(const SRecordDescription& d, const char* block, size_t size, Plain& record)
{
    CheckPlain<Plain>(d);
    return raw::DecodeBlock(d, block, size, &record);
}

// Sizes the filter record's parameter block (creating it when there is none) and writes the
// record into it; a block the host could not make large enough is left alone.
template <class Plain>
void WriteBlock(const SRecordDescription& d, FilterRecord* filterRecord, const Plain& record)
{
    CheckPlain<Plain>(d);
    raw::WriteBlock(d, filterRecord, &record);
}

// False when there is no block or it is too short (the record is untouched), or when it is not
// valid (the record becomes the default record).
template <class Plain> bool ReadBlock(const SRecordDescription& d, FilterRecord* filterRecord, Plain& record)
{
    CheckPlain<Plain>(d);
    return raw::ReadBlock(d, filterRecord, &record);
}

// Scripting descriptor. Reading overlays the keys the descriptor holds on the record and returns
// whether the host asks for the dialog (true also when the host has no descriptor procedures).
template <class Plain> bool ReadScript(const SRecordDescription& d, FilterRecord* filterRecord, Plain& record)
{
    CheckPlain<Plain>(d);
    return raw::ReadScript(d, filterRecord, &record);
}

// Records every setting; the result is that of closing the writer (noErr when nothing was
// recorded).
template <class Plain>
int16 WriteScript(const SRecordDescription& d, FilterRecord* filterRecord, const Plain& record)
{
    CheckPlain<Plain>(d);
    return raw::WriteScript(d, filterRecord, &record);
}

// Reads the colour object at the reader's current key into `color`: all three components are
// cleared first once the object is open. The result is that of getting the object, or of
// closing its reader.
int16 ReadColor(FilterRecord* filterRecord, PIReadDescriptor reader, _t_ASRGBColor& color);

// Preferences file: the items of the description, each followed by its separator.
template <class Plain> std::string PrefsBytes(const SRecordDescription& d, const Plain& record)
{
    CheckPlain<Plain>(d);
    return raw::PrefsBytes(d, &record);
}

// Overlays the items of the file's bytes on the record: an item that is no number where one is
// due reads as 0 and every later item keeps the record's value; a record that then has another
// signature or version becomes the default record.
template <class Plain>
void ReadPrefsBytes(const SRecordDescription& d, const std::string& bytes, Plain& record)
{
    CheckPlain<Plain>(d);
    raw::ReadPrefsBytes(d, bytes, &record);
}

// Only a regular file is read or written: anything else at the path (a folder, a named pipe, a
// device) counts as no file, and opening never waits. Failures are silent.
template <class Plain>
void WritePrefsFile(const SRecordDescription& d, const std::string& path, const Plain& record)
{
    CheckPlain<Plain>(d);
    raw::WritePrefsFile(d, path, &record);
}

template <class Plain> void ReadPrefsFile(const SRecordDescription& d, const std::string& path, Plain& record)
{
    CheckPlain<Plain>(d);
    raw::ReadPrefsFile(d, path, &record);
}

// The bundle's preferences file: kPrefsName at the description's place. False when the
// preferences folder cannot be found (nothing is then read or written).
inline bool BundlePrefsPath(const SRecordDescription& d, std::string& path)
{
    if (d.prefsPlace == EPrefsPlace::JoinedToPreferencesPath) {
        path = HVGetPreferencesFolderPath() + kPrefsName;
        return true;
    }
    std::string folder;
    if (!GetPrefsFolderPath(folder))
        return false;
    path = folder + kPrefsName;
    return true;
}

template <class Plain> void WriteBundlePrefs(const SRecordDescription& d, const Plain& record)
{
    std::string path;
    if (BundlePrefsPath(d, path))
        WritePrefsFile(d, path, record);
}

template <class Plain> void ReadBundlePrefs(const SRecordDescription& d, Plain& record)
{
    std::string path;
    if (BundlePrefsPath(d, path))
        ReadPrefsFile(d, path, record);
}

} // namespace settings
