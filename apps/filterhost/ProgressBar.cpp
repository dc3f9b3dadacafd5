/*
 * Reports progress on stderr: one line redrawn in place on a terminal, whole lines when stderr
 * goes elsewhere, nothing when disabled. Start sets the label and clock that Update draws from,
 * and Finish erases what is left on the terminal. SetPage has to come before Start, which copies
 * the page text into the label.
 */
#include "ProgressBar.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace filterhost {

namespace {
constexpr int kBarWidth = 24;
}

CProgressBar::CProgressBar(bool enabled)
    : mStyle(!enabled                ? ProgressStyle::Off
             : isatty(STDERR_FILENO) ? ProgressStyle::Terminal
                                     : ProgressStyle::Lines)
{
}

std::string CProgressBar::Format(const std::string& label, int32_t done, int32_t total, double seconds,
                                 const std::string& unit)
{
    // Clamped and widened before multiplying, so a count out of range cannot overrun the bar: 50
    // of 200 gives 25 percent and 6 of 24 marks. A total of zero or less draws an empty bar.
    int percent = total > 0 ? int(int64_t(std::clamp(done, 0, total)) * 100 / total) : 0;
    int filled = percent * kBarWidth / 100;
    std::string bar(size_t(filled), '#');
    bar.append(size_t(kBarWidth - filled), '-');
    char text[128];
    if (unit.empty())
        std::snprintf(text, sizeof text, " [%s] %3d%%  %.1f s", bar.c_str(), percent, seconds);
    else
        std::snprintf(text, sizeof text, " [%s] %3d%%  %d/%d %s  %.1f s", bar.c_str(), percent, done, total,
                      unit.c_str(), seconds);
    return label + text;
}

void CProgressBar::SetPage(size_t number, size_t count, std::string name)
{
    mPage = "page " + std::to_string(number) + " of " + std::to_string(count) + "  " + std::move(name);
}

void CProgressBar::Start(std::string stage, std::string unit)
{
    mUnit = std::move(unit);
    mLabel = mPage.empty() ? stage : mPage + "  " + stage;
    mStart = std::chrono::steady_clock::now();
    mLastDraw = {};
    mLastQuarter = -1;
    if (mStyle == ProgressStyle::Lines)
        Write(mLabel + "\n");
}

void CProgressBar::Update(int32_t done, int32_t total)
{
    if (mStyle == ProgressStyle::Off)
        return;
    auto now = std::chrono::steady_clock::now();
    double seconds = std::chrono::duration<double>(now - mStart).count();
    if (mStyle == ProgressStyle::Lines) {
        // A line at each quarter: a log gets a few lines a stage, whatever the page's size.
        int quarter = total > 0 ? int(int64_t(std::clamp(done, 0, total)) * 4 / total) : 0;
        // Quarter 0 writes nothing, as Start has already written the label. A jump from 10 to 80
        // percent writes one line, for quarter 3.
        if (quarter > mLastQuarter && quarter > 0) {
            mLastQuarter = quarter;
            Write(Format(mLabel, done, total, seconds, mUnit) + "\n");
        }
        return;
    }
    // Ten redraws a second are enough for the eye and cheap for the run.
    if (done < total && now - mLastDraw < std::chrono::milliseconds(100))
        return;
    // An update with done at or above total passes the time limit above, so the final count is
    // drawn however soon it follows.
    mLastDraw = now;
    // The carriage return and the erase code clear the old line first, so a shorter text leaves no
    // tail of a longer one.
    Write("\r\033[K" + Format(mLabel, done, total, seconds, mUnit));
    mShown = true;
}

void CProgressBar::Finish()
{
    // mShown is set only by terminal drawing, so a second Finish, or one with nothing drawn,
    // writes nothing.
    if (mStyle == ProgressStyle::Terminal && mShown)
        Write("\r\033[K");
    mShown = false;
}

void CProgressBar::PagesDone(size_t done, size_t count, size_t running)
{
    if (mStyle == ProgressStyle::Off)
        return;
    std::string text = std::to_string(done) + " of " + std::to_string(count) + " pages done, " +
                       std::to_string(running) + " running";
    if (mStyle == ProgressStyle::Lines) {
        Write(text + "\n");
        return;
    }
    Write("\r\033[K" + text);
    mShown = true;
}

void CProgressBar::Write(const std::string& text)
{
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace filterhost
