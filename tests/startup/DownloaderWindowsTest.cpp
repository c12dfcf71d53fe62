// The downloader's cases that only Windows has: partial files held by their writer through the
// share mode, and an installed copy that is in use when its new version arrives. The cases both
// platforms share are in DownloaderTest.cpp.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/Downloader.h"
#include "platform/windows/Wide.h"
#include "startup/DownloaderFixture.h"

namespace {

using namespace dltest;

// A download in a process of its own (the probe), as another start of the program would run it.
class ProbeRun {
 public:
  ProbeRun(const std::string& location, const fs::path& folder, const std::string& name) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write = nullptr;
    if (!::CreatePipe(&out_, &write, &inherit, 0)) std::abort();
    ::SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = write;
    start.hStdError = write;
    start.hStdInput = nullptr;
    std::wstring line = L"\"" + tq::win::Wide(TQ_DOWNLOAD_PROBE) + L"\" \"" + tq::win::Wide(location) + L"\" \"" +
                        folder.wstring() + L"\" \"" + tq::win::Wide(name) + L"\"";
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process_))
      std::abort();
    ::CloseHandle(write);
    ::CloseHandle(process_.hThread);
  }
  ~ProbeRun() {
    if (out_) ::CloseHandle(out_);
    ::CloseHandle(process_.hProcess);
  }
  // Its exit code and what it printed.
  std::pair<DWORD, std::string> Finish() {
    std::string text;
    char buf[256];
    DWORD n = 0;
    while (::ReadFile(out_, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
    ::WaitForSingleObject(process_.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process_.hProcess, &code);
    return {code, text};
  }
  void Kill() {
    ::TerminateProcess(process_.hProcess, 9);
    ::WaitForSingleObject(process_.hProcess, INFINITE);
  }

 private:
  PROCESS_INFORMATION process_{};
  HANDLE out_ = nullptr;
};

// What the probe prints for a fetch that brought its file (its standard output is in text mode).
constexpr const char* kFetched = "ready 1 updated 1\r\n";

std::vector<fs::path> PartialsOf(const fs::path& folder, const std::string& name) {
  std::vector<fs::path> found;
  for (auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind("." + name + ".part-", 0) == 0) found.push_back(e.path());
  return found;
}

// Downloads killed midway leave partial files; the next download into the folder removes them,
// and leaves alone the one another download is still writing (it holds it open without letting
// anyone delete it).
TEST_F(DownloaderTest, PartialFilesOfKilledDownloadsGoWithTheNextDownload) {
  server_.Put("TQMis.exe", std::string(25, 'm'), kNew);  // 5 s at one byte every 200 ms
  server_.SetFault("TQMis.exe", DownloadServer::Fault::Drip);
  server_.Put("TQSALE.exe", std::string(25, 's'), kNew);
  server_.SetFault("TQSALE.exe", DownloadServer::Fault::Drip);
  server_.Put("TQPay.exe", "pay", kNew);

  ProbeRun killed(server_.Location(), dest_, "TQMis.exe");
  ASSERT_TRUE(WaitFor([&] { return !PartialsOf(dest_, "TQMis.exe").empty(); }));
  killed.Kill();
  const std::vector<fs::path> left = PartialsOf(dest_, "TQMis.exe");
  ASSERT_EQ(left.size(), 1u) << "the killed download left its partial file";
  ProbeRun live(server_.Location(), dest_, "TQSALE.exe");
  ASSERT_TRUE(WaitFor([&] { return !PartialsOf(dest_, "TQSALE.exe").empty(); }));

  auto [payCode, payOut] = ProbeRun(server_.Location(), dest_, "TQPay.exe").Finish();
  EXPECT_EQ(payCode, 0u) << payOut;
  EXPECT_EQ(payOut, kFetched);
  EXPECT_FALSE(fs::exists(left[0])) << "the killed download's partial file stayed";
  EXPECT_EQ(PartialsOf(dest_, "TQSALE.exe").size(), 1u) << "a live download's partial file was taken";

  auto [liveCode, liveOut] = live.Finish();
  EXPECT_EQ(liveCode, 0u) << liveOut;
  EXPECT_EQ(liveOut, kFetched);
  EXPECT_EQ(Read(dest_ / "TQSALE.exe"), std::string(25, 's'));
  EXPECT_TRUE(Leftovers().empty());
}

// Windows does not replace a file that is open. A copy held as a running program or a loaded
// component holds it (letting others rename and delete it) moves aside for the new version, and
// goes once it is let go; a copy held without that leave stays, and the download says why.
TEST_F(DownloaderTest, AnInstalledCopyInUseMovesAsideForTheNewVersion) {
  Write(dest_ / "TQOCX.OCX", "old copy", kOld);
  server_.Put("TQOCX.OCX", "new version", kNew);
  {
    tq::win::Handle loaded(::CreateFileW((dest_ / "TQOCX.OCX").c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(loaded);
    Result r = Fetch(server_.Location(), "TQOCX.OCX");
    EXPECT_TRUE(r.ready);
    EXPECT_TRUE(r.updated);
    EXPECT_EQ(Read(dest_ / "TQOCX.OCX"), "new version");
    char buf[16] = {};
    DWORD n = 0;
    ::ReadFile(loaded.get(), buf, sizeof buf, &n, nullptr);
    EXPECT_EQ(std::string(buf, n), "old copy") << "the program in use lost its file";
  }
  server_.Put("TQOCX.OCX", "next version", kNew + 10);
  EXPECT_TRUE(Fetch(server_.Location(), "TQOCX.OCX").updated);
  EXPECT_TRUE(Leftovers().empty()) << "the copy moved aside stayed after it was let go";

  tq::win::Handle locked(
      ::CreateFileW((dest_ / "TQOCX.OCX").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(locked);
  server_.Put("TQOCX.OCX", "a version that cannot go in", kNew + 20);
  try {
    Fetch(server_.Location(), "TQOCX.OCX");
    ADD_FAILURE() << "a locked copy was replaced";
  } catch (const tq::FolderNotWritable& e) {
    ADD_FAILURE() << "a file in use was taken for a folder without rights: " << e.what();
  } catch (const tq::DownloadError& e) {
    EXPECT_NE(std::string(e.what()).find("사용 중"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("TQOCX.OCX"), std::string::npos) << e.what();
  }
  locked.Reset();
  EXPECT_EQ(Read(dest_ / "TQOCX.OCX"), "next version");
  EXPECT_TRUE(Leftovers().empty());
}

// A read-only copy is replaced as on Linux (where the folder's rights decide), and nothing of it
// stays beside the new one.
TEST_F(DownloaderTest, AReadOnlyCopyIsReplaced) {
  Write(dest_ / "TQDLL.DLL", "old copy", kOld);
  ASSERT_TRUE(::SetFileAttributesW((dest_ / "TQDLL.DLL").c_str(), FILE_ATTRIBUTE_READONLY));
  server_.Put("TQDLL.DLL", "new version", kNew);
  EXPECT_TRUE(Fetch(server_.Location(), "TQDLL.DLL").updated);
  EXPECT_EQ(Read(dest_ / "TQDLL.DLL"), "new version");
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
