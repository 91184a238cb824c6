#pragma once
// A Notifier for tests: keeps every balloon it is asked to show, in order, and shows none.

#include "platform/notifier.h"

#include <string>
#include <vector>

namespace inkory::test {

class RecordingNotifier : public Notifier {
public:
  struct Balloon {
    std::string title;
    std::string text;
    bool operator==(const Balloon &) const = default;
  };

  void showNotification(const std::string &title, const std::string &text) override
  {
    balloons.push_back({title, text});
  }

  std::vector<Balloon> balloons;
};

}  // namespace inkory::test
