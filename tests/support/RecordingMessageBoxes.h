#pragma once
#include <deque>
#include <string>
#include <vector>

#include "platform/MessageBoxService.h"

// Records every message box and answers it at once: with the next scripted answer, else with
// the box's default answer.
class RecordingMessageBoxes : public tq::MessageBoxService {
 public:
  struct Box {
    std::string text;
    std::string title;
    tq::MsgIcon icon;
    tq::MsgButtons buttons;
    tq::MsgAnswer defaultAnswer;
  };

  tq::MsgAnswer Show(std::string_view text, std::string_view title, tq::MsgIcon icon, tq::MsgButtons buttons,
                     tq::MsgAnswer defaultAnswer) override {
    boxes.push_back({std::string(text), std::string(title), icon, buttons, defaultAnswer});
    if (!answers.empty()) {
      tq::MsgAnswer a = answers.front();
      answers.pop_front();
      return a;
    }
    return defaultAnswer;
  }

  std::vector<Box> boxes;
  std::deque<tq::MsgAnswer> answers;
};
