// The start-up window: its layout, the pass it runs after the first show, and its three endings.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <future>

#include "platform/Downloader.h"
#include "platform/PlatformServices.h"
#include "platform/SingleInstance.h"
#include "settings/Settings.h"
#include "startup/StartupFakes.h"
#include "startup/frmInit.h"
#include "support/RecordingMessageBoxes.h"
#include "support/TempMachineRoot.h"

#ifdef _WIN32
#include "platform/windows/Launch.h"
#else
#include <fcntl.h>

#include "platform/linux/FlockSingleInstance.h"
#endif

namespace {

// Whether the single-instance lock would pass to a program started now: on Linux its descriptor
// survives the exec; on Windows its handle is inheritable and the one pending for the next start.
class LockView {
 public:
  // On Linux the lock is assumed to be a FlockSingleInstance; on Windows the lock is ignored and
  // whatever hand-over handle is pending now, possibly null, is recorded.
  explicit LockView(const tq::SingleInstance& lock) {
#ifdef _WIN32
    (void)lock;
    handle_ = tq::win::PendingHandOver();
#else
    fd_ = static_cast<const tq::FlockSingleInstance&>(lock).Descriptor();
#endif
  }
  // Passes to the next program started.
  bool PassesOn() {
#ifdef _WIN32
    // The pending handle is the lock's from its first hand-over on; it is remembered so the
    // check after the hand-back still looks at the lock.
    if (HANDLE pending = tq::win::PendingHandOver()) handle_ = pending;
    // All three must hold: a handle is known, it is still the pending one, and it is marked
    // inheritable.
    return handle_ && tq::win::PendingHandOver() == handle_ && Inheritable();
#else
    // A clear FD_CLOEXEC flag means the descriptor survives an exec into the started program.
    return (fcntl(fd_, F_GETFD) & FD_CLOEXEC) == 0;
#endif
  }
  // Passes to no program started from now on.
  bool KeptBack() {
#ifdef _WIN32
    // On Windows, merely not passing on is not enough: nothing may be pending and the handle must
    // no longer be inheritable.
    return tq::win::PendingHandOver() == nullptr && !Inheritable();
#else
    return !PassesOn();
#endif
  }

 private:
#ifdef _WIN32
  // False when no handle is known or the flags cannot be read.
  bool Inheritable() const {
    DWORD flags = 0;
    return handle_ && ::GetHandleInformation(handle_, &flags) && (flags & HANDLE_FLAG_INHERIT);
  }
  HANDLE handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// Remembers whether the lock would pass to the started program.
class LockCheckingLauncher : public RecordingLauncher {
 public:
  // Takes a reference to the fixture's pointer, so the test can point it at a LockView after the
  // launcher is built; while it is null, nothing is recorded.
  LockCheckingLauncher(CallLog& log, LockView*& lock) : RecordingLauncher(log), lock_(lock) {}
  void Start(const std::vector<std::string>& argv, tq::WindowStyle style) override {
    // Checked before the base Start runs, so the entry reflects the lock at the moment of the
    // launch, even when the base then refuses to start.
    if (lock_) inheritedAtStart.push_back(lock_->PassesOn());
    RecordingLauncher::Start(argv, style);
  }
  std::vector<bool> inheritedAtStart;

 private:
  LockView*& lock_;
};

class frmInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tq::WriteSetting(tq::REG_HTTPLOC, "http://127.0.0.1:9/dl");
    services_.programFolder = (root_.root() / "program").string();
    // The restart must start exactly this path; AChangedComponentRestartsWithTheLockHandedOn
    // compares argv with it.
    services_.executablePath = services_.programFolder + "/tqmain";
    auto messages = std::make_unique<RecordingMessageBoxes>();
    messages_ = messages.get();
    services_.messages = std::move(messages);
    auto downloaders = std::make_unique<ScriptedDownloaders>(log_);
    downloaders_ = downloaders.get();
    services_.downloaders = std::move(downloaders);
    // lockView_ is passed by reference, so later assignments to it reach the launcher.
    auto launcher = std::make_unique<LockCheckingLauncher>(log_, lockView_);
    launcher_ = launcher.get();
    services_.launcher = std::move(launcher);
  }

  TempMachineRoot root_;
  CallLog log_;
  tq::PlatformServices services_;
  RecordingMessageBoxes* messages_ = nullptr;
  ScriptedDownloaders* downloaders_ = nullptr;
  LockCheckingLauncher* launcher_ = nullptr;
  // Null except during the restart test, which points it at a LockView on its own stack for that
  // test's duration.
  LockView* lockView_ = nullptr;
};

TEST_F(frmInitTest, LayoutOfTheWindow) {
  frmInit w(services_, nullptr);
  EXPECT_EQ(w.size(), QSize(254, 228));
  EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
  auto* status = w.findChild<QLabel*>("SSPanel1");
  auto* frame = w.findChild<QLabel*>("SSPanel2");
  auto* picture = w.findChild<QLabel*>("Image1");
  auto* bar = w.findChild<QProgressBar*>("ProgBar");
  ASSERT_TRUE(status && frame && picture && bar);
  EXPECT_EQ(status->text(), QStringLiteral("프로그램 구동을 위해 버젼체크 중입니다."));
  EXPECT_EQ(status->geometry(), QRect(4, 185, 246, 22));
  EXPECT_EQ(frame->geometry(), QRect(4, 4, 246, 179));
  EXPECT_EQ(picture->parentWidget(), frame);
  EXPECT_EQ(picture->geometry(), QRect(5, 5, 236, 169));
  ASSERT_FALSE(picture->pixmap().isNull()) << "the start-up artwork";
  EXPECT_EQ(picture->pixmap().size(), QSize(239, 170));
  EXPECT_TRUE(picture->hasScaledContents());
  EXPECT_FALSE(w.windowIcon().isNull());
  EXPECT_EQ(bar->geometry(), QRect(4, 208, 246, 14));
  EXPECT_EQ(status->palette().color(QPalette::Window), QColor(212, 208, 200));
  EXPECT_EQ(frame->palette().color(QPalette::Window), QColor(212, 208, 200));
  EXPECT_EQ(bar->minimum(), 0);
  // The range 0 to 5 matches the pass's five progress steps, so bar 5 fills it.
  EXPECT_EQ(bar->maximum(), 5);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(w.focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(status->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(bar->focusPolicy(), Qt::NoFocus);
}

// With no location the pass stops at once: handOver comes without a restart, and neither the bar,
// the log nor a message box sees anything.
TEST_F(frmInitTest, NoDownloadLocationHandsOverAtOnce) {
  tq::WriteSetting(tq::REG_HTTPLOC, "");
  frmInit w(services_, nullptr);
  QSignalSpy handOver(&w, &frmInit::handOver);
  QSignalSpy restart(&w, &frmInit::restartStarted);
  w.show();
  // QSignalSpy::wait spins the event loop, so the window's deferred work after show runs inside
  // this call.
  ASSERT_TRUE(handOver.wait(5000));
  EXPECT_EQ(restart.count(), 0);
  // Still on screen: the road closes it once the login is up, so the keyboard passes straight on.
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.findChild<QProgressBar*>("ProgBar")->value(), 0);
  EXPECT_TRUE(log_.events.empty());
  EXPECT_TRUE(messages_->boxes.empty());
}

// The bar advances while a transfer is still running: the pass runs off the window's thread
// and the window keeps handling its events meanwhile.
TEST_F(frmInitTest, TheBarMovesWhileTheTransferRuns) {
  // The TQDLL.DLL download comes after bar 2 in the pass, and here it blocks for up to 10 s until
  // the bar reaches 2. If the pass ran on the window's thread, the bar could not repaint
  // meanwhile, the wait would time out, and transferSawIt would stay false.
  std::promise<void> barAtTwo;
  std::future<void> seen = barAtTwo.get_future();
  bool transferSawIt = false;
  downloaders_->failing["TQDLL.DLL"] = [&] {
    transferSawIt = seen.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  };
  frmInit w(services_, nullptr);
  auto* bar = w.findChild<QProgressBar*>("ProgBar");
  QList<int> values;
  QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) {
    values.append(v);
    // The bar takes each value once, so the promise is fulfilled only once; a second set_value
    // would throw.
    if (v == 2) barAtTwo.set_value();
  });
  QSignalSpy handOver(&w, &frmInit::handOver);
  w.show();
  // Longer than the transfer's 10 s wait, so a timeout there shows up as transferSawIt being
  // false, not as a missing handOver.
  ASSERT_TRUE(handOver.wait(15000));
  EXPECT_TRUE(transferSawIt);
  EXPECT_EQ(values, (QList<int>{1, 2, 3, 4, 5}));
}

TEST_F(frmInitTest, AChangedComponentRestartsWithTheLockHandedOn) {
  // The process id in the name keeps concurrent test runs from contending for the same lock.
  auto lock = tq::SingleInstance::Acquire("frmInitTest-" + std::to_string(QCoreApplication::applicationPid()));
  ASSERT_TRUE(lock && lock->Held());
  LockView view(*lock);
  lockView_ = &view;
  // A changed component is what makes the window restart rather than hand over.
  downloaders_->updated = {"TQRDO.DLL"};
  frmInit w(services_, lock.get());
  QSignalSpy restart(&w, &frmInit::restartStarted);
  QSignalSpy handOver(&w, &frmInit::handOver);
  w.show();
  ASSERT_TRUE(restart.wait(5000));
  EXPECT_EQ(handOver.count(), 0) << "the login window is never shown by this copy";
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.findChild<QProgressBar*>("ProgBar")->value(), 5);
  ASSERT_EQ(launcher_->starts.size(), 1u);
  EXPECT_EQ(launcher_->starts[0].argv, (std::vector<std::string>{services_.executablePath}));
  EXPECT_EQ(launcher_->starts[0].style, tq::WindowStyle::Normal);
  // A single start, at which the lock was set to pass on to the new program.
  EXPECT_EQ(launcher_->inheritedAtStart, (std::vector<bool>{true}));
  // After the start the lock is taken back from later programs.
  EXPECT_TRUE(view.KeptBack()) << "no later program carries the lock away";
  // The view lives on this test's stack, while the launcher that reads the pointer lives on in the
  // fixture.
  lockView_ = nullptr;
}

// What leaves the old copies in place without ending the start is told once, naming each reason,
// and the login follows; a component that was replaced meanwhile still restarts.
TEST_F(frmInitTest, OldCopiesAreToldOnceThenTheStartGoesOn) {
  const std::string keyText = "업데이트 키(REG_UPDATEKEY)를 읽을 수 없습니다.";
  struct Case {
    const char* name;
    std::function<void(ScriptedDownloaders&)> arrange;
    std::vector<std::string> mustMention;
  };
  // The failures are what the pass returns rather than throws, so the start continues to the
  // login.
  const Case cases[] = {
      {"key unreadable",
       [&](ScriptedDownloaders& d) { d.failing["TQOCX.OCX"] = [&] { throw tq::UpdateKeyError(keyText); }; },
       {"이전 파일로 시작합니다", keyText}},
      {"folder not writable",
       [](ScriptedDownloaders& d) {
         d.failing["TQDLL.DLL"] = [] {
           throw tq::FolderNotWritable("/sys32", "tqsuite", "받을 폴더에 쓸 수 없습니다");
         };
       },
       {"이전 파일로 시작합니다", "/sys32", "'tqsuite'"}},
      {"both",
       [&](ScriptedDownloaders& d) {
         // The folder error at TQOCX.OCX does not stop the pass: TQDLL.DLL is still fetched and
         // adds the key error, and the single box must name both.
         d.failing["TQOCX.OCX"] = [] {
           throw tq::FolderNotWritable("/sys32", "tqsuite", "받을 폴더에 쓸 수 없습니다");
         };
         d.failing["TQDLL.DLL"] = [&] { throw tq::UpdateKeyError(keyText); };
       },
       {keyText, "/sys32"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by all cases, so the previous case's scripting and boxes are cleared
    // first.
    downloaders_->failing.clear();
    messages_->boxes.clear();
    c.arrange(*downloaders_);
    frmInit w(services_, nullptr);
    QSignalSpy failed(&w, &frmInit::startupFailed);
    QSignalSpy handOver(&w, &frmInit::handOver);
    w.show();
    ASSERT_TRUE(handOver.wait(5000));
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(w.findChild<QProgressBar*>("ProgBar")->value(), 5);
    // Exactly one box even when two reasons were collected.
    ASSERT_EQ(messages_->boxes.size(), 1u);
    EXPECT_EQ(messages_->boxes[0].title, "알림");
    EXPECT_EQ(messages_->boxes[0].icon, tq::MsgIcon::Exclamation);
    for (const std::string& text : c.mustMention)
      EXPECT_NE(messages_->boxes[0].text.find(text), std::string::npos) << messages_->boxes[0].text;
  }
}

TEST_F(frmInitTest, FailuresAreShownThenTheStartEnds) {
  struct Case {
    const char* name;
    std::function<void(ScriptedDownloaders&, RecordingLauncher&)> arrange;
    std::string mustMention;
  };
  // Errors that end the start: each is shown in one error box, and neither handOver nor
  // restartStarted follows.
  const Case cases[] = {
      {"signature",
       [](ScriptedDownloaders& d, RecordingLauncher& l) {
         d.failing["TQDLL.DLL"] = [] {
           throw tq::SignatureError("TQDLL.DLL", "TQDLL.DLL: 서명이 올바르지 않아 설치하지 않았습니다.");
         };
       },
       "TQDLL.DLL"},
      {"downloader",
       [](ScriptedDownloaders& d, RecordingLauncher& l) {
         d.failing["TQOCX.OCX"] = [] { throw tq::DownloadError("받을 폴더가 없습니다: /x"); };
       },
       "받을 폴더가 없습니다"},
      {"restart cannot start",
       [](ScriptedDownloaders& d, RecordingLauncher& l) {
         // A changed component asks for a restart, and the launcher then refuses to start it, so
         // the message names the executable, whose path ends in tqmain.
         d.updated = {"TQOCX.OCX"};
         l.fail = true;
       },
       "tqmain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    downloaders_->failing.clear();
    downloaders_->updated.clear();
    // The launcher's refusal flag must also be reset, or the restart case would leak into a later
    // case.
    launcher_->fail = false;
    messages_->boxes.clear();
    c.arrange(*downloaders_, *launcher_);
    frmInit w(services_, nullptr);
    QSignalSpy failed(&w, &frmInit::startupFailed);
    QSignalSpy handOver(&w, &frmInit::handOver);
    QSignalSpy restart(&w, &frmInit::restartStarted);
    w.show();
    ASSERT_TRUE(failed.wait(5000));
    // Neither of the other two endings may follow a failure.
    EXPECT_EQ(handOver.count() + restart.count(), 0);
    ASSERT_EQ(messages_->boxes.size(), 1u);
    EXPECT_EQ(messages_->boxes[0].title, "에러");
    EXPECT_EQ(messages_->boxes[0].icon, tq::MsgIcon::Exclamation);
    EXPECT_NE(messages_->boxes[0].text.find(c.mustMention), std::string::npos) << messages_->boxes[0].text;
  }
}

}  // namespace
