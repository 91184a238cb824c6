#pragma once
// The one window in which the user edits, saves and (later) shares: menus, the
// owner-drawn toolbar, the drawing view and the empty state. A thin shell: the
// document draws, the controller decides, the dialogs seam asks the user.

#include "editor/dialogs.h"
#include "editor/editor_controller.h"
#include "editor/picture_set.h"
#include "editor/share_target.h"
#include "editor/toolbar_face.h"
#include "render/document.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QTimer;

namespace inkory {

class DrawView;
class KXTheme;
class ToolbarButton;

// Where the window's picture of the empty state and its label go, relative to the
// drawing area.
struct EmptyStatePlace {
  QPoint picture;
  QPoint label;
};
EmptyStatePlace emptyStatePlace(QSize window, QSize picture, int labelWidth, int toolbarHeight, const KXTheme& theme);

class MainWindow : public QMainWindow {
  Q_OBJECT
public:
  // The dialogs seam defaults to Qt's own dialogs.
  explicit MainWindow(std::unique_ptr<Dialogs> dialogs = nullptr, QWidget* parent = nullptr);
  ~MainWindow() override;

  // --- document commands ---------------------------------------------------------------
  void openImage(const QString& path);
  void openFileFromDialog();
  void saveImageAs();
  void copyImageToClipboard();
  bool confirmDiscard();
  void openDroppedFiles(const QStringList& paths);

  // --- sharing ---------------------------------------------------------------------------
  // The road to sharing (not owned; it must outlive the window or be reset first).
  // Without one the Share button does nothing.
  void setShareTarget(ShareTarget* target);
  // The Share command: hands the document to the target.
  void shareClicked();
  // The hidden Sign out command: asks, then signs out and closes the window.
  void signOutClicked();

  // --- for tests and the screenshot ------------------------------------------------------
  Document& document() { return document_; }
  EditorController& controller() { return controller_; }
  DrawView* drawView() const { return view_; }
  ToolbarButton* button(ToolbarButtonId id) const;
  QLabel* emptyPicture() const { return emptyImg_; }
  QLabel* emptyLabel() const { return emptyLbl_; }
  const PictureSet& pictureSet() const { return pictures_; }
  const ToolbarFlags& toolbarFlags() const { return flags_; }
  const QString& shareCaption() const { return shareCaption_; }
  const QString& shareHint() const { return shareHint_; }
  int shareGlyph() const { return shareGlyph_; }

protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void initEditor();
  void loadImagesForDPI();
  void buildWidgets();
  void buildMenus();
  void connectSignals();
  void mirrorController();
  void renderFaces();
  void renderFace(ToolbarButton* button);
  void layoutEmptyState();
  void setDocumentControls(bool enabled);
  void viewClicked();
  void applyShareDisplay(const ShareDisplay& display);
  // Runs a handler and shows what it throws in a message box: nothing crosses the
  // event loop.
  void guarded(const std::function<void()>& handler);

  std::unique_ptr<Dialogs> dialogs_;
  const KXTheme& theme_;
  Document document_;
  EditorController controller_;
  PictureSet pictures_;
  QList<QImage> toolPictures_;
  QList<QImage> sharePictures_;
  QList<QImage> palettePictures_;
  QImage arrowPicture_;
  FaceColors faceColors_;
  ToolbarFlags flags_;
  QString shareCaption_;
  QString shareHint_;
  ShareTarget* shareTarget_ = nullptr;
  QString emptyText_;
  QString unsupportedText_;
  int shareGlyph_ = kShareFirstPicture;
  int saveGlyph_ = kGlyphSave;
  bool showsImage_ = false;

  QWidget* toolbar_ = nullptr;
  ToolbarButton* filtersBtn_ = nullptr;
  ToolbarButton* shapesBtn_ = nullptr;
  ToolbarButton* saveBtn_ = nullptr;
  ToolbarButton* shareBtn_ = nullptr;
  QWidget* background_ = nullptr;
  DrawView* view_ = nullptr;
  QLabel* emptyImg_ = nullptr;
  QLabel* emptyLbl_ = nullptr;
  QTimer* mainTimer_ = nullptr;

  QMenu* filtersMenu_ = nullptr;
  QMenu* shapesMenu_ = nullptr;
  QMenu* colorMenu_ = nullptr;
  QAction* saveAct_ = nullptr;
  QAction* clearAct_ = nullptr;
  QAction* undoAct_ = nullptr;
  QAction* redoAct_ = nullptr;
  QList<QAction*> colorActs_;
  QList<QAction*> strokeActs_;
  QList<QAction*> blurActs_;
  QAction* toolActs_[7] = {};  // by ActiveTool
};

}  // namespace inkory
