// Files that appear whole or not at all: written to a temporary file in the target's folder,
// flushed to disk and renamed into place. The temporary files being written are known to a
// signal handler, which can remove them before the program ends at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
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

    // Writes all of bytes to the temporary file; false with the system's reason in Error().
    bool Write(const void* bytes, size_t size);
    // Flushes and closes the temporary file and renames it over the target. Refused, and the
    // temporary file removed, once the stop flag (SetStopFlag) is set: Cancelled() then says so.
    bool Commit();
    bool Cancelled() const { return mCancelled; }
    // For small files that should be kept even when the run is being stopped.
    void CommitEvenAfterStop() { mHonourStop = false; }

    // A writer's message made to name the system's reason when a write failed for a cause the
    // user can act on (a full disk, a quota, a file-size limit, a read-only disk, an I/O error),
    // in words that name the disk or the limit. Where savedErrno does not tell, the file and its
    // disk are looked at. Any other failure keeps message.
    std::string ExplainWriteFailure(const std::string& message, int savedErrno) const;

private:
    int FoundWriteFailure() const;

    std::string mTarget;
    std::string mTemporary;
    std::string mError;
    int mFd = -1;
    int mSlot = -1; // in the registry of temporary files
    bool mCommitted = false;
    bool mCancelled = false;
    bool mHonourStop = true;
};

// Whether a file can be created beside target: its folder is there, is a folder, and this user
// may create files in it (the disk is not read-only); false with a message that says which.
// For a check before long work; the write itself still reports what happens then.
bool CanCreateBeside(const std::string& target, std::string& error);

// Commits of page files are refused once *flag is true (nullptr: never).
void SetStopFlag(const std::atomic<bool>* flag);

// Removes every temporary file this process is writing. Async-signal-safe: for a handler that
// ends the program at once.
void RemoveTemporaryFilesNow();

// Replaces path with bytes atomically; false with error on failure. These small files (state,
// actions) are written even after a stop, so that the settings of the pages done are kept.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);
bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string& error);

// Replaces path with what write puts into the temporary file, when write returns true and the
// commit succeeds; false with error otherwise (write sets error for its own failures, which is
// then made to name a full disk or a file-size limit, as ExplainWriteFailure does).
bool WriteThroughAtomicFile(const std::string& path, std::string& error,
                            const std::function<bool(CAtomicFile& file)>& write);

enum class ReadResult { Ok, Missing, Refused };

// Reads a whole file of at most maxBytes. Folders, named pipes and devices are refused without
// waiting on them; error says what the path is instead ("a folder", "a named pipe").
ReadResult ReadRegularFile(const std::string& path, size_t maxBytes, std::string& bytes, std::string& error);

// ReadRegularFile for a file the user named, which must be there: a missing one is an error too
// ("PATH: no such file").
bool ReadNamedFile(const std::string& path, size_t maxBytes, std::string& bytes, std::string& error);

} // namespace host::io
