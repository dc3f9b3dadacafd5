/*
 * Rounds a range inward to whole pages, makes them read-only through mprotect, and remembers them
 * so that Release can make them writable again.
 */
#include "ReadOnlyPages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace host {

void CReadOnlyPages::Protect(const void* data, size_t size)
{
    // The fields hold one range only, so an earlier one is given back before it is overwritten.
    Release();
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    // With 4096-byte pages, start 5000 and size 10000 give begin 8192 and end 12288: one page.
    const uintptr_t begin = (start + page - 1) & ~(page - 1);
    const uintptr_t end = (start + size) & ~(page - 1);
    if (!data || end <= begin)
        return;
    // A refusal leaves the pages writable: the buffer still works, only unguarded.
    if (mprotect(reinterpret_cast<void*>(begin), end - begin, PROT_READ) == 0) {
        mBegin = begin;
        mSize = end - begin;
    }
}

void CReadOnlyPages::Release()
{
    // Zero size means nothing is held, so a repeated call does nothing.
    if (!mSize)
        return;
    mprotect(reinterpret_cast<void*>(mBegin), mSize, PROT_READ | PROT_WRITE);
    mBegin = 0;
    mSize = 0;
}

} // namespace host
