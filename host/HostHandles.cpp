/*
 * Gives out zeroed, resizable byte blocks as pointers to each block's own data pointer, so the
 * bytes can move on a resize while the handle keeps its value. A register maps live handles to
 * their blocks, and a handle passed in is looked up there under one lock before its block is
 * touched. The same functions serve the host directly and plug-ins through the procedure table.
 */
#include "HostHandles.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace host {

namespace {

// The handle points at mData; the block owns the bytes.
struct CHandleBlock {
    // The handle is the address of this field, so the block must stay where it was allocated until
    // it is disposed of.
    char* mData = nullptr;
    int32 mSize = 0;
};

std::mutex sLock;
std::unordered_map<Handle, CHandleBlock*>& Register()
{
    static std::unordered_map<Handle, CHandleBlock*> live;
    return live;
}

// The caller must hold sLock. The handle is only compared as a key, not dereferenced, so a stale
// value is harmless here.
CHandleBlock* Find(Handle handle)
{
    auto& live = Register();
    auto it = live.find(handle);
    return it == live.end() ? nullptr : it->second;
}

} // namespace

Handle NewHandle(int32 size)
{
    if (size < 0)
        return nullptr;
    // calloc of at least one byte, so that an empty handle still has a valid first pointer.
    char* data = static_cast<char*>(std::calloc(size_t(size > 0 ? size : 1), 1));
    if (!data)
        return nullptr;
    auto* block = new CHandleBlock{data, size};
    Handle handle = &block->mData;
    std::lock_guard<std::mutex> guard(sLock);
    Register().emplace(handle, block);
    return handle;
}

void DisposeHandle(Handle handle)
{
    CHandleBlock* block = nullptr;
    {
        // Finding and erasing under one lock means that of two disposals of the same handle only
        // one gets the block to free.
        std::lock_guard<std::mutex> guard(sLock);
        block = Find(handle);
        if (!block)
            return;
        Register().erase(handle);
    }
    std::free(block->mData);
    delete block;
}

int32 HandleSize(Handle handle)
{
    std::lock_guard<std::mutex> guard(sLock);
    CHandleBlock* block = Find(handle);
    return block ? block->mSize : 0;
}

OSErr SetHandleSize(Handle handle, int32 size)
{
    if (size < 0)
        return paramErr;
    std::lock_guard<std::mutex> guard(sLock);
    CHandleBlock* block = Find(handle);
    if (!block)
        return paramErr;
    // When realloc fails the old bytes stay valid, and the block still records them with their old
    // size.
    char* data = static_cast<char*>(std::realloc(block->mData, size_t(size > 0 ? size : 1)));
    if (!data)
        return memFullErr;
    // Growing from 4 to 10 clears bytes 4 to 9; shrinking clears nothing.
    if (size > block->mSize)
        std::memset(data + block->mSize, 0, size_t(size - block->mSize));
    block->mData = data;
    block->mSize = size;
    return noErr;
}

bool IsLiveHandle(Handle handle)
{
    std::lock_guard<std::mutex> guard(sLock);
    return Find(handle) != nullptr;
}

size_t LiveHandleCount()
{
    std::lock_guard<std::mutex> guard(sLock);
    return Register().size();
}

Handle NewHandleFrom(const std::vector<uint8_t>& bytes)
{
    Handle handle = NewHandle(int32(bytes.size()));
    if (handle && !bytes.empty())
        std::memcpy(*handle, bytes.data(), bytes.size());
    return handle;
}

std::vector<uint8_t> HandleBytes(Handle handle)
{
    std::lock_guard<std::mutex> guard(sLock);
    CHandleBlock* block = Find(handle);
    if (!block)
        return {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(block->mData);
    // The copy is made while the lock is held, so a resize or disposal on another thread cannot
    // free the bytes midway.
    return std::vector<uint8_t>(bytes, bytes + block->mSize);
}

HandleProcs* HostHandleProcs()
{
    static HandleProcs procs = {4, NewHandle, DisposeHandle, HandleSize, SetHandleSize};
    return &procs;
}

} // namespace host
