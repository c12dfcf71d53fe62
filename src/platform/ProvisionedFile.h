#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace tq {

// Files the administrator provisions (the connection file, the configuration program) are used
// only when nobody but the administrator -- or the user running the program, for a file of their
// own -- can have written them: the opened file itself is a regular file owned by root or by this
// user and not writable by group or others, and no folder above it is writable by group or
// others, except the one folder the caller names (the group-writable system folder, where
// members may delete a file but then the result is a refusal for everyone, never a swap) and
// sticky folders owned by root (such as /tmp, where nobody may replace another's entry).
enum class FileTrust {
  kTrusted,
  kMissing,           // nothing at the path
  kNotRegular,        // a folder, a FIFO, a device, ...
  kTooLarge,          // larger than the caller allows
  kOwnedByOther,      // written by another user (owner() names them)
  kWritableByOthers,  // the file's own mode lets group or others change it
  kFolderNotSafe,     // a folder above it lets group or others replace it
  kUnreadable,        // there, but this user may not read it
};

struct ProvisionedRead {
  FileTrust trust = FileTrust::kMissing;
  std::string owner;  // the file's owner by name (for messages)
  std::string bytes;  // the content, when trusted and read
};

// Opens the file once (never blocking on a FIFO, never following it into another file after the
// checks), checks the opened file and the folders above it, and reads at most maxBytes from the
// same descriptor.
ProvisionedRead ReadProvisionedFile(const std::string& path, const std::string& writableFolder, std::size_t maxBytes);

// Checks a program file the same way without reading it (for a program about to be started).
ProvisionedRead CheckProvisionedProgram(const std::string& path, const std::string& writableFolder);

// True when this process runs with the administrator's rights (root).
bool RunningAsAdministrator();

// True when a user other than the administrator could have changed the file or replaced it in
// its folder (group or others may write the file or the folder, or another user owns either).
// A missing file is nothing anybody changed.
bool OthersCouldChange(const std::string& path);

}  // namespace tq
