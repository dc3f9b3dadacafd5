// What the parts of the toolkit layer share among themselves; not for callers.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "Toolkit.h"

namespace toolkit::detail {

// Changes made by the program (not by the user) run no actions while one of these lives.
class CSilence {
public:
    CSilence();
    ~CSilence();
    CSilence(const CSilence&) = delete;
    CSilence& operator=(const CSilence&) = delete;
};
bool Silenced();

// What the layer keeps on a text field: its end-of-editing actions and number range.
struct CFieldData {
    std::vector<std::function<void()>> actions;
    bool dirty = false;
    bool hasRange = false;
    int minimum = 0;
    int maximum = 0;
    std::string lastAccepted;
};
CFieldData& FieldData(GtkEntry* entry);
// Connects the layer's own handlers to an entry once.
void InstallField(GtkEntry* entry);
// Ends editing: checks the range, then runs the actions (unless the text was refused).
void EndEditing(GtkEntry* entry);
// What happens when the user moves to another control: every changed field of the window ends
// its editing.
void EndPendingEditing(GtkWidget* widget);

// What the layer keeps on a window.
struct CWindowData {
    std::function<void()> delegate;
    GtkBuilder* builder = nullptr; // not owned; the interface that loaded the window
    std::string name;              // the interface's name, or "alert"
    // Alerts only: what the alert shows.
    std::string headline;
    std::string message;
    std::vector<std::string> buttons;
};
CWindowData& WindowData(GtkWindow* window);
void InstallWindow(GtkWindow* window);

// Custom views: handlers installed on first use.
void InstallView(GtkWidget* area);
std::string ViewDescription(GtkWidget* area);
// True for a custom view that Space and Return activate (it then takes Return from the window).
bool ViewTakesActivation(GtkWidget* widget);

// A modal run in progress.
struct CModalSession {
    GtkWindow* window = nullptr;
    GMainLoop* loop = nullptr;
    int code = kModalResponseStop;
    bool stopped = false;
};
void StopSession(CModalSession& session, int code);
CModalSession* SessionFor(GtkWindow* window);
// The window of the innermost modal run, or nullptr when none is going on.
GtkWindow* InnermostModalWindow();

// The test hook: starts the script's steps inside a modal run that has just begun.
void BeginScript(CModalSession& session);
// Called when a modal run ends: records the controls' state.
void EndScript(CModalSession& session);
// Alerts: true when the alert was captured (and so is not to be shown).
bool CaptureAlert(const CAlert& alert);

// The interface's name of an object, or "" for unnamed objects.
std::string BuildableName(GObject* object);
// The radio cells of a matrix, in order.
std::vector<GtkWidget*> MatrixCells(GtkWidget* matrix);
int CellTag(GtkWidget* cell);
std::string MakeValidUTF8(const std::string& text);

// True when the process that loaded this copy of the layer turned the test hook on by defining
// FlatToolkitTestHost (test executables do; filterhost never does). Only then are the
// FLAT_TOOLKIT_* variables read.
bool TestHookEnabled();
// Appends one line to the file an environment variable names; false when the hook is off or the
// variable is not set.
bool AppendToLogFile(const char* variable, const std::string& line);

} // namespace toolkit::detail
