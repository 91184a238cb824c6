#pragma once
// The owner-drawn faces of the four toolbar buttons and the hover/press flags behind
// them. Rendering is a plain function of the button's state so that every look can
// be checked pixel by pixel without a display.

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

namespace inkory {

class KXTheme;

enum class ToolbarButtonId { Filters, Shapes, Save, Share };
inline constexpr int kToolbarButtonCount = 4;

inline constexpr const char* kShareCaption = "Share";
inline constexpr const char* kUploadingCaption = "Uploading...";

// Face colours fixed at window set-up.
struct FaceColors {
  QColor normal{0xFF, 0xFF, 0xFF};
  QColor hover{0xF8, 0xFA, 0xFA};
  QColor pressed{0xF3, 0xF5, 0xF5};
  QColor border{0xEB, 0xEB, 0xEB};
  QColor downBorder{0xE8, 0xC3, 0xE7};
};

// At most one of the eight hover and press flags is set at a time.
class ToolbarFlags {
public:
  bool hover(ToolbarButtonId id) const { return hover_[index(id)]; }
  bool pressed(ToolbarButtonId id) const { return pressed_[index(id)]; }
  void reset();
  // The pointer entered a button; ignored for Share while it reads "Uploading...".
  void setHover(ToolbarButtonId id, const QString& shareCaption);
  // A mouse button went down on a button; the same exception for Share.
  void setPressed(ToolbarButtonId id, const QString& shareCaption);

private:
  static int index(ToolbarButtonId id) { return static_cast<int>(id); }
  bool hover_[kToolbarButtonCount] = {};
  bool pressed_[kToolbarButtonCount] = {};
};

struct FaceInput {
  ToolbarButtonId id = ToolbarButtonId::Filters;
  QSize size;
  bool enabled = true;
  bool down = false;  // only the two mode buttons have a down look
  bool hover = false;
  bool pressed = false;
  QImage glyph;     // the button's current picture, any size; resampled to Scale(20)
  QImage arrow;     // the drop-down arrow picture (mode buttons)
  QString caption;  // Share only
};

// Fill and outline of a face in a given state.
struct FaceLook {
  QColor fill;
  QColor outline;
};
FaceLook faceLook(const FaceInput& input, const FaceColors& colors, const KXTheme& theme);

// Opacity of everything drawn on a face: 255 enabled, 97 disabled.
int faceOpacity(bool enabled);

// A picture resampled smoothly to Scale(20) × Scale(20).
QImage resampleIcon(const QImage& picture, const KXTheme& theme);

// The whole face, opaque, at the button's size.
QImage renderButtonFace(const FaceInput& input, const FaceColors& colors, const KXTheme& theme);

}  // namespace inkory
