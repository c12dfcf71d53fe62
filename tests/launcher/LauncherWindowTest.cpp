// The launcher window, offscreen: placement, user labels, highlighting, the entries (with the
// real fetch over loopback HTTP and real child programs), the exit picture and the shutdown.
#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include "LauncherFixture.h"
#include "look/WindowLook.h"
#include "platform/KeyStore.h"
#include "platform/UpdateSignature.h"
#include "settings/Settings.h"
#include "shell/frmMain.h"

using namespace launchertest;

namespace {

// Registry keys the launcher's data source is checked under: kDsnKey is the source itself,
// kDsnListKey the list of sources that names it, and kAliasKey holds server aliases keyed by
// server name. The tests read them directly to see what Load and the confirmed exit did.
constexpr const char* kDsnKey = "SOFTWARE\\ODBC\\ODBC.INI\\TQCONF";
constexpr const char* kDsnListKey = "SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources";
constexpr const char* kAliasKey = "SOFTWARE\\Microsoft\\MSSQLServer\\Client\\ConnectTo";

// Treats a null handle from RegKey::Open as "no data source registered".
bool DsnRegistered() { return tq::RegKey::Open(kDsnKey) != nullptr; }

// Picture loads a resource image and Shown takes a label's current pixmap, so comparing the two
// checks which picture a label shows, pixel for pixel.
QImage Picture(const QString& path) { return QPixmap(path).toImage(); }
QImage Shown(QLabel* label) { return label->pixmap().toImage(); }

class LauncherWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Built here but not loaded: the tests of Load call it themselves, and the rest use
    // LoadAndShow.
    launcher = std::make_unique<frmMain>(m.services, m.run);
    // Counts tray-form requests; the Load tests expect exactly one.
    QObject::connect(launcher.get(), &frmMain::showTrayForm, [this] { ++trayFormRequests; });
  }
  // Destroyed here, before the fixture's members, so the launcher is gone while the services and
  // run state it was given still exist.
  void TearDown() override { launcher.reset(); }

  // Loaded and on screen, as after sign-in, with a tray icon that can bring it back.
  void LoadAndShow() {
    launcher->Load();
    launcher->setTrayIconPresent(true);
    launcher->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(launcher.get()));
    // Set by hand, as sign-in would leave it, so the entry tests can see a click turn it false.
    m.run.MainVisible = true;
  }
  // Pictures are found by object name plus index (ImgMnu0 and on, ImgExit0 and ImgExit1); a
  // missing name gives null, which the tests assert against before use.
  QLabel* Entry(int i) { return launcher->findChild<QLabel*>(QStringLiteral("ImgMnu%1").arg(i)); }
  QLabel* Exit(int i) { return launcher->findChild<QLabel*>(QStringLiteral("ImgExit%1").arg(i)); }
  QLabel* Label(const char* name) { return launcher->findChild<QLabel*>(QString::fromLatin1(name)); }

  // Five pixels in from the corner lies inside every picture, whatever its size.
  void Click(QLabel* picture) { QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(5, 5)); }

  LauncherMachine m;
  std::unique_ptr<frmMain> launcher;
  int trayFormRequests = 0;
};

TEST_F(LauncherWindow, LoadDocksAtTheTopRightWithEntriesOneBelowTheOther) {
  // Load alone, without show, already places the window and builds the pictures checked below.
  launcher->Load();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // Docked at the right edge: for a screen whose pixels run from 0 to 1919, x = 1919 + 1 - 133 =
  // 1787.
  EXPECT_EQ(launcher->geometry(), QRect(screen.right() + 1 - 133, screen.top(), 133, 364));
  EXPECT_EQ(launcher->windowTitle(), QStringLiteral("Orvane Main"));
  EXPECT_TRUE(launcher->windowFlags() & Qt::FramelessWindowHint);

  // 1875, 2235, 2580, 2940, 3285, 3645, 3975, 4335 twips.
  const int tops[8] = {125, 149, 172, 196, 219, 243, 265, 289};
  // The heights make each entry begin just below the one above: entry 0 spans 125 to 148 and entry
  // 1 starts at 149, which the check inside the loop asserts.
  const int heights[8] = {24, 23, 24, 23, 24, 22, 24, 24};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(Entry(i), nullptr);
    EXPECT_EQ(Entry(i)->geometry(), QRect(13, tops[i], 107, heights[i]));
    EXPECT_EQ(Shown(Entry(i)), Picture(QStringLiteral(":/art/menu_normal_%1.png").arg(i)));
    // The pixmap has the label's own size, so the picture is shown unscaled.
    EXPECT_EQ(Shown(Entry(i)).size(), QSize(107, heights[i]));
    if (i > 0) {
      EXPECT_EQ(Entry(i)->geometry().top(), Entry(i - 1)->geometry().bottom() + 1);
    }
  }
  // Both exit pictures share one place: ImgExit1 is the pressed picture, shown over ImgExit0 only
  // while a button is held on it.
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(Exit(i), nullptr);
    EXPECT_EQ(Exit(i)->geometry(), QRect(10, 324, 116, 30));
  }
  EXPECT_FALSE(Exit(1)->isVisibleTo(launcher.get()));
  EXPECT_EQ(Exit(0)->toolTip(), QStringLiteral("OrvaneMain을 종료합니다"));
  // One tray-form request per Load.
  EXPECT_EQ(trayFormRequests, 1);
}

TEST_F(LauncherWindow, LabelsShowTheSignedInUserSizedToTheirText) {
  launcher->Load();
  struct {
    const char* name;
    QString text;
    QPoint at;
  } labels[] = {{"lUserId", QStringLiteral("사용자ID : hong"), QPoint(8, 63)},
                {"lUserName", QStringLiteral("사용자명 : 홍길동"), QPoint(8, 81)}};
  for (const auto& l : labels) {
    SCOPED_TRACE(l.name);
    QLabel* label = Label(l.name);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), l.text);
    EXPECT_EQ(label->pos(), l.at);
    // Sized to its text rather than to a fixed width, and never narrower than the text's advance.
    EXPECT_EQ(label->size(), label->sizeHint());
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(l.text));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0x40, 0x40, 0x40));
    // No filled background, so the window's picture shows behind the text.
    EXPECT_FALSE(label->autoFillBackground());
  }
}

TEST_F(LauncherWindow, HighlightFollowsEntriesAndOnlyTheBackgroundClearsIt) {
  LoadAndShow();
  // True when entry k shows its hot picture and every other entry its normal one; k = -1 therefore
  // means that no entry is highlighted.
  auto highlighted = [&](int k) {
    for (int i = 0; i < 8; ++i) {
      const QString kind = i == k ? QStringLiteral("hot") : QStringLiteral("normal");
      if (Shown(Entry(i)) != Picture(QStringLiteral(":/art/menu_%1_%2.png").arg(kind).arg(i))) return false;
    }
    return true;
  };
  // MovePointer waits up to five seconds for the matching move event; a move that never arrives
  // fails the test here.
  auto moveTo = [&](QPoint p) { ASSERT_TRUE(MovePointer(launcher.get(), p)) << p.x() << "," << p.y(); };
  // The centre is in the launcher's coordinates, since the entries are its children.
  auto centreOf = [&](QWidget* w) { return w->geometry().center(); };

  EXPECT_FALSE(launcher->HoverActive());
  moveTo(centreOf(Entry(3)));
  EXPECT_TRUE(launcher->HoverActive());
  EXPECT_TRUE(highlighted(3));
  moveTo(centreOf(Entry(6)));
  EXPECT_TRUE(highlighted(6));

  // Onto a label and onto the exit picture: the highlight stays.
  moveTo(centreOf(Label("lUserName")));
  EXPECT_TRUE(launcher->HoverActive());
  EXPECT_TRUE(highlighted(6));
  moveTo(centreOf(Exit(0)));
  EXPECT_TRUE(launcher->HoverActive());
  EXPECT_TRUE(highlighted(6));

  // The background clears it; with nothing highlighted a further move changes nothing.
  moveTo(QPoint(3, 3));
  EXPECT_FALSE(launcher->HoverActive());
  EXPECT_TRUE(highlighted(-1));
  // A second background point with nothing highlighted, then sbgBtnInit on that state: neither may
  // bring a highlight back.
  moveTo(QPoint(4, 110));
  launcher->sbgBtnInit();
  EXPECT_FALSE(launcher->HoverActive());
  EXPECT_TRUE(highlighted(-1));

  // sbgBtnInit (the tray's call before it shows the launcher) clears a highlight too.
  moveTo(centreOf(Entry(0)));
  EXPECT_TRUE(highlighted(0));
  launcher->sbgBtnInit();
  EXPECT_FALSE(launcher->HoverActive());
  EXPECT_TRUE(highlighted(-1));
}

// Every program entry: served as a recording program, clicked, then checked to have been fetched
// once into the program folder and started with the launcher's window id.
TEST_F(LauncherWindow, ProgramEntryFetchesAndStartsWithTheWindowHandle) {
  LoadAndShow();
  // The window id in decimal, which the started program receives as its one argument.
  const std::string handle = std::to_string(static_cast<unsigned long long>(launcher->winId()));
  for (int i = 0; i < frmMain::kPrograms; ++i) {
    const std::string file = frmMain::kProgramFiles[i];
    SCOPED_TRACE(file);
    const auto record = m.folder.path() / (file + ".args");
    m.location.Serve(file, RecorderProgram(record));
    // Shown again before each click, because the previous entry hid the launcher.
    launcher->show();
    m.run.MainVisible = true;

    Click(Entry(i));

    // The start can come after the click returns, so the record file is waited for; the recorder
    // renames it into place, so once it exists it is complete.
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(record); })) << "the program did not start";
    auto args = RecordedArgs(record);
    ASSERT_TRUE(args.has_value());
    // The recorder's first line is its own path in the program folder; the second is the handle.
    EXPECT_EQ(*args, (std::vector<std::string>{(m.programFolder / file).string(), handle}));
    EXPECT_EQ(m.location.Requests(file), 1);
    EXPECT_FALSE(launcher->isVisible());
    EXPECT_FALSE(m.run.MainVisible);
  }
  EXPECT_TRUE(m.boxes->boxes.empty());
  // Nothing was listed as running, so nothing was brought forward.
  EXPECT_TRUE(m.windows->activated.empty());
}

TEST_F(LauncherWindow, RunningProgramIsBroughtForwardAndNothingIsFetched) {
  LoadAndShow();
  // Names differ from the program files in folder prefix and letter case, yet each entry i brings
  // forward the process 4101 + i, so matching looks at the file name alone and ignores case.
  m.processes->listed = {{4101, "/opt/suite/TQMis.exe"},
                         {4102, "tqsale.exe"},
                         {4103, "TQPay.exe"},
                         {4104, "TQAcc.exe"},
                         {4105, "TQCFG.EXE"}};
  for (int i = 0; i < frmMain::kPrograms; ++i) {
    launcher->show();
    m.run.MainVisible = true;
    Click(Entry(i));
    EXPECT_FALSE(launcher->isVisible());
    EXPECT_FALSE(m.run.MainVisible);
  }
  EXPECT_EQ(m.windows->activated, (std::vector<tq::ProcessId>{4101, 4102, 4103, 4104, 4105}));
  // The location saw no request at all for any program.
  for (const char* file : frmMain::kProgramFiles) EXPECT_EQ(m.location.Requests(file), 0) << file;
  EXPECT_TRUE(m.boxes->boxes.empty());
}

void SetUpdateKey(const std::string& text) {
  // Overwrites the update key value under the policy key, so each case replaces what the case
  // before it left.
  tq::RegKey::Create("SOFTWARE\\Policies\\TQCONF")->Set(tq::kUpdateKeyValue, tq::kRegSz, text);
}

TEST_F(LauncherWindow, FetchErrorsGetAMessageNamingTheProgramAndTheLauncherGoesOn) {
  LoadAndShow();
  // Each case breaks the fetch behind one entry in its own way and names a fragment its error
  // message must contain.
  struct Case {
    int entry;
    std::function<void()> breakIt;
    const char* says;
  } cases[] = {
      // With an update key, a program served without its signature is not started.
      {0,
       [&] {
         // A fresh key pair: the program is served without a .minisig file beside it, so the
         // signature cannot be fetched.
         m.location.Serve("TQMis.exe", RecorderProgram(m.folder.path() / "unsigned.args"));
         SetUpdateKey(tq::FormatPublicKeyFile(tq::MakeUpdateKeyPair().publicKey));
       },
       "서명 파일(TQMis.exe.minisig)을 받지 못하여"},
      {2, [&] { SetUpdateKey("not a key"); }, "REG_UPDATEKEY"},
      {1, [&] { m.services.programFolder = (m.folder.path() / "missing").string(); }, "내려받지 못했습니다"},
      {4, [&] { m.location.Serve("TQCfg.exe", std::string("\x7f\x01not a program", 15)); }, "실행하지 못했습니다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // Every case starts from the same state (key reset, location and program folder restored),
    // then breaks one thing; the boxes are cleared so only this click's message is counted.
    SetUpdateKey("");
    tq::WriteSetting(tq::REG_HTTPLOC, m.location.Url());
    m.services.programFolder = m.programFolder.string();
    c.breakIt();
    m.boxes->boxes.clear();
    launcher->show();
    m.run.MainVisible = true;

    Click(Entry(c.entry));

    // Exactly one message per failure, naming the program's file; the launcher hides all the same.
    ASSERT_EQ(m.boxes->boxes.size(), 1u);
    const auto& box = m.boxes->boxes[0];
    EXPECT_NE(box.text.find(frmMain::kProgramFiles[c.entry]), std::string::npos) << box.text;
    EXPECT_NE(box.text.find(c.says), std::string::npos) << box.text;
    EXPECT_EQ(box.title, "에러");
    EXPECT_EQ(box.icon, tq::MsgIcon::Exclamation);
    EXPECT_FALSE(launcher->isVisible());
    EXPECT_FALSE(m.run.MainVisible);
  }
  // Still working afterwards.
  SetUpdateKey("");
  // After four failures the same launcher still fetches and starts a program.
  tq::WriteSetting(tq::REG_HTTPLOC, m.location.Url());
  m.services.programFolder = m.programFolder.string();
  const auto record = m.folder.path() / "after.args";
  m.location.Serve("TQMis.exe", RecorderProgram(record));
  launcher->show();
  Click(Entry(0));
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(record); }));
}

TEST_F(LauncherWindow, DialogEntriesWaitForTheModalDialogThenHide) {
  LoadAndShow();
  // What the launcher looked like while the dialog was open, and how many times the dialog ran.
  struct Seen {
    bool visible = false;
    bool mainVisible = false;
    int count = 0;
  } printer, password;
  // exec runs a nested event loop; the zero timer fires inside it, records the state and accepts,
  // so exec returns.
  auto modal = [this](Seen& seen) {
    QDialog dialog;
    QTimer::singleShot(0, &dialog, [&] {
      seen.visible = launcher->isVisible();
      seen.mainVisible = m.run.MainVisible;
      ++seen.count;
      dialog.accept();
    });
    dialog.exec();
  };
  // A direct connection runs the dialog inside the launcher's emit, during the click itself, so
  // the test sees the state before and after the dialog.
  QObject::connect(
      launcher.get(), &frmMain::openPrinterDialog, launcher.get(), [&] { modal(printer); }, Qt::DirectConnection);
  QObject::connect(
      launcher.get(), &frmMain::openPasswordDialog, launcher.get(), [&] { modal(password); }, Qt::DirectConnection);

  Click(Entry(5));
  EXPECT_EQ(printer.count, 1);
  EXPECT_EQ(password.count, 0);
  // While the dialog is up the launcher is still shown and MainVisible still true; both change
  // only once it returns.
  EXPECT_TRUE(printer.visible);
  EXPECT_TRUE(printer.mainVisible);
  EXPECT_FALSE(launcher->isVisible());
  EXPECT_FALSE(m.run.MainVisible);

  launcher->show();
  m.run.MainVisible = true;
  Click(Entry(6));
  EXPECT_EQ(printer.count, 1);
  EXPECT_EQ(password.count, 1);
  EXPECT_TRUE(password.visible);
  EXPECT_FALSE(launcher->isVisible());
}

TEST_F(LauncherWindow, HomepageEntryOpensTheStoredAddressInTheBrowser) {
  LoadAndShow();
  m.services.browser = TestBrowser(m.folder.path());
  tq::WriteSetting(tq::REG_HOMEPAGE, "www.golf.example.kr/main");

  Click(Entry(7));
  // OpenedAddresses waits for the record file before reading it.
  EXPECT_EQ(OpenedAddresses(m.folder.path()), (std::vector<std::string>{"http://www.golf.example.kr/main"}));
  EXPECT_FALSE(launcher->isVisible());
  EXPECT_TRUE(m.boxes->boxes.empty());

  // Not a web address: the message with the address, and the launcher still hides.
  tq::WriteSetting(tq::REG_HOMEPAGE, "file:///etc/shadow");
  launcher->show();
  Click(Entry(7));
  // One message, whose text ends with the address exactly as stored, after a blank line.
  ASSERT_EQ(m.boxes->boxes.size(), 1u);
  EXPECT_EQ(m.boxes->boxes[0].text,
            "사용중인 시스템에 Internet Explorer가 설치되어 있지 않습니다.\n"
            "사용중인 웹브라우저로 아래의 주소에서 직접 다운로드 받으시기 바랍니다.\n\nfile:///etc/shadow");
  EXPECT_EQ(m.boxes->boxes[0].icon, tq::MsgIcon::Critical);
  EXPECT_FALSE(launcher->isVisible());
}

// No tray icon was marked present, so hiding would leave no way back: the entry leaves the
// launcher shown and MainVisible true.
TEST_F(LauncherWindow, WithoutATrayIconTheLauncherStaysOnScreen) {
  launcher->Load();
  launcher->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(launcher.get()));
  m.run.MainVisible = true;
  tq::WriteSetting(tq::REG_HOMEPAGE, "http://example.kr");
  m.services.browser = TestBrowser(m.folder.path());
  Click(Entry(7));
  EXPECT_TRUE(launcher->isVisible());
  EXPECT_TRUE(m.run.MainVisible);
}

TEST_F(LauncherWindow, MainVisibleFollowsWhatTheUserSees) {
  launcher->Load();
  EXPECT_FALSE(m.run.MainVisible);
  // Shown without being activated (window managers need not activate it): shown all the same.
  launcher->show();
  EXPECT_TRUE(m.run.MainVisible);
  // Taken off screen by other means than an entry (the window manager minimising it).
  launcher->hide();
  EXPECT_FALSE(m.run.MainVisible);
  launcher->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(launcher.get()));

  m.run.MainVisible = false;
  // A WindowActivate sent to the shown launcher sets MainVisible again.
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(launcher.get(), &activate);
  EXPECT_TRUE(m.run.MainVisible);

  // A late activation of a launcher that has been hidden meanwhile is stale.
  launcher->hide();
  m.run.MainVisible = false;
  QApplication::sendEvent(launcher.get(), &activate);
  EXPECT_FALSE(m.run.MainVisible);
}

TEST_F(LauncherWindow, DataSourceIsThereFromLoadUntilTheConfirmedExit) {
  // Before Load nothing is registered in the per-test machine root.
  EXPECT_FALSE(DsnRegistered());
  LoadAndShow();
  ASSERT_TRUE(DsnRegistered());
  auto server = tq::RegKey::Open(kDsnKey)->Query("Server");
  ASSERT_TRUE(server.has_value());
  // The server value is the one the connection record in LauncherMachine carries.
  EXPECT_EQ(server->bytes, "dbhost01");
  ASSERT_NE(tq::RegKey::Open(kAliasKey), nullptr);
  EXPECT_TRUE(tq::RegKey::Open(kAliasKey)->Query("dbhost01").has_value());

  QSignalSpy exited(launcher.get(), &frmMain::exitConfirmed);
  // The recording boxes give their answers in order; No leaves the data source and keeps the
  // launcher shown.
  m.boxes->answers = {tq::MsgAnswer::No};
  launcher->sbgExitProgram();
  EXPECT_TRUE(DsnRegistered());
  EXPECT_EQ(exited.count(), 0);
  EXPECT_TRUE(launcher->isVisible());

  m.boxes->answers = {tq::MsgAnswer::Yes};
  launcher->sbgExitProgram();
  // Yes removes the source, its entry in the source list and the server's alias, then signals.
  EXPECT_FALSE(DsnRegistered());
  EXPECT_FALSE(tq::RegKey::Open(kAliasKey)->Query("dbhost01").has_value());
  EXPECT_FALSE(tq::RegKey::Open(kDsnListKey)->Query("TQCONF").has_value());
  EXPECT_EQ(exited.count(), 1);
}

TEST_F(LauncherWindow, ExitRemovesTheDataSourceThenEndsTheProgramsThenSignals) {
  LoadAndShow();
  // A near name (XTQMis.exe), a duplicate (TQPay.exe twice), a name in other case (TQSALE.exe) and
  // an unrelated name.
  m.processes->listed = {{501, "TQCfg.exe"}, {502, "TQMis.exe"},  {503, "XTQMis.exe"}, {504, "TQAcc.exe"},
                         {505, "TQPay.exe"}, {506, "TQSALE.exe"}, {507, "TQPay.exe"},  {508, "other"}};
  std::vector<std::string> order;
  // Every end is tagged if the data source still exists at that moment; untagged names in the
  // expected order show that the source went first.
  m.processes->onTerminate = [&](const tq::ProcessEntry& p) {
    order.push_back(p.exeName + (DsnRegistered() ? " (data source still there)" : ""));
  };
  QObject::connect(launcher.get(), &frmMain::exitConfirmed, [&] {
    order.push_back(std::string("exitConfirmed") + (DsnRegistered() ? " (data source still there)" : ""));
  });

  launcher->sbgExitProgram();

  ASSERT_EQ(m.boxes->boxes.size(), 1u);
  const auto& question = m.boxes->boxes[0];
  EXPECT_EQ(question.text, "프로그램을 종료하시겠습니까?");
  EXPECT_EQ(question.title, "프로그램 종료");
  EXPECT_EQ(question.icon, tq::MsgIcon::Information);
  EXPECT_EQ(question.buttons, tq::MsgButtons::YesNo);
  EXPECT_EQ(question.defaultAnswer, tq::MsgAnswer::Yes);
  // Programs are ended in the launcher's own order with each copy included, XTQMis.exe and the
  // unrelated name are left alone, and the signal comes last.
  EXPECT_EQ(order, (std::vector<std::string>{"TQMis.exe", "TQSALE.exe", "TQPay.exe", "TQPay.exe", "TQAcc.exe",
                                             "TQCfg.exe", "exitConfirmed"}));
}

TEST_F(LauncherWindow, ExitGoesOnWhenTheConnectionFileVanished) {
  LoadAndShow();
  tqtest::RemoveConnectionFile();
  m.processes->listed = {{601, "TQMis.exe"}};
  // The connection file is removed after Load, so the exit cannot read which entries to remove.
  QSignalSpy exited(launcher.get(), &frmMain::exitConfirmed);
  launcher->sbgExitProgram();
  EXPECT_EQ(exited.count(), 1);
  EXPECT_EQ(m.processes->terminated, (std::vector<std::string>{"TQMis.exe"}));
  EXPECT_EQ(m.boxes->boxes.size(), 1u);  // the question only
  // Nothing could be read, so nothing was removed; the next sign-in writes the entries over.
  EXPECT_TRUE(DsnRegistered());
  // The launcher now accepts being closed.
  EXPECT_TRUE(launcher->close());
}

TEST_F(LauncherWindow, LoadWithoutTheConnectionFileTellsTheUserAndGoesOn) {
  // Removed before Load: one error naming TQCONF, and then Load goes on, requesting the tray form
  // and filling in the labels.
  tqtest::RemoveConnectionFile();
  launcher->Load();
  ASSERT_EQ(m.boxes->boxes.size(), 1u);
  EXPECT_EQ(m.boxes->boxes[0].title, "에러");
  EXPECT_EQ(m.boxes->boxes[0].icon, tq::MsgIcon::Exclamation);
  EXPECT_NE(m.boxes->boxes[0].text.find("TQCONF"), std::string::npos);
  EXPECT_FALSE(DsnRegistered());
  EXPECT_EQ(trayFormRequests, 1);
  EXPECT_EQ(Label("lUserId")->text(), QStringLiteral("사용자ID : hong"));
  // A close request from the window system does not take the launcher away.
  launcher->show();
  // Refused while the exit has not been confirmed.
  EXPECT_FALSE(launcher->close());
  EXPECT_TRUE(launcher->isVisible());
}

// A release point and whether it counts as inside the exit picture, so that the question is asked.
struct ReleaseCase {
  QPoint at;  // in the pressed picture's coordinates
  bool asks;
};

class ExitPicture : public LauncherWindow, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ExitPicture, PressShowsThePressedPictureAndReleaseInsideAsks) {
  LoadAndShow();
  m.boxes->answers = {tq::MsgAnswer::No};
  // The press is inside the picture; only the release point varies.
  QTest::mousePress(Exit(0), Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_TRUE(Exit(1)->isVisible());
  QTest::mouseRelease(Exit(0), Qt::LeftButton, {}, GetParam().at);
  EXPECT_FALSE(Exit(1)->isVisible());
  // The cases count both far edges as inside: 116 and 30, one past the last pixel of a 116 by 30
  // picture, still ask, while 117, 31 and negative coordinates do not.
  EXPECT_EQ(m.boxes->boxes.size(), GetParam().asks ? 1u : 0u);
  // The answer is No, so the data source stays.
  EXPECT_TRUE(DsnRegistered());
}

INSTANTIATE_TEST_SUITE_P(Bounds, ExitPicture,
                         ::testing::Values(ReleaseCase{{0, 0}, true}, ReleaseCase{{58, 15}, true},
                                           ReleaseCase{{116, 30}, true}, ReleaseCase{{116, 0}, true},
                                           ReleaseCase{{117, 15}, false}, ReleaseCase{{50, 31}, false},
                                           ReleaseCase{{-1, 15}, false}, ReleaseCase{{40, -2}, false}));

TEST_F(LauncherWindow, RightButtonOnTheExitPictureCountsToo) {
  LoadAndShow();
  m.boxes->answers = {tq::MsgAnswer::No};
  QTest::mousePress(Exit(0), Qt::RightButton, {}, QPoint(20, 10));
  EXPECT_TRUE(Exit(1)->isVisible());
  QTest::mouseRelease(Exit(0), Qt::RightButton, {}, QPoint(21, 11));
  EXPECT_EQ(m.boxes->boxes.size(), 1u);
}

// The opener starts and only then finds no browser (xdg-open's exit code 3): the launcher has
// hidden already, and the message comes afterwards, on the launcher's own thread, with the address.
TEST_F(LauncherWindow, AnOpenerThatFindsNoBrowserLaterStillShowsTheMessage) {
  LoadAndShow();
  m.services.browser = TestBrowser(m.folder.path(), false);
  tq::WriteSetting(tq::REG_HOMEPAGE, "www.golf.example.kr");
  Click(Entry(7));
  EXPECT_FALSE(launcher->isVisible());
  // qWaitFor pumps events, so the message the opener's end posts to the launcher's thread can
  // arrive.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !m.boxes->boxes.empty(); }, 10000)) << "the failure never reached the user";
  ASSERT_EQ(m.boxes->boxes.size(), 1u);
  EXPECT_EQ(m.boxes->boxes[0].text,
            "사용중인 시스템에 Internet Explorer가 설치되어 있지 않습니다.\n"
            "사용중인 웹브라우저로 아래의 주소에서 직접 다운로드 받으시기 바랍니다.\n\nwww.golf.example.kr");
  EXPECT_EQ(m.boxes->boxes[0].icon, tq::MsgIcon::Critical);
}

// ----- the keyboard ------------------------------------------------------------------------------

// The launcher takes the keyboard when it is shown; Tab and Down walk the entries and the exit
// picture top to bottom, Shift+Tab and Up the other way, round at either end, and the focused
// picture wears the look's focus mark.
TEST_F(LauncherWindow, KeyboardWalksThePicturesInTheirOrder) {
  LoadAndShow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(launcher.get())) << "the launcher did not take the keyboard";
  std::vector<QWidget*> order;
  for (int i = 0; i < frmMain::kEntries; ++i) order.push_back(Entry(i));
  order.push_back(Exit(0));
  // Showing the launcher gives the first entry the focus.
  ASSERT_EQ(QApplication::focusWidget(), order[0]);

  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int step;
  } walks[] = {{Qt::Key_Tab, Qt::NoModifier, 1},
               {Qt::Key_Down, Qt::NoModifier, 1},
               {Qt::Key_Backtab, Qt::ShiftModifier, -1},
               {Qt::Key_Up, Qt::NoModifier, -1}};
  // n counts the entries and the exit picture together.
  const int n = int(order.size());
  for (const auto& walk : walks) {
    // Every walk starts from the first picture.
    order[0]->setFocus();
    for (int k = 1; k <= n; ++k) {
      QTest::keyClick(QApplication::focusWidget(), walk.key, walk.modifiers);
      // Wraps either way round: for n = 9, step -1 and k = 1, (-1 % 9 + 9) % 9 = 8, the exit
      // picture; k = n comes back to the first picture.
      EXPECT_EQ(QApplication::focusWidget(), order[size_t(((k * walk.step) % n + n) % n)])
          << "key " << walk.key << " press " << k;
    }
  }

  // The focus mark: the same picture looks different with and without the focus.
  Entry(3)->setFocus();
  // grab renders the whole label, the focus mark included, while Shown reads only its pixmap; so
  // the mark is drawn apart from the highlight picture.
  const QImage focused = Entry(3)->grab().toImage();
  Entry(4)->setFocus();
  const QImage plain = Entry(3)->grab().toImage();
  EXPECT_NE(focused, plain);
  EXPECT_EQ(Shown(Entry(3)), Picture(QStringLiteral(":/art/menu_normal_3.png"))) << "the focus is no highlight";
}

TEST_F(LauncherWindow, EnterAndSpaceChooseAsAClickDoes) {
  LoadAndShow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(launcher.get()));
  int printer = 0, password = 0;
  QObject::connect(launcher.get(), &frmMain::openPrinterDialog, [&] { ++printer; });
  QObject::connect(launcher.get(), &frmMain::openPasswordDialog, [&] { ++password; });

  Entry(5)->setFocus();
  // Return on the printer entry emits its signal and hides the launcher.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(printer, 1);
  EXPECT_FALSE(launcher->isVisible()) << "the entry hides the launcher, as a click does";

  launcher->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(launcher.get()));
  Entry(6)->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(password, 1);
  EXPECT_EQ(printer, 1);

  launcher->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(launcher.get()));
  m.boxes->answers = {tq::MsgAnswer::No};
  Exit(0)->setFocus();
  // The keypad's Enter on the exit picture asks the question; No keeps the launcher shown.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
  ASSERT_EQ(m.boxes->boxes.size(), 1u);
  EXPECT_EQ(m.boxes->boxes[0].text, "프로그램을 종료하시겠습니까?");
  EXPECT_TRUE(launcher->isVisible());
}

// Alt+F4 asks the exit question: as a key (no window manager) and as the window manager's close
// request; Yes ends the suite as the exit picture does.
TEST_F(LauncherWindow, AltF4AsksTheExitQuestion) {
  LoadAndShow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(launcher.get()));
  QSignalSpy exited(launcher.get(), &frmMain::exitConfirmed);
  // Two answers queued: No for the key, Yes for the later close request.
  m.boxes->answers = {tq::MsgAnswer::No, tq::MsgAnswer::Yes};

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4, Qt::AltModifier);
  ASSERT_EQ(m.boxes->boxes.size(), 1u);
  EXPECT_EQ(m.boxes->boxes[0].title, "프로그램 종료");
  EXPECT_TRUE(launcher->isVisible());
  EXPECT_EQ(exited.count(), 0);

  // The close event is refused at once and the question is asked afterwards, so the test waits for
  // the second box before checking the exit.
  EXPECT_FALSE(launcher->close()) << "the close request waits for the answer";
  ASSERT_TRUE(QTest::qWaitFor([&] { return m.boxes->boxes.size() == 2; }));
  EXPECT_EQ(exited.count(), 1);
  EXPECT_FALSE(DsnRegistered());
}

// The exit picture's tip shows while another window is the active one.
TEST_F(LauncherWindow, TheExitTipShowsWhenTheLauncherIsNotActive) {
  LoadAndShow();
  QWidget other;
  // Makes the other window take the activation when shown, leaving the launcher inactive.
  tq::gui::TakeKeyboardWhenShown(&other);
  other.setGeometry(10, 10, 100, 100);
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  ASSERT_FALSE(launcher->isActiveWindow());
  ASSERT_TRUE(MovePointer(Exit(0), QPoint(30, 12)));
  // The tip must appear even though the launcher is not the active window.
  ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 5000)) << "no tip";
  EXPECT_EQ(QToolTip::text(), QStringLiteral("OrvaneMain을 종료합니다"));
  QToolTip::hideText();
}

}  // namespace
