#pragma once
// A login window on a machine of its own, talking to the stand-in over real TDS, with recorded
// message boxes and the real process launcher.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <optional>
#include <string>

#include "database/RunState.h"
#include "look/TQOcx.h"
#include "platform/KeyStore.h"
#include "platform/PlatformServices.h"
#include "platform/ProcessLauncher.h"
#include "settings/Settings.h"
#include "signin/frmLogin.h"
#include "support/RecordingMessageBoxes.h"
#include "support/StandinFixture.h"

struct LoginFixture {
  explicit LoginFixture(tqtest::StandinFixture::Config config = {}) : db(config) {
    auto recording = std::make_unique<RecordingMessageBoxes>();
    boxes = recording.get();
    services.messages = std::move(recording);
    services.launcher = tq::MakeProcessLauncher();
  }

  // Creates the window and runs its loading steps; shows it when they succeed, and waits until it
  // has taken the keyboard by itself.
  bool Open() {
    login = std::make_unique<frmLogin>(services, run);
    signedIn = std::make_unique<QSignalSpy>(login.get(), &frmLogin::signedIn);
    closed = std::make_unique<QSignalSpy>(login.get(), &frmLogin::closed);
    if (!login->Load()) return false;
    login->show();
    return QTest::qWaitForWindowActive(login.get());
  }

  QLineEdit* userId() { return login->findChild<QLineEdit*>("cUserId"); }
  QLineEdit* password() { return login->findChild<QLineEdit*>("cPassword"); }
  QCheckBox* remember() { return login->findChild<QCheckBox*>("cRemember"); }
  TQOcx::btnButton* button(const char* name) { return login->findChild<TQOcx::btnButton*>(name); }

  // Types like a user: Latin text as key clicks, anything else as an input-method commit.
  static void Type(QLineEdit* box, const QString& text) {
    box->setFocus();
    box->clear();
    bool latin = true;
    for (QChar c : text) latin = latin && c.unicode() < 0x80;
    if (latin) {
      QTest::keyClicks(box, text);
    } else {
      QInputMethodEvent commit;
      commit.setCommitString(text);
      QApplication::sendEvent(box, &commit);
    }
  }

  void Attempt(const QString& id, const QString& pw, Qt::CheckState remembered = Qt::Unchecked) {
    Type(userId(), id);
    Type(password(), pw);
    remember()->setCheckState(remembered);
    QTest::mouseClick(button("btnLogin"), Qt::LeftButton, {}, QPoint(50, 14));
  }

  // The stored bytes of a setting, exactly as written (ReadSetting trims).
  static std::optional<std::string> RawSetting(std::string_view name) {
    auto key = tq::RegKey::Open(tq::kSettingsKey);
    if (!key) return std::nullopt;
    auto value = key->Query(name);
    if (!value) return std::nullopt;
    return value->bytes;
  }

  tqtest::StandinFixture db;  // first: the machine root outlives the window
  tq::PlatformServices services;
  RecordingMessageBoxes* boxes = nullptr;
  tq::RunState run;
  std::unique_ptr<frmLogin> login;
  std::unique_ptr<QSignalSpy> signedIn, closed;
};
