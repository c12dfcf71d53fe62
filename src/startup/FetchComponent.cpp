#include "startup/FetchComponent.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/Paths.h"
#include "platform/PlatformServices.h"
#include "platform/ProvisionedFile.h"
#include "settings/Settings.h"

namespace tq {
namespace {

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The folder trimmed of spaces with exactly one separator after it, and the file name.
std::string ProgramPath(std::string_view folder, std::string_view fileName) {
  return JoinPath(TrimSpaces(folder), fileName);
}

// A program that came over the network (or from a share) may arrive without its execute right:
// give it one wherever it can be read.
void MakeExecutable(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::perms p = fs::status(NativePath(path), ec).permissions();
  if (ec) return;
  fs::perms add = fs::perms::owner_exec;
  if ((p & fs::perms::group_read) != fs::perms::none) add |= fs::perms::group_exec;
  if ((p & fs::perms::others_read) != fs::perms::none) add |= fs::perms::others_exec;
  if ((p & add) != add) fs::permissions(NativePath(path), add, fs::perm_options::add, ec);
}

}  // namespace

std::string NotWritableText(const FolderNotWritable& error) {
  std::string text = "받을 폴더에 쓸 수 없습니다: " + error.folder();
  if (!error.group().empty())
    text += "\n관리자에게 이 사용자를 '" + error.group() + "' 그룹에 넣어 달라고 요청해 주십시요.";
  return text;
}

std::string BuildCommandLine(std::string_view folder, std::string_view fileName, std::string_view argumentText) {
  std::string line = ProgramPath(folder, fileName);
  line += ' ';
  line += argumentText;
  return line;
}

bool FetchComponent(PlatformServices& services, std::string_view fileName, int32_t toSystemFolder, bool launch,
                    std::string_view argumentText) {
  return FetchComponentFrom(services, ReadSetting(REG_HTTPLOC), fileName, toSystemFolder, launch, argumentText);
}

bool FetchComponentFrom(PlatformServices& services, const std::string& location, std::string_view fileName,
                        int32_t toSystemFolder, bool launch, std::string_view argumentText) {
  const std::string folder = toSystemFolder != 0 ? SystemDirectory() : services.programFolder;
  bool ready = false;
  bool updated = false;
  std::optional<FolderNotWritable> notWritable;
  {
    // A fresh downloader for every fetch, released before anything starts.
    std::unique_ptr<DownloaderComponent> downloader = services.downloaders->Create();
    try {
      ready = downloader->DownloadFile(location, folder, std::string(fileName));
      updated = downloader->WasUpdated();
    } catch (const FolderNotWritable& e) {
      // The new file could not be written: the old copy, where there is one, is what there is
      // (a symlink at its name is none).
      notWritable = e;
      std::error_code ec;
      ready =
          std::filesystem::is_regular_file(std::filesystem::symlink_status(NativePath(JoinPath(folder, fileName)), ec));
    }
  }
  // The start takes the pieces of BuildCommandLine's text as an argument vector, so a folder
  // with spaces is never split again. An empty argument text adds no argument (the command line
  // "folder/file " carries none either).
  if (launch && ready) {
    // The file started is exactly the file fetched: the folder as the downloader was given it,
    // blanks at its end included (the command-line text above trims them; a start must not).
    std::vector<std::string> argv{JoinPath(folder, fileName)};
    if (!argumentText.empty()) argv.emplace_back(argumentText);
    // With an update key, what starts is checked right before it starts, wherever it came from:
    // a file changed in the folder after its download never runs.
    services.downloaders->VerifyBeforeStart(argv.front());
    // Without an update key the group's members are one circle of trust; the administrator is
    // not in it, and runs nothing a member could have put there.
    if (RunningAsAdministrator() && ReadUpdateKey().value_or(std::string()).empty() && OthersCouldChange(argv.front()))
      throw StartError(
          "관리자 계정으로는 다른 사용자가 바꿀 수 있는 프로그램을 실행하지 않습니다 (업데이트 키가 "
          "없습니다): " +
          argv.front());
    MakeExecutable(argv.front());
    services.launcher->Start(argv, WindowStyle::Normal);
  }
  if (notWritable) throw *notWritable;
  return updated;
}

}  // namespace tq
