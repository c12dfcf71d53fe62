// The printer settings dialog over the real key store (a temporary machine root) and the
// installed printers: those of a private cupsd on Linux, of the print spooler on Windows.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <map>

#include "dialogs/DialogChecks.h"
#include "look/TQOcx.h"
#include "platform/KeyStore.h"
#include "platform/Printers.h"
#include "printing/frmPrtSet.h"
#include "settings/Settings.h"
#include "support/TempMachineRoot.h"

#ifdef _WIN32
#include "support/SpoolerPrinters.h"
#else
#include "dialogs/PrivateCupsd.h"
#endif

// Readable failure output for Qt text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

const char* const kCombos[] = {"cPrtDeviceA", "cPrtDeviceB", "cPrtPortA", "cPrtPortB", "cPrtDriverA", "cPrtDriverB"};

struct Stored {
  std::string deviceA, deviceB, portA, portB, driverA, driverB;
};

// Stores the six values the way the suite's other programs leave them: with a terminating NUL,
// so the blanks around a value survive the reading.
void Store(const Stored& s) {
  auto key = tq::RegKey::Create(tq::kSettingsKey);
  ASSERT_TRUE(key);
  auto set = [&key](int32_t slot, const std::string& value) {
    ASSERT_TRUE(key->Set(tq::SettingName(slot), tq::kRegSz, value + std::string(1, '\0')));
  };
  set(tq::REG_PRTSETDEVICEA, s.deviceA);
  set(tq::REG_PRTSETDEVICEB, s.deviceB);
  set(tq::REG_PRTSETPORTA, s.portA);
  set(tq::REG_PRTSETPORTB, s.portB);
  set(tq::REG_PRTSETDRIVERA, s.driverA);
  set(tq::REG_PRTSETDRIVERB, s.driverB);
}

Stored ReadBack() {
  return {tq::ReadSetting(tq::REG_PRTSETDEVICEA), tq::ReadSetting(tq::REG_PRTSETDEVICEB),
          tq::ReadSetting(tq::REG_PRTSETPORTA),   tq::ReadSetting(tq::REG_PRTSETPORTB),
          tq::ReadSetting(tq::REG_PRTSETDRIVERA), tq::ReadSetting(tq::REG_PRTSETDRIVERB)};
}

// The raw data of the six values, as the key store holds them (blanks included); missing
// values are left out.
std::map<std::string, std::string> RawValues() {
  std::map<std::string, std::string> out;
  auto key = tq::RegKey::Open(tq::kSettingsKey);
  if (!key) return out;
  for (int slot = tq::REG_PRTSETDEVICEA; slot <= tq::REG_PRTSETPORTB; ++slot) {
    if (auto v = key->Query(tq::SettingName(slot))) out[tq::SettingName(slot)] = v->bytes;
  }
  return out;
}

#define EXPECT_STORED(actual, expected)                       \
  do {                                                        \
    const Stored a_ = (actual), e_ = (expected);              \
    EXPECT_EQ(a_.deviceA, e_.deviceA) << "REG_PRTSETDEVICEA"; \
    EXPECT_EQ(a_.deviceB, e_.deviceB) << "REG_PRTSETDEVICEB"; \
    EXPECT_EQ(a_.portA, e_.portA) << "REG_PRTSETPORTA";       \
    EXPECT_EQ(a_.portB, e_.portB) << "REG_PRTSETPORTB";       \
    EXPECT_EQ(a_.driverA, e_.driverA) << "REG_PRTSETDRIVERA"; \
    EXPECT_EQ(a_.driverB, e_.driverB) << "REG_PRTSETDRIVERB"; \
  } while (0)

QStringList Items(QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

// The three printers every case lists: Alpha, mid and zeta, installed out of order and in mixed
// case (the list must depend on neither). On Linux the queues of a private cupsd; on Windows
// printers of the prefix's spooler, under the same driver names, on local ports.
#ifdef _WIN32
class TestPrinters {
 public:
  static bool Available() { return true; }
  // Installed (again) before each case; gone for the case that wants none.
  void Install() {
    if (installed_) return;
    spooler_.InstallPrinter("zeta", L"FILE:", "Local Raw Printer");
    spooler_.InstallPrinter("Alpha", L"LPT1:", "Generic PostScript Printer");
    spooler_.InstallPrinter("mid", L"LPT2:", "Generic PCL Laser Printer");
    installed_ = true;
  }
  void NoneInstalled() {
    spooler_.RemoveAll();
    installed_ = false;
  }

 private:
  tqtest::SpoolerPrinters spooler_;
  bool installed_ = false;
};
const QStringList kPorts = {"LPT1:", "LPT2:", "FILE:"};
#else
class TestPrinters {
 public:
  static bool Available() { return dialogs_test::PrivateCupsd::Available(); }
  void Install() {
    if (!added_) server_.AddSampleQueues();
    added_ = true;
    server_.PointClientsHere();
  }
  // Clients pointed at a port where no print server listens.
  void NoneInstalled() {
    const int port = dialogs_test::FreeLoopbackPort();
    ::setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
  }

 private:
  dialogs_test::PrivateCupsd server_;
  bool added_ = false;
};
const QStringList kPorts = {"socket://127.0.0.1:9101", "socket://127.0.0.1:9102", "file:///dev/null"};
#endif
const QStringList kDevices = {"Alpha", "mid", "zeta"};
const QStringList kDrivers = {"Generic PostScript Printer", "Generic PCL Laser Printer", "Local Raw Printer"};

class PrinterDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (TestPrinters::Available()) testPrinters_ = new TestPrinters();
  }
  static void TearDownTestSuite() {
    delete testPrinters_;
    testPrinters_ = nullptr;
  }
  void SetUp() override {
    if (!testPrinters_) GTEST_SKIP() << "cupsd is not installed (package cups)";
    testPrinters_->Install();
  }

  // Opens the dialog as the launcher does (shown, on top), without the modal loop.
  std::unique_ptr<frmPrtSet> Open() {
    auto dialog = std::make_unique<frmPrtSet>(*printers_);
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    return dialog;
  }
  static QComboBox* Box(QWidget* dialog, const char* name) {
    auto* box = dialog->findChild<QComboBox*>(QString::fromLatin1(name));
    EXPECT_NE(box, nullptr) << name;
    return box;
  }
  static void Click(QWidget* dialog, const char* button) {
    auto* b = dialog->findChild<TQOcx::btnButton*>(QString::fromLatin1(button));
    ASSERT_NE(b, nullptr) << button;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  // A pick from the open list with the keyboard, as a user makes it.
  static void Pick(QComboBox* box, int row) {
    box->showPopup();
    QAbstractItemView* view = box->view();
    view->setCurrentIndex(view->model()->index(row, 0));
    QTest::keyClick(view, Qt::Key_Return);
  }

  static TestPrinters* testPrinters_;
  TempMachineRoot root_;
  std::unique_ptr<tq::PrinterList> printers_ = tq::MakePrinterList();
};
TestPrinters* PrinterDialogTest::testPrinters_ = nullptr;

// What a secondary printer that has since been removed, a primary printer stored with blanks
// around every value, and differing stored ports look like.
const Stored kStoredWithBlanks = {"  mid  ", " OldLaser ", "  lpt1:  ", " usb://old ", " PCL 5 ", "  Old Driver  "};

TEST_F(PrinterDialogTest, WindowHasItsControlsAtTheirPlacesWithTheHiddenOnesHidden) {
  auto dialog = Open();
  TQOcx::xPanel* panel = dialogs_test::ExpectDialogFrame(dialog.get(), 4845, 1485, "프린터 설정");
  ASSERT_NE(panel, nullptr);
  dialogs_test::ExpectPlaces(panel, {
                                        {"lTitle2", QRect(10, 27, 87, 21), true},
                                        {"cPrtDeviceB", QRect(100, 27, 210, 20), true},
                                        {"btnChange", QRect(103, 58, 101, 28), true},
                                        {"btnExit", QRect(208, 58, 101, 28), true},
                                        {"lTitle1", QRect(10, 49, 87, 21), false},
                                        {"cPrtDeviceA", QRect(100, 49, 210, 20), false},
                                        {"cPrtPortB", QRect(4, 27, 60, 20), false},
                                        {"cPrtDriverB", QRect(42, 27, 60, 20), false},
                                        {"cPrtDriverA", QRect(38, 48, 60, 20), false},
                                        {"cPrtPortA", QRect(0, 48, 60, 20), false},
                                    });
  EXPECT_EQ(dialog->findChild<TQOcx::lTitle*>("lTitle2")->caption(), "보조 프린터");
  EXPECT_EQ(dialog->findChild<TQOcx::lTitle*>("lTitle1")->caption(), "기본 프린터");
  dialogs_test::ExpectChangeAndExitButtons(dialog.get());
  auto* change = dialog->findChild<TQOcx::btnButton*>("btnChange");
  auto* exit = dialog->findChild<TQOcx::btnButton*>("btnExit");
  for (const char* name : kCombos) EXPECT_TRUE(Box(dialog.get(), name)->isEditable()) << name;

  // Tab order: the hidden primary box first, then the visible ones, then the hidden lists.
  const QStringList focusable = {"cPrtDeviceA", "cPrtDeviceB", "btnChange",   "btnExit",
                                 "cPrtPortB",   "cPrtDriverB", "cPrtDriverA", "cPrtPortA"};
  QStringList chain;
  QWidget* w = dialog.get();
  do {
    if (focusable.contains(w->objectName())) chain << w->objectName();
    w = w->nextInFocusChain();
  } while (w != dialog.get());
  EXPECT_EQ(chain, QStringList({"cPrtDeviceA", "cPrtDeviceB", "btnChange", "btnExit", "cPrtPortB", "cPrtDriverB",
                                "cPrtDriverA", "cPrtPortA"}));
  // Only visible controls take the focus: Tab goes round the three visible ones.
  EXPECT_TRUE(Box(dialog.get(), "cPrtDeviceB")->hasFocus());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), change);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), exit);
}

TEST_F(PrinterDialogTest, LoadsTheInstalledPrintersInOrderAndTheStoredTextsAsStored) {
  Store(kStoredWithBlanks);
  auto dialog = Open();
  // Six parallel lists, one entry per printer in the server's order.
  EXPECT_EQ(Items(Box(dialog.get(), "cPrtDeviceA")), kDevices);
  EXPECT_EQ(Items(Box(dialog.get(), "cPrtDeviceB")), kDevices);
  EXPECT_EQ(Items(Box(dialog.get(), "cPrtPortA")), kPorts);
  EXPECT_EQ(Items(Box(dialog.get(), "cPrtPortB")), kPorts);
  EXPECT_EQ(Items(Box(dialog.get(), "cPrtDriverA")), kDrivers);
  EXPECT_EQ(Items(Box(dialog.get(), "cPrtDriverB")), kDrivers);
  // Texts exactly as stored, blanks included, whether in the list or not.
  EXPECT_EQ(Box(dialog.get(), "cPrtDeviceA")->currentText(), "  mid  ");
  EXPECT_EQ(Box(dialog.get(), "cPrtDeviceB")->currentText(), " OldLaser ");
  EXPECT_EQ(Box(dialog.get(), "cPrtPortA")->currentText(), "  lpt1:  ");
  EXPECT_EQ(Box(dialog.get(), "cPrtPortB")->currentText(), " usb://old ");
  EXPECT_EQ(Box(dialog.get(), "cPrtDriverA")->currentText(), " PCL 5 ");
  EXPECT_EQ(Box(dialog.get(), "cPrtDriverB")->currentText(), "  Old Driver  ");
}

TEST_F(PrinterDialogTest, SavingUnchangedWritesEveryValueBackTrimmedAndCloses) {
  // The printer no longer installed stays the secondary printer, and the primary side, which
  // the dialog does not offer, comes back as loaded without its blanks.
  Store(kStoredWithBlanks);
  auto dialog = Open();
  Click(dialog.get(), "btnChange");
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_STORED(ReadBack(), (Stored{"mid", "OldLaser", "lpt1:", "usb://old", "PCL 5", "Old Driver"}));
  // Written, not just read back trimmed: the store itself holds no blanks any more.
  EXPECT_EQ(RawValues().at("REG_PRTSETDEVICEA"), "mid");
  EXPECT_EQ(RawValues().at("REG_PRTSETDRIVERB"), "Old Driver");
}

TEST_F(PrinterDialogTest, PickingTheThirdPrinterMovesTheSecondaryPortAndDriverToItsOwn) {
  Store(kStoredWithBlanks);
  auto dialog = Open();
  Pick(Box(dialog.get(), "cPrtDeviceB"), 2);
  EXPECT_EQ(Box(dialog.get(), "cPrtDeviceB")->currentText(), "zeta");
  EXPECT_EQ(Box(dialog.get(), "cPrtPortB")->currentText(), kPorts[2]);
  EXPECT_EQ(Box(dialog.get(), "cPrtDriverB")->currentText(), "Local Raw Printer");
  // The primary side does not move with it.
  EXPECT_EQ(Box(dialog.get(), "cPrtPortA")->currentText(), "  lpt1:  ");
  EXPECT_EQ(Box(dialog.get(), "cPrtDriverA")->currentText(), " PCL 5 ");

  Click(dialog.get(), "btnChange");
  EXPECT_STORED(ReadBack(), (Stored{"mid", "zeta", "lpt1:", kPorts[2].toStdString(), "PCL 5", "Local Raw Printer"}));
}

TEST_F(PrinterDialogTest, TypingANameMovesNothingAndIsSavedAsTyped) {
  Store(kStoredWithBlanks);
  auto dialog = Open();
  QComboBox* device = Box(dialog.get(), "cPrtDeviceB");
  // The exact name of an installed printer, then the focus leaves the box.
  device->lineEdit()->selectAll();
  QTest::keyClicks(device->lineEdit(), "mid");
  QTest::keyClick(device->lineEdit(), Qt::Key_Return);
  QTest::keyClick(device->lineEdit(), Qt::Key_Tab);
  EXPECT_FALSE(device->hasFocus());
  EXPECT_TRUE(dialog->isVisible()) << "Enter must not save";
  EXPECT_EQ(device->currentText(), "mid");
  EXPECT_EQ(Box(dialog.get(), "cPrtPortB")->currentText(), " usb://old ");
  EXPECT_EQ(Box(dialog.get(), "cPrtDriverB")->currentText(), "  Old Driver  ");
  EXPECT_EQ(device->count(), 3) << "typed text is not added to the list";

  Click(dialog.get(), "btnChange");
  EXPECT_STORED(ReadBack(), (Stored{"mid", "mid", "lpt1:", "usb://old", "PCL 5", "Old Driver"}));
}

TEST_F(PrinterDialogTest, ExitWritesNothingEvenAfterAPick) {
  // A workstation that never had printers assigned: every text starts empty (the designed
  // "Combo1" of the hidden boxes included), and after exit the store still has no value.
  auto dialog = Open();
  for (const char* name : kCombos) EXPECT_EQ(Box(dialog.get(), name)->currentText(), "") << name;
  Pick(Box(dialog.get(), "cPrtDeviceB"), 1);
  EXPECT_EQ(Box(dialog.get(), "cPrtPortB")->currentText(), kPorts[1]);
  Click(dialog.get(), "btnExit");
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_TRUE(RawValues().empty());
}

TEST_F(PrinterDialogTest, EnterAndEscapeDoNothing) {
  Store(kStoredWithBlanks);
  auto dialog = Open();
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  QTest::keyClick(dialog.get(), Qt::Key_Return);
  QTest::keyClick(Box(dialog.get(), "cPrtDeviceB"), Qt::Key_Enter);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(RawValues().at("REG_PRTSETDEVICEB"), std::string(" OldLaser \0", 11));
}

TEST_F(PrinterDialogTest, WithoutAPrintServerTheListsAreEmptyAndSavingStillTrims) {
  testPrinters_->NoneInstalled();
  Store(kStoredWithBlanks);
  auto dialog = Open();
  for (const char* name : kCombos) EXPECT_EQ(Box(dialog.get(), name)->count(), 0) << name;
  EXPECT_EQ(Box(dialog.get(), "cPrtDeviceB")->currentText(), " OldLaser ");
  Click(dialog.get(), "btnChange");
  EXPECT_STORED(ReadBack(), (Stored{"mid", "OldLaser", "lpt1:", "usb://old", "PCL 5", "Old Driver"}));
}

}  // namespace
