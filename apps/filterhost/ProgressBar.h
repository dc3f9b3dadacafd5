// The batch's progress on standard error, one line: page N of M, the page's name, the stage
// (reading, each filter, writing), percent, rows (where the host knows them) and time. On a terminal the line
// is redrawn in place; elsewhere (--progress into a log) each stage prints plain lines at every quarter.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace filterhost {

enum class ProgressStyle { Off, Terminal, Lines };

class CProgressBar {
public:
    // Enabled, it draws in place when standard error is a terminal, in plain lines when not.
    explicit CProgressBar(bool enabled);
    explicit CProgressBar(ProgressStyle style) : mStyle(style) {}

    bool Enabled() const { return mStyle != ProgressStyle::Off; }
    // The page the next stages belong to: number of count.
    void SetPage(size_t number, size_t count, std::string name);
    // unit names what the stage counts ("rows" for reading and writing); a plug-in's progress
    // counts in units of its own, so its stages show the percent alone.
    void Start(std::string stage, std::string unit = {});
    void Update(int32_t done, int32_t total);
    // Clears the line on a terminal.
    void Finish();
    // A batch run by workers: how many pages are done and how many are running.
    void PagesDone(size_t done, size_t count, size_t running);

    // The text of one state of the bar, without any line control characters.
    static std::string Format(const std::string& label, int32_t done, int32_t total, double seconds,
                              const std::string& unit = "rows");

private:
    void Write(const std::string& text);

    ProgressStyle mStyle;
    bool mShown = false;
    std::string mPage;
    std::string mLabel;
    std::string mUnit;
    int mLastQuarter = -1;
    std::chrono::steady_clock::time_point mStart;
    std::chrono::steady_clock::time_point mLastDraw;
};

} // namespace filterhost
