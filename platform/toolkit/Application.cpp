// Loading the toolkit inside a host, modal runs, the system log and the browser.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "ToolkitPrivate.h"
#include "ToolkitTesting.h"

extern char** environ;

namespace toolkit {

namespace {

// A depth count rather than a flag, so that the end of an inner guard does not lift the silence of
// an outer one.
int sSilence = 0;
// Innermost run last. The entries point at locals of RunModalForWindow, which pushes and pops them
// in step with its own nesting.
std::vector<detail::CModalSession*> sSessions;
std::vector<std::string> sLogLines;
std::function<bool(const std::string&)> sURLOpener;
std::vector<pid_t> sOpeners; // browser launchers still running, reaped later
bool sLocaleKept = false;

// How long OpenURL waits for xdg-open to report.
constexpr int kOpenerWaitMs = 2000;

void ReapOpeners()
{
    for (size_t i = 0; i < sOpeners.size();) {
        int status = 0;
        // Zero means still running. A reaped process or an error both drop the entry, and the
        // index then stays, since the next entry has moved into its place.
        if (waitpid(sOpeners[i], &status, WNOHANG) != 0)
            sOpeners.erase(sOpeners.begin() + i);
        else
            ++i;
    }
}

} // namespace

namespace detail {

CSilence::CSilence()
{
    ++sSilence;
}

CSilence::~CSilence()
{
    --sSilence;
}

bool Silenced()
{
    return sSilence > 0;
}

void StopSession(CModalSession& session, int code)
{
    // The first stop wins: a later one, such as the stop that follows a window's delegate, does
    // not change the code.
    if (session.stopped)
        return;
    session.code = code;
    session.stopped = true;
    g_main_loop_quit(session.loop);
}

CModalSession* SessionFor(GtkWindow* window)
{
    // Searched from the innermost run outwards, so a window run twice yields its latest session.
    for (auto it = sSessions.rbegin(); it != sSessions.rend(); ++it) {
        if ((*it)->window == window)
            return *it;
    }
    return nullptr;
}

GtkWindow* InnermostModalWindow()
{
    return sSessions.empty() ? nullptr : sSessions.back()->window;
}

bool TestHookEnabled()
{
    return FLAT_TOOLKIT_TEST_HOOK && FlatToolkitTestHost && FlatToolkitTestHost();
}

bool AppendToLogFile(const char* variable, const std::string& line)
{
    // Only the test hook writes to files the environment names.
    if (!TestHookEnabled())
        return false;
    const char* path = getenv(variable);
    if (!path || !*path)
        return false;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        Log("cannot append to %s: %s", path, strerror(errno));
        // True although nothing was written: the line was meant for the log, and OpenURL must not
        // go on to start a browser.
        return true;
    }
    std::string text = line + "\n";
    // One write per line, so that lines of several writers never interleave.
    ssize_t written = write(fd, text.data(), text.size());
    if (written != static_cast<ssize_t>(text.size()))
        Log("cannot append to %s", path);
    close(fd);
    return true;
}

std::string MakeValidUTF8(const std::string& text)
{
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text;
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(valid);
    g_free(valid);
    return result;
}

} // namespace detail

bool ApplicationLoad()
{
    // A host that runs GTK already has its default display: nothing to do. Otherwise GTK is
    // initialised here, without taking over the host's locale.
    if (gdk_display_get_default())
        return true;
    if (!sLocaleKept) {
        sLocaleKept = true;
        // This has to come before GTK is initialised to have an effect, and the flag keeps it to
        // one call when initialising is tried again.
        gtk_disable_setlocale();
    }
    return gtk_init_check(nullptr, nullptr);
}

bool HasDisplay()
{
    return ApplicationLoad();
}

// Runs a nested main loop until the session is stopped, then returns the code it was stopped with.
// Runs may nest; each has its own session and loop.
int RunModalForWindow(CWindow& window)
{
    if (!ApplicationLoad())
        throw CToolkitException("cannot run a modal window: no display");
    if (!window)
        throw CToolkitException("cannot run a modal window: no window");

    GtkWindow* gtkWindow = GTK_WINDOW(window.Object());
    detail::InstallWindow(gtkWindow);
    // Held over the whole run, because a handler may destroy the window while the loop is going
    // and it is still used afterwards.
    g_object_ref(gtkWindow);
    gtk_window_set_modal(gtkWindow, TRUE);
    if (!gtk_widget_get_visible(GTK_WIDGET(gtkWindow)))
        gtk_widget_show(GTK_WIDGET(gtkWindow));
    gtk_window_present(gtkWindow);

    detail::CModalSession session;
    session.window = gtkWindow;
    session.loop = g_main_loop_new(nullptr, FALSE);
    sSessions.push_back(&session);
    detail::BeginScript(session);
    // Quitting a loop that has not started has no lasting effect, so a stop made before this point
    // is caught by the flag.
    if (!session.stopped)
        g_main_loop_run(session.loop);
    detail::EndScript(session);
    sSessions.pop_back();
    g_main_loop_unref(session.loop);

    gtk_window_set_modal(gtkWindow, FALSE);
    g_object_unref(gtkWindow);
    return session.code;
}

void StopModalWithCode(int code)
{
    // Ends the innermost run; outer ones go on. Without a run it does nothing.
    if (!sSessions.empty())
        detail::StopSession(*sSessions.back(), code);
}

void Log(const char* format, ...)
{
    char message[2048];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 2047 characters plus the terminator.
    vsnprintf(message, sizeof message, format, args);
    va_end(args);

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[64];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    fprintf(stderr, "%s.%03ld %s[%d] %s\n", stamp, now.tv_nsec / 1000000L, program_invocation_short_name,
            static_cast<int>(getpid()), message);
    fflush(stderr);
    // Passed through "%s" so that a percent sign in the message is not read as a format.
    syslog(LOG_USER | LOG_NOTICE, "%s", message);
    // Kept without the time stamp, for LogLines to return.
    sLogLines.push_back(message);
}

bool OpenURL(const std::string& url)
{
    // An installed opener decides alone; next comes the test log, and the real browser is the last
    // choice.
    if (sURLOpener)
        return sURLOpener(url);
    if (detail::AppendToLogFile("FLAT_TOOLKIT_URL_LOG", url))
        return true;

    ReapOpeners();
    // A non-const string, since argv needs a writable pointer.
    std::string program = "xdg-open";
    std::vector<char*> argv{program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        Log("cannot open %s: %s", url.c_str(), strerror(error));
        return false;
    }
    // xdg-open normally hands the URL to the browser and ends at once; one that keeps running
    // is left alone and reaped by a later call.
    for (int waited = 0; waited < kOpenerWaitMs; waited += 20) {
        // Polled every 20 ms, so 2000 ms allows 100 looks before the launcher counts as
        // successful.
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (!ok)
                Log("cannot open %s: xdg-open failed", url.c_str());
            return ok;
        }
        if (done < 0)
            return false;
        usleep(20 * 1000);
    }
    // Still running: remembered so that a later ReapOpeners collects it and no zombie stays
    // behind.
    sOpeners.push_back(pid);
    return true;
}

namespace testing {

void SetURLOpener(std::function<bool(const std::string& url)> opener)
{
    // An empty function brings back the normal path through OpenURL.
    sURLOpener = std::move(opener);
}

std::vector<std::string> LogLines()
{
    return sLogLines;
}

void ClearLogLines()
{
    sLogLines.clear();
}

} // namespace testing

} // namespace toolkit
