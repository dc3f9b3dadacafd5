#include "ProgressBar.h"

#include <algorithm>
#include <cstdio>

namespace filterhost {

namespace {
constexpr int kBarWidth = 24;
}

std::string CProgressBar::Format(const std::string& label, int32_t done, int32_t total, double seconds)
{
    int percent = total > 0 ? int(int64_t(std::min(done, total)) * 100 / total) : 0;
    int filled = percent * kBarWidth / 100;
    std::string bar(size_t(filled), '#');
    bar.append(size_t(kBarWidth - filled), '-');
    char text[96];
    std::snprintf(text, sizeof text, " [%s] %3d%%  %d/%d rows  %.1f s", bar.c_str(), percent, done, total,
                  seconds);
    return label + text;
}

void CProgressBar::Start(std::string label)
{
    mLabel = std::move(label);
    mStart = std::chrono::steady_clock::now();
    mLastDraw = {};
}

void CProgressBar::Update(int32_t done, int32_t total)
{
    if (!mEnabled)
        return;
    auto now = std::chrono::steady_clock::now();
    // Ten redraws a second are enough for the eye and cheap for the run.
    if (done < total && now - mLastDraw < std::chrono::milliseconds(100))
        return;
    mLastDraw = now;
    double seconds = std::chrono::duration<double>(now - mStart).count();
    std::fprintf(stderr, "\r\033[K%s", Format(mLabel, done, total, seconds).c_str());
    std::fflush(stderr);
    mShown = true;
}

void CProgressBar::Finish()
{
    if (mEnabled && mShown) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
    mShown = false;
}

} // namespace filterhost
