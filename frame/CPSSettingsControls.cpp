/*
 * Connects the fields of a settings description to dialog controls and moves values both ways. The
 * constructor takes the bindings a dialog makes itself, and Outlets adds a control for each
 * remaining setting except paths. Show then sets ranges and copies the record into the controls,
 * and Take parses the controls back into a record. Both walk the same list of bindings, so Outlets
 * has to run before them for the generated controls to take part. Colours travel as #rrggbb text
 * and are kept apart from the integer path.
 */
#include "CPSSettingsControls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

bool IsColor(const SField& field)
{
    return field.storage == EStorage::Color;
}

// A colour as text: #rrggbb, the high byte of each 16-bit component.
std::string ColorText(const _t_ASRGBColor& color)
{
    char text[8];
    // The low byte is dropped, so a colour shown and taken back without an edit can change: 0x1234
    // shows as 12 and returns as 0x1212.
    std::snprintf(text, sizeof text, "#%02x%02x%02x", color.red >> 8, color.green >> 8, color.blue >> 8);
    return text;
}

// #rrggbb back to 16 bits a component (0xff becomes 0xffff); false for any other text.
bool ParseColorText(const std::string& text, _t_ASRGBColor& color)
{
    if (text.size() != 7 || text[0] != '#' ||
        text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
        return false;
    const unsigned long value = std::strtoul(text.c_str() + 1, nullptr, 16);
    // Multiplying by 257 repeats the byte in both halves: 0x80 * 257 = 0x8080, whose high byte
    // gives the same text again.
    color = _t_ASRGBColor{uint16(((value >> 16) & 0xFF) * 257), uint16(((value >> 8) & 0xFF) * 257),
                          uint16((value & 0xFF) * 257)};
    return true;
}

// The whole text as a decimal integer within the field's range.
bool ParseInRange(const std::string& text, const SField& field, int64& value)
{
    if (text.empty())
        return false;
    // strtoll reports overflow through errno and does not clear it on success, so a leftover error
    // would reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // The test of *end refuses trailing characters, as in "12px", and also a text without digits,
    // where end stays at the start.
    if (errno || !end || *end != '\0' || parsed < field.minimum || parsed > field.maximum)
        return false;
    value = parsed;
    return true;
}

} // namespace

// Throws std::logic_error for a name that is no setting or a control of the wrong kind, so a wrong
// binding shows up when the dialog is built. A path fits no control here and cannot be bound. The
// bindings keep pointers to the description's fields, which must outlive this object.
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
                          : IsColor(*field) ? dynamic_cast<toolkit::CTextField*>(binding.control) != nullptr
                                            : false;
        if (!fits)
            throw std::logic_error(std::string("no control of this kind shows ") + binding.setting);
        mBound.push_back({field, binding.control, binding.limitTyping});
    }
    // Explicit bindings stay at the front of mBound; this count is where the generated ones begin.
    mExplicitCount = mBound.size();
}

// Returns the dialog's own outlets followed by one for each setting without an explicit binding.
// The generated controls belong to mOwned, so pointers in an earlier result end with the next
// call.
std::vector<toolkit::COutlet> CDialogBinding::Outlets(std::vector<toolkit::COutlet> own)
{
    // Made afresh on every call, for the interface loaded with them.
    mBound.resize(mExplicitCount);
    mOwned.clear();
    for (const SField* field : mDescription.fields) {
        bool bound = false;
        // Comparing addresses is enough, since FieldNamed returned its pointers from this same
        // field list.
        for (size_t i = 0; i < mExplicitCount; ++i)
            bound = bound || mBound[i].field == field;
        if (!field->IsSetting() || bound)
            continue;
        std::unique_ptr<toolkit::CControl> control;
        if (IsSwitch(*field))
            control = std::make_unique<toolkit::CCheckBox>();
        else if (IsInteger(*field) || IsColor(*field))
            control = std::make_unique<toolkit::CTextField>();
        else
            continue; // a path is chosen by the dialog's own controls
        own.push_back({field->name, control.get(), true});
        mBound.push_back({field, control.get(), false});
        // Moving the unique_ptr leaves the control where it is, so the raw pointers stored just
        // above stay valid.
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

// Works in two passes: ranges go to the controls first, so that a slider has its limits before it
// is given a value.
void CDialogBinding::Show(const void* record)
{
    for (const SBound& bound : mBound) {
        const SField& field = *bound.field;
        if (IsInteger(field)) {
            // The range beside what the control's tooltip says of the setting.
            const std::string range =
                " (" + std::to_string(field.minimum) + "-" + std::to_string(field.maximum) + ")";
            const std::string tip = bound.control->ToolTip();
            // The search keeps a repeated Show from adding the range twice: a tip gains " (0-100)"
            // once. An empty tip stays empty.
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
        if (IsColor(field)) {
            _t_ASRGBColor color;
            std::memcpy(&color, static_cast<const char*>(record) + field.place.offset, sizeof color);
            if (auto* text = dynamic_cast<toolkit::CTextField*>(bound.control))
                text->SetStringValue(ColorText(color));
            continue;
        }
        const int64 value = raw::IntegerValue(field, record);
        // A letter is on only when it equals the on letter, while a flag is on for any non-zero
        // value.
        if (auto* box = dynamic_cast<toolkit::CButton*>(bound.control))
            box->SetState(field.storage == EStorage::Letter ? char(value) == field.onLetter : value != 0);
        else if (auto* slider = dynamic_cast<toolkit::CSlider*>(bound.control))
            slider->SetIntValue(int(value));
        else if (auto* text = dynamic_cast<toolkit::CTextField*>(bound.control))
            text->SetIntValue(int(value));
    }
}

// Returns false at the first text that does not parse or is out of range, leaving the record
// untouched. Fields without a usable control, such as paths, keep what the record already holds.
bool CDialogBinding::Take(void* record) const
{
    // Every text is checked before anything is written.
    std::vector<std::pair<const SField*, int64>> values;
    std::vector<std::pair<const SField*, _t_ASRGBColor>> colors;
    for (const SBound& bound : mBound) {
        // A control that tests false is passed over rather than treated as an error, so its field
        // is not written.
        if (!*bound.control)
            continue;
        const SField& field = *bound.field;
        if (IsColor(field)) {
            _t_ASRGBColor color{};
            const auto* text = dynamic_cast<const toolkit::CTextField*>(bound.control);
            if (!text || !ParseColorText(text->StringValue(), color))
                return false;
            colors.push_back({&field, color});
        } else if (auto* box = dynamic_cast<toolkit::CButton*>(bound.control)) {
            const bool on = box->State();
            // A letter field stores its on or off letter, not 1 or 0, matching the comparison in
            // Show.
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
    // Nothing can be refused from here on. When two bindings gave a value for one field, the later
    // one stands.
    for (const auto& [field, value] : values)
        raw::SetIntegerValue(*field, record, value);
    for (const auto& [field, color] : colors)
        std::memcpy(static_cast<char*>(record) + field->place.offset, &color, sizeof color);
    return true;
}

} // namespace settings
