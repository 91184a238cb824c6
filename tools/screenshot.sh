#!/usr/bin/env bash
# Starts the real program under Xvfb at 96 and at 144 pixels per inch, opens a sample
# image through the Open File dialog, draws one annotation with each of the six tools
# the way a user would (toolbar drop-downs, drags with the mouse) and writes
# docs/screenshot-96.png and docs/screenshot-144.png.
# Then, on the same screens, it shows the welcome window by itself (the program's
# INKORY_SCREENSHOT_WINDOW=welcome switch, there for this script only, so that no
# document or Share click is needed to reach it), clicks through its three pages and writes
# docs/welcome-<page>-<ppi>.png; and it opens the About window through Help > About of a
# fresh main window and writes docs/about-<ppi>.png.
# Last, at 96 ppi, the Share button ready and uploading (docs/share-ready-96.png,
# docs/share-uploading-96.png): the end-to-end run of tests/app/e2e signs in through its
# stand-in browser, against a local hub that holds the upload back.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
root=$PWD
exe=$root/$build/src/app/OstrelInkory
[ -x "$exe" ] || { echo "missing $exe: build first" >&2; exit 1; }
for tool in Xvfb xdotool xclip import convert node /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (make deps)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A reproducible sample: a made-up account page with things worth hiding.
sample=$work/account-page.png
/usr/bin/python3 - "$sample" <<'PY'
import sys
from PIL import Image, ImageDraw, ImageFont

def font(size, bold=False):
    name = "Inter-Bold.otf" if bold else "Inter-Regular.otf"
    for path in ("/usr/share/fonts/opentype/inter/" + name,
                 "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"):
        try:
            return ImageFont.truetype(path, size)
        except OSError:
            pass
    return ImageFont.load_default()

W, H = 1200, 760
im = Image.new("RGB", (W, H), (236, 240, 244))
d = ImageDraw.Draw(im)
d.rectangle((0, 0, W, 64), fill=(33, 41, 54))
d.text((32, 18), "Northwind Bank", font=font(26, True), fill=(255, 255, 255))
d.text((W - 260, 22), "jane.doe@example.com", font=font(18), fill=(190, 200, 210))
d.rounded_rectangle((40, 100, 760, 700), 14, fill=(255, 255, 255), outline=(215, 221, 228))
d.text((72, 128), "Account settings", font=font(30, True), fill=(30, 36, 44))
rows = [("Full name", "Jane Doe"), ("Email", "jane.doe@example.com"),
        ("Card number", "4111 1111 1111 1234"), ("IBAN", "DE89 3704 0044 0532 0130 00"),
        ("Phone", "+44 20 7946 0958"), ("Password", "correct-horse-battery")]
for i, (label, value) in enumerate(rows):
    y = 200 + i * 78
    d.text((72, y), label, font=font(17), fill=(110, 120, 130))
    d.rounded_rectangle((72, y + 24, 720, y + 64), 8, fill=(246, 248, 250), outline=(220, 225, 232))
    d.text((88, y + 32), value, font=font(20), fill=(30, 36, 44))
d.rounded_rectangle((800, 100, 1160, 420), 14, fill=(255, 255, 255), outline=(215, 221, 228))
d.text((830, 128), "Recent activity", font=font(24, True), fill=(30, 36, 44))
colors = [(69, 229, 211), (32, 169, 188), (251, 165, 46), (236, 52, 18), (20, 126, 251)]
for i, c in enumerate(colors):
    h = 40 + i * 38
    d.rectangle((840 + i * 60, 390 - h, 880 + i * 60, 390), fill=c)
d.rounded_rectangle((800, 450, 1160, 700), 14, fill=(255, 255, 255), outline=(215, 221, 228))
d.ellipse((830, 480, 930, 580), fill=(183, 73, 201))
d.text((955, 500), "Jane Doe", font=font(24, True), fill=(30, 36, 44))
d.text((955, 535), "Member since 2019", font=font(16), fill=(110, 120, 130))
d.text((830, 610), "Support PIN: 7731", font=font(22, True), fill=(236, 52, 18))
im.save(sys.argv[1])
PY

shoot() {
  local ppi=$1 display=$2 out=$3
  Xvfb ":$display" -screen 0 1280x860x24 -dpi "$ppi" -nolisten tcp >"$work/xvfb-$ppi.log" 2>&1 &
  pids+=($!)
  export DISPLAY=":$display"
  for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

  # Qt takes its logical density from the forced font DPI on X11.
  QT_FONT_DPI=$ppi XDG_RUNTIME_DIR=$work HOME=$work "$exe" >"$work/app-$ppi.log" 2>&1 &
  local app=$!
  pids+=($app)
  local win
  win=$(xdotool search --sync --name '^Ostrel Inkory$' | head -1)
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$win")"   # X, Y, WIDTH, HEIGHT
  local wx=$X wy=$Y

  scale() { /usr/bin/python3 -c "print(round($1 * $ppi / 96))"; }

  # Open the sample through the Open File dialog, typing its path.
  # Without a window manager nothing moves the keyboard focus: give it to each window.
  xdotool windowfocus --sync "$win"
  xdotool key ctrl+o
  local dialog
  dialog=$(xdotool search --sync --name '^Open file$' | head -1)
  xdotool windowfocus --sync "$dialog"
  sleep 0.5
  xdotool type --delay 5 "$sample"
  xdotool key Return
  sleep 1.5
  xdotool windowfocus --sync "$win"

  # Where the toolbar starts: the separator line (#DAE0E0) under it, found on screen,
  # less the toolbar's own height.
  import -window root "$work/probe-$ppi.png"
  local sep_y
  sep_y=$(/usr/bin/python3 - "$work/probe-$ppi.png" "$wx" "$wy" "$HEIGHT" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
x, y0, h = int(sys.argv[2]) + 2, int(sys.argv[3]), int(sys.argv[4])
print(next(y for y in range(y0, y0 + h) if im.getpixel((x, y)) == (218, 224, 224)) - y0)
PY
)
  local bar_top=$(( sep_y - $(scale 36) ))
  local view_top=$(( sep_y + $(scale 1) ))
  local bar_y=$(( wy + bar_top + $(scale 18) ))
  local filters_arrow=$(( wx + $(scale 6) + $(scale 50) - $(scale 8) ))
  local shapes_arrow=$(( wx + $(scale 6) + $(scale 50) + $(scale 3) + $(scale 50) - $(scale 8) ))

  pick() {  # pick <arrow x> <downs>: opens a drop-down and chooses its n-th item
    xdotool mousemove "$1" "$bar_y" click 1
    sleep 0.6
    for _ in $(seq "$2"); do xdotool key Down; done
    xdotool key Return
    sleep 0.4
  }
  drag() {  # drag x1 y1 x2 y2, in pixels of the sample image as the view shows it
    local pts
    pts=$(/usr/bin/python3 -c "
vw, vh = $WIDTH, $HEIGHT - $view_top
s = min(vw / 1200, vh / 760, 1.0)
ox, oy = (vw - round(1200 * s)) // 2, (vh - round(760 * s)) // 2
print(*[round(v * s) + o for v, o in (($1, ox), ($2, oy), ($3, ox), ($4, oy))])")
    read -r x1 y1 x2 y2 <<<"$pts"
    x1=$((wx + x1)); x2=$((wx + x2)); y1=$((wy + view_top + y1)); y2=$((wy + view_top + y2))
    xdotool mousemove "$x1" "$y1"
    sleep 0.2
    xdotool mousedown 1
    for i in 1 2 3 4 5 6; do
      xdotool mousemove $((x1 + (x2 - x1) * i / 6)) $((y1 + (y2 - y1) * i / 6))
      sleep 0.05
    done
    xdotool mouseup 1
    sleep 0.3
  }

  # Filters: Fill is current, so the drop-down offers Blur and Pixelate.
  pick "$filters_arrow" 1                 # Blur
  drag 80 376 620 424
  pick "$filters_arrow" 2                 # Pixelate (offered: Fill, Pixelate)
  drag 80 454 660 502
  pick "$filters_arrow" 2                 # Fill (offered: Blur, Fill)
  drag 80 610 520 658
  # Shapes: Arrow is current, so the drop-down offers Rect and Circle.
  pick "$shapes_arrow" 1                  # Rect
  drag 815 598 1100 648
  pick "$shapes_arrow" 1                  # Circle (offered: Circle, Arrow)
  drag 812 462 948 598
  pick "$shapes_arrow" 2                  # Arrow (offered: Rect, Arrow)
  drag 1130 240 985 470

  xdotool mousemove $((wx + WIDTH - 5)) $((wy + HEIGHT - 5))
  sleep 0.8
  import -window root "$work/root-$ppi.png"
  convert "$work/root-$ppi.png" -crop "${WIDTH}x${HEIGHT}+${wx}+${wy}" +repage -strip "$out"
  echo "wrote $out (${WIDTH}x${HEIGHT} at $ppi ppi)"

  # Close without saving: the discard question is answered No.
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
}

# Starts the program with one window by itself; sets win, X, Y, WIDTH and HEIGHT.
start_window() {  # start_window <ppi> <INKORY_SCREENSHOT_WINDOW value> <window name>
  INKORY_SCREENSHOT_WINDOW=$2 QT_FONT_DPI=$1 XDG_RUNTIME_DIR=$work HOME=$work "$exe" \
    >"$work/app-$2-$1.log" 2>&1 &
  window_app=$!
  pids+=($window_app)
  win=$(xdotool search --sync --name "$3" | head -1)
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$win")"
}
capture() {  # capture <file>: the window found by start_window
  import -window root "$work/root.png"
  convert "$work/root.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -strip "$1"
  echo "wrote $1 (${WIDTH}x${HEIGHT})"
}
stop_window() {
  kill "$window_app" 2>/dev/null || true
  wait "$window_app" 2>/dev/null || true
}

shoot_welcome() {  # shoot_welcome <ppi>: the two slides and the sign-in page
  local ppi=$1
  start_window "$ppi" welcome '^Ostrel Inkory$'
  # CONTINUE and GOT IT share one place: 488, 396, 184 x 40 design pixels.
  local bx=$(( X + $(scale 580) )) by=$(( Y + $(scale 416) ))
  capture "$root/docs/welcome-1-$ppi.png"
  xdotool mousemove "$bx" "$by" click 1
  sleep 0.6
  capture "$root/docs/welcome-2-$ppi.png"
  xdotool mousemove "$bx" "$by" click 1
  sleep 0.6
  xdotool mousemove $((X + WIDTH - 5)) $((Y + 5))
  sleep 0.3
  capture "$root/docs/welcome-3-$ppi.png"
  stop_window
}

shoot_about() {  # shoot_about <ppi>: Help > About, as a user opens it
  local ppi=$1
  start_window "$ppi" "" '^Ostrel Inkory$'
  xdotool windowfocus --sync "$win"
  # The menu titles carry no mnemonics: open File, step left onto Help (the last menu),
  # whose first item is About.
  xdotool mousemove $(( X + $(scale 20) )) $(( Y + $(scale 9) )) click 1
  sleep 0.6
  xdotool key Left
  sleep 0.5
  xdotool key Return
  local main_app=$window_app
  win=$(xdotool search --sync --name '^Ostrel Inkory About' | head -1)
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$win")"
  capture "$root/docs/about-$ppi.png"
  window_app=$main_app
  stop_window
}

for pair in "96 97" "144 98"; do
  read -r ppi display <<<"$pair"
  shoot "$ppi" "$display" "$root/docs/screenshot-$ppi.png"
  shoot_welcome "$ppi"
  shoot_about "$ppi"
done

# Its own Xvfb, D-Bus session, keyring and hub. The "Link copied" balloon does not show
# there: Xvfb has no notification area to carry it.
"$root/tests/app/e2e/share_e2e.sh" --program "$exe" --peers "$root/tests/peers" \
  --shots "$root/docs" --image "$sample"
