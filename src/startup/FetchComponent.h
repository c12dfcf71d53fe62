#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Downloader.h"

namespace tq {

struct PlatformServices;

// Brings one file from the download location (REG_HTTPLOC) into the system folder
// (toSystemFolder != 0) or the program folder, and starts it when `launch` is true and the file
// is ready. Returns whether the file was replaced. Errors of the downloader (DownloadError) and
// of the start (StartError) go to the caller. When a changed file could not be written
// (FolderNotWritable), the old copy is kept and, when asked to, started; the error then goes to
// the caller, to be told. With an update key provisioned, a file is started only after its kept
// signature has been checked again (SignatureError, UpdateKeyError: nothing starts).
bool FetchComponent(PlatformServices& services, std::string_view fileName, int32_t toSystemFolder, bool launch,
                    std::string_view argumentText);

// FetchComponent from a location the caller has already read from REG_HTTPLOC: the update pass
// reads it once for all of its fetches.
bool FetchComponentFrom(PlatformServices& services, const std::string& location, std::string_view fileName,
                        int32_t toSystemFolder, bool launch, std::string_view argumentText);

// Tells a user why a changed file could not be written: the folder, and the group whose members
// may write it.
std::string NotWritableText(const FolderNotWritable& error);

// The command-line text FetchComponent builds: the folder trimmed of spaces, one separator,
// the file name, one blank, the argument text. Nothing is quoted.
std::string BuildCommandLine(std::string_view folder, std::string_view fileName, std::string_view argumentText);

}  // namespace tq
