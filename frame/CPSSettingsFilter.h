// A filter whose settings are one record with a settings description. The frame keeps the record
// in the three places (the host's parameter block, the scripting descriptor and the preferences
// file) and moves it between them at the parameters, prepare and start selectors, as the
// description's lifecycle says; the filter supplies only its dialog and its run.
#pragma once

#include <optional>
#include <stdexcept>

#include "CPSPersistence.h"
#include "PIUtilities.h"

// Thrown by a filter's Dialog when its window cannot be made and the filter reports that as a
// failure (filterBadParameters, nothing stored) instead of a cancel.
class CPSDialogUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Params is the filter's record class, a settings::TRecord.
template <class Params> class CPSSettingsFilter : public CPSFilter {
public:
    static constexpr const settings::SRecordDescription& kSettings = Params::kDescription;
    static constexpr const settings::SLifecycle& kLifecycle = Params::kDescription.lifecycle;

    Params mParams;
    bool mReadDescriptor = false; // the last ReadScript had a descriptor to read

    // Parameters: the preferences file, overlaid with the descriptor, shown in the dialog unless
    // the host plays the filter without it; the preferences file after OK; the parameter block.
    int16 DoParameters() override;
    // Prepare: no buffers asked for; the preferences file when the lifecycle reads it here.
    int16 DoPrepare() override;
    // Start: the settings from the descriptor or the parameter block, then the run.
    int16 DoStart() override;

    // The three places, each in the encoding of the description.
    void WriteParamBlock(const Params& params)
    {
        settings::WriteBlock(kSettings, filterRecord, params.Record());
    }
    bool ReadParamBlock(Params& params)
    {
        return settings::ReadBlock(kSettings, filterRecord, params.Record());
    }
    bool ReadScript(Params& params)
    {
        // The run tells a descriptor the host handed in from none at all.
        mReadDescriptor = filterRecord &&
                          HostDescriptorAvailable(filterRecord->descriptorParameters, nullptr) &&
                          filterRecord->descriptorParameters->descriptor != nullptr;
        return settings::ReadScript(kSettings, filterRecord, params.Record());
    }
    int16 WriteScript(const Params& params)
    {
        return settings::WriteScript(kSettings, filterRecord, params.Record());
    }
    int16 ReadColor(_t_ASRGBColor& color, PIOpaqueReadDescriptor*& reader)
    {
        return settings::ReadColor(filterRecord, reader, color);
    }
    void ReadPrefs(Params& params) { settings::ReadBundlePrefs(kSettings, params.Record()); }
    void ReadPrefs() { ReadPrefs(mParams); }
    void WritePrefs(const Params& params) { settings::WriteBundlePrefs(kSettings, params.Record()); }
    void WritePrefs() { WritePrefs(mParams); }

    // Records the run's settings in the descriptor (and in the parameter block when the lifecycle
    // says so); the result is that of recording in the descriptor.
    int16 RecordSettings(const Params& params)
    {
        const int16 result = WriteScript(params);
        if (kLifecycle.recordBlock)
            WriteParamBlock(params);
        return result;
    }

protected:
    // The settings the user confirmed, or none after Cancel (or when the dialog cannot be shown,
    // which then counts as a cancel). Throws CPSDialogUnavailable to fail the selector instead.
    virtual std::optional<Params> Dialog(const Params& current) = 0;
    // The image work of the start selector, on the settled settings (mParams unless the lifecycle
    // starts runs from the default record).
    virtual int16 Run(Params& params) = 0;

    // The settings of a start selector over params: from the parameter block when the host asks
    // for the dialog, from the descriptor when it plays one, else (a repeat) from the kept block
    // when the lifecycle says so. False when the block the dialog path needs is missing or invalid.
    bool SettleRunSettings(Params& params)
    {
        if (ReadScript(params))
            return ReadParamBlock(params);
        if (kLifecycle.keptBlockWithoutDescriptor && !mReadDescriptor) {
            Params kept;
            if (ReadParamBlock(kept))
                params = kept;
        }
        return true;
    }
};

template <class Params> int16 CPSSettingsFilter<Params>::DoParameters()
{
    ReadPrefs(mParams);
    int16 result = noErr;
    if (ReadScript(mParams)) {
        std::optional<Params> confirmed;
        try {
            confirmed = Dialog(mParams);
        } catch (const CPSDialogUnavailable&) {
            return filterBadParameters;
        }
        if (confirmed) {
            mParams = *confirmed;
            WritePrefs(mParams);
        } else {
            result = userCanceledErr;
            if (!kLifecycle.blockAfterCancel)
                return result;
        }
    }
    // The block carries the settings to the start selector and to later repeats.
    WriteParamBlock(mParams);
    return result;
}

template <class Params> int16 CPSSettingsFilter<Params>::DoPrepare()
{
    if (filterRecord) {
        filterRecord->maxSpace = 0;
        filterRecord->bufferSpace = 0;
    }
    if (kLifecycle.prefsAtPrepare)
        ReadPrefs(mParams);
    return noErr;
}

template <class Params> int16 CPSSettingsFilter<Params>::DoStart()
{
    Params fresh;
    Params& params = kLifecycle.runFromDefaults ? fresh : mParams;
    if (!SettleRunSettings(params))
        return filterBadParameters;
    return Run(params);
}
