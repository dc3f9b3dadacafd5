// Preloaded into a benchmark run to choose the line-fill's worker count from outside the bundle:
// the filter starts one worker per hardware thread that Boost.Thread reports, so this answers
// FLAT_BENCH_WORKERS in its place. Without the variable it answers what the system reports.
#include <sys/sysinfo.h>

#include <cstdlib>

namespace boost {
class thread {
public:
    __attribute__((visibility("default"))) static unsigned hardware_concurrency() noexcept;
};

unsigned thread::hardware_concurrency() noexcept
{
    if (const char* workers = std::getenv("FLAT_BENCH_WORKERS")) {
        const int count = std::atoi(workers);
        if (count > 0)
            return unsigned(count);
    }
    const int online = get_nprocs();
    return online > 0 ? unsigned(online) : 0;
}
} // namespace boost
