#pragma once
// A Notifier for tests: keeps every balloon it is asked to show, in order, and shows none.

#include "platform/notifier.h"

#include <ostream>
#include <string>
#include <vector>

namespace inkory::test {

class RecordingNotifier : public Notifier {
public:
  struct Balloon {
    std::string title;
    std::string text;
    bool operator==(const Balloon &) const = default;
    friend void PrintTo(const Balloon &b, std::ostream *os) { *os << '"' << b.title << "\": \"" << b.text << '"'; }
  };

  void showNotification(const std::string &title, const std::string &text) override
  {
    balloons.push_back({title, text});
  }

  std::vector<Balloon> balloons;
};

}  // namespace inkory::test
