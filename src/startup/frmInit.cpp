#include "startup/frmInit.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QShowEvent>
#include <QTimer>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>

#include "Artwork.h"
#include "look/Picture.h"
#include "look/TQOcx.h"
#include "look/Twips.h"
#include "look/WindowLook.h"
#include "platform/PlatformServices.h"
#include "platform/SingleInstance.h"
#include "startup/FetchComponent.h"
#include "startup/UpdatePass.h"

namespace {

const QColor kPanelColour(212, 208, 200);

QLabel* MakePanel(QWidget* parent, const char* name, const QString& caption) {
  auto* panel = new QLabel(caption, parent);
  panel->setObjectName(QString::fromLatin1(name));
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(1);
  panel->setAlignment(Qt::AlignCenter);
  panel->setFont(TQOcx::DialogFont());
  panel->setFocusPolicy(Qt::NoFocus);
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, kPanelColour);
  pal.setColor(QPalette::WindowText, pal.color(QPalette::ButtonText));
  panel->setPalette(pal);
  panel->setAutoFillBackground(true);
  return panel;
}

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

frmInit::frmInit(tq::PlatformServices& services, tq::SingleInstance* instance, QWidget* parent)
    : QWidget(parent), services_(services), instance_(instance) {
  using tq::gui::Px;
  using tq::gui::TwipsRect;
  setObjectName(QStringLiteral("frmInit"));
  setWindowTitle(QStringLiteral("Form1"));
  setFixedSize(Px(3810), Px(3420));
  tq::InitArtwork();
  setWindowIcon(tq::gui::AppIcon());

  SSPanel2 = MakePanel(this, "SSPanel2", QStringLiteral("SSPanel2"));
  SSPanel2->setGeometry(TwipsRect(60, 60, 3690, 2685));
  Image1 = new QLabel(SSPanel2);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(TwipsRect(75, 75, 3540, 2535));
  Image1->setScaledContents(true);
  Image1->setAutoFillBackground(true);  // covers the panel's caption even without the artwork
  Image1->setPalette(SSPanel2->palette());
  QPixmap art = tq::gui::ArtPicture(QStringLiteral(":/art/startup.png"));
  if (!art.isNull()) Image1->setPixmap(art);

  SSPanel1 = MakePanel(this, "SSPanel1", QStringLiteral("프로그램 구동을 위해 버젼체크 중입니다."));
  SSPanel1->setGeometry(TwipsRect(60, 2775, 3690, 330));

  ProgBar = new QProgressBar(this);
  ProgBar->setObjectName(QStringLiteral("ProgBar"));
  ProgBar->setGeometry(TwipsRect(60, 3120, 3690, 210));
  ProgBar->setRange(0, 5);
  ProgBar->setValue(0);
  ProgBar->setTextVisible(false);
  ProgBar->setFocusPolicy(Qt::NoFocus);

  tq::gui::MakeFramelessWithoutTaskbarButton(this);
}

frmInit::~frmInit() = default;

void frmInit::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (passQueued_) return;
  passQueued_ = true;
  tq::gui::CentreOnScreen(this);
  // Window managers differ on whether and when a new window becomes active: the pass starts
  // once the first show has been handled, whatever the window manager does.
  QMetaObject::invokeMethod(this, &frmInit::RunUpdatePass, Qt::QueuedConnection);
}

void frmInit::RunUpdatePass() {
  bool changed = false;
  std::optional<tq::FolderNotWritable> notWritable;
  std::optional<tq::UpdateKeyError> keyError;
  std::exception_ptr failure;
  {
    QEventLoop wait;
    QPointer<frmInit> self(this);
    std::thread worker([&] {
      try {
        changed = tq::RunUpdatePass(
            services_,
            [&](int value) {
              QMetaObject::invokeMethod(
                  this,
                  [self, value] {
                    if (self) self->ProgBar->setValue(value);
                  },
                  Qt::QueuedConnection);
            },
            &notWritable, &keyError);
      } catch (...) {
        failure = std::current_exception();
      }
      QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Paints and timers go on; clicks and keys wait until the pass is over.
    wait.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
  }

  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const tq::DownloadError& e) {
      Fail(QStringLiteral("구성 요소를 받지 못했습니다.\n") + QString::fromUtf8(e.what()));
    } catch (const tq::StartError& e) {
      Fail(QStringLiteral("프로그램을 시작할 수 없습니다.\n") + QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
      Fail(QStringLiteral("버젼체크 중 오류가 발생했습니다.\n") + QString::fromUtf8(e.what()));
    } catch (...) {
      Fail(QStringLiteral("버젼체크 중 오류가 발생했습니다."));
    }
    return;
  }
  if ((notWritable || keyError) && services_.messages) {
    // The old copies are fine to start with: tell once, then go on.
    std::string text = "구성 요소를 새로 받지 못하여 이전 파일로 시작합니다.";
    if (keyError) text += std::string("\n") + keyError->what();
    if (notWritable) text += "\n" + tq::NotWritableText(*notWritable);
    services_.messages->Show(text, tq::kTitleNotice, tq::MsgIcon::Exclamation);
  }
  if (changed) {
    Restart();
    return;
  }
  // The window stays until the login is on screen (the road closes it then): the foreground, and
  // with it the keyboard, goes from this window to the login, never to another program between.
  emit handOver();
}

void frmInit::Restart() {
  hide();
  // The new copy gets the lock's descriptor: the lock is never free between the two copies.
  if (instance_) instance_->HandOverOnNextStart(true);
  try {
    services_.launcher->Start({services_.executablePath}, tq::WindowStyle::Normal);
  } catch (const std::exception& e) {
    if (instance_) instance_->HandOverOnNextStart(false);
    Fail(QStringLiteral("프로그램을 다시 시작할 수 없습니다.\n") + QString::fromUtf8(e.what()));
    return;
  }
  // Programs started later (none by this copy, but to be sure) must not carry the lock away.
  if (instance_) instance_->HandOverOnNextStart(false);
  emit restartStarted();
}

void frmInit::Fail(const QString& text) {
  hide();
  if (services_.messages) services_.messages->Show(text.toStdString(), tq::kTitleError, tq::MsgIcon::Exclamation);
  emit startupFailed();
}

namespace tq::gui {

std::string DisplayNameForLock() {
  QString platform = qGuiApp ? QGuiApplication::platformName() : QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM"));
  if (platform.startsWith(QLatin1String("offscreen"))) return "offscreen";
  if (platform.startsWith(QLatin1String("wayland"))) {
    std::string wayland = EnvOrEmpty("WAYLAND_DISPLAY");
    return wayland.empty() ? std::string("wayland-0") : wayland;
  }
  std::string display = EnvOrEmpty("DISPLAY");
  if (!display.empty()) return display;
  std::string wayland = EnvOrEmpty("WAYLAND_DISPLAY");
  return wayland.empty() ? std::string("none") : wayland;
}

}  // namespace tq::gui
