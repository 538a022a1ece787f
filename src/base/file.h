#pragma once
// Whole files: reading one, and writing one so that nothing half-written is left behind or
// replaces what was there. Failures carry the system's text, and its errno in Error::code.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace base {

// The error of a failed system call: the system's text, with err as its code.
Error SystemError(int err);

// The whole content of the regular file at path (a symbolic link is followed). Anything else is
// refused without waiting on it: a directory with the system's text for EISDIR, a FIFO, socket or
// device with "Not a regular file". A file larger than max_bytes is refused before anything is
// read ("The file is larger than 64 MiB"); of a file that grows while it is read, only the size
// it had when opened is read. Files that report no size (those under /proc) are read to their
// end, within max_bytes.
Result<std::string> ReadFile(const std::string& path, size_t max_bytes = SIZE_MAX);
// ReadFile, with the bytes handed to take a piece at a time as they are read rather than kept
// (each piece valid during the call only). An error take returns ends the read with that error.
Status ReadFile(const std::string& path, size_t max_bytes,
                const std::function<Status(std::string_view piece)>& take);

// Writes every byte of data to fd.
Status WriteAll(int fd, std::string_view data);

// A file this process has just created, open for writing.
struct NewFile {
  UniqueFd fd;
  std::string path;
};

// Creates the first of name, name.1, name.2 ... that does not exist in dir (joined lexically),
// exclusively: never an existing file, never through a symbolic link. mode is given before the
// umask.
Result<NewFile> CreateFree(std::string_view dir, std::string_view name, mode_t mode = 0644);

// The path of a regular file (not a symbolic link) among name, name.1, name.2 ... in dir whose
// bytes are data, or nothing when there is none.
std::optional<std::string> FindFileHolding(std::string_view dir, std::string_view name,
                                           std::string_view data);

// Creates a temporary file in dir named ".<tag>-<pid>-<unique>.tmp", exclusively, and holds an
// advisory lock on it while it stays open, so RemoveStaleTemps can tell it is in use.
Result<NewFile> CreateTemp(std::string_view dir, std::string_view tag, mode_t mode = 0644);

// Writes all of data to file, flushes it to the disk and closes it. On any failure the file is
// removed and the reason returned.
Status WriteAndClose(NewFile& file, std::string_view data);

// Gives the complete file at from the first free name of name, name.1, name.2 ... in dir, never
// replacing anything that exists there; the path it now has. On failure from is left as it was.
Result<std::string> MoveToFreeName(const std::string& from, std::string_view dir,
                                   std::string_view name);

// Writes data as a new file in dir under the first free name of name, name.1 ...: written to a
// temporary file first, which takes the name only when complete. The final path; on failure
// nothing is left.
Result<std::string> WriteNewFile(std::string_view dir, std::string_view name, std::string_view data,
                                 std::string_view tag, mode_t mode = 0644);

// Creates dir and its missing parents with mode 0755 (less the umask); a directory that exists,
// or that another process makes meanwhile, is no failure.
Status MakeDirs(const std::string& dir);

// How far a replacing write goes before it returns.
enum class Durability {
  kFlushed,  // the text is on the disk before it takes the name, and the rename before returning
  kCached,   // left to the system's cache: a crash soon after may bring back the old file
};

// Replaces target with text in one step, through a temporary file of tag beside it and a rename:
// readers see the old file or the new one, never a torn one. A replaced file keeps its permission
// bits; a new one gets 0644 less the umask. Where no temporary can be made beside it, target is
// written in place instead, with room for the whole text reserved first so that a full disk or a
// file-size limit fails with the old file whole (only a crash part way can then tear it).
Status WriteReplacing(const std::string& target, std::string_view text, std::string_view tag,
                      Durability durability = Durability::kFlushed);

// Flushes the file at path and the directory that holds it to the disk; failures change nothing.
void SyncFileAndDir(const std::string& path);

// An advisory lock that processes sharing a file take in turn, held while it lives. It is taken
// on path itself; where that cannot be opened, on fallback when given (opened read-only). Where
// neither opens or the file system has no locks, nothing is held and nothing is waited for.
class FileLock {
 public:
  // Waits up to wait for another holder to let go, then gives up (TimedOut).
  FileLock(const std::string& path, std::chrono::milliseconds wait,
           const std::string& fallback = "");
  bool TimedOut() const { return timed_out_; }

 private:
  UniqueFd fd_;  // closing it releases the lock
  bool timed_out_ = false;
};

// Removes the temporary files of tag in dir (see CreateTemp) whose owner is no longer running.
// Returns how many were removed; a directory that cannot be read removes none.
int RemoveStaleTemps(std::string_view dir, std::string_view tag);

}  // namespace base
