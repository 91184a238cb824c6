#pragma once
// One annotation is a tool and the rectangle the user dragged. It keeps no colour or
// size: those are read from the current settings each time it is rendered, so a rebuild
// of the flattened image draws every annotation with the settings in force then.

#include <cstdint>
#include <vector>

namespace inkory {

// Stored as a 32-bit value; 1..3 are the shape tools, 4..6 the region tools.
enum ActiveTool : std::int32_t {
  atNone = 0,
  atRect = 1,
  atCircle = 2,
  atArrow = 3,
  atBlur = 4,
  atColor = 5,  // the Fill command
  atPixelate = 6,
};

constexpr bool isShapeTool(ActiveTool t)
{
  return t == atRect || t == atCircle || t == atArrow;
}
constexpr bool isRegionTool(ActiveTool t)
{
  return t == atBlur || t == atColor || t == atPixelate;
}

// Image pixels. (left, top) is where the drag was pressed, (right, bottom) its latest
// point; not normalized, so right < left and bottom < top are normal.
struct LayerRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  // left <= right and top <= bottom.
  LayerRect normalized() const;
  friend bool operator==(const LayerRect&, const LayerRect&) = default;
};

inline LayerRect LayerRect::normalized() const
{
  LayerRect r = *this;
  if (r.right < r.left)
    std::swap(r.left, r.right);
  if (r.bottom < r.top)
    std::swap(r.top, r.bottom);
  return r;
}

struct LayerEx {
  LayerRect rect;
  ActiveTool tool = atNone;

  friend bool operator==(const LayerEx&, const LayerEx&) = default;
};

// Drawing order, oldest first.
using LayersEx = std::vector<LayerEx>;

}  // namespace inkory
