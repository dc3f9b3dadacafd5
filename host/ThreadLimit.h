// The most threads this process gives any one pool: the readers' and writers' coders, the page
// preparation, and (through the host's threads suite) the plug-ins' workers. Processes started
// side by side by a scheduler each take their share instead of one thread per core apiece.
//
// The limit is SetThreadLimit's when set, else FLAT_THREADS, else OMP_NUM_THREADS (its first
// number, as OpenMP programs read it), else one thread per core.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace host {

namespace detail {

inline std::atomic<unsigned>& SetLimit()
{
    static std::atomic<unsigned> limit{0};
    return limit;
}

// A positive whole number at the start of text (OMP_NUM_THREADS may list one per nesting level).
inline unsigned LeadingCount(const char* text)
{
    if (!text)
        return 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || value <= 0 || (*end != '\0' && *end != ','))
        return 0;
    return unsigned(std::min<long>(value, 4096));
}

} // namespace detail

inline unsigned CoreCount()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

// The limit from the environment, 0 when it sets none.
inline unsigned EnvironmentThreadLimit()
{
    if (unsigned flat = detail::LeadingCount(std::getenv("FLAT_THREADS")))
        return flat;
    return detail::LeadingCount(std::getenv("OMP_NUM_THREADS"));
}

// 0 goes back to the environment's limit, or one thread per core.
inline void SetThreadLimit(unsigned threads)
{
    detail::SetLimit() = threads;
}

inline unsigned ThreadLimit()
{
    if (unsigned set = detail::SetLimit().load())
        return set;
    static const unsigned fromEnvironment = EnvironmentThreadLimit();
    return fromEnvironment ? fromEnvironment : CoreCount();
}

} // namespace host
