// The platform's downloader against a real HTTP server on loopback, file:// and folder locations:
// the same cases on Linux (libcurl) and on Windows under Wine (WinHTTP, against the Linux-side
// server). Linux's own cases (links, modes, members, the tools) are in DownloaderLinuxTest.cpp,
// Windows' own in DownloaderWindowsTest.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/Downloader.h"
#include "platform/UpdateSignature.h"
#include "startup/DownloaderFixture.h"

namespace {

using namespace dltest;

TEST_F(DownloaderTest, FetchesThenAsksConditionallyThenTakesAChangedFile) {
  server_.Put("TQOCX.OCX", "version 1", kOld);

  Result first = Fetch(server_.Location(), "TQOCX.OCX");
  EXPECT_TRUE(first.ready);
  EXPECT_TRUE(first.updated);
  EXPECT_EQ(Read(dest_ / "TQOCX.OCX"), "version 1");
  EXPECT_EQ(MTime(dest_ / "TQOCX.OCX"), kOld) << "the local time is the server's Last-Modified";

  Result second = Fetch(server_.Location(), "TQOCX.OCX");
  EXPECT_TRUE(second.ready);
  EXPECT_FALSE(second.updated);
  EXPECT_EQ(server_.notModified(), 1) << "the second check is a conditional request answered 304";

  server_.Put("TQOCX.OCX", "version 2, longer", kNew);
  Result third = Fetch(server_.Location(), "TQOCX.OCX");
  EXPECT_TRUE(third.ready);
  EXPECT_TRUE(third.updated);
  EXPECT_EQ(Read(dest_ / "TQOCX.OCX"), "version 2, longer");
  EXPECT_EQ(MTime(dest_ / "TQOCX.OCX"), kNew);

  // Shorter, and the same as the start of the copy: compared all the way, it still differs.
  server_.Put("TQOCX.OCX", "version", kNew + 10);
  EXPECT_TRUE(Fetch(server_.Location(), "TQOCX.OCX").updated);
  EXPECT_EQ(Read(dest_ / "TQOCX.OCX"), "version");
  EXPECT_TRUE(Leftovers().empty());
}

// The downloaders one factory makes share one connection to the server: a pass's files, and
// asking again for them, take one connection, not one each.
TEST_F(DownloaderTest, OneFactorysRequestsGoOverOneConnection) {
  const char* names[] = {"TQOCX.OCX", "TQDLL.DLL", "TQRDO.DLL"};
  for (const char* name : names) server_.Put(name, std::string(1000, 'x'), kOld);
  for (int round = 0; round < 2; ++round)
    for (const char* name : names) EXPECT_TRUE(Fetch(server_.Location(), name).ready) << name;
  EXPECT_EQ(server_.requests(), 6);
  EXPECT_EQ(server_.notModified(), 3);
  EXPECT_EQ(server_.connections(), 1);
}

// What a dead download left goes the first time a factory's downloaders use the folder, and again
// with every new file written there; asking again for current files lists the folder no more.
TEST_F(DownloaderTest, LeftoversGoAtAFoldersFirstUseAndWithEveryNewFile) {
  const fs::path leftover = dest_ / ".TQDLL.DLL.part-Ab12Cd";
  server_.Put("TQOCX.OCX", "ocx", kOld);
  server_.Put("TQDLL.DLL", "dll", kOld);
  Write(leftover, "half a file", kOld);
  EXPECT_TRUE(Fetch(server_.Location(), "TQOCX.OCX").updated);
  EXPECT_FALSE(fs::exists(leftover)) << "the folder's first use left what a dead download left";

  Write(leftover, "half a file", kOld);
  EXPECT_FALSE(Fetch(server_.Location(), "TQOCX.OCX").updated);
  EXPECT_TRUE(fs::exists(leftover)) << "a current file listed the folder again";

  EXPECT_TRUE(Fetch(server_.Location(), "TQDLL.DLL").updated);
  EXPECT_FALSE(fs::exists(leftover)) << "a new file written beside it left it";
  EXPECT_TRUE(Leftovers().empty());
}

// The server's time is kept on the new file only, and only when it is not in the future: the old
// copy may be a link to a file elsewhere, and a date ahead of ours would make every later change
// look older than the copy.
TEST_F(DownloaderTest, ServerTimesGoOnNewFilesOnlyAndNeverAheadOfNow) {
  TempFolder elsewhere;
  Write(elsewhere.path / "shared.dll", "same", kOld);
  fs::create_hard_link(elsewhere.path / "shared.dll", dest_ / "TQDLL.DLL");
  server_.Put("TQDLL.DLL", "same", kNew);
  Result same = Fetch(server_.Location(), "TQDLL.DLL");
  EXPECT_TRUE(same.ready);
  EXPECT_FALSE(same.updated) << "the same bytes under a newer date are no update";
  EXPECT_EQ(MTime(dest_ / "TQDLL.DLL"), kNew) << "the next check must ask with the server's date";
  EXPECT_EQ(MTime(elsewhere.path / "shared.dll"), kOld) << "the old file's time was changed";
  EXPECT_EQ(Read(elsewhere.path / "shared.dll"), "same");
  Fetch(server_.Location(), "TQDLL.DLL");
  EXPECT_EQ(server_.notModified(), 1);

  const std::time_t now = std::time(nullptr);
  server_.Put("TQRDO.DLL", "from a server whose clock is a year ahead", now + 365 * 86400);
  EXPECT_TRUE(Fetch(server_.Location(), "TQRDO.DLL").updated);
  EXPECT_LE(MTime(dest_ / "TQRDO.DLL"), std::time(nullptr));
  server_.Put("TQRDO.DLL", "the next version, dated right", std::time(nullptr) + 2);
  EXPECT_TRUE(Fetch(server_.Location(), "TQRDO.DLL").updated) << "a future date blocked the next version";
  EXPECT_EQ(Read(dest_ / "TQRDO.DLL"), "the next version, dated right");
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DownloaderTest, FileNamesArePercentEncodedAndLocationsMayEndInASlash) {
  server_.Put("메인 배경 #1.jpg", "picture", kOld);
  Result r = Fetch(server_.Location() + "/", "메인 배경 #1.jpg");
  EXPECT_TRUE(r.ready);
  EXPECT_TRUE(r.updated);
  EXPECT_EQ(Read(dest_ / U8("메인 배경 #1.jpg")), "picture");
  EXPECT_EQ(server_.lastPath(), "/dl/메인 배경 #1.jpg") << "one separator, the name intact";

  // A location typed with a blank and Hangul in its path works as it reads.
  DownloadServer typed("/tq suite/배포");
  typed.Put("TQOCX.OCX", "from a folder with a blank", kOld);
  EXPECT_TRUE(Fetch(typed.Location(), "TQOCX.OCX").updated);
  EXPECT_EQ(typed.lastPath(), "/tq suite/배포/TQOCX.OCX");
}

// A location whose files moved behind a redirect is followed there (up to five redirects, between
// http and https), the conditional request included.
TEST_F(DownloaderTest, RedirectsAreFollowed) {
  server_.Put("TQOCX.OCX.moved", "from where it moved", kNew);
  server_.SetFault("TQOCX.OCX", DownloadServer::Fault::Moved);
  Result r = Fetch(server_.Location(), "TQOCX.OCX");
  EXPECT_TRUE(r.ready);
  EXPECT_TRUE(r.updated);
  EXPECT_EQ(Read(dest_ / "TQOCX.OCX"), "from where it moved");
  EXPECT_EQ(MTime(dest_ / "TQOCX.OCX"), kNew);
  EXPECT_FALSE(Fetch(server_.Location(), "TQOCX.OCX").updated);
  EXPECT_EQ(server_.requestsFor("TQOCX.OCX.moved"), 2);
  EXPECT_EQ(server_.notModified(), 1) << "the redirected request was not conditional";
}

TEST(NormaliseLocation, MakesUsableAddressesOrNone) {
  const struct Case {
    std::string typed;
    std::optional<std::string> usable;
  } cases[] = {
      {"http://127.0.0.1:8080/tq", "http://127.0.0.1:8080/tq/"},
      {"  http://server/tq/  ", "http://server/tq/"},
      {"http://server/my dl/", "http://server/my%20dl/"},
      {"http://server/다운로드", "http://server/%EB%8B%A4%EC%9A%B4%EB%A1%9C%EB%93%9C/"},
      {"http://server/a%20b/", "http://server/a%20b/"},  // already encoded: kept
      {"http://server/100%/", "http://server/100%25/"},
      {"http://server/a?b#c", "http://server/a%3Fb%23c/"},  // a folder has no query
      {"HTTPS://server", "https://server/"},
      {"http://예시.한국/dl", "http://xn--vv4b11d.xn--3e0b707e/dl/"},
      {"HTTP://\u034F", std::nullopt},  // a host whose ASCII form is nothing
      {"http://user:pa ss@server/x", "http://user:pa%20ss@server/x/"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x/"},
      {"file:///srv/a b", "file:///srv/a%20b/"},
      {"file://localhost/srv/x/", "file:///srv/x/"},
      {"file:///", "file:///"},
      {"ftp://server/x", std::nullopt},
      {"smb://server/share", std::nullopt},
      {"http://exa mple/x", std::nullopt},
      {"http:///x", std::nullopt},
      {"http://server:99999/", std::nullopt},
      {"file://user@server/share", std::nullopt},
      {"", std::nullopt},
      {std::string("http://server/a\0b", 17), std::nullopt},
  };
  // Folders and shares as each platform names them.
  const std::string here = FileUrlOf(fs::current_path());
  const Case platformCases[] = {
      {"relative dir", here + "/relative%20dir/"},
#ifdef _WIN32
      {"C:\\dist files\\배포", "file:///C:/dist%20files/%EB%B0%B0%ED%8F%AC/"},
      {"C:/dist/", "file:///C:/dist/"},
      {"\\\\server\\share\\dist files", "file://server/share/dist%20files/"},
      {"file://server/share", "file://server/share/"},  // a share on that server
      {"file://localhost/C:/dist", "file:///C:/dist/"},
      {"\\\\?\\C:\\dist", std::nullopt},
      {"\\\\server", std::nullopt},
#else
      {"/srv/my share", "file:///srv/my%20share/"},
      {"file://server/share", std::nullopt},  // another machine's files: not this machine's
#endif
  };
  for (const auto& table : {std::begin(cases), std::begin(platformCases)}) {
    const Case* end = table == std::begin(cases) ? std::end(cases) : std::end(platformCases);
    for (const Case* c = table; c != end; ++c) {
      EXPECT_EQ(tq::NormaliseLocation(c->typed), c->usable) << c->typed;
      if (c->usable) {
        EXPECT_EQ(tq::NormaliseLocation(*c->usable), c->usable) << "normalising twice changes " << c->typed;
      }
    }
  }
}

// Signature files are read as minisign writes them, with either line end; a comment that itself
// ends in a carriage return is refused, since it could not be told from a Windows line end.
TEST(SignatureFile, ReadWithEitherLineEndButNoCarriageReturnInAComment) {
  const Signer admin;
  const std::string unix = admin.Sign("bytes", "TQMis.exe");
  std::string windows;
  for (char c : unix) windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const auto a = tq::ParseSignatureFile(unix), b = tq::ParseSignatureFile(windows);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->trustedComment, b->trustedComment);
  EXPECT_EQ(tq::FormatSignatureFile(*a), unix);
  std::string crInComment = windows;
  crInComment.insert(crInComment.find("\thashed") + 7, "\r");  // "hashed\r" and the line end
  EXPECT_FALSE(tq::ParseSignatureFile(crInComment));
}

// Server trouble is never an error: with a local copy the program works on, without one the
// file is not ready. Either way the old file stays as it was and nothing is left behind.
TEST_F(DownloaderTest, ServerTroubleKeepsTheOldFile) {
  SilentLocation silent;
  struct Case {
    const char* name;
    DownloadServer::Fault fault;
    std::string location;
  };
  const Case cases[] = {
      {"404", DownloadServer::Fault::NotFound, server_.Location()},
      {"500", DownloadServer::Fault::ServerError, server_.Location()},
      {"body cut short", DownloadServer::Fault::CutShort, server_.Location()},
      {"endless body", DownloadServer::Fault::Endless, server_.Location()},
      {"server dripping its answer", DownloadServer::Fault::Drip, server_.Location()},
      {"server never answers", DownloadServer::Fault::None, silent.Location()},
      {"connection refused", DownloadServer::Fault::None, RefusingLocation()},
      {"unsupported scheme", DownloadServer::Fault::None, "ftp://127.0.0.1/dl"},
      {"a host that is no host", DownloadServer::Fault::None, "http://127.0.0 .1/dl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_->ForgetUnreachableLocations();
    server_.Put("TQRDO.DLL", std::string(100000, 'n'), kNew);
    server_.SetFault("TQRDO.DLL", c.fault);

    Write(dest_ / "TQRDO.DLL", "old copy", kOld);
    Result withCopy = Fetch(c.location, "TQRDO.DLL");
    EXPECT_TRUE(withCopy.ready);
    EXPECT_FALSE(withCopy.updated);
    EXPECT_EQ(Read(dest_ / "TQRDO.DLL"), "old copy");
    EXPECT_EQ(MTime(dest_ / "TQRDO.DLL"), kOld);

    factory_->ForgetUnreachableLocations();
    fs::remove(dest_ / "TQRDO.DLL");
    Result without = Fetch(c.location, "TQRDO.DLL");
    EXPECT_FALSE(without.ready);
    EXPECT_FALSE(without.updated);
    EXPECT_FALSE(fs::exists(dest_ / "TQRDO.DLL"));
    EXPECT_TRUE(Leftovers().empty());
  }
}

// A location that did not answer is not asked again by the same factory until it is told to
// forget: the start-up pass costs one timeout, not one per file.
TEST_F(DownloaderTest, ASilentLocationCostsOneTimeoutUntilForgotten) {
  SilentLocation silent;
  for (const char* name : {"TQOCX.OCX", "TQDLL.DLL", "TQRDO.DLL", "MainBack.jpg"}) {
    Write(dest_ / name, "old copy", kOld);
    Result r = Fetch(silent.Location(), name);
    EXPECT_TRUE(r.ready) << name;
    EXPECT_FALSE(r.updated) << name;
  }
  EXPECT_EQ(silent.accepted(), 1);
  // The same server under another spelling is the same location.
  Fetch(silent.Location() + "/", "TQOCX.OCX");
  EXPECT_EQ(silent.accepted(), 1);
  // Another location is asked as usual.
  server_.Put("TQOCX.OCX", "new", kNew);
  EXPECT_TRUE(Fetch(server_.Location(), "TQOCX.OCX").updated);

  factory_->ForgetUnreachableLocations();
  Fetch(silent.Location(), "TQDLL.DLL");
  EXPECT_EQ(silent.accepted(), 2);
  // Each factory keeps its own memory.
  tq::DownloaderOptions shortWaits;
  shortWaits.connectTimeoutSec = 2;
  shortWaits.lowSpeedTimeSec = 1;
  auto other = tq::MakeDownloaderFactory(shortWaits);
  other->Create()->DownloadFile(silent.Location(), tq::Utf8Path(dest_), "TQRDO.DLL");
  EXPECT_EQ(silent.accepted(), 3);
}

// A body past the size limit (or past the time the whole transfer may take) is server trouble:
// the transfer stops there and the old copy stays.
TEST_F(DownloaderTest, TheSizeLimitAndTheTotalTimeEndATransfer) {
  server_.Put("TQOCX.OCX", std::string((4 << 20) + 1, 'b'), kNew);
  Write(dest_ / "TQOCX.OCX", "old copy", kOld);
  Result big = Fetch(server_.Location(), "TQOCX.OCX");
  EXPECT_TRUE(big.ready);
  EXPECT_FALSE(big.updated);
  EXPECT_EQ(Read(dest_ / "TQOCX.OCX"), "old copy");

  // Five bytes a second clear a floor of one byte a second, but not the total of two seconds.
  tq::DownloaderOptions patient;
  patient.connectTimeoutSec = 2;
  patient.lowSpeedTimeSec = 1;
  patient.lowSpeedBytesPerSec = 1;
  patient.totalTimeoutSec = 2;
  server_.Put("TQDLL.DLL", std::string(50, 'd'), kNew);  // 10 s in full
  server_.SetFault("TQDLL.DLL", DownloadServer::Fault::Drip);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(
      tq::MakeDownloaderFactory(patient)->Create()->DownloadFile(server_.Location(), tq::Utf8Path(dest_), "TQDLL.DLL"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << "the total time was not kept";
  EXPECT_FALSE(fs::exists(dest_ / "TQDLL.DLL"));
  EXPECT_TRUE(Leftovers().empty());
}

// An https server whose certificate no authority vouches for: the transfer must refuse it.
TEST_F(DownloaderTest, HttpsCertificatesAreVerified) {
  UntrustedHttpsLocation https;
  Result none = Fetch(https.Location(), "TQOCX.OCX");
  EXPECT_FALSE(none.ready);
  EXPECT_FALSE(fs::exists(dest_ / "TQOCX.OCX"));
  Write(dest_ / "TQOCX.OCX", "old copy", kOld);
  Result kept = Fetch(https.Location(), "TQOCX.OCX");
  EXPECT_TRUE(kept.ready);
  EXPECT_FALSE(kept.updated);
  EXPECT_EQ(Read(dest_ / "TQOCX.OCX"), "old copy");
}

TEST_F(DownloaderTest, FileUrlAndPlainFolderLocations) {
  TempFolder share;
  fs::path source = share.path / "dist files";
  fs::create_directories(source);
  Write(source / "TQDLL.DLL", "from the share", kOld);
  fs::create_directories(source / "TQRDO.DLL");  // a folder where a file should be

  for (const std::string& location :
       {tq::Utf8Path(source), FileUrlOf(share.path) + "/dist%20files", FileUrlOf(share.path / "dist files")}) {
    SCOPED_TRACE(location);
    fs::remove(dest_ / "TQDLL.DLL");
    Result first = Fetch(location, "TQDLL.DLL");
    EXPECT_TRUE(first.ready);
    EXPECT_TRUE(first.updated);
    EXPECT_EQ(Read(dest_ / "TQDLL.DLL"), "from the share");
    EXPECT_EQ(MTime(dest_ / "TQDLL.DLL"), kOld);

    Result again = Fetch(location, "TQDLL.DLL");
    EXPECT_TRUE(again.ready);
    EXPECT_FALSE(again.updated);

    Result folder = Fetch(location, "TQRDO.DLL");
    EXPECT_FALSE(folder.ready) << "a directory is not the file";
    EXPECT_FALSE(fs::exists(dest_ / "TQRDO.DLL"));

    Result missing = Fetch(location, "TQOCX.OCX");
    EXPECT_FALSE(missing.ready);
  }
  // A changed file on the share replaces the copy; the same bytes under a newer time do not.
  Write(source / "TQDLL.DLL", "from the share, changed", kNew);
  EXPECT_TRUE(Fetch(tq::Utf8Path(source), "TQDLL.DLL").updated);
  EXPECT_EQ(Read(dest_ / "TQDLL.DLL"), "from the share, changed");
  SetMTime(source / "TQDLL.DLL", kNew + 10);
  EXPECT_FALSE(Fetch(tq::Utf8Path(source), "TQDLL.DLL").updated);
  EXPECT_EQ(MTime(dest_ / "TQDLL.DLL"), kNew + 10);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DownloaderTest, EmptyLocationFetchesNothing) {
  Result none = Fetch("", "TQOCX.OCX");
  EXPECT_FALSE(none.ready);
  EXPECT_FALSE(none.updated);
  Write(dest_ / "TQOCX.OCX", "local", kOld);
  Result local = Fetch("", "TQOCX.OCX");
  EXPECT_TRUE(local.ready);
  EXPECT_FALSE(local.updated);
  EXPECT_EQ(server_.requests(), 0);
}

TEST_F(DownloaderTest, MissingDestinationFolderIsAnError) {
  server_.Put("TQOCX.OCX", "x", kOld);
  EXPECT_THROW(Fetch(server_.Location(), "TQOCX.OCX", dest_ / "no such folder"), tq::DownloadError);
  Write(dest_ / "plain file", "", kOld);
  EXPECT_THROW(Fetch(server_.Location(), "TQOCX.OCX", dest_ / "plain file"), tq::DownloadError);
  EXPECT_EQ(server_.requests(), 0);
}

// A folder where the file should be is no copy and is not replaced: an error, the folder intact.
TEST_F(DownloaderTest, AFolderAtTheFileNameStays) {
  fs::create_directory(dest_ / "TQOCX.OCX");
  Write(dest_ / "TQOCX.OCX" / "inside", "kept", kOld);
  server_.Put("TQOCX.OCX", "new", kNew);
  try {
    Fetch(server_.Location(), "TQOCX.OCX");
    ADD_FAILURE() << "a folder was taken for the file";
  } catch (const tq::FolderNotWritable& e) {
    ADD_FAILURE() << "the folder's rights were blamed: " << e.what();
  } catch (const tq::DownloadError&) {
  }
  EXPECT_EQ(Read(dest_ / "TQOCX.OCX" / "inside"), "kept");
  EXPECT_TRUE(Leftovers().empty());
}

// A folder that refuses the write: the changed file is not written and the user is told the
// folder; a current file needs no write and raises nothing.
TEST_F(DownloaderTest, AFolderThatRefusesTheWriteIsTold) {
  // The root of sysfs refuses files even to root (under Wine it is drive Z:'s \sys).
#ifdef _WIN32
  const fs::path refusing = "Z:\\sys";
#else
  const fs::path refusing = "/sys";
#endif
  if (!fs::is_directory(refusing)) GTEST_SKIP() << "no folder here refuses every writer";
  server_.Put("TQOCX.OCX", "x", kOld);
  try {
    Fetch(server_.Location(), "TQOCX.OCX", refusing);
    ADD_FAILURE() << "the write was not refused";
  } catch (const tq::FolderNotWritable& e) {
    EXPECT_EQ(e.folder(), tq::Utf8Path(refusing));
    EXPECT_NE(std::string(e.what()).find("받을 폴더에 쓸 수 없습니다"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(refusing / "TQOCX.OCX"));
}

TEST_F(SignedDownloadTest, AValidSignatureInstallsTheFileAndIsKeptBesideIt) {
  Serve("TQOCX.OCX", "signed", kNew);
  Install("TQOCX.OCX", "old copy");
  Result r = Fetch(server_.Location(), "TQOCX.OCX");
  EXPECT_TRUE(r.ready);
  EXPECT_TRUE(r.updated);
  EXPECT_EQ(Read(dest_ / "TQOCX.OCX"), "signed");
  EXPECT_EQ(Read(dest_ / "TQOCX.OCX.minisig"), admin_.Sign("signed", "TQOCX.OCX"));
  EXPECT_NO_THROW(VerifyBeforeStart("TQOCX.OCX"));
  // Current now: asked conditionally, nothing fetched again.
  EXPECT_FALSE(Fetch(server_.Location(), "TQOCX.OCX").updated);
  EXPECT_EQ(server_.notModified(), 1);
  EXPECT_TRUE(Leftovers().empty());
}

// A hostile or broken download location, with a key provisioned and a signed copy installed:
// whatever it serves, the old file and its kept signature stay as they were, nothing is left in
// the folder or written elsewhere, ready and WasUpdated say so, and where the user must be told
// the error names the reason.
TEST_F(SignedDownloadTest, EveryFaultKeepsTheOldFile) {
  Signer member;  // a key some member made for himself
  TempFolder elsewhere;
  Write(elsewhere.path / "untouched", "elsewhere", kOld);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* error;  // a text the error must hold, or none: server trouble
    bool keyError = false;
  };
  const Case cases[] = {
      {"another file's bytes and signature",
       [&] {
         server_.Put("TQDLL.DLL", "other program", kNew);
         server_.Put("TQDLL.DLL.minisig", admin_.Sign("other program", "other.exe"), kNew);
       },
       "다른 파일(other.exe)의 서명"},
      {"an older signed version under a newer date", [&] { Serve("TQDLL.DLL", "version 0", kNew, kOld - 10); },
       "오래된 서명"},
      {"signed by another key",
       [&] {
         server_.Put("TQDLL.DLL", "member's build", kNew);
         server_.Put("TQDLL.DLL.minisig", member.Sign("member's build", "TQDLL.DLL"), kNew);
       },
       "다른 키로 서명"},
      {"no signature", [&] { server_.Put("TQDLL.DLL", "unsigned", kNew); }, "서명 파일(TQDLL.DLL.minisig)을 받지"},
      {"a signature of the first format",
       [&] {
         server_.Put("TQDLL.DLL", "unsigned", kNew);
         server_.Put("TQDLL.DLL.sig", std::string(64, 's'), kNew);
       },
       "서명 파일(TQDLL.DLL.minisig)을 받지"},
      {"a signature far too large to be one",
       [&] {
         server_.Put("TQDLL.DLL", "new", kNew);
         server_.Put("TQDLL.DLL.minisig", admin_.Sign("new", "TQDLL.DLL") + std::string(64 * 1024, '\n'), kNew);
       },
       "서명 파일(TQDLL.DLL.minisig)을 받지"},
      {"a signature of other bytes",
       [&] {
         server_.Put("TQDLL.DLL", "tampered", kNew);
         server_.Put("TQDLL.DLL.minisig", admin_.Sign("the real file", "TQDLL.DLL"), kNew);
       },
       "서명이 올바르지 않아"},
      {"a trusted comment altered after signing",
       [&] {
         std::string sig = admin_.Sign("new", "other.exe");
         sig.replace(sig.find("file:other.exe"), 14, "file:TQDLL.DLL");
         server_.Put("TQDLL.DLL", "new", kNew);
         server_.Put("TQDLL.DLL.minisig", sig, kNew);
       },
       "서명이 올바르지 않아"},
      {"a comment that names no file",
       [&] {
         server_.Put("TQDLL.DLL", "new", kNew);
         server_.Put("TQDLL.DLL.minisig", admin_.SignWithComment("new", "release 7"), kNew);
       },
       "파일 이름과 시각이 없어"},
      {"a legacy signature over the whole file",
       [&] {
         tq::SignatureFile sig = *tq::ParseSignatureFile(admin_.Sign("new", "TQDLL.DLL"));
         sig.algorithm = "Ed";
         server_.Put("TQDLL.DLL", "new", kNew);
         server_.Put("TQDLL.DLL.minisig", tq::FormatSignatureFile(sig), kNew);
       },
       "지원하지 않는 서명 형식"},
      {"the update key cannot be read",
       [&] {
         Serve("TQDLL.DLL", "new", kNew);
         updateKey_ = std::nullopt;
       },
       "업데이트 키(REG_UPDATEKEY)를 읽을 수 없습니다", true},
      {"a malformed update key",
       [&] {
         Serve("TQDLL.DLL", "new", kNew);
         updateKey_ = "not a key";
       },
       "업데이트 키(REG_UPDATEKEY)가 올바르지 않습니다", true},
      {"an update key of the first format",
       [&] {
         Serve("TQDLL.DLL", "new", kNew);
         updateKey_ = tq::EncodeBase64(std::string(32, 'k'));
       },
       "이전 형식", true},
      {"an endless body",
       [&] {
         Serve("TQDLL.DLL", "new", kNew);
         server_.SetFault("TQDLL.DLL", DownloadServer::Fault::Endless);
       },
       nullptr},
      {"a server dripping its answer",
       [&] {
         Serve("TQDLL.DLL", std::string(60, 'd'), kNew);  // 12 s in full, at 5 bytes a second
         server_.SetFault("TQDLL.DLL", DownloadServer::Fault::Drip);
       },
       nullptr},
      {"a signature that never comes",
       [&] {
         Serve("TQDLL.DLL", "new", kNew);
         server_.SetFault("TQDLL.DLL.minisig", DownloadServer::Fault::Drip);
       },
       nullptr},
      {"a signature the server fails to give",
       [&] {
         Serve("TQDLL.DLL", "new", kNew);
         server_.SetFault("TQDLL.DLL.minisig", DownloadServer::Fault::ServerError);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_->ForgetUnreachableLocations();
    server_.Remove("TQDLL.DLL.sig");
    server_.Remove("TQDLL.DLL.minisig");
    updateKey_ = admin_.KeyText();
    Install("TQDLL.DLL", "old copy");
    const std::string keptBefore = Read(dest_ / "TQDLL.DLL.minisig");
    const int requestsBefore = server_.requests();
    c.arrange();

    Result r;
    std::string error;
    bool keyError = false;
    try {
      r = Fetch(server_.Location(), "TQDLL.DLL");
    } catch (const tq::SignatureError& e) {
      error = e.what();
      EXPECT_EQ(e.fileName(), "TQDLL.DLL");
    } catch (const tq::UpdateKeyError& e) {
      error = e.what();
      keyError = true;
    }

    if (c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_NE(error.find(keyError ? "REG_UPDATEKEY" : "TQDLL.DLL"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(r.ready) << "the old copy is ready";
    }
    EXPECT_EQ(keyError, c.keyError);
    EXPECT_FALSE(r.updated);
    if (c.keyError) {
      EXPECT_EQ(server_.requests(), requestsBefore) << "nothing is fetched without a usable key";
    }
    EXPECT_EQ(Read(dest_ / "TQDLL.DLL"), "old copy");
    EXPECT_EQ(MTime(dest_ / "TQDLL.DLL"), kOld);
    EXPECT_EQ(Read(dest_ / "TQDLL.DLL.minisig"), keptBefore);
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(Read(elsewhere.path / "untouched"), "elsewhere");
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path), fs::directory_iterator()), 1);
  }
}

TEST_F(SignedDownloadTest, ANewerSignatureReplacesTheCopyAndMovesItsFloor) {
  Install("TQRDO.DLL", "version 1", kOld);
  Serve("TQRDO.DLL", "version 2", kNew, kOld + 100);
  EXPECT_TRUE(Fetch(server_.Location(), "TQRDO.DLL").updated);
  // Version 1 again, as it was signed then, under a date newer than the copy: refused now.
  Serve("TQRDO.DLL", "version 1", kNew + 100, kOld);
  EXPECT_THROW(Fetch(server_.Location(), "TQRDO.DLL"), tq::SignatureError);
  EXPECT_EQ(Read(dest_ / "TQRDO.DLL"), "version 2");
  // The same time is not older: a file signed again in the same second still installs.
  Serve("TQRDO.DLL", "version 3", kNew + 200, kOld + 100);
  EXPECT_TRUE(Fetch(server_.Location(), "TQRDO.DLL").updated);
}

// An update pass reads the key once, at its first fetch, and checks all of its files against it;
// outside a pass every fetch reads it afresh, so a key taken away counts from the next fetch.
TEST_F(SignedDownloadTest, APassReadsTheKeyOnceAndEveryOtherFetchReadsItAfresh) {
  const char* names[] = {"TQOCX.OCX", "TQDLL.DLL", "TQRDO.DLL"};
  for (const char* name : names) Serve(name, std::string("signed ") + name, kNew, kOld);
  {
    const std::unique_ptr<tq::DownloadPass> pass = factory_->BeginPass();
    for (const char* name : names) EXPECT_TRUE(Fetch(server_.Location(), name).updated) << name;
    EXPECT_EQ(keyReads_, 1);
  }
  EXPECT_FALSE(Fetch(server_.Location(), "TQOCX.OCX").updated);
  EXPECT_EQ(keyReads_, 2);
  updateKey_ = std::nullopt;  // the administrator's layer can no longer be read
  EXPECT_THROW(Fetch(server_.Location(), "TQDLL.DLL"), tq::UpdateKeyError);
}

// A copy its kept signature does not cover (installed before the key was provisioned, or changed
// in the folder since) is asked for in full: the same bytes only get the server's signature, other
// bytes are replaced by the signed file.
TEST_F(SignedDownloadTest, ACopyWithoutAValidKeptSignatureIsFetchedInFull) {
  Serve("TQMis.exe", "signed program", kNew);
  Write(dest_ / "TQMis.exe", "signed program", kNew);  // from before the key: no signature beside it
  Result same = Fetch(server_.Location(), "TQMis.exe");
  EXPECT_TRUE(same.ready);
  EXPECT_FALSE(same.updated);
  EXPECT_EQ(server_.notModified(), 0) << "asked with a date it could have answered 304";
  EXPECT_NO_THROW(VerifyBeforeStart("TQMis.exe"));

  // Changed in the folder after its download, with a date that looks current.
  Write(dest_ / "TQMis.exe", "changed by hand", kNew + 50);
  EXPECT_THROW(VerifyBeforeStart("TQMis.exe"), tq::SignatureError);
  Result repaired = Fetch(server_.Location(), "TQMis.exe");
  EXPECT_TRUE(repaired.updated);
  EXPECT_EQ(Read(dest_ / "TQMis.exe"), "signed program");
  EXPECT_NO_THROW(VerifyBeforeStart("TQMis.exe"));
}

TEST_F(SignedDownloadTest, FolderLocationsAreCheckedToo) {
  TempFolder share;
  Write(share.path / "TQRDO.DLL", "unsigned", kNew);
  EXPECT_THROW(Fetch(tq::Utf8Path(share.path), "TQRDO.DLL"), tq::SignatureError);
  EXPECT_FALSE(fs::exists(dest_ / "TQRDO.DLL"));
  Write(share.path / "TQRDO.DLL.minisig", admin_.Sign("unsigned", "TQRDO.DLL"), kNew);
  EXPECT_TRUE(Fetch(tq::Utf8Path(share.path), "TQRDO.DLL").updated);
  EXPECT_NO_THROW(VerifyBeforeStart("TQRDO.DLL"));
}

// The check just before a start: the installed file against the signature kept beside it.
TEST_F(SignedDownloadTest, TheCheckBeforeAStart) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* error;  // none: it may start
    bool keyError = false;
  };
  Signer other;
  const Case cases[] = {
      {"as installed", [] {}, nullptr},
      {"no key provisioned", [this] { updateKey_ = ""; }, nullptr},
      {"changed after its download", [&] { Write(dest_ / "TQMis.exe", "changed", kOld); }, "서명이 맞지 않아"},
      {"its signature removed", [&] { fs::remove(dest_ / "TQMis.exe.minisig"); },
       "서명 파일(TQMis.exe.minisig)이 없어"},
      {"another program's signature beside it",
       [&] { Write(dest_ / "TQMis.exe.minisig", admin_.Sign("program", "TQPay.exe"), kOld); }, "서명이 맞지 않아"},
      {"a signature by another key",
       [&] { Write(dest_ / "TQMis.exe.minisig", other.Sign("program", "TQMis.exe"), kOld); }, "서명이 맞지 않아"},
#ifndef _WIN32
      {"a link to a signed file elsewhere",
       [&] {
         fs::rename(dest_ / "TQMis.exe", dest_ / "real.exe");
         fs::create_symlink(dest_ / "real.exe", dest_ / "TQMis.exe");
       },
       "서명이 맞지 않아"},
#endif
      {"the update key cannot be read", [this] { updateKey_ = std::nullopt; }, "읽을 수 없습니다", true},
      {"a malformed key", [this] { updateKey_ = "RWQ="; }, "올바르지 않습니다", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dest_ / "TQMis.exe");
    fs::remove(dest_ / "real.exe");
    updateKey_ = admin_.KeyText();
    Install("TQMis.exe", "program");
    c.arrange();
    std::string error;
    bool keyError = false;
    try {
      VerifyBeforeStart("TQMis.exe");
    } catch (const tq::SignatureError& e) {
      error = e.what();
      EXPECT_EQ(e.fileName(), "TQMis.exe");
    } catch (const tq::UpdateKeyError& e) {
      error = e.what();
      keyError = true;
    }
    if (c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
    }
    EXPECT_EQ(keyError, c.keyError);
  }
}

}  // namespace
