// Weak references to widgets and the controls over them.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ToolkitPrivate.h"

namespace toolkit {

namespace detail {

namespace {

const char* const kFieldKey = "toolkit-field";
const char* const kWindowKey = "toolkit-window";

// Returns the data stored on the object under key, creating it on first use. The object owns it
// and deletes it when it goes away. The stored pointer is cast unchecked, so a key must stay with
// one type.
template <typename T> T& DataOn(gpointer object, const char* key)
{
    auto* data = static_cast<T*>(g_object_get_data(G_OBJECT(object), key));
    if (!data) {
        data = new T;
        g_object_set_data_full(G_OBJECT(object), key, data, [](gpointer p) { delete static_cast<T*>(p); });
    }
    return *data;
}

// The whole text as an integer: blanks around it allowed, nothing else.
bool ParseStrictInt(const char* text, long& value)
{
    // strtol skips leading blanks itself; trailing spaces and tabs are skipped below. "12 " gives
    // 12, while "12a", an empty text and a number too large for long are refused.
    char* end = nullptr;
    errno = 0;
    value = strtol(text, &end, 10);
    if (end == text || errno == ERANGE)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    return *end == '\0';
}

void OnFieldChanged(GtkEditable* editable, gpointer)
{
    // Text set by the program under a CSilence guard does not count as an edit by the user.
    if (!Silenced())
        FieldData(GTK_ENTRY(editable)).dirty = true;
}

void OnFieldActivate(GtkEntry* entry, gpointer)
{
    EndEditing(entry);
}

gboolean OnFieldFocusOut(GtkWidget* widget, GdkEvent*, gpointer)
{
    // Only a changed field ends its editing here, so walking through fields does not run their
    // actions.
    if (FieldData(GTK_ENTRY(widget)).dirty)
        EndEditing(GTK_ENTRY(widget));
    // FALSE lets GTK's own focus handling carry on.
    return FALSE;
}

void CollectDirtyFields(GtkWidget* widget, gpointer out)
{
    if (GTK_IS_ENTRY(widget) && FieldData(GTK_ENTRY(widget)).dirty)
        static_cast<std::vector<GtkEntry*>*>(out)->push_back(GTK_ENTRY(widget));
    // forall also visits a container's internal children, so entries inside composite widgets are
    // found.
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), CollectDirtyFields, out);
}

} // namespace

CFieldData& FieldData(GtkEntry* entry)
{
    return DataOn<CFieldData>(entry, kFieldKey);
}

void InstallField(GtkEntry* entry)
{
    // The mark makes a repeated call harmless: handlers connected twice would run the field's
    // actions twice.
    if (g_object_get_data(G_OBJECT(entry), "toolkit-field-installed"))
        return;
    g_object_set_data(G_OBJECT(entry), "toolkit-field-installed", GINT_TO_POINTER(1));
    // Gives a later refusal a value to go back to, even if the text was never set through
    // CTextField.
    FieldData(entry).lastAccepted = gtk_entry_get_text(entry);
    g_signal_connect(entry, "changed", G_CALLBACK(OnFieldChanged), nullptr);
    g_signal_connect(entry, "activate", G_CALLBACK(OnFieldActivate), nullptr);
    g_signal_connect(entry, "focus-out-event", G_CALLBACK(OnFieldFocusOut), nullptr);
}

// Accepts or refuses the text, then runs the actions. With a range of 1 to 100 and "50" last
// accepted, "200" puts "50" back and runs nothing, while " 7" becomes "7" and runs the actions.
// They run even when the value is the same as before.
void EndEditing(GtkEntry* entry)
{
    CFieldData& field = FieldData(entry);
    // Cleared first, so that a focus change caused by an action does not end the same edit again.
    field.dirty = false;
    if (field.hasRange) {
        long value = 0;
        if (!ParseStrictInt(gtk_entry_get_text(entry), value) || value < field.minimum ||
            value > field.maximum) {
            // Refused, as a formatter refuses: the field goes back to the last accepted value.
            CSilence silence;
            gtk_entry_set_text(entry, field.lastAccepted.c_str());
            return;
        }
        CSilence silence;
        // Written back in plain form: "007" becomes "7".
        field.lastAccepted = std::to_string(value);
        gtk_entry_set_text(entry, field.lastAccepted.c_str());
    } else {
        field.lastAccepted = gtk_entry_get_text(entry);
    }
    // The guards above ended with their blocks, so this sees only a silence held by a caller,
    // which accepts the text without running actions.
    if (Silenced())
        return;
    // Copied: an action may change the field's actions.
    auto actions = field.actions;
    for (auto& action : actions)
        action();
}

void EndPendingEditing(GtkWidget* widget)
{
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    std::vector<GtkEntry*> dirty;
    // Collected first, so that the walk through the containers is over before an action runs.
    CollectDirtyFields(top, &dirty);
    for (GtkEntry* entry : dirty)
        EndEditing(entry);
}

CWindowData& WindowData(GtkWindow* window)
{
    return DataOn<CWindowData>(window, kWindowKey);
}

namespace {

gboolean OnWindowDelete(GtkWidget* widget, GdkEvent*, gpointer)
{
    GtkWindow* window = GTK_WINDOW(widget);
    // Copied, so that the delegate may replace itself while it runs.
    auto delegate = WindowData(window).delegate;
    if (delegate)
        delegate();
    // A closed window never leaves its modal run going.
    if (CModalSession* session = SessionFor(window))
        StopSession(*session, kModalResponseStop);
    gtk_widget_hide(widget);
    // TRUE keeps GTK from destroying the window, so it is only hidden and can be shown again.
    return TRUE;
}

void OnWindowDestroy(GtkWidget* widget, gpointer)
{
    // Covers a window destroyed without a delete event, whose modal loop would otherwise keep
    // running.
    if (CModalSession* session = SessionFor(GTK_WINDOW(widget)))
        StopSession(*session, kModalResponseStop);
}

// Whether Tab stops at a radio cell: only at the one turned on, or at every cell of a group
// with none on.
bool RadioTakesTab(GtkWidget* cell)
{
    // In a group of three with the second on, Tab stops at the second alone.
    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(cell)))
        return true;
    for (GSList* item = gtk_radio_button_get_group(GTK_RADIO_BUTTON(cell)); item; item = item->next) {
        if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(item->data)))
            return false;
    }
    return true;
}

// The controls Tab visits, in the order of the layout: every shown, enabled control that takes
// the focus.
void CollectTabStops(GtkWidget* widget, gpointer out)
{
    // Returning before the recursion leaves out everything inside a hidden or disabled container.
    // The child-visible test drops what a container itself keeps unshown, such as a notebook's
    // other pages.
    if (!gtk_widget_get_visible(widget) || !gtk_widget_get_child_visible(widget) ||
        !gtk_widget_is_sensitive(widget))
        return;
    if (GTK_IS_RADIO_BUTTON(widget) && !RadioTakesTab(widget))
        return;
    if (gtk_widget_get_can_focus(widget))
        static_cast<std::vector<GtkWidget*>*>(out)->push_back(widget);
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), CollectTabStops, out);
}

// Moves the focus to the next (or previous) control, round from the last to the first. The
// layer walks the controls itself: GTK's own focus chain does not move in a window that does
// not have the keyboard (a window of a test under a virtual display).
bool MoveFocus(GtkWindow* window, bool backward)
{
    std::vector<GtkWidget*> stops;
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window)))
        CollectTabStops(child, &stops);
    // False lets the key handler pass Tab on to GTK.
    if (stops.empty())
        return false;
    GtkWidget* focus = gtk_window_get_focus(window);
    auto at = std::find(stops.begin(), stops.end(), focus);
    // With three stops, going back from index 0 gives (0 + 3 - 1) % 3 = 2, and going on from index
    // 2 gives 0. When the focus is on none of the stops, the walk begins at the first, or
    // backwards at the last.
    size_t next = 0;
    if (at == stops.end())
        next = backward ? stops.size() - 1 : 0;
    else if (backward)
        next = (at - stops.begin() + stops.size() - 1) % stops.size();
    else
        next = (at - stops.begin() + 1) % stops.size();
    gtk_widget_grab_focus(stops[next]);
    return true;
}

// The keyboard of a dialog: Return presses the default button (a changed field ends its editing
// first), Escape closes the window as its close button does, and Tab ends the editing of the
// field it leaves. A focused custom view that takes Return gets it instead.
gboolean OnWindowKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer)
{
    // Keys held with Ctrl, Alt and the like are left to GTK. Shift is let through because
    // Shift+Tab moves backwards; Caps Lock and Num Lock are not in the mask.
    if ((event->state & gtk_accelerator_get_default_mod_mask() & ~GDK_SHIFT_MASK) != 0)
        return FALSE;
    GtkWindow* window = GTK_WINDOW(widget);
    GtkWidget* focus = gtk_window_get_focus(window);
    switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: {
        if (focus && ViewTakesActivation(focus))
            return FALSE;
        GtkWidget* button = gtk_window_get_default_widget(window);
        // Without a usable default button the key goes on to GTK, which can still activate a
        // focused entry.
        if (!button || !gtk_widget_is_sensitive(button) || !gtk_widget_get_visible(button))
            return FALSE;
        // Done before the click, so that the button's handler reads accepted values and not
        // half-typed ones.
        EndPendingEditing(widget);
        // Clicked at once: a button's own activation waits for a timeout to show it pressed.
        if (GTK_IS_BUTTON(button))
            gtk_button_clicked(GTK_BUTTON(button));
        else
            gtk_widget_activate(button);
        return TRUE;
    }
    case GDK_KEY_Escape:
        // Takes the delete-event path, so the delegate and the end of a modal run are handled in
        // OnWindowDelete.
        CWindow(G_OBJECT(window)).PerformClose();
        return TRUE;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
        // EndEditing clears the dirty mark, so the focus-out that follows does not run the actions
        // a second time.
        if (focus && GTK_IS_ENTRY(focus) && FieldData(GTK_ENTRY(focus)).dirty)
            EndEditing(GTK_ENTRY(focus));
        // Shift+Tab may arrive as its own key symbol or as Tab with the Shift state, so both are
        // tested.
        return MoveFocus(window,
                         event->keyval == GDK_KEY_ISO_Left_Tab || (event->state & GDK_SHIFT_MASK) != 0);
    default:
        return FALSE;
    }
}

} // namespace

void InstallWindow(GtkWindow* window)
{
    // Showing a window, setting its delegate, closing it and running it modally all come here; the
    // mark keeps the handlers connected once.
    if (g_object_get_data(G_OBJECT(window), "toolkit-window-installed"))
        return;
    g_object_set_data(G_OBJECT(window), "toolkit-window-installed", GINT_TO_POINTER(1));
    g_signal_connect(window, "delete-event", G_CALLBACK(OnWindowDelete), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(OnWindowDestroy), nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(OnWindowKeyPress), nullptr);
}

std::string BuildableName(GObject* object)
{
    // Null and objects that GtkBuilder cannot name give an empty string.
    if (!object || !GTK_IS_BUILDABLE(object))
        return "";
    const char* name = gtk_buildable_get_name(GTK_BUILDABLE(object));
    // GtkBuilder names objects without an id "___object_N___".
    if (!name || strncmp(name, "___", 3) == 0)
        return "";
    return name;
}

// Lists the radio buttons that are direct children, in the container's order. CellTag relies on
// that order for cells without a number.
std::vector<GtkWidget*> MatrixCells(GtkWidget* matrix)
{
    std::vector<GtkWidget*> cells;
    if (!GTK_IS_CONTAINER(matrix))
        return cells;
    GList* children = gtk_container_get_children(GTK_CONTAINER(matrix));
    for (GList* child = children; child; child = child->next) {
        if (GTK_IS_RADIO_BUTTON(child->data))
            cells.push_back(GTK_WIDGET(child->data));
    }
    // Frees the list alone; the widgets belong to the container.
    g_list_free(children);
    return cells;
}

// A cell's tag is its widget name read as an integer, or else its position among the radio cells.
// With the names "10" and "left", the tags are 10 and 1. A cell outside a container gets 0.
int CellTag(GtkWidget* cell)
{
    long tag = 0;
    if (ParseStrictInt(gtk_widget_get_name(cell), tag) && tag >= INT_MIN && tag <= INT_MAX)
        return static_cast<int>(tag);
    GtkWidget* parent = gtk_widget_get_parent(cell);
    auto cells = MatrixCells(parent);
    for (size_t i = 0; i < cells.size(); ++i) {
        if (cells[i] == cell)
            return static_cast<int>(i);
    }
    return 0;
}

} // namespace detail

using detail::CSilence;

// --- CObject ---------------------------------------------------------------------------------

CObject::CObject(GObject* object)
{
    Set(object);
}

CObject::CObject(const CObject& other)
{
    // The weak pointer is registered by the address of mObject, so a copy needs a registration of
    // its own; a plain copy of the pointer would not be cleared when the object goes away.
    Set(other.mObject);
}

CObject& CObject::operator=(const CObject& other)
{
    if (this != &other)
        Set(other.mObject);
    return *this;
}

CObject::~CObject()
{
    // Unregisters, since GLib would otherwise later write null into memory this wrapper no longer
    // owns.
    Set(nullptr);
}

// Takes no reference: the widget's life is decided elsewhere, and GLib sets mObject to null when
// it is disposed of. The old registration must go first, as it is tied to the old object.
void CObject::Set(GObject* object)
{
    if (mObject)
        g_object_remove_weak_pointer(mObject, reinterpret_cast<gpointer*>(&mObject));
    mObject = object;
    if (mObject)
        g_object_add_weak_pointer(mObject, reinterpret_cast<gpointer*>(&mObject));
}

std::string CObject::Name() const
{
    return detail::BuildableName(mObject);
}

// Null detaches and counts as success; an object of the wrong kind also detaches, but returns
// false. Either way the earlier object is let go.
bool CObject::Attach(GObject* object)
{
    if (object && !Accepts(object)) {
        Set(nullptr);
        return false;
    }
    Set(object);
    return true;
}

bool CObject::Accepts(GObject* object) const
{
    return G_IS_OBJECT(object);
}

// --- CControl --------------------------------------------------------------------------------

bool CControl::Accepts(GObject* object) const
{
    return GTK_IS_WIDGET(object);
}

void CControl::SetEnabled(bool enabled)
{
    // A detached control ignores the call, as the other setters here do.
    if (Object())
        gtk_widget_set_sensitive(GTK_WIDGET(Object()), enabled);
}

std::string CControl::ToolTip() const
{
    if (!Object())
        return {};
    gchar* text = gtk_widget_get_tooltip_text(GTK_WIDGET(Object()));
    std::string result = text ? text : "";
    // GTK returns a newly allocated string, or null without a tooltip; g_free takes both.
    g_free(text);
    return result;
}

void CControl::SetToolTip(const std::string& text)
{
    if (Object())
        gtk_widget_set_tooltip_text(GTK_WIDGET(Object()), text.c_str());
}

// --- CTextField ------------------------------------------------------------------------------

bool CTextField::Accepts(GObject* object) const
{
    // A label can show text through this class too; the range and the end of editing apply to
    // entries alone.
    return GTK_IS_ENTRY(object) || GTK_IS_LABEL(object);
}

std::string CTextField::StringValue() const
{
    if (!Object())
        return "";
    if (GTK_IS_ENTRY(Object()))
        return gtk_entry_get_text(GTK_ENTRY(Object()));
    if (GTK_IS_LABEL(Object()))
        return gtk_label_get_text(GTK_LABEL(Object()));
    return "";
}

// Sets the text without marking the field changed or running its actions. The range is not
// checked: the text becomes the value that a later refusal restores.
void CTextField::SetStringValue(const std::string& text)
{
    if (!Object())
        return;
    std::string valid = detail::MakeValidUTF8(text);
    CSilence silence;
    if (GTK_IS_ENTRY(Object())) {
        GtkEntry* entry = GTK_ENTRY(Object());
        detail::InstallField(entry);
        gtk_entry_set_text(entry, valid.c_str());
        detail::CFieldData& field = detail::FieldData(entry);
        field.dirty = false;
        field.lastAccepted = valid;
    } else if (GTK_IS_LABEL(Object())) {
        gtk_label_set_text(GTK_LABEL(Object()), valid.c_str());
    }
}

// More lenient than the check in EndEditing: "12px" gives 12 and "abc" gives 0. Values beyond int
// are held at its limits.
int CTextField::IntValue() const
{
    std::string text = StringValue();
    errno = 0;
    long value = strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

void CTextField::SetIntValue(int value)
{
    SetStringValue(std::to_string(value));
}

void CTextField::SetNumberRange(int minimum, int maximum)
{
    if (!Object() || !GTK_IS_ENTRY(Object()))
        return;
    detail::InstallField(GTK_ENTRY(Object()));
    detail::CFieldData& field = detail::FieldData(GTK_ENTRY(Object()));
    // Both ends are allowed values. The present text is not looked at until editing next ends.
    field.hasRange = true;
    field.minimum = minimum;
    field.maximum = maximum;
}

void CTextField::EndEditing()
{
    if (Object() && GTK_IS_ENTRY(Object())) {
        detail::InstallField(GTK_ENTRY(Object()));
        // Runs even for an unchanged field, unlike leaving it with Tab or a click elsewhere.
        detail::EndEditing(GTK_ENTRY(Object()));
    }
}

// --- CButton ---------------------------------------------------------------------------------

bool CButton::Accepts(GObject* object) const
{
    return GTK_IS_BUTTON(object);
}

std::string CButton::Title() const
{
    if (!Object())
        return "";
    const char* label = gtk_button_get_label(GTK_BUTTON(Object()));
    // A button without a text label, such as one with only an image, has a null label.
    return label ? label : "";
}

void CButton::SetTitle(const std::string& title)
{
    if (!Object())
        return;
    CSilence silence;
    gtk_button_set_label(GTK_BUTTON(Object()), detail::MakeValidUTF8(title).c_str());
}

bool CButton::State() const
{
    // Plain push buttons have no state and read as off.
    return Object() && GTK_IS_TOGGLE_BUTTON(Object()) &&
           gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Object()));
}

void CButton::SetState(bool on)
{
    if (!Object() || !GTK_IS_TOGGLE_BUTTON(Object()))
        return;
    // GTK still emits its signals; the guard lets handlers that ask Silenced() tell this from a
    // click.
    CSilence silence;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Object()), on);
}

int CButton::Tag() const
{
    return Object() ? detail::CellTag(GTK_WIDGET(Object())) : 0;
}

// --- CMatrix ---------------------------------------------------------------------------------

bool CMatrix::Accepts(GObject* object) const
{
    return GTK_IS_CONTAINER(object);
}

std::vector<CButtonCell> CMatrix::Cells() const
{
    std::vector<CButtonCell> cells;
    if (Object()) {
        // The cells are weak references made anew on each call, so they follow changes in the
        // container.
        for (GtkWidget* cell : detail::MatrixCells(GTK_WIDGET(Object())))
            cells.emplace_back(G_OBJECT(cell));
    }
    return cells;
}

CButtonCell CMatrix::CellWithTag(int tag) const
{
    // The first match wins when tags repeat. Without one, the empty cell returned tests as false.
    for (auto& cell : Cells()) {
        if (cell.Tag() == tag)
            return cell;
    }
    return CButtonCell();
}

bool CMatrix::SelectCellWithTag(int tag)
{
    CButtonCell cell = CellWithTag(tag);
    if (!cell)
        return false;
    // Turning a radio button on makes GTK turn off the others of its group.
    cell.SetState(true);
    return true;
}

CButtonCell CMatrix::SelectedCell() const
{
    for (auto& cell : Cells()) {
        if (cell.State())
            return cell;
    }
    return CButtonCell();
}

int CMatrix::SelectedTag() const
{
    CButtonCell cell = SelectedCell();
    // -1 stands for no cell turned on, and also for a detached matrix.
    return cell ? cell.Tag() : -1;
}

// --- CSlider ---------------------------------------------------------------------------------

bool CSlider::Accepts(GObject* object) const
{
    return GTK_IS_RANGE(object);
}

double CSlider::MinValue() const
{
    return Object() ? gtk_adjustment_get_lower(gtk_range_get_adjustment(GTK_RANGE(Object()))) : 0;
}

double CSlider::MaxValue() const
{
    return Object() ? gtk_adjustment_get_upper(gtk_range_get_adjustment(GTK_RANGE(Object()))) : 0;
}

void CSlider::SetMinValue(double minimum)
{
    if (!Object())
        return;
    CSilence silence;
    GtkAdjustment* adjustment = gtk_range_get_adjustment(GTK_RANGE(Object()));
    gtk_adjustment_set_lower(adjustment, minimum);
    // Moving the bound alone leaves the value where it was, so it is raised here.
    if (gtk_adjustment_get_value(adjustment) < minimum)
        gtk_adjustment_set_value(adjustment, minimum);
}

void CSlider::SetMaxValue(double maximum)
{
    if (!Object())
        return;
    CSilence silence;
    GtkAdjustment* adjustment = gtk_range_get_adjustment(GTK_RANGE(Object()));
    // GTK holds the value at or below the upper bound less the page size: with a page of 10 and a
    // maximum of 100, the slider would stop at 90.
    gtk_adjustment_set_page_size(adjustment, 0);
    gtk_adjustment_set_upper(adjustment, maximum);
    if (gtk_adjustment_get_value(adjustment) > maximum)
        gtk_adjustment_set_value(adjustment, maximum);
}

int CSlider::IntValue() const
{
    if (!Object())
        return 0;
    // Rounded to the nearest, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    return static_cast<int>(std::lround(gtk_range_get_value(GTK_RANGE(Object()))));
}

void CSlider::SetIntValue(int value)
{
    if (!Object())
        return;
    CSilence silence;
    // GTK holds a value outside the slider's bounds at the nearer one.
    gtk_range_set_value(GTK_RANGE(Object()), value);
}

// --- CPopUpButton ----------------------------------------------------------------------------

bool CPopUpButton::Accepts(GObject* object) const
{
    return GTK_IS_COMBO_BOX_TEXT(object);
}

int CPopUpButton::NumberOfItems() const
{
    if (!Object())
        return 0;
    GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(Object()));
    // A null parent makes GTK count the top-level rows, which are the items.
    return model ? gtk_tree_model_iter_n_children(model, nullptr) : 0;
}

void CPopUpButton::AddItemWithTitle(const std::string& title)
{
    if (!Object())
        return;
    CSilence silence;
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(Object()), detail::MakeValidUTF8(title).c_str());
}

std::string CPopUpButton::ItemTitle(int index) const
{
    if (!Object() || index < 0)
        return "";
    GtkComboBox* combo = GTK_COMBO_BOX(Object());
    GtkTreeModel* model = gtk_combo_box_get_model(combo);
    GtkTreeIter iter;
    // An index past the end fails here, so no separate count is needed.
    if (!model || !gtk_tree_model_iter_nth_child(model, &iter, nullptr, index))
        return "";
    gchar* text = nullptr;
    // Returns a copy of the column's string, which has to be freed.
    gtk_tree_model_get(model, &iter, gtk_combo_box_get_entry_text_column(combo), &text, -1);
    std::string title = text ? text : "";
    g_free(text);
    return title;
}

void CPopUpButton::SelectItemAtIndex(int index)
{
    // An index out of range keeps the current choice; passing -1 on to GTK would clear it.
    if (!Object() || index < 0 || index >= NumberOfItems())
        return;
    CSilence silence;
    gtk_combo_box_set_active(GTK_COMBO_BOX(Object()), index);
}

int CPopUpButton::IndexOfSelectedItem() const
{
    // GTK also answers -1 when nothing is selected.
    return Object() ? gtk_combo_box_get_active(GTK_COMBO_BOX(Object())) : -1;
}

// --- CWindow ---------------------------------------------------------------------------------

bool CWindow::Accepts(GObject* object) const
{
    return GTK_IS_WINDOW(object);
}

void CWindow::MakeKeyAndOrderFront()
{
    if (!Object())
        return;
    GtkWindow* window = GTK_WINDOW(Object());
    // Before the window shows, so that its first close or key press already meets the handlers.
    detail::InstallWindow(window);
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
}

void CWindow::OrderOut()
{
    // Hiding does not end a modal run on the window; PerformClose does.
    if (Object())
        gtk_widget_hide(GTK_WIDGET(Object()));
}

bool CWindow::IsVisible() const
{
    return Object() && gtk_widget_get_visible(GTK_WIDGET(Object()));
}

std::string CWindow::Title() const
{
    if (!Object())
        return "";
    const char* title = gtk_window_get_title(GTK_WINDOW(Object()));
    return title ? title : "";
}

void CWindow::SetTitle(const std::string& title)
{
    if (Object())
        gtk_window_set_title(GTK_WINDOW(Object()), detail::MakeValidUTF8(title).c_str());
}

void CWindow::SetDelegate(std::function<void()> windowWillClose)
{
    if (!Object())
        return;
    detail::InstallWindow(GTK_WINDOW(Object()));
    // Replaces an earlier delegate; an empty function removes it.
    detail::WindowData(GTK_WINDOW(Object())).delegate = std::move(windowWillClose);
}

void CWindow::PerformClose()
{
    if (!Object())
        return;
    // Kept in a local, because a handler may destroy the window and so clear the weak reference.
    GtkWidget* widget = GTK_WIDGET(Object());
    detail::InstallWindow(GTK_WINDOW(widget));
    // The same event the close button sends, delivered at once.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    // The event needs a reference of its own, since gdk_event_free releases the window it holds.
    event->any.window = gdkWindow ? GDK_WINDOW(g_object_ref(gdkWindow)) : nullptr;
    event->any.send_event = TRUE;
    // Keeps the widget valid until the event has been handled and the check below is done.
    g_object_ref(widget);
    // Destroyed only if no handler claimed the event, which is GTK's own default. OnWindowDelete
    // claims it, so a window normally ends up hidden.
    if (!gtk_widget_event(widget, event))
        gtk_widget_destroy(widget);
    g_object_unref(widget);
    gdk_event_free(event);
}

} // namespace toolkit
