#include "shell/frmMenu.h"

#include <QIcon>

#include "Artwork.h"
#include "database/RunState.h"
#include "look/Picture.h"
#include "platform/Codepage.h"
#include "platform/WindowState.h"
#include "settings/Settings.h"
#include "shell/frmMain.h"

namespace tq {

namespace {

// Length of the UTF-8 sequence that starts with byte `lead` (1 for a stray byte, which the
// conversion turns into one "?").
size_t Utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

}  // namespace

std::string TrayTipText(std::string_view storedUserName) {
  std::string_view name = storedUserName;
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  const std::string full = std::string(name) + " 로그인중";

  // Whole characters only, as long as their code-page form leaves room for the NUL.
  std::string tip;
  size_t ansiBytes = 0;
  for (size_t i = 0; i < full.size();) {
    size_t len = std::min(Utf8SequenceLength(static_cast<unsigned char>(full[i])), full.size() - i);
    std::string_view ch(full.data() + i, len);
    size_t chBytes = Utf8ToAnsi(ch).size();
    if (ansiBytes + chBytes > kTrayTipBytes - 1) break;
    ansiBytes += chBytes;
    tip.append(ch);
    i += len;
  }
  return tip;
}

int TrayMessageOf(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    // Qt reports one click rather than each release: a left click stands for the left button's
    // release, and the second click of a double click for its second release.
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
      return kTrayLeftButtonUp;
    case QSystemTrayIcon::Context:
      return kTrayRightButtonUp;
    default:
      return 0;
  }
}

}  // namespace tq

frmMenu::frmMenu(tq::RunState& run, frmMain& launcher, QObject* parent)
    : QObject(parent), run_(run), launcher_(&launcher) {
  tq::InitArtwork();
  setObjectName(QStringLiteral("frmMenu"));
  trayIcon_ = new QSystemTrayIcon(tq::gui::AppIcon(), this);
  trayIcon_->setObjectName(QStringLiteral("TrayIcon"));
  trayIcon_->setToolTip(QString::fromStdString(tq::TrayTipText(tq::ReadSetting(tq::REG_USERNAME))));
  connect(trayIcon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { TrayMessage(tq::TrayMessageOf(reason)); });
  // Without a tray host the icon cannot be added; the program runs on without it, and the
  // launcher then stays on screen after its entries.
  trayIcon_->show();
  launcher_->setTrayIconPresent(QSystemTrayIcon::isSystemTrayAvailable());
}

frmMenu::~frmMenu() {
  trayIcon_->hide();
  if (launcher_) launcher_->setTrayIconPresent(false);
}

void frmMenu::TrayMessage(int message) {
  lastMessage_ = message;
  if (busy_) return;  // a report that arrives while one is handled is dropped
  if (!launcher_) return;
  busy_ = true;
  if (message == tq::kTrayLeftButtonUp) {
    // The flag is inverted by writing the new state outright: showing the launcher has already
    // marked it shown (and may mark it again on activation), so a plain inversion afterwards
    // would leave it saying hidden while the launcher is on screen.
    if (run_.MainVisible) {
      launcher_->hide();
      run_.MainVisible = false;
    } else {
      launcher_->sbgBtnInit();
      ShowLauncher();
      run_.MainVisible = true;
    }
  } else if (message == tq::kTrayRightButtonUp) {
    launcher_->sbgBtnInit();
    ShowLauncher();
    run_.MainVisible = true;
  }
  busy_ = false;
}

void frmMenu::ShowLauncher() {
  // A launcher the window manager minimised comes back as well; it is brought to the front.
  if (launcher_->isMinimized()) launcher_->setWindowState(launcher_->windowState() & ~Qt::WindowMinimized);
  launcher_->show();
  launcher_->raise();
  // Already on screen, it gets no new show: it asks for the keyboard here.
  tq::TakeKeyboard(launcher_);
}
