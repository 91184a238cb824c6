#pragma once
// The main window's one road to sharing: it hands the Share command over with the
// document, and shows what the target says the Share button should show. The program's
// target runs the sharing engine and the sign-in; window tests give a fake. Main thread
// only; the window does not own its target.

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>

namespace inkory {

// The document as the Share command sees it.
struct ShareDocument {
  QString fileName;            // full path of the open document; empty when none
  std::uint64_t revision = 0;  // Document::revision(): the same only while unchanged
  QImage flattened;            // the flattened image; null while it is being rebuilt
};

// What the Share button shows.
struct ShareDisplay {
  QString caption;  // "Share" or "Uploading..."
  int glyph = 14;   // one of the 20 status pictures
  QString hint;     // state name and latest error names (kept, not shown)
};

class ShareTarget {
public:
  virtual ~ShareTarget() = default;
  // The Share command. May throw: the window shows the message (a copy that cannot be
  // written).
  virtual void shareClicked(const ShareDocument &document) = 0;
  // The status timer's tick (every 100 ms): brings the display up to date and gives it.
  virtual ShareDisplay tick() = 0;
  // The Sign out command, once the user has confirmed it.
  virtual void signOut() = 0;

  // Set by the window: called when the display changes between ticks (the button's
  // caption and width follow at once).
  std::function<void()> displayChanged;
};

}  // namespace inkory
