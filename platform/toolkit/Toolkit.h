// The window toolkit layer: windows from interface files, modal runs, controls, a custom view,
// alerts, the system log and the browser, over GTK 3.
//
// Every bundle links its own copy. Controls are weak references to widgets of a loaded interface
// file: when the widget is gone (or was never loaded) the reference is empty and every call on
// it does nothing and answers a neutral value (empty text, 0, off), as messages to nil do.
// Everything runs on the host's calling thread.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

typedef struct _GObject GObject;
typedef struct _cairo cairo_t;

namespace toolkit {

// Raised where the platform's toolkit raises its exceptions: a modal run without a display or
// without a window. Callers of dialogs catch it and treat it as a cancel.
class CToolkitException : public std::runtime_error {
public:
    explicit CToolkitException(const std::string& what) : std::runtime_error(what) {}
};

// --- The application -------------------------------------------------------------------------

// Makes the toolkit usable inside the host: initialises GTK once, does nothing more when the host
// already runs GTK. False when there is no display; never ends the process.
bool ApplicationLoad();

// True when ApplicationLoad succeeded (or would now succeed).
bool HasDisplay();

// Modal response codes.
constexpr int kModalResponseStop = 0;
constexpr int kModalResponseOK = 1;
constexpr int kAlertFirstButtonReturn = 1000;

class CWindow;

// Shows the window (if hidden) and runs it modally until StopModalWithCode ends the run; returns
// that code. The window stays on screen: the caller orders it out. Throws CToolkitException when
// there is no display or the window reference is empty.
int RunModalForWindow(CWindow& window);

// Ends the innermost modal run with a code. Ignored when no modal run is going on.
void StopModalWithCode(int code);

// --- Logging and the browser -----------------------------------------------------------------

// The system log: one line on standard error with a timestamp and the process, and syslog.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Opens a URL in the user's browser (xdg-open, run without a shell). False when it could not be
// started or reported failure within a short wait.
bool OpenURL(const std::string& url);

// --- Geometry and drawing --------------------------------------------------------------------

struct CRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    CRect Inset(double dx, double dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
};

// Drawing in a custom view, over cairo. Holds a current colour, as the platform's graphics
// context does; the bezel draws in its own greys and leaves the current colour as it was.
class CGraphics {
public:
    explicit CGraphics(cairo_t* cr);

    void SetColor(double red, double green, double blue, double alpha = 1.0);
    // A light, sunken bezel on rect: a dark top-left edge and a light bottom-right edge, drawn
    // only inside clip.
    void DrawLightBezel(const CRect& rect, const CRect& clip);
    // A one-point frame just inside rect, in the current colour.
    void FrameRect(const CRect& rect);
    // Fills rect with the current colour, within the current clip.
    void FillRect(const CRect& rect);
    // Narrows the clip to rect for the rest of this drawing.
    void ClipToRect(const CRect& rect);

    cairo_t* Context() const { return mContext; }

private:
    cairo_t* mContext;
    double mColor[4] = {0, 0, 0, 1};
};

// Modifier keys of a mouse event: Option is the Alt key, Command is the Control key.
constexpr unsigned kModifierShift = 1u << 0;
constexpr unsigned kModifierOption = 1u << 1;
constexpr unsigned kModifierCommand = 1u << 2;

struct CMouseEvent {
    double x = 0;
    double y = 0;
    unsigned modifierFlags = 0;

    bool Option() const { return (modifierFlags & kModifierOption) != 0; }
    bool Command() const { return (modifierFlags & kModifierCommand) != 0; }
    bool Shift() const { return (modifierFlags & kModifierShift) != 0; }
};

// --- Objects of an interface file ------------------------------------------------------------

// A weak reference to an object of a loaded interface file.
class CObject {
public:
    CObject() = default;
    explicit CObject(GObject* object);
    CObject(const CObject& other);
    CObject& operator=(const CObject& other);
    virtual ~CObject();

    explicit operator bool() const { return mObject != nullptr; }
    bool operator==(const CObject& other) const { return mObject == other.mObject; }
    bool operator!=(const CObject& other) const { return mObject != other.mObject; }
    GObject* Object() const { return mObject; }
    // The name the object has in its interface file, or "".
    std::string Name() const;

    // Points this reference at object; false (and left empty) when the object is of a kind this
    // reference cannot drive.
    bool Attach(GObject* object);
    // What kind of object the reference drives, for messages ("window", "text field", ...).
    virtual const char* KindName() const { return "object"; }

protected:
    virtual bool Accepts(GObject* object) const;

private:
    void Set(GObject* object);
    GObject* mObject = nullptr;
};

// Any widget: enabled state.
class CControl : public CObject {
public:
    using CObject::CObject;
    const char* KindName() const override { return "control"; }

    void SetEnabled(bool enabled);
    // The text shown when the pointer rests on the control.
    std::string ToolTip() const;
    void SetToolTip(const std::string& text);

protected:
    bool Accepts(GObject* object) const override;
};

// A text field (GtkEntry) or a label (GtkLabel). Its action, the handler of the entry's
// "activate" signal in the interface file, runs when editing ends: Enter, or focus leaving a
// field whose text changed. A number range, when set, is checked when editing ends: a text that
// is not an integer within the range is replaced by the last accepted value.
class CTextField : public CControl {
public:
    using CControl::CControl;
    const char* KindName() const override { return "text field"; }

    std::string StringValue() const;
    void SetStringValue(const std::string& text);
    // The integer at the start of the text (after blanks), 0 when there is none; clamped to int.
    int IntValue() const;
    void SetIntValue(int value);

    // What a number formatter with a minimum and a maximum does on the field.
    void SetNumberRange(int minimum, int maximum);

    // Ends editing now: checks the range and runs the action.
    void EndEditing();

protected:
    bool Accepts(GObject* object) const override;
};
using CLabel = CTextField;

// A push button, a check box or one radio cell (GtkButton and its kinds).
class CButton : public CControl {
public:
    using CControl::CControl;
    const char* KindName() const override { return "button"; }

    std::string Title() const;
    void SetTitle(const std::string& title);
    // Check boxes and radio cells: on or off. Setting it does not run the action.
    bool State() const;
    void SetState(bool on);
    // Radio cells: the tag (the cell's widget name when that is an integer, else its position in
    // its matrix).
    int Tag() const;

protected:
    bool Accepts(GObject* object) const override;
};
using CCheckBox = CButton;
using CButtonCell = CButton;

// A matrix of radio cells: a container (GtkBox or GtkGrid) whose children are radio buttons.
class CMatrix : public CControl {
public:
    using CControl::CControl;
    const char* KindName() const override { return "matrix"; }

    std::vector<CButtonCell> Cells() const;
    CButtonCell CellWithTag(int tag) const;
    // Selects the cell with the tag; false when there is none. Does not run actions.
    bool SelectCellWithTag(int tag);
    CButtonCell SelectedCell() const;
    // The tag of the selected cell, -1 when none is selected.
    int SelectedTag() const;

protected:
    bool Accepts(GObject* object) const override;
};

// A slider (GtkScale or another GtkRange). Its action is the "value-changed" handler.
class CSlider : public CControl {
public:
    using CControl::CControl;
    const char* KindName() const override { return "slider"; }

    double MinValue() const;
    double MaxValue() const;
    void SetMinValue(double minimum);
    void SetMaxValue(double maximum);
    // Setting the value does not run the action; the value is kept within the range.
    int IntValue() const;
    void SetIntValue(int value);

protected:
    bool Accepts(GObject* object) const override;
};

// A pop-up menu (GtkComboBoxText). Its action is the "changed" handler.
class CPopUpButton : public CControl {
public:
    using CControl::CControl;
    const char* KindName() const override { return "pop-up menu"; }

    int NumberOfItems() const;
    void AddItemWithTitle(const std::string& title);
    std::string ItemTitle(int index) const;
    // Selecting does not run the action. An index out of range selects nothing.
    void SelectItemAtIndex(int index);
    // -1 when nothing is selected.
    int IndexOfSelectedItem() const;

protected:
    bool Accepts(GObject* object) const override;
};

// A custom view over a GtkDrawingArea: draws through a callback and passes on mouse presses and
// releases with their modifier keys, and Space or Return when it takes the focus. The callbacks
// live on the widget and are set by the owner.
class CCustomView : public CControl {
public:
    using CControl::CControl;
    const char* KindName() const override { return "custom view"; }

    using CDrawHandler = std::function<void(CGraphics& graphics, const CRect& bounds)>;
    using CMouseHandler = std::function<void(const CMouseEvent& event)>;

    void SetDrawHandler(CDrawHandler handler);
    void SetMouseDownHandler(CMouseHandler handler);
    void SetMouseUpHandler(CMouseHandler handler);
    // Makes the view take the keyboard focus: Tab reaches it, it draws a focus ring while it has
    // the focus, and Space or Return on it runs handler (as a click would). An empty handler
    // gives the focus up.
    void SetActivateHandler(std::function<void()> handler);
    // Asks for a redraw.
    void SetNeedsDisplay();
    CRect Bounds() const;
    // A short text shown for the view in the modal state log (e.g. the colour it shows).
    void SetStateDescription(const std::string& text);

protected:
    bool Accepts(GObject* object) const override;
};

// A window (GtkWindow). Its delegate runs when the user closes it with the close button; the
// window is then hidden, not destroyed. When the delegate does not end a modal run of the
// window, the run ends with kModalResponseStop, so that a closed window never blocks the host.
// The keyboard: Return presses the default button (the file's has-default button; a changed
// field ends its editing first), Escape closes the window as its close button does, Tab moves
// the focus in the order of the layout and ends the editing of the field it leaves.
class CWindow : public CObject {
public:
    using CObject::CObject;
    const char* KindName() const override { return "window"; }

    void MakeKeyAndOrderFront();
    void OrderOut();
    bool IsVisible() const;
    std::string Title() const;
    void SetTitle(const std::string& title);
    void SetDelegate(std::function<void()> windowWillClose);
    // Closes the window as its close button does (the delegate runs).
    void PerformClose();

protected:
    bool Accepts(GObject* object) const override;
};

// --- Interface files -------------------------------------------------------------------------

// An outlet of the owner: the object of this name in the file is bound to the reference.
struct COutlet {
    const char* name;
    CObject* object;
    // A file without the object is no fault: the reference stays empty and nothing is logged.
    bool optional = false;
};

// An action of the owner: signal handlers of this name in the file call it. A trailing ":" in
// either name is ignored ("okPressed:" and "okPressed" are one action).
struct CAction {
    const char* name;
    std::function<void()> handler;
};

// The Resources folder of the bundle whose code holds address (Contents/Resources beside the
// module's Contents/Linux), or the folder set by SetResourcesFolder when one is set. "" when the
// module is not in a bundle and no folder is set.
std::string BundleResourcesFolder(const void* address);
// Uses folder for every interface file this copy of the layer loads (for tests outside a bundle).
// An empty folder goes back to the bundle's own.
void SetResourcesFolder(const std::string& folder);

// The top-level objects of one loaded interface file, kept while this object lives. The owner's
// actions must outlive it (the owner holds it).
class CInterface {
public:
    ~CInterface();
    CInterface(const CInterface&) = delete;
    CInterface& operator=(const CInterface&) = delete;

    // Loads NAME.ui from the Resources folder of the bundle that holds addressInBundle, binds the
    // outlets and actions and keeps the top-level objects. Nothing (outlets left empty, a message
    // in the log) when there is no display or the file cannot be read or parsed. An outlet that
    // is missing from the file or of another kind stays empty.
    static std::shared_ptr<CInterface> Load(const char* name, const void* addressInBundle,
                                            const std::vector<COutlet>& outlets,
                                            const std::vector<CAction>& actions);

    const std::string& Name() const { return mName; }

    struct CActionSlot;

private:
    CInterface() = default;
    std::string mName;
    GObject* mBuilder = nullptr;
    std::vector<std::unique_ptr<CActionSlot>> mActions;
};

// --- Alerts ----------------------------------------------------------------------------------

enum class CAlertStyle { kWarning = 0, kInformational = 1, kCritical = 2 };

// A modal alert with a bold headline, an informative text (line breaks kept) and buttons, shown
// over the window of the modal run that raised it.
// Without a display the headline and the text go to standard error and the first button is the
// answer.
class CAlert {
public:
    void AddButton(const std::string& title) { mButtons.push_back(title); }
    void SetMessageText(const std::string& text) { mMessageText = text; }
    void SetInformativeText(const std::string& text) { mInformativeText = text; }
    void SetAlertStyle(CAlertStyle style) { mStyle = style; }

    // kAlertFirstButtonReturn + the index of the button pressed (an alert without buttons gets
    // an "OK" button).
    int RunModal();

    const std::string& MessageText() const { return mMessageText; }
    const std::string& InformativeText() const { return mInformativeText; }
    const std::vector<std::string>& Buttons() const { return mButtons; }
    CAlertStyle AlertStyle() const { return mStyle; }

private:
    std::string mMessageText;
    std::string mInformativeText;
    std::vector<std::string> mButtons;
    CAlertStyle mStyle = CAlertStyle::kWarning;
};

} // namespace toolkit
