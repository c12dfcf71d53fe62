/*
 * Drives QtMessageBoxes::Show, which runs a modal QMessageBox and blocks until the box closes.
 * Before each call the test queues a timer callback. Once the box is the active modal widget, the
 * callback records its text, title, icon, buttons and default button, then clicks the chosen
 * answer. The tests check the Korean labels that InstallKoreanTranslations brings, how MsgIcon and
 * MsgAnswer map onto the box, and where the box is placed next to its owner window.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>

#include "look/QtMessageBoxes.h"
#include "look/WindowLook.h"

namespace {

// What the callback read from the box, filled in before any button is clicked.
struct Seen {
  QString text, title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  QString defaultButton;
};

// Answers the next modal box from the event loop by clicking the button with `answerText`.
void AnswerNextBox(Seen& seen, const QString& answerText, bool* answered) {
  std::function<void()> attempt;
  attempt = [&seen, answerText, answered, &attempt] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // No modal box yet: the callback tries again 10 ms later.
    if (!box) {
      QTimer::singleShot(10, attempt);
      return;
    }
    seen.text = box->text();
    seen.title = box->windowTitle();
    seen.icon = box->icon();
    for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
    // Filled only when the box has a default button; otherwise it stays empty.
    if (box->defaultButton()) seen.defaultButton = box->defaultButton()->text();
    // The first button whose text matches is clicked, and answered is set to true.
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == answerText) {
        *answered = true;
        b->click();
        return;
      }
    }
    // When no button matches, answered stays false and rejecting the box still lets Show return,
    // so the test cannot hang.
    box->reject();
  };
  // A zero delay runs the first attempt once an event loop turns, which happens inside Show's
  // modal loop.
  QTimer::singleShot(0, attempt);
}

TEST(QtMessageBoxes, KoreanButtonsExactTextTitleAndIcon) {
  tq::gui::InstallKoreanTranslations();
  tq::gui::InstallKoreanTranslations();  // twice is harmless
  tq::gui::QtMessageBoxes boxes;

  Seen ok;
  bool answered = false;
  AnswerNextBox(ok, QStringLiteral("확인"), &answered);
  // Exclamation must come out as QMessageBox::Warning and Ok as the single label 확인.
  EXPECT_EQ(boxes.Show("데이터베이스에 접근이 불가능합니다.\n다시 시도해 보십시요.", "에러", tq::MsgIcon::Exclamation,
                       tq::MsgButtons::Ok, tq::MsgAnswer::Ok),
            tq::MsgAnswer::Ok);
  EXPECT_TRUE(answered);
  EXPECT_EQ(ok.text, QStringLiteral("데이터베이스에 접근이 불가능합니다.\n다시 시도해 보십시요."));
  EXPECT_EQ(ok.title, QStringLiteral("에러"));
  EXPECT_EQ(ok.icon, QMessageBox::Warning);
  EXPECT_EQ(ok.buttons, QStringList{QStringLiteral("확인")});

  // Each case clicks one answer and passes the other one as the default. The default seen on the
  // box therefore shows that def was applied, and the answer returned shows which button was
  // clicked.
  const struct {
    QString click;
    tq::MsgAnswer def;
    tq::MsgAnswer expected;
    QString expectedDefault;
  } cases[] = {
      {QStringLiteral("예"), tq::MsgAnswer::No, tq::MsgAnswer::Yes, QStringLiteral("아니요")},
      {QStringLiteral("아니요"), tq::MsgAnswer::Yes, tq::MsgAnswer::No, QStringLiteral("예")},
  };
  for (const auto& c : cases) {
    Seen q;
    answered = false;
    AnswerNextBox(q, c.click, &answered);
    EXPECT_EQ(boxes.Show("종료하시겠습니까?", "알림", tq::MsgIcon::Question, tq::MsgButtons::YesNo, c.def), c.expected);
    EXPECT_TRUE(answered);
    EXPECT_EQ(q.icon, QMessageBox::Question);
    EXPECT_EQ(q.title, QStringLiteral("알림"));
    EXPECT_TRUE(q.buttons.contains(QStringLiteral("예")) && q.buttons.contains(QStringLiteral("아니요")))
        << q.buttons.join(",").toStdString();
    EXPECT_EQ(q.defaultButton, c.expectedDefault);
  }

  // The empty error box: no text at all, still the title and the icon.
  Seen empty;
  answered = false;
  AnswerNextBox(empty, QStringLiteral("확인"), &answered);
  // Empty text: the box still shows and still takes the answer.
  boxes.Show("", "에러", tq::MsgIcon::Exclamation, tq::MsgButtons::Ok, tq::MsgAnswer::Ok);
  EXPECT_TRUE(answered);
  EXPECT_EQ(empty.text, QString());
  EXPECT_EQ(empty.title, QStringLiteral("에러"));
  EXPECT_EQ(empty.icon, QMessageBox::Warning);
}

}  // namespace

namespace {

// A box goes over the window it belongs to, whether or not that window is the active one (here
// nothing is: the window that opened the box lost the keyboard to another that then closed),
// kept on the screen, and wide enough for its title to show even without a text.
TEST(QtMessageBoxes, OverItsWindowOnScreenAndWideEnoughForTheTitle) {
  QWidget owner;
  tq::gui::MakeFramelessWithoutTaskbarButton(&owner);
  tq::gui::TakeKeyboardWhenShown(&owner);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Puts the owner's right edge on the screen's right edge. With right() at 1023, x is 891 and the
  // window covers columns 891 to 1023.
  owner.setGeometry(screen.right() + 1 - 133, screen.top(), 133, 364);
  owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
  {
    // other is destroyed at the closing brace, so afterwards neither window is active, as the
    // check below requires.
    QWidget other;
    tq::gui::TakeKeyboardWhenShown(&other);
    other.setGeometry(20, 20, 100, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  }
  ASSERT_NE(QApplication::activeWindow(), &owner);

  QRect placed;
  QWidget* parent = nullptr;
  std::function<void()> look = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The box's geometry is read only once it is visible, when it has been placed.
    if (!box || !box->isVisible()) {
      QTimer::singleShot(10, look);
      return;
    }
    placed = box->frameGeometry();
    parent = box->parentWidget();
    // Accepting closes the box, so Show returns.
    box->accept();
  };
  QTimer::singleShot(0, look);
  tq::gui::QtMessageBoxes().Show("", "에러", tq::MsgIcon::Exclamation, tq::MsgButtons::Ok, tq::MsgAnswer::Ok);
  EXPECT_EQ(parent, &owner);
  // At least 240 wide, so the title fits even with empty text.
  EXPECT_GE(placed.width(), 240);
  EXPECT_TRUE(screen.contains(placed)) << "kept on the screen";
  // The owner hugs the right edge, so a box centred over it would run off the screen. It is pushed
  // left until its right edge meets the screen's.
  EXPECT_EQ(placed.right(), screen.right()) << "pushed in from the right edge, as near the window as it fits";
  // The box is vertically centred on the owner, within one pixel.
  EXPECT_LE(std::abs(placed.center().y() - owner.frameGeometry().center().y()), 1);
}

TEST(InstallKoreanTranslations, QtsOwnTextsReadKorean) {
  tq::gui::InstallKoreanTranslations();
  // QPlatformTheme is the translation context for the standard button labels, such as the OK
  // button that the error box shows.
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("확인"));
  EXPECT_NE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

}  // namespace
