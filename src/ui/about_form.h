#pragma once
// AboutForm: the small fixed About window (logo, "version 1.0", the rights notice and the
// two links to the sharing service's legal page). At most one is open: showOne() brings
// it to the front or creates it; it is not modal. Closing it (Escape, the close box)
// deletes it, and current() turns null at once. Main thread only.

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;

namespace inkory {

class KXLabel;

class AboutForm final : public QWidget {
  Q_OBJECT

public:
  // The open About window, or null; never a window that is closing.
  static AboutForm *current();
  // Raises and activates the open window, else creates one (a child window of owner,
  // which may be null) and shows it without making it modal. Returns it.
  static AboutForm *showOne(QWidget *owner = nullptr);

  explicit AboutForm(QWidget *owner = nullptr);
  ~AboutForm() override;

  QString version() const { return version_; }
  KXLabel *versionLabel() const { return versionLabel_; }
  KXLabel *rightsLabel() const { return rightsLabel_; }
  KXLabel *legalLabel() const { return legalLabel_; }
  KXLabel *thirdPartyLabel() const { return thirdPartyLabel_; }
  QLabel *logo() const { return logo_; }

protected:
  void keyPressEvent(QKeyEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  KXLabel *newLabel(int styleKind, int colorKind, int x, int y, int width, int height, const QString &text);
  void makeLabels();
  void updateLogo();
  void linkClick();
  void linkMouseEnter(KXLabel *link);
  void linkMouseLeave(KXLabel *link);

  QLabel *logo_ = nullptr;
  QString version_;
  KXLabel *versionLabel_ = nullptr;
  KXLabel *rightsLabel_ = nullptr;
  KXLabel *legalLabel_ = nullptr;
  KXLabel *thirdPartyLabel_ = nullptr;
  QObject *pressedLink_ = nullptr;
};

}  // namespace inkory
