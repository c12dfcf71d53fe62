#include "shell/frmMain.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>
#include <exception>
#include <mutex>
#include <string>

#include "Artwork.h"
#include "database/DataSource.h"
#include "database/RunState.h"
#include "look/Picture.h"
#include "look/PictureButton.h"
#include "look/TQOcx.h"
#include "look/Twips.h"
#include "look/WindowLook.h"
#include "platform/Downloader.h"
#include "platform/MessageBoxService.h"
#include "platform/PlatformServices.h"
#include "platform/ProcessLauncher.h"
#include "platform/WindowState.h"
#include "settings/ConnectionFile.h"
#include "settings/Settings.h"
#include "shell/OpenHomepage.h"
#include "shell/ProgramControl.h"
#include "startup/FetchComponent.h"

using tq::gui::Px;
using tq::gui::TwipsRect;

const char* const frmMain::kProgramNames[kPrograms] = {"TQMis", "TQSALE", "TQPay", "TQAcc", "TQCfg"};
const char* const frmMain::kProgramFiles[kPrograms] = {"TQMis.exe", "TQSALE.exe", "TQPay.exe", "TQAcc.exe",
                                                       "TQCfg.exe"};

namespace {

// The captions the entry pictures show, used where a message names the program.
const char* const kEntryCaptions[frmMain::kEntries] = {"경영정보", "영업관리", "인사급여", "회계관리",
                                                       "환경관리", "인쇄설정", "암호변경", "홈페이지"};

constexpr int kWindowWidthTwips = 1995;
constexpr int kWindowHeightTwips = 5460;
constexpr int kEntryLeftTwips = 195;
constexpr int kEntryWidthTwips = 1605;
constexpr int kFirstEntryTopTwips = 1875;
constexpr int kExitLeftTwips = 150;
constexpr int kExitTopTwips = 4860;
constexpr int kExitWidthTwips = 1740;
constexpr int kExitHeightTwips = 450;

constexpr const char* kExitQuestion = "프로그램을 종료하시겠습니까?";
constexpr const char* kExitTitle = "프로그램 종료";
constexpr const char* kExitTooltip = "OrvaneMain을 종료합니다";
// What the exit picture shows, as a screen reader reads it.
constexpr const char* kExitCaption = "종료";

// The launcher registers the reports' data source from the connection file the sign-in has just
// read; only a file that vanished since then makes it fail.
constexpr const char* kDataSourceNotRegistered =
    "연결 정보 파일을 읽을 수 없어 보고서용 데이터 원본(TQCONF)을 등록하지 못했습니다.\n"
    "다른 프로그램의 보고서가 열리지 않을 수 있습니다. 관리자에게 문의하십시요.";

std::string EntryLabel(int index) {
  return std::string(kEntryCaptions[index]) + "(" + frmMain::kProgramFiles[index] + ")";
}

std::string WithDetail(std::string text, const char* detail) {
  if (detail && *detail) {
    text += "\n";
    text += detail;
  }
  return text;
}

}  // namespace

struct frmMain::Relay {
  std::mutex lock;
  QObject* target = nullptr;
};

frmMain::frmMain(tq::PlatformServices& services, tq::RunState& run, QWidget* parent)
    : QWidget(parent), services_(services), run_(run), relay_(std::make_shared<Relay>()) {
  relay_->target = this;
  tq::InitArtwork();
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Orvane Main"));
  setWindowIcon(tq::gui::AppIcon());
  tq::gui::MakeFramelessWithoutTaskbarButton(this);
  tq::gui::TakeKeyboardWhenShown(this);
  // Moves over the background restore the normal pictures, so the window sees moves without a
  // button held.
  setMouseTracking(true);
  // The exit picture's tip shows whether or not the launcher is the active window: after an
  // entry or a tray click it usually is not.
  setAttribute(Qt::WA_AlwaysShowToolTips);

  background_ = tq::gui::ArtPicture(QStringLiteral(":/art/main_back.png"));
  for (int i = 0; i < kEntries; ++i) {
    imgLst1_[i] = tq::gui::ArtPicture(QStringLiteral(":/art/menu_normal_%1.png").arg(i));
    imgLst2_[i] = tq::gui::ArtPicture(QStringLiteral(":/art/menu_hot_%1.png").arg(i));
  }

  const QPixmap pointerPicture = QPixmap::fromImage(QImage(QStringLiteral(":/art/pointer.png")));
  QCursor pointer = pointerPicture.isNull() ? QCursor(Qt::PointingHandCursor) : QCursor(pointerPicture, 12, 1);

  // The entries and the exit picture take the keyboard focus in the order of the pictures, top to
  // bottom (the order they are created in); Enter or Space run them as a click does.
  for (int i = 0; i < kEntries; ++i) {
    auto* picture = new tq::gui::PictureButton(this);
    picture->setObjectName(QStringLiteral("ImgMnu%1").arg(i));
    picture->setAccessibleName(QString::fromUtf8(kEntryCaptions[i]));
    connect(picture, &tq::gui::PictureButton::activated, this, [this, i] { ImgMnu_Click(i); });
    picture->setPixmap(imgLst1_[i]);
    picture->setCursor(pointer);
    picture->setMouseTracking(true);
    picture->installEventFilter(this);
    imgMnu_[i] = picture;
  }
  const QPixmap exitPictures[2] = {tq::gui::ArtPicture(QStringLiteral(":/art/exit_normal.png")),
                                   tq::gui::ArtPicture(QStringLiteral(":/art/exit_pressed.png"))};
  for (int i = 0; i < 2; ++i) {
    auto* picture = new tq::gui::PictureButton(this);
    picture->setObjectName(QStringLiteral("ImgExit%1").arg(i));
    picture->setAccessibleName(QString::fromUtf8(kExitCaption));
    picture->setAccessibleDescription(QString::fromUtf8(kExitTooltip));
    picture->setPixmap(exitPictures[i]);
    picture->setCursor(pointer);
    picture->setGeometry(TwipsRect(kExitLeftTwips, kExitTopTwips, kExitWidthTwips, kExitHeightTwips));
    // Moves over the exit picture leave a highlighted entry as it is: they are taken here and
    // go no further.
    picture->setMouseTracking(true);
    picture->installEventFilter(this);
    imgExit_[i] = picture;
  }
  imgExit_[0]->setToolTip(QString::fromUtf8(kExitTooltip));
  imgExit_[1]->hide();
  // The pressed picture only shows a press; the focus stays with the picture under it.
  imgExit_[1]->setFocusPolicy(Qt::NoFocus);
  connect(imgExit_[0], &tq::gui::PictureButton::activated, this, &frmMain::sbgExitProgram);

  auto makeUserLabel = [this](const char* name, const char* caption, int topTwips) {
    auto* label = new QLabel(QString::fromUtf8(caption), this);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(TQOcx::DialogFont());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0x40, 0x40, 0x40));
    label->setPalette(palette);
    label->setAutoFillBackground(false);
    label->move(Px(120), Px(topTwips));
    label->adjustSize();
    // Like the exit picture, the labels keep pointer moves from the background.
    label->setMouseTracking(true);
    label->installEventFilter(this);
    return label;
  };
  lUserId_ = makeUserLabel("lUserId", "사용자ID", 945);
  lUserName_ = makeUserLabel("lUserName", "사용자명", 1215);
}

frmMain::~frmMain() {
  // A report still on its way finds nobody to show it to.
  std::lock_guard<std::mutex> hold(relay_->lock);
  relay_->target = nullptr;
}

void frmMain::Load() {
  try {
    tq::RegisterDataSource();
  } catch (const tq::ConnectionFileError&) {
    if (services_.messages)
      services_.messages->Show(kDataSourceNotRegistered, tq::kTitleError, tq::MsgIcon::Exclamation);
  }
  sbgFormInit();
  lUserId_->setText(QStringLiteral("사용자ID : ") + QString::fromStdString(run_.CurrentUserCode));
  lUserName_->setText(QStringLiteral("사용자명 : ") + QString::fromStdString(run_.CurrentUserName));
  lUserId_->adjustSize();
  lUserName_->adjustSize();
  emit showTrayForm();
}

void frmMain::sbgFormInit() {
  setFixedSize(Px(kWindowWidthTwips), Px(kWindowHeightTwips));
  QScreen* screen = QGuiApplication::primaryScreen();
  QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
  // Screen width minus window width, in twips: the same whole number of pixels.
  move(area.x() + area.width() - Px(kWindowWidthTwips), area.y());

  int t = kFirstEntryTopTwips;
  for (int i = 0; i < kEntries; ++i) {
    imgMnu_[i]->setGeometry(TwipsRect(kEntryLeftTwips, t, kEntryWidthTwips, kEntryHeightTwips[i]));
    t += kEntryHeightTwips[i];
  }
  for (QLabel* picture : imgExit_) picture->move(Px(kExitLeftTwips), Px(kExitTopTwips));
}

void frmMain::sbgBtnInit() {
  if (!hoverActive_) return;
  for (int i = 0; i < kEntries; ++i) imgMnu_[i]->setPixmap(imgLst1_[i]);
  hoverActive_ = false;
}

void frmMain::HoverEntry(int index) {
  // Every picture is assigned again on each move, the one under the pointer highlighted.
  for (int i = 0; i < kEntries; ++i) {
    if (i == index) {
      imgMnu_[i]->setPixmap(imgLst2_[i]);
      hoverActive_ = true;
    } else {
      imgMnu_[i]->setPixmap(imgLst1_[i]);
    }
  }
}

void frmMain::RunProgramEntry(int index) {
  const char* name = kProgramNames[index];
  const char* file = kProgramFiles[index];
  try {
    if (tq::ActivateProgram(name, *services_.processes, *services_.windows)) return;
    // The started program gets the launcher's native window handle in decimal as its argument.
    const std::string handle = QString::number(static_cast<qulonglong>(winId())).toStdString();
    // Each entry asks the location afresh, even one that did not answer the last time.
    services_.downloaders->ForgetUnreachableLocations();
    tq::FetchComponent(services_, file, 0, true, handle);
  } catch (const tq::FolderNotWritable& e) {
    // The old copy, where there is one, was started; a missing program was not.
    services_.messages->Show(EntryLabel(index) + " 프로그램을 새로 받지 못했습니다.\n" + tq::NotWritableText(e),
                             tq::kTitleError, tq::MsgIcon::Exclamation);
  } catch (const tq::SignatureError& e) {
    // Nothing was started: the file or its signature does not hold.
    services_.messages->Show(WithDetail(EntryLabel(index) + " 프로그램을 실행하지 않았습니다.", e.what()),
                             tq::kTitleError, tq::MsgIcon::Exclamation);
  } catch (const tq::UpdateKeyError& e) {
    services_.messages->Show(WithDetail(EntryLabel(index) + " 프로그램을 실행하지 않았습니다.", e.what()),
                             tq::kTitleError, tq::MsgIcon::Exclamation);
  } catch (const tq::DownloadError& e) {
    services_.messages->Show(WithDetail(EntryLabel(index) + " 프로그램을 내려받지 못했습니다.", e.what()),
                             tq::kTitleError, tq::MsgIcon::Exclamation);
  } catch (const tq::StartError& e) {
    services_.messages->Show(WithDetail(EntryLabel(index) + " 프로그램을 실행하지 못했습니다.", e.what()),
                             tq::kTitleError, tq::MsgIcon::Exclamation);
  } catch (const std::exception& e) {
    services_.messages->Show(WithDetail(EntryLabel(index) + " 프로그램을 시작하는 중에 오류가 발생했습니다.", e.what()),
                             tq::kTitleError, tq::MsgIcon::Exclamation);
  }
}

void frmMain::ImgMnu_Click(int index) {
  if (index < 0 || index >= kEntries) return;
  if (index < kPrograms) {
    RunProgramEntry(index);
  } else if (index == 5) {
    emit openPrinterDialog();
  } else if (index == 6) {
    emit openPasswordDialog();
  } else {
    OpenHomepageEntry();
  }
  if (!trayIconPresent_) {
    // Nothing could show it again, so it stays; after a dialog of its own it waits for typing.
    if (index == 5 || index == 6) tq::TakeKeyboard(this);
    return;
  }
  run_.MainVisible = false;
  hide();
}

void frmMain::OpenHomepageEntry() {
  // The opener is not waited for; if it reports afterwards that it could not open the address,
  // the message is shown on this window's thread, through its event queue.
  std::shared_ptr<Relay> relay = relay_;
  tq::OpenHomepage(services_, tq::ReadSetting(tq::REG_HOMEPAGE), [relay](std::function<void()> call) {
    std::lock_guard<std::mutex> hold(relay->lock);
    if (relay->target) QMetaObject::invokeMethod(relay->target, std::move(call), Qt::QueuedConnection);
  });
}

void frmMain::sbgExitProgram() {
  // One question at a time (Alt+F4 while it is asked, or the window manager's close).
  if (askingExit_ || exiting_) return;
  askingExit_ = true;
  tq::MsgAnswer answer = services_.messages->Show(kExitQuestion, kExitTitle, tq::MsgIcon::Information,
                                                  tq::MsgButtons::YesNo, tq::MsgAnswer::Yes);
  askingExit_ = false;
  if (answer != tq::MsgAnswer::Yes) return;
  // The exit goes on whatever fails here: a connection file that vanished meanwhile leaves the
  // data source in place (the next sign-in writes it over), and a program that cannot be ended
  // is passed over.
  try {
    tq::RemoveDataSource();
  } catch (const std::exception&) {
  }
  for (const char* name : kProgramNames) {
    try {
      tq::KillProgram(name, *services_.processes);
    } catch (const std::exception&) {
    }
  }
  exiting_ = true;
  // The receiver may unload this window: nothing of it is touched after the signal.
  emit exitConfirmed();
}

int frmMain::EntryIndexOf(QObject* object) const {
  for (int i = 0; i < kEntries; ++i)
    if (imgMnu_[i] == object) return i;
  return -1;
}

bool frmMain::event(QEvent* event) {
  // An activation that arrives after the launcher was hidden again is stale and must not mark
  // the hidden launcher as shown.
  if (event->type() == QEvent::WindowActivate && isVisible()) run_.MainVisible = true;
  return QWidget::event(event);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (int index = EntryIndexOf(watched); index >= 0) {
    if (type == QEvent::MouseMove) {
      HoverEntry(index);
      return true;
    }
    if (type == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // A click: the left button released over the entry it was pressed on (the press grabs
      // the mouse, so the release comes to the pressed entry).
      if (mouse->button() == Qt::LeftButton && imgMnu_[index]->rect().contains(mouse->position().toPoint())) {
        ImgMnu_Click(index);
        return true;
      }
    }
    return QWidget::eventFilter(watched, event);
  }

  if (watched == imgExit_[0] || watched == imgExit_[1]) {
    auto* picture = static_cast<QLabel*>(watched);
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
      exitPressedOn_ = picture;
      imgExit_[1]->show();
      imgExit_[1]->raise();
      return true;
    }
    if (type == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      imgExit_[1]->hide();
      if (!exitPressedOn_) return true;
      // The release point in the coordinates of the picture that received the press; the
      // bounds count as inside.
      QPointF p = mouse->position();
      if (picture != exitPressedOn_) p = exitPressedOn_->mapFromGlobal(mouse->globalPosition());
      exitPressedOn_ = nullptr;
      const bool inside = p.x() >= 0 && p.x() <= imgExit_[1]->width() && p.y() >= 0 && p.y() <= imgExit_[1]->height();
      if (inside) sbgExitProgram();  // may unload this window: return without touching it
      return true;
    }
    if (type == QEvent::MouseMove) return true;
    return QWidget::eventFilter(watched, event);
  }

  if ((watched == lUserId_ || watched == lUserName_) && type == QEvent::MouseMove) return true;
  return QWidget::eventFilter(watched, event);
}

void frmMain::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!background_.isNull()) painter.drawPixmap(0, 0, background_);
}

void frmMain::mouseMoveEvent(QMouseEvent* event) {
  sbgBtnInit();
  QWidget::mouseMoveEvent(event);
}

// MainVisible follows what the user sees: a window manager need not activate the launcher when
// it appears (so activation alone could leave the flag false while it is on screen), and it may
// also take the launcher off screen on its own (minimising).
void frmMain::showEvent(QShowEvent* event) {
  run_.MainVisible = true;
  QWidget::showEvent(event);
}

void frmMain::hideEvent(QHideEvent* event) {
  run_.MainVisible = false;
  QWidget::hideEvent(event);
}

void frmMain::closeEvent(QCloseEvent* event) {
  // The launcher is left only through the exit question; a close request from the window system
  // (Alt+F4 under a window manager) asks it, as the exit picture does.
  if (exiting_) {
    event->accept();
    return;
  }
  event->ignore();
  QMetaObject::invokeMethod(this, &frmMain::sbgExitProgram, Qt::QueuedConnection);
}

void frmMain::MoveFocus(int step) {
  // The entries and the exit picture, top to bottom, round at either end.
  std::array<QWidget*, kEntries + 1> order{};
  for (int i = 0; i < kEntries; ++i) order[size_t(i)] = imgMnu_[size_t(i)];
  order[kEntries] = imgExit_[0];
  const int count = int(order.size());
  int at = 0;
  for (int i = 0; i < count; ++i)
    if (order[size_t(i)]->hasFocus()) at = i;
  order[size_t((at + step + count) % count)]->setFocus(step < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
}

void frmMain::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up:
      MoveFocus(-1);
      return;
    case Qt::Key_Down:
      MoveFocus(1);
      return;
    case Qt::Key_F4:
      // Without a window manager nobody turns Alt+F4 into a close request.
      if (event->modifiers() == Qt::AltModifier) {
        sbgExitProgram();
        return;
      }
      break;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}
