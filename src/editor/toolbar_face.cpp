/*
 * Tracks which toolbar button is hovered or pressed and paints each button's face as an opaque
 * image built only from a FaceInput, colours and theme. ToolbarFlags keeps at most one flag set by
 * clearing all of them before setting one. renderButtonFace takes its fill and outline from
 * faceLook, draws a rounded box, the Share caption, the arrow and the glyph, all under the one
 * opacity from faceOpacity. Pictures are scaled by resampleIcon.
 */
#include "editor/toolbar_face.h"

#include "ui/theme.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace inkory {

void ToolbarFlags::reset()
{
  for (int i = 0; i < kToolbarButtonCount; ++i)
    hover_[i] = pressed_[i] = false;
}

void ToolbarFlags::setHover(ToolbarButtonId id, const QString& shareCaption)
{
  // The return comes before reset, so while Share shows the uploading caption the earlier flags
  // stay exactly as they were.
  if (id == ToolbarButtonId::Share && shareCaption == QLatin1String(kUploadingCaption))
    return;
  // Clearing first keeps the one-flag rule: hovering Save after Filters was pressed leaves only
  // Save's hover set.
  reset();
  hover_[index(id)] = true;
}

void ToolbarFlags::setPressed(ToolbarButtonId id, const QString& shareCaption)
{
  if (id == ToolbarButtonId::Share && shareCaption == QLatin1String(kUploadingCaption))
    return;
  reset();
  pressed_[index(id)] = true;
}

FaceLook faceLook(const FaceInput& input, const FaceColors& colors, const KXTheme& theme)
{
  const bool modeButton = input.id == ToolbarButtonId::Filters || input.id == ToolbarButtonId::Shapes;
  // The down look beats hover and press, but only for Filters and Shapes; other buttons ignore
  // down.
  if (modeButton && input.down)
    return {theme.getColor(KXColorKind::InkoryLight), colors.downBorder};
  QColor fill = colors.normal;
  // Hover is tested first, so an input with both hover and pressed gets the hover colour.
  if (input.hover)
    fill = colors.hover;
  else if (input.pressed)
    fill = colors.pressed;
  return {fill, colors.border};
}

int faceOpacity(bool enabled)
{
  // 97 / 255 is about 0.38, so a disabled face is drawn at roughly 38% strength.
  return enabled ? 255 : 97;
}

QImage resampleIcon(const QImage& picture, const KXTheme& theme)
{
  const int side = theme.scale(20);
  if (picture.isNull() || side <= 0)
    return QImage();
  return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied)
      .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage renderButtonFace(const FaceInput& input, const FaceColors& colors, const KXTheme& theme)
{
  const int w = input.size.width();
  const int h = input.size.height();
  // Filled white before the size check, so even an empty size returns an image, and translucent
  // drawing later still yields an opaque face.
  QImage face(input.size, QImage::Format_ARGB32_Premultiplied);
  face.fill(Qt::white);
  if (w <= 0 || h <= 0)
    return face;

  const FaceLook look = faceLook(input, colors, theme);
  const qreal opacity = faceOpacity(input.enabled) / 255.0;
  const bool modeButton = input.id == ToolbarButtonId::Filters || input.id == ToolbarButtonId::Shapes;

  QPainter p(&face);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setOpacity(opacity);

  // Box: its own picture at full strength, so that outline and fill are blended
  // together by the opacity and not one over the other. Corners (0, 0) and
  // (W - Scale(1), H - Scale(1)) name pixel centres.
  QImage box(input.size, QImage::Format_ARGB32_Premultiplied);
  box.fill(Qt::transparent);
  {
    QPainter bp(&box);
    bp.setRenderHint(QPainter::Antialiasing);
    const qreal pen = theme.scale(1);
    const qreal radius = theme.scale(4);
    QPainterPath path;
    // The rect starts at the pixel centre 0.5 and shrinks by the pen width to keep the stroke
    // inside: at scale 1 and width 80 it spans 0.5 to 79.5.
    path.addRoundedRect(QRectF(0.5, 0.5, w - pen, h - pen), radius, radius);
    bp.fillPath(path, look.fill);
    bp.strokePath(path, QPen(look.outline, pen));
  }
  p.drawImage(QPoint(0, 0), box);

  if (input.id == ToolbarButtonId::Share) {
    QFont font(QStringLiteral("Inter"));
    font.setBold(true);
    font.setPixelSize(theme.scale(13));
    p.setFont(font);
    // Only the exact idle caption gets the stronger colour; the uploading text or any other
    // caption uses the lower one.
    const bool idle = input.caption == QLatin1String(kShareCaption);
    p.setPen(theme.getColor(idle ? KXColorKind::BlackMedium : KXColorKind::BlackLow));
    // The text box starts Scale(10) left of the face but keeps width w, so right alignment leaves
    // a Scale(10) margin on the right.
    p.drawText(QRect(-theme.scale(10), 0, w, h), Qt::AlignRight | Qt::AlignVCenter, input.caption);
  }

  // The Scale(20) arrow is placed Scale(20) from the right edge, so it ends flush with it.
  if (modeButton && !input.arrow.isNull())
    p.drawImage(QPoint(w - theme.scale(20), theme.scale(4)), resampleIcon(input.arrow, theme));
  if (!input.glyph.isNull())
    p.drawImage(QPoint(theme.scale(6), theme.scale(4)), resampleIcon(input.glyph, theme));
  p.end();
  return face;
}

}  // namespace inkory
