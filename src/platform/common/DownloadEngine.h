#pragma once
// What the downloaders of both platforms share: the order of a fetch, the comparison of the body
// with the installed copy as it arrives (the same bytes need no write), the partial file and its
// replacement, the signatures around a fetched file, the locations that did not answer. Each
// platform gives the transfer (Transport) and the destination's file system (FileSystem).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Downloader.h"

namespace tq::download {

// A file read at given offsets.
class Readable {
 public:
  virtual ~Readable() = default;
  // Up to `len` bytes at `offset`: the count read, 0 at the end, -1 on an error.
  virtual long long ReadAt(long long offset, char* buffer, size_t len) = 0;
};

// The installed copy, opened so that a link at its name is no copy (and whatever it points to is
// never read, written or asked for its time).
class LocalCopy : public Readable {
 public:
  virtual long long Size() = 0;        // -1 when it cannot be told
  virtual long long ModifiedAt() = 0;  // seconds since 1970
};

// A new file in the destination folder, named ".NAME.part-XXXXXX", held by its writer for as long
// as it writes so that another download does not take it for a left-over. It is removed when it
// goes unplaced.
class PartialFile : public Readable {
 public:
  // Each returns false on failure; error() says why (the platform's error code).
  virtual bool Write(const char* data, size_t len) = 0;
  virtual bool Flush() = 0;  // to the disk, before it takes the copy's place
  virtual void SetModifiedAt(long long seconds) = 0;
  // The permissions of the copy it replaces (none: those of a new file). Never more than the
  // permission bits: no setuid, setgid or sticky bit comes along.
  virtual void TakePermissionsOf(LocalCopy* old) = 0;
  // Takes the place of `target` (a link there is replaced itself, never followed). The installed
  // copy must be closed by then.
  virtual bool Replace(const std::string& target) = 0;
  virtual int error() const = 0;
};

// How a write into the destination folder failed, in the terms the user is told.
// kInUse: the copy there is held open by a program that lets nobody replace or move it (Windows).
enum class WriteTrouble { kNoSpace, kNoFolder, kNotWritable, kInUse, kOther };

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual bool IsFolder(const std::string& path) = 0;
  // The installed copy at `path`; null when there is none (nothing, a folder, a link).
  virtual std::unique_ptr<LocalCopy> OpenCopy(const std::string& path) = 0;
  // Removes what downloads that died before they finished left in the folder; what another
  // download is still writing stays, and so does what this user may not remove.
  virtual void RemoveLeftovers(const std::string& folder) = 0;
  virtual long long FreeBytes(const std::string& folder) = 0;
  // A new partial file for `name` in `folder`; null with *error set when none can be made.
  virtual std::unique_ptr<PartialFile> MakePartial(const std::string& folder, const std::string& name, int* error) = 0;
  virtual WriteTrouble Classify(int error) = 0;
  virtual std::string ErrorText(int error) = 0;
  // The group whose members may write the folder (empty when it has none).
  virtual std::string FolderGroup(const std::string& folder) = 0;
};

// One transfer: the location's file at `url`, its body handed to the receiver as it arrives.
struct Request {
  std::string url;
  std::optional<long long> ifModifiedSince;  // a conditional request against this time
  long long maxBytes = 0;                    // a body announced longer than this is stopped (kStopped)
  bool wantFileTime = false;                 // the server's time of the file is asked for
};

enum class Outcome {
  kDone,         // the whole answer came (HTTP 200, or the file was read)
  kNotModified,  // 304, or the file is not newer than the time asked with
  kMissing,      // 404 or 410, or no regular file at a file location
  kUnreachable,  // no answer in time (also one too slow), refused, no such host or proxy
  kStopped,      // the receiver stopped the body, or it was announced longer than maxBytes
  kFailed,       // anything else: another status, a body cut short, a certificate refused
};

struct Answer {
  Outcome outcome = Outcome::kFailed;
  long long contentLength = -1;  // as announced; -1 when not
  long long fileTime = -1;       // the server's Last-Modified (or the file's time); -1 when not
};

// Receives the body; false stops the transfer.
using Receiver = std::function<bool(const char* data, size_t len)>;

class Transport {
 public:
  virtual ~Transport() = default;
  // Limits and timeouts are the platform's to keep, from the DownloaderOptions it was made with.
  virtual Answer Get(const Request& request, const Receiver& receive) = 0;
};

// The factory MakeDownloaderFactory gives, over the platform's parts.
std::unique_ptr<DownloaderFactory> MakeFactory(DownloaderOptions options, std::shared_ptr<FileSystem> files,
                                               std::shared_ptr<Transport> transport);

// Files a download makes beside the installed copy are named ".NAME" + mark + six letters or
// digits: partial files ".NAME.part-XXXXXX", and on Windows copies moved aside while in use
// ".NAME.old-XXXXXX". Whether `name` is one with this mark.
bool IsDownloadTempName(std::string_view name, std::string_view mark);
inline constexpr std::string_view kPartMark = ".part-";
inline bool IsPartialName(std::string_view name) { return IsDownloadTempName(name, kPartMark); }

}  // namespace tq::download
