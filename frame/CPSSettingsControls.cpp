#include "CPSSettingsControls.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace settings {

namespace {

bool IsInteger(const SField& field)
{
    return field.storage == EStorage::UInt16 || field.storage == EStorage::UInt32 ||
           field.storage == EStorage::UInt64;
}

bool IsSwitch(const SField& field)
{
    return field.storage == EStorage::Flag || field.storage == EStorage::Letter;
}

// The whole text as a decimal integer within the field's range.
bool ParseInRange(const std::string& text, const SField& field, int64& value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno || !end || *end != '\0' || parsed < field.minimum || parsed > field.maximum)
        return false;
    value = parsed;
    return true;
}

} // namespace

CDialogBinding::CDialogBinding(const SRecordDescription& description, std::vector<SBinding> explicitBindings)
    : mDescription(description)
{
    for (const SBinding& binding : explicitBindings) {
        const SField* field = FieldNamed(description, binding.setting);
        if (!field)
            throw std::logic_error(std::string("no setting named ") + binding.setting);
        const bool fits = IsSwitch(*field) ? dynamic_cast<toolkit::CButton*>(binding.control) != nullptr
                          : IsInteger(*field)
                              ? dynamic_cast<toolkit::CTextField*>(binding.control) != nullptr ||
                                    dynamic_cast<toolkit::CSlider*>(binding.control) != nullptr
                              : false;
        if (!fits)
            throw std::logic_error(std::string("no control of this kind shows ") + binding.setting);
        mBound.push_back({field, binding.control, binding.limitTyping});
    }
    mExplicitCount = mBound.size();
}

std::vector<toolkit::COutlet> CDialogBinding::Outlets(std::vector<toolkit::COutlet> own)
{
    // Made afresh on every call, for the interface loaded with them.
    mBound.resize(mExplicitCount);
    mOwned.clear();
    for (const SField* field : mDescription.fields) {
        bool bound = false;
        for (size_t i = 0; i < mExplicitCount; ++i)
            bound = bound || mBound[i].field == field;
        if (!field->IsSetting() || bound)
            continue;
        std::unique_ptr<toolkit::CControl> control;
        if (IsSwitch(*field))
            control = std::make_unique<toolkit::CCheckBox>();
        else if (IsInteger(*field))
            control = std::make_unique<toolkit::CTextField>();
        else
            continue; // colours and paths are shown by the dialog's own controls
        own.push_back({field->name, control.get(), true});
        mBound.push_back({field, control.get(), false});
        mOwned.push_back(std::move(control));
    }
    return own;
}

bool CDialogBinding::HasTextField(const SField& field) const
{
    for (const SBound& bound : mBound)
        if (bound.field == &field && *bound.control && dynamic_cast<toolkit::CTextField*>(bound.control))
            return true;
    return false;
}

bool CDialogBinding::Shows(const char* setting) const
{
    for (const SBound& bound : mBound)
        if (SameText(bound.field->name, setting) && *bound.control)
            return true;
    return false;
}

void CDialogBinding::Show(const void* record)
{
    for (const SBound& bound : mBound) {
        const SField& field = *bound.field;
        if (IsInteger(field)) {
            // The range beside what the control's tooltip says of the setting.
            const std::string range =
                " (" + std::to_string(field.minimum) + "-" + std::to_string(field.maximum) + ")";
            const std::string tip = bound.control->ToolTip();
            if (!tip.empty() && tip.find(range) == std::string::npos)
                bound.control->SetToolTip(tip + range);
        }
        if (auto* slider = dynamic_cast<toolkit::CSlider*>(bound.control)) {
            slider->SetMinValue(double(field.minimum));
            slider->SetMaxValue(double(field.maximum));
        } else if (auto* text = dynamic_cast<toolkit::CTextField*>(bound.control);
                   text && bound.limitTyping) {
            text->SetNumberRange(int(field.minimum), int(field.maximum));
        }
    }
    for (const SBound& bound : mBound) {
        const SField& field = *bound.field;
        const int64 value = raw::IntegerValue(field, record);
        if (auto* box = dynamic_cast<toolkit::CButton*>(bound.control))
            box->SetState(field.storage == EStorage::Letter ? char(value) == field.onLetter : value != 0);
        else if (auto* slider = dynamic_cast<toolkit::CSlider*>(bound.control))
            slider->SetIntValue(int(value));
        else if (auto* text = dynamic_cast<toolkit::CTextField*>(bound.control))
            text->SetIntValue(int(value));
    }
}

bool CDialogBinding::Take(void* record) const
{
    // Every text is checked before anything is written.
    std::vector<std::pair<const SField*, int64>> values;
    for (const SBound& bound : mBound) {
        if (!*bound.control)
            continue;
        const SField& field = *bound.field;
        if (auto* box = dynamic_cast<toolkit::CButton*>(bound.control)) {
            const bool on = box->State();
            values.push_back({&field, field.storage == EStorage::Letter
                                          ? (on ? field.onLetter : field.offLetter)
                                          : (on ? 1 : 0)});
        } else if (auto* text = dynamic_cast<toolkit::CTextField*>(bound.control)) {
            int64 value = 0;
            if (!ParseInRange(text->StringValue(), field, value))
                return false;
            values.push_back({&field, value});
        } else if (auto* slider = dynamic_cast<toolkit::CSlider*>(bound.control);
                   slider && !HasTextField(field)) {
            // A slider beside a text field moves it through the dialog's actions: the field
            // gives the value.
            values.push_back({&field, slider->IntValue()});
        }
    }
    for (const auto& [field, value] : values)
        raw::SetIntegerValue(*field, record, value);
    return true;
}

} // namespace settings
