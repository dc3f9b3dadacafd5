// The test hook: script steps run inside modal runs, captured alerts and the controls' state at
// the end of each modal run. The language is described in README.md.
#include <cairo.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>

#include "ToolkitPrivate.h"
#include "ToolkitTesting.h"

namespace toolkit {

namespace {

// Time for the window to come up before the first step, and between steps.
constexpr guint kFirstStepDelayMs = 50;
// Used after each step unless the step sets its own delay, as "wait" does.
constexpr guint kStepDelayMs = 10;

// The words drive the step; the text is the step as written, kept for log messages.
struct CStep {
    std::vector<std::string> words;
    std::string text;
};

// One queue serves every modal run. If a step opens a nested run, that run takes the following
// steps, and the outer one goes on with what is left.
std::deque<CStep> sSteps;
// Stays true when the queue runs empty. A later modal run is then stopped by Tick with a log line
// instead of waiting for a user.
bool sScriptGiven = false;
// Together with sEnvScript this remembers which text was taken from the environment, so that the
// same script does not start over at each modal run.
bool sEnvScriptRead = false;
std::string sEnvScript;
// The pending timer of each session, at most one. Tick removes the entry when the timer fires,
// EndScript when the run ends first.
std::map<detail::CModalSession*, guint> sTimers;
// The control that had the focus after each key step, per window of a modal run.
std::map<GtkWindow*, std::vector<std::string>> sFocusTrails;

bool sCaptureAlerts = false;
std::vector<testing::CAlertRecord> sCapturedAlerts;
// The state of the modal run that ended last, as JSON text.
std::string sLastState;
int sLastCode = 0;

// Thrown by a step that cannot be carried out. Tick catches it, logs it and stops the session, so
// it does not pass through the GLib code that called Tick.
class CStepError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string Trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return "";
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// Steps end at ";" or a line break; words are split at blanks; "..." quotes a word, with \n,
// \t, \" and \\ inside.
std::deque<CStep> Parse(const std::string& script)
{
    std::deque<CStep> steps;
    CStep step;
    std::string word;
    bool inWord = false;
    bool inQuote = false;
    // Collects the step as written, with its quotes and escapes, while word receives the decoded
    // characters.
    std::string raw;
    auto endWord = [&] {
        // Tests the flag and not the length, so that a pair of quotes with nothing between them
        // still counts as a word. In this way "type" can be given an empty text.
        if (inWord)
            step.words.push_back(word);
        word.clear();
        inWord = false;
    };
    auto endStep = [&] {
        endWord();
        step.text = Trim(raw);
        // Blank steps are dropped, so Perform can rely on a first word.
        if (!step.words.empty())
            steps.push_back(step);
        step = CStep();
        raw.clear();
    };
    for (size_t i = 0; i < script.size(); ++i) {
        char c = script[i];
        // Handled before the separators, so that a semicolon, a blank or a line break inside
        // quotes belongs to the word.
        if (inQuote) {
            raw += c;
            if (c == '"') {
                inQuote = false;
            } else if (c == '\\' && i + 1 < script.size()) {
                // Only n and t are translated; any other character after a backslash stands for
                // itself. The index moves on here, so an escaped quote does not close the word.
                char next = script[++i];
                raw += next;
                word += next == 'n' ? '\n' : next == 't' ? '\t' : next;
            } else {
                word += c;
            }
            continue;
        }
        if (c == ';' || c == '\n') {
            endStep();
            continue;
        }
        raw += c;
        // Quotes need not start a word: ab"c d" is the single word abc d.
        if (c == '"') {
            inQuote = true;
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            endWord();
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last step needs no separator. A quote still open at the end is closed by this call too.
    endStep();
    return steps;
}

// Called at the start of each modal run. A changed value of the variable replaces whatever steps
// are left; an unchanged one leaves the queue as it is.
void TakeScriptFromEnvironment()
{
    if (!detail::TestHookEnabled())
        return;
    const char* script = getenv("FLAT_TOOLKIT_SCRIPT");
    if (!script || !*script)
        return;
    if (sEnvScriptRead && sEnvScript == script)
        return;
    sEnvScriptRead = true;
    sEnvScript = script;
    sSteps = Parse(script);
    sScriptGiven = true;
}

// Accepts only a whole decimal number that fits a long: "12x" fails because the conversion stops
// at the x, and an overflow sets errno. The value is written even on failure, so callers must
// check the result.
bool ParseInt(const std::string& text, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && errno == 0;
}

// Gives the label as the user sees it: "_Save" becomes "Save" and "a__b" becomes "a_b". A null
// label gives an empty string.
std::string WithoutMnemonic(const char* label)
{
    std::string text;
    for (const char* p = label; p && *p; ++p) {
        if (*p == '_' && p[1] == '_') {
            text += '_';
            ++p;
        } else if (*p != '_') {
            text += *p;
        }
    }
    return text;
}

// Walks the widget tree for a button with the wanted title. The pair behind data holds the title
// and the result.
void FindButtonTitled(GtkWidget* widget, gpointer data)
{
    auto* search = static_cast<std::pair<std::string, GtkWidget*>*>(data);
    // gtk_container_forall cannot be stopped, so the remaining calls return here and the first
    // match is kept.
    if (search->second)
        return;
    if (GTK_IS_BUTTON(widget) && !GTK_IS_TOGGLE_BUTTON(widget)) {
        const char* label = gtk_button_get_label(GTK_BUTTON(widget));
        if (label && WithoutMnemonic(label) == search->first) {
            search->second = widget;
            return;
        }
    }
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), FindButtonTitled, data);
}

// Looks for the name in the interface file first and then among the button titles, so a window
// without a builder can still be operated by the text on its buttons. Finding nothing ends the
// script for this run.
GObject* Find(detail::CModalSession& session, const std::string& name)
{
    detail::CWindowData& data = detail::WindowData(session.window);
    if (data.builder) {
        if (GObject* object = gtk_builder_get_object(data.builder, name.c_str()))
            return object;
    }
    std::pair<std::string, GtkWidget*> search{name, nullptr};
    FindButtonTitled(GTK_WIDGET(session.window), &search);
    if (search.second)
        return G_OBJECT(search.second);
    throw CStepError("no control named " + name + " in " + data.name);
}

// Takes the type test as a function, because GTK's type checks are macros, and the kind for the
// error message. Callers may cast the result without a further test.
template <typename Check>
GtkWidget* FindKind(detail::CModalSession& session, const std::string& name, Check check, const char* kind)
{
    GObject* object = Find(session, name);
    if (!check(object))
        throw CStepError(name + " is not a " + kind);
    return GTK_WIDGET(object);
}

// A user cannot touch a disabled control: the step does nothing.
bool Touchable(GtkWidget* widget, const CStep& step)
{
    if (gtk_widget_is_sensitive(widget))
        return true;
    Log("toolkit script: %s: the control is disabled", step.text.c_str());
    return false;
}

// Guards every access to an argument; the reference is valid as long as the step.
const std::string& Word(const CStep& step, size_t index)
{
    if (index >= step.words.size())
        throw CStepError("missing argument");
    return step.words[index];
}

void SendButtonEvent(GtkWidget* widget, GdkEventType type, double x, double y, guint state)
{
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window)
        throw CStepError("the view is not on screen");
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free releases the window held by the event, so the event needs a reference of its
    // own.
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = 1;
    event->button.state = state;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    // Real events carry their device, so the made one gets the seat's pointer, if there is a seat.
    if (seat)
        gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
}

void ClickView(GtkWidget* area, const CStep& step)
{
    guint state = 0;
    // Without "at" the click goes to the middle: a view of 200 by 100 is clicked at 100, 50.
    double x = gtk_widget_get_allocated_width(area) / 2.0;
    double y = gtk_widget_get_allocated_height(area) / 2.0;
    for (size_t i = 2; i < step.words.size(); ++i) {
        const std::string& word = step.words[i];
        if (word == "alt" || word == "option") {
            state |= GDK_MOD1_MASK;
        } else if (word == "control" || word == "command") {
            state |= GDK_CONTROL_MASK;
        } else if (word == "shift") {
            state |= GDK_SHIFT_MASK;
        } else if (word == "at") {
            long px = 0, py = 0;
            if (!ParseInt(Word(step, i + 1), px) || !ParseInt(Word(step, i + 2), py))
                throw CStepError("at needs two integers");
            x = static_cast<double>(px);
            y = static_cast<double>(py);
            // Skips the two coordinates, and the loop then steps past "at". In "click-view v at 10
            // 20 shift" the index goes from 2 to 4 and then to 5, the word "shift".
            i += 2;
        } else {
            throw CStepError("unknown modifier " + word);
        }
    }
    // Comes after the arguments are read, so a mistake in the script is reported even for a
    // disabled view.
    if (!Touchable(area, step))
        return;
    detail::EndPendingEditing(area);
    SendButtonEvent(area, GDK_BUTTON_PRESS, x, y, state);
    // GDK reports the state just before the event, so the release shows the first button as still
    // down.
    SendButtonEvent(area, GDK_BUTTON_RELEASE, x, y, state | GDK_BUTTON1_MASK);
}

// The name of the focused control: the focus widget or its nearest ancestor named in the
// window's interface file (a pop-up menu's focus is its inner button).
std::string FocusName(GtkWindow* window)
{
    GtkBuilder* builder = detail::WindowData(window).builder;
    if (!builder)
        return "";
    for (GtkWidget* widget = gtk_window_get_focus(window); widget; widget = gtk_widget_get_parent(widget)) {
        std::string name = detail::BuildableName(G_OBJECT(widget));
        // The name alone is not enough: it has to lead back to this very widget in the window's
        // own builder.
        if (!name.empty() && gtk_builder_get_object(builder, name.c_str()) == G_OBJECT(widget))
            return name;
    }
    return "";
}

// Presses and releases a key, delivered to the window as the keyboard delivers it (whatever the
// window system's focus), so that the window passes it on to its focused control.
void PressKey(GtkWindow* window, const CStep& step)
{
    guint state = 0;
    size_t index = 1;
    // The last word is the key and the words between are modifiers. In "key shift Tab" the loop
    // reads "shift" at index 1 and stops at 2, where the key name is.
    for (; index + 1 < step.words.size(); ++index) {
        const std::string& word = step.words[index];
        if (word == "shift")
            state |= GDK_SHIFT_MASK;
        else if (word == "control")
            state |= GDK_CONTROL_MASK;
        else if (word == "alt")
            state |= GDK_MOD1_MASK;
        else
            throw CStepError("unknown modifier " + word);
    }
    const std::string& name = Word(step, index);
    guint keyval = gdk_keyval_from_name(name.c_str());
    if (keyval == GDK_KEY_VoidSymbol || keyval == 0)
        throw CStepError("unknown key " + name);
    // A keyboard sends ISO_Left_Tab for Shift+Tab, and GTK moves the focus backwards on that key.
    if (keyval == GDK_KEY_Tab && (state & GDK_SHIFT_MASK))
        keyval = GDK_KEY_ISO_Left_Tab;
    GtkWidget* widget = GTK_WIDGET(window);
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    if (!gdkWindow)
        throw CStepError("the window is not on screen");
    // Key bindings match the hardware code, so the event carries the keymap's code for the key.
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 keycode = 0;
    guint8 group = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(widget)), keyval,
                                          &keys, &count) &&
        count > 0) {
        // The first keymap entry is enough. If the keymap has none, the code stays 0 and the event
        // is sent all the same.
        keycode = static_cast<guint16>(keys[0].keycode);
        group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    // The press may close the window; the extra reference keeps the widget valid for the release.
    g_object_ref(widget);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(gdkWindow));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = state;
        event->key.keyval = keyval;
        event->key.hardware_keycode = keycode;
        event->key.group = group;
        if (seat)
            gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
        gtk_widget_event(widget, event);
        gdk_event_free(event);
    }
    g_object_unref(widget);
}

void Snapshot(GtkWindow* window, const std::string& path)
{
    // Handles the waiting events first, so that layout and changes caused by earlier steps are in
    // the picture.
    while (gtk_events_pending())
        gtk_main_iteration();
    GtkWidget* widget = GTK_WIDGET(window);
    // On a busy display the window may not have been mapped and sized yet; rather than wait for
    // the server, lay it out at its natural size ourselves, which is what it is given when shown.
    if (gtk_widget_get_allocated_width(widget) <= 1 || gtk_widget_get_allocated_height(widget) <= 1) {
        GtkRequisition natural{};
        gtk_widget_get_preferred_size(widget, nullptr, &natural);
        GtkAllocation allocation{0, 0, natural.width, natural.height};
        gtk_widget_size_allocate(widget, &allocation);
    }
    int width = gtk_widget_get_allocated_width(widget);
    int height = gtk_widget_get_allocated_height(widget);
    if (width <= 1 || height <= 1)
        throw CStepError("the window has no size yet");
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    // Draws the widget tree into the image itself, so the picture does not depend on what the
    // screen shows.
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    // Also reports a surface that could not be created, since cairo carries its error along. The
    // status is kept so that the surface is freed before a failure is thrown.
    cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw CStepError("cannot write " + path + ": " + cairo_status_to_string(status));
}

// Performs one step; delay is the time until the next one.
void Perform(const CStep& step, detail::CModalSession& session, guint& delay)
{
    // The branches check names and arguments first, which may throw, and then whether the control
    // is enabled. Most then end the editing of another field before they act, as a user's click or
    // key would.
    const std::string& command = step.words[0];
    if (command == "type") {
        GtkWidget* field = FindKind(
            session, Word(step, 1), [](GObject* o) { return GTK_IS_ENTRY(o); }, "text field");
        std::string text;
        // Joins the words with one blank each, so runs of blanks survive only inside quotes.
        // Without further words the text is empty and the field is cleared.
        for (size_t i = 2; i < step.words.size(); ++i)
            text += (i > 2 ? " " : "") + step.words[i];
        if (!Touchable(field, step))
            return;
        detail::EndPendingEditing(field);
        gtk_entry_set_text(GTK_ENTRY(field), detail::MakeValidUTF8(text).c_str());
        // Marks the field as edited; "end-edit" runs the action only for a field with this mark.
        detail::FieldData(GTK_ENTRY(field)).dirty = true;
    } else if (command == "end-edit") {
        GtkWidget* field = FindKind(
            session, Word(step, 1), [](GObject* o) { return GTK_IS_ENTRY(o); }, "text field");
        // Only a changed field: leaving it (a focus change the window system may send between
        // steps) has then already ended its editing, and the action runs once either way.
        if (Touchable(field, step) && detail::FieldData(GTK_ENTRY(field)).dirty)
            g_signal_emit_by_name(field, "activate");
    } else if (command == "click" || command == "press") {
        GtkWidget* button = FindKind(
            session, Word(step, 1), [](GObject* o) { return GTK_IS_BUTTON(o); }, "button");
        if (Touchable(button, step)) {
            detail::EndPendingEditing(button);
            gtk_button_clicked(GTK_BUTTON(button));
        }
    } else if (command == "check") {
        GtkWidget* box = FindKind(
            session, Word(step, 1), [](GObject* o) { return GTK_IS_TOGGLE_BUTTON(o); }, "check box");
        const std::string& state = Word(step, 2);
        if (state != "on" && state != "off")
            throw CStepError("check takes on or off");
        bool on = state == "on";
        // A click toggles the box, so it is sent only if the state differs. Repeating "check" with
        // "on" therefore does nothing.
        if (Touchable(box, step) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box)) != on) {
            detail::EndPendingEditing(box);
            gtk_button_clicked(GTK_BUTTON(box));
        }
    } else if (command == "select-tag") {
        GtkWidget* matrix = FindKind(
            session, Word(step, 1), [](GObject* o) { return GTK_IS_CONTAINER(o); }, "matrix");
        long tag = 0;
        if (!ParseInt(Word(step, 2), tag))
            throw CStepError("select-tag needs an integer tag");
        GtkWidget* cell = nullptr;
        // Goes through all cells, so if two have the same tag the last one is clicked.
        for (GtkWidget* candidate : detail::MatrixCells(matrix)) {
            if (detail::CellTag(candidate) == tag)
                cell = candidate;
        }
        if (!cell)
            throw CStepError("no cell with tag " + Word(step, 2));
        if (Touchable(cell, step)) {
            detail::EndPendingEditing(cell);
            gtk_button_clicked(GTK_BUTTON(cell));
        }
    } else if (command == "choose") {
        GtkWidget* menu = FindKind(
            session, Word(step, 1), [](GObject* o) { return GTK_IS_COMBO_BOX_TEXT(o); }, "pop-up menu");
        std::string wanted;
        for (size_t i = 2; i < step.words.size(); ++i)
            wanted += (i > 2 ? " " : "") + step.words[i];
        CPopUpButton popUp{G_OBJECT(menu)};
        long index = -1;
        // A number is taken as an index from 0 before any title is compared: "choose menu 3" picks
        // the fourth entry, even if another one is titled 3.
        if (!ParseInt(wanted, index)) {
            // ParseInt may have left a partly read value here, which the loop condition would take
            // for a match.
            index = -1;
            for (int i = 0; i < popUp.NumberOfItems() && index < 0; ++i) {
                if (popUp.ItemTitle(i) == wanted)
                    index = i;
            }
        }
        // Checked before the index is narrowed to gint below; -1 here means that no title matched.
        if (index < 0 || index >= popUp.NumberOfItems())
            throw CStepError("no entry " + wanted);
        if (Touchable(menu, step)) {
            detail::EndPendingEditing(menu);
            gtk_combo_box_set_active(GTK_COMBO_BOX(menu), static_cast<gint>(index));
        }
    } else if (command == "slide") {
        GtkWidget* slider = FindKind(
            session, Word(step, 1), [](GObject* o) { return GTK_IS_RANGE(o); }, "slider");
        long value = 0;
        if (!ParseInt(Word(step, 2), value))
            throw CStepError("slide needs an integer value");
        if (Touchable(slider, step)) {
            detail::EndPendingEditing(slider);
            // GTK keeps the value within the range's limits, so a number beyond them ends at the
            // nearest limit.
            gtk_range_set_value(GTK_RANGE(slider), static_cast<double>(value));
        }
    } else if (command == "click-view") {
        GtkWidget* area = FindKind(
            session, Word(step, 1), [](GObject* o) { return GTK_IS_DRAWING_AREA(o); }, "custom view");
        ClickView(area, step);
    } else if (command == "key") {
        PressKey(session.window, step);
        // Read after the key has been handled, so the trail shows where each key left the focus.
        sFocusTrails[session.window].push_back(FocusName(session.window));
    } else if (command == "close-window") {
        CWindow(G_OBJECT(session.window)).PerformClose();
    } else if (command == "wait") {
        long ms = 0;
        if (!ParseInt(Word(step, 1), ms) || ms < 0 || ms > 60000)
            throw CStepError("wait needs milliseconds from 0 to 60000");
        // Only sets the time until the next step. Nothing blocks here, and the window goes on
        // handling events meanwhile.
        delay = static_cast<guint>(ms);
    } else if (command == "snapshot") {
        Snapshot(session.window, Word(step, 1));
    } else {
        throw CStepError("unknown command " + command);
    }
}

// Declared ahead because Tick and Schedule call each other.
void Schedule(detail::CModalSession& session, guint delay);

// Runs one step and then sets a new timer if the session goes on. Each timer fires once, which
// lets every step choose its own delay.
gboolean Tick(gpointer data)
{
    auto& session = *static_cast<detail::CModalSession*>(data);
    // Done before the step runs: this timer is spent, and EndScript must not try to remove it if
    // the step ends the run.
    sTimers.erase(&session);
    if (session.stopped)
        return G_SOURCE_REMOVE;
    const std::string& name = detail::WindowData(session.window).name;
    // A run that is still open when the steps are used up is stopped, so an incomplete script does
    // not hang.
    if (sSteps.empty()) {
        Log("toolkit script: no steps left for %s", name.c_str());
        detail::StopSession(session, kModalResponseStop);
        return G_SOURCE_REMOVE;
    }
    // Copied and removed before it is performed, since the step may open a nested modal run that
    // takes from the same queue.
    CStep step = sSteps.front();
    sSteps.pop_front();
    guint delay = kStepDelayMs;
    try {
        Perform(step, session, delay);
    } catch (const CStepError& error) {
        Log("toolkit script: %s: %s", step.text.c_str(), error.what());
        detail::StopSession(session, kModalResponseStop);
        return G_SOURCE_REMOVE;
    }
    // The step may have ended the run, and a new timer would then point to a session that is over.
    if (!session.stopped)
        Schedule(session, delay);
    return G_SOURCE_REMOVE;
}

void Schedule(detail::CModalSession& session, guint delay)
{
    // The timer holds a plain pointer to the session; EndScript removes it before the session goes
    // away.
    sTimers[&session] = g_timeout_add(delay, Tick, &session);
}

// Describes one object of the interface for the state log. The tests go from the special to the
// general, because in GTK a radio button is also a toggle button and a toggle button is also a
// button. Objects that are not widgets get only their type name.
nlohmann::json Describe(GObject* object)
{
    nlohmann::json control;
    if (!GTK_IS_WIDGET(object)) {
        control["kind"] = G_OBJECT_TYPE_NAME(object);
        return control;
    }
    GtkWidget* widget = GTK_WIDGET(object);
    control["enabled"] = static_cast<bool>(gtk_widget_is_sensitive(widget));
    control["visible"] = static_cast<bool>(gtk_widget_get_visible(widget));
    // GTK returns a copy of the tooltip, which has to be freed here.
    if (gchar* tooltip = gtk_widget_get_tooltip_text(widget)) {
        control["tooltip"] = tooltip;
        g_free(tooltip);
    }
    if (GTK_IS_WINDOW(object)) {
        control["kind"] = "window";
        control["title"] = CWindow(object).Title();
    } else if (GTK_IS_ENTRY(object)) {
        control["kind"] = "text field";
        control["text"] = gtk_entry_get_text(GTK_ENTRY(object));
    } else if (GTK_IS_LABEL(object)) {
        control["kind"] = "label";
        control["text"] = gtk_label_get_text(GTK_LABEL(object));
    } else if (GTK_IS_RADIO_BUTTON(object)) {
        control["kind"] = "radio cell";
        control["state"] = static_cast<bool>(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(object)));
        control["tag"] = detail::CellTag(widget);
    } else if (GTK_IS_TOGGLE_BUTTON(object)) {
        control["kind"] = "check box";
        control["state"] = static_cast<bool>(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(object)));
        control["title"] = CButton(object).Title();
    } else if (GTK_IS_BUTTON(object)) {
        control["kind"] = "button";
        control["title"] = CButton(object).Title();
    } else if (GTK_IS_RANGE(object)) {
        CSlider slider(object);
        control["kind"] = "slider";
        control["value"] = slider.IntValue();
        control["min"] = slider.MinValue();
        control["max"] = slider.MaxValue();
    } else if (GTK_IS_COMBO_BOX_TEXT(object)) {
        CPopUpButton menu(object);
        control["kind"] = "pop-up menu";
        control["selected"] = menu.IndexOfSelectedItem();
        nlohmann::json items = nlohmann::json::array();
        // Lists the titles in menu order, so their positions are the indexes that "choose"
        // accepts.
        for (int i = 0; i < menu.NumberOfItems(); ++i)
            items.push_back(menu.ItemTitle(i));
        control["items"] = items;
    } else if (GTK_IS_DRAWING_AREA(object)) {
        control["kind"] = "custom view";
        control["state"] = detail::ViewDescription(widget);
    } else if (!detail::MatrixCells(widget).empty()) {
        control["kind"] = "matrix";
        control["selected tag"] = CMatrix(object).SelectedTag();
    } else {
        control["kind"] = G_OBJECT_TYPE_NAME(object);
    }
    return control;
}

// Gathers the texts of visible labels in the order of the widget tree. A label directly inside a
// button is passed over, since the button titles are recorded separately.
void CollectLabels(GtkWidget* widget, gpointer out)
{
    if (GTK_IS_LABEL(widget) && gtk_widget_get_visible(widget) &&
        !GTK_IS_BUTTON(gtk_widget_get_parent(widget))) {
        const char* text = gtk_label_get_text(GTK_LABEL(widget));
        if (text && *text)
            static_cast<nlohmann::json*>(out)->push_back(text);
    }
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), CollectLabels, out);
}

// Builds the record of a finished modal run. It reads the live widgets, so the window must still
// exist when this is called.
std::string DescribeWindow(detail::CModalSession& session)
{
    detail::CWindowData& data = detail::WindowData(session.window);
    nlohmann::json state;
    state["window"] = data.name;
    state["code"] = session.code;
    state["focus"] = FocusName(session.window);
    auto trail = sFocusTrails.find(session.window);
    if (trail != sFocusTrails.end())
        state["focus trail"] = trail->second;
    if (data.name == "alert") {
        state["headline"] = data.headline;
        state["message"] = data.message;
        state["buttons"] = data.buttons;
        // What the alert shows, as its labels hold it.
        nlohmann::json shown = nlohmann::json::array();
        CollectLabels(GTK_WIDGET(session.window), &shown);
        state["shown"] = shown;
    }
    // Starts as an object, so that a window without a builder logs {} and not null.
    nlohmann::json controls = nlohmann::json::object();
    if (data.builder) {
        GSList* objects = gtk_builder_get_objects(data.builder);
        for (GSList* item = objects; item; item = item->next) {
            GObject* object = G_OBJECT(item->data);
            std::string name = detail::BuildableName(object);
            if (name.empty())
                continue;
            // Only what belongs to the window that ran.
            if (GTK_IS_WIDGET(object) &&
                gtk_widget_get_toplevel(GTK_WIDGET(object)) != GTK_WIDGET(session.window))
                continue;
            // Objects that are not widgets, such as adjustments, belong to no window, so they pass
            // the test above and are listed for every window of the file.
            controls[name] = Describe(object);
        }
        g_slist_free(objects);
    }
    state["controls"] = controls;
    // The negative indent keeps the record on one line. Bytes that are not valid UTF-8 are
    // replaced, where the default handler would throw.
    return state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

namespace detail {

// Starts the first timer of a modal run. If no script was given, no timer is set and the run is
// left to the user.
void BeginScript(CModalSession& session)
{
    TakeScriptFromEnvironment();
    if (sScriptGiven)
        Schedule(session, kFirstStepDelayMs);
}

void EndScript(CModalSession& session)
{
    auto timer = sTimers.find(&session);
    if (timer != sTimers.end()) {
        // The run may end while a step is still waiting; its timer would otherwise fire with a
        // pointer to a finished session.
        g_source_remove(timer->second);
        sTimers.erase(timer);
    }
    sLastCode = session.code;
    sLastState = DescribeWindow(session);
    // Erased only after DescribeWindow has read it. A later window may be created at the same
    // address and must not inherit this trail.
    sFocusTrails.erase(session.window);
    AppendToLogFile("FLAT_TOOLKIT_STATE_LOG", sLastState);
}

// True means the alert was recorded. Capturing in memory comes first and skips the log file;
// otherwise the result tells whether the line was written to the file the environment names.
bool CaptureAlert(const CAlert& alert)
{
    testing::CAlertRecord record{alert.MessageText(), alert.InformativeText(), alert.Buttons(),
                                 static_cast<int>(alert.AlertStyle())};
    if (sCaptureAlerts) {
        sCapturedAlerts.push_back(record);
        return true;
    }
    nlohmann::json line;
    line["headline"] = record.headline;
    line["message"] = record.message;
    line["buttons"] = record.buttons;
    line["style"] = record.style;
    return AppendToLogFile("FLAT_TOOLKIT_ALERT_LOG",
                           line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace detail

namespace testing {

void SetScript(const std::string& script)
{
    // Replaces any steps left from an earlier script. A script without steps also turns scripting
    // off, so later modal runs are not stopped by Tick.
    sSteps = Parse(script);
    sScriptGiven = !sSteps.empty();
    // The environment's script, if any, is not to replace this one.
    const char* env = detail::TestHookEnabled() ? getenv("FLAT_TOOLKIT_SCRIPT") : nullptr;
    // Records the present value as already read, so TakeScriptFromEnvironment acts only if the
    // variable changes later.
    sEnvScriptRead = true;
    sEnvScript = env ? env : "";
}

// Counts the steps not yet started; the one being performed has already left the queue.
size_t PendingSteps()
{
    return sSteps.size();
}

// Switching capture on or off keeps the alerts recorded so far; ClearCapturedAlerts removes them.
void CaptureAlerts(bool on)
{
    sCaptureAlerts = on;
}

std::vector<CAlertRecord> CapturedAlerts()
{
    return sCapturedAlerts;
}

void ClearCapturedAlerts()
{
    sCapturedAlerts.clear();
}

// Set by EndScript, so during a run it still describes the one that ended before.
std::string LastModalState()
{
    return sLastState;
}

int LastModalCode()
{
    return sLastCode;
}

} // namespace testing

} // namespace toolkit
