// A dialog's controls bound to settings by the settings' names, as darktable's modules bind
// theirs: a control shows its setting and gives it back, and a number's range comes from the
// settings description alone.
//
// A control is bound either by its name in the interface file being the setting's name (the
// binding then owns the control and hands it to the loader as an outlet), or explicitly, for a
// control the dialog's code knows by an outlet name of its own. A check box shows a flag or a
// letter setting; a text field or a slider shows an integer; a text field shows a colour as
// #rrggbb (the high byte of each component; each byte comes back times 257, so ff is 65535).
#pragma once

#include <memory>
#include <vector>

#include "CPSSettings.h"
#include "Toolkit.h"

namespace settings {

class CDialogBinding {
public:
    struct SBinding {
        const char* setting;
        toolkit::CControl* control;
        // A text field takes only numbers in the setting's range: anything else typed goes back to
        // the last accepted value when editing ends. Otherwise Take refuses it.
        bool limitTyping = false;
    };

    // Throws std::logic_error for a binding that names no setting of the description, or a
    // control of a kind that cannot show it: a fault of the dialog's code.
    CDialogBinding(const SRecordDescription& description, std::vector<SBinding> explicitBindings = {});

    // The dialog's own outlets and, after them, outlets named by the settings that no explicit
    // binding shows, for CInterface::Load. One the file does not hold stays empty and shows nothing.
    std::vector<toolkit::COutlet> Outlets(std::vector<toolkit::COutlet> own = {});

    // Ranges first (a slider would otherwise clamp the value to the range the file gave it), then
    // the values.
    void Show(const void* record);
    // The controls' values over record; false, with record unchanged, when a text field holds no
    // integer in its setting's range, or no #rrggbb colour.
    bool Take(void* record) const;

    template <class Plain> void Show(const Plain& record)
    {
        CheckPlain<Plain>(mDescription);
        Show(static_cast<const void*>(&record));
    }
    template <class Plain> bool Take(Plain& record) const
    {
        CheckPlain<Plain>(mDescription);
        return Take(static_cast<void*>(&record));
    }

    // True when a control of the loaded file shows the setting.
    bool Shows(const char* setting) const;

private:
    struct SBound {
        const SField* field;
        toolkit::CControl* control;
        bool limitTyping;
    };
    bool HasTextField(const SField& field) const;

    const SRecordDescription& mDescription;
    std::vector<SBound> mBound;
    std::vector<std::unique_ptr<toolkit::CControl>> mOwned;
    size_t mExplicitCount = 0;
};

} // namespace settings
