// Write protection of the whole pages inside a range of memory, for as long as the object holds
// it: a buffer lent to a plug-in as input data cannot be changed behind the host's back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

class CReadOnlyPages {
public:
    CReadOnlyPages() = default;
    ~CReadOnlyPages() { Release(); }
    CReadOnlyPages(const CReadOnlyPages&) = delete;
    CReadOnlyPages& operator=(const CReadOnlyPages&) = delete;

    // The partial pages at either end stay writable: they may hold the allocator's own data.
    void Protect(const void* data, size_t size);
    void Release();
    bool Holds() const { return mSize != 0; }

private:
    uintptr_t mBegin = 0;
    size_t mSize = 0;
};

} // namespace host
