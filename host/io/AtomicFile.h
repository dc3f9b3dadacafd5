// Files that appear whole or not at all: written to a temporary file in the target's folder,
// flushed to disk and renamed into place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host::io {

class CAtomicFile {
public:
    // Creates the temporary file beside target; Ok() says whether that worked.
    explicit CAtomicFile(std::string target);
    // Removes the temporary file unless Commit succeeded.
    ~CAtomicFile();
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    bool Ok() const { return mFd >= 0; }
    const std::string& Error() const { return mError; }
    const std::string& TemporaryPath() const { return mTemporary; }
    int Descriptor() const { return mFd; }

    // Flushes and closes the temporary file and renames it over the target.
    bool Commit();

private:
    std::string mTarget;
    std::string mTemporary;
    std::string mError;
    int mFd = -1;
    bool mCommitted = false;
};

// Replaces path with bytes atomically; false with error on failure.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);
bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string& error);

} // namespace host::io
