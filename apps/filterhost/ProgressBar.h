// A one-line progress bar on standard error: file, percent, rows and time elapsed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace filterhost {

class CProgressBar {
public:
    explicit CProgressBar(bool enabled) : mEnabled(enabled) {}

    bool Enabled() const { return mEnabled; }
    void Start(std::string label);
    void Update(int32_t done, int32_t total);
    // Clears the line.
    void Finish();

    // The text of one state of the bar, without the line control characters.
    static std::string Format(const std::string& label, int32_t done, int32_t total, double seconds);

private:
    bool mEnabled;
    bool mShown = false;
    std::string mLabel;
    std::chrono::steady_clock::time_point mStart;
    std::chrono::steady_clock::time_point mLastDraw;
};

} // namespace filterhost
