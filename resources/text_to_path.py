#!/usr/bin/python3
"""Turns a line of text into SVG path data, so that the pictures carry their
lettering as outlines and render the same on every machine.

The pictures' sources are kept as finished SVG; this helper is only run by hand
when their lettering changes. Kerning pairs are left out on purpose: the lines
are short and the glyph advances alone keep them even.

usage: text_to_path.py FONT SIZE X BASELINE TEXT [--width]
  prints a path's d attribute for TEXT set in FONT at SIZE pixels with its
  origin at (X, BASELINE); with --width prints the advance width only.
"""
import sys

from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont


def layout(font, text):
  cmap = font.getBestCmap()
  hmtx = font['hmtx']
  pen_x = 0
  glyphs = []
  for ch in text:
    name = cmap.get(ord(ch))
    if name is None:
      raise SystemExit(f'no glyph for {ch!r}')
    glyphs.append((name, pen_x))
    pen_x += hmtx[name][0]
  return glyphs, pen_x


def main():
  args = [a for a in sys.argv[1:] if a != '--width']
  font_path, size, x, baseline, text = args[0], float(args[1]), float(args[2]), float(args[3]), args[4]
  font = TTFont(font_path)
  scale = size / font['head'].unitsPerEm
  glyphs, advance = layout(font, text)
  if '--width' in sys.argv:
    print(f'{advance * scale:.2f}')
    return
  glyph_set = font.getGlyphSet()
  svg_pen = SVGPathPen(glyph_set, ntos=lambda v: f'{v:.2f}'.rstrip('0').rstrip('.'))
  for name, gx in glyphs:
    # Font units grow upwards; SVG grows downwards.
    pen = TransformPen(svg_pen, (scale, 0, 0, -scale, x + gx * scale, baseline))
    glyph_set[name].draw(pen)
  print(svg_pen.getCommands())


if __name__ == '__main__':
  main()
