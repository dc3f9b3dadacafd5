// How much memory the pages run side by side may take together: --jobs starts another worker only
// while the pages already running and the next one fit the budget, and always runs at least one.
#pragma once

#include <cstdint>
#include <string>

namespace filterhost {

// The budget when --memory is not given: three quarters of the machine's memory.
uint64_t DefaultMemoryBudget();

// "8G", "512M", "1.5g", "4096" (MiB); false with error for anything else.
bool ParseMemorySize(const std::string& text, uint64_t& bytes, std::string& error);

// What one page's run is expected to take at its peak, from the image's size in the file's header:
// a few times the page's pixel bytes (more for a layered output) plus the process's own. A header
// that cannot be read counts as a full 600 dpi page.
uint64_t PageMemoryEstimate(const std::string& path, bool layered);

} // namespace filterhost
