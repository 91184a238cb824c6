#!/usr/bin/python3
"""The title of every window the real program shows, as the window manager reads it.

A window manager and a taskbar show _NET_WM_NAME (UTF-8) where a window has one, WM_NAME
only otherwise; Qt writes both. Each must be exactly the window's own title, with nothing
of the application's name added to it. Reached as a user reaches them, under Xvfb:

  main window          "Ostrel Inkory"
  File > Open File     "Open file"            (cancelled; then a picture is opened)
  File > Save As       "Save As"              (Qt's own title for a save dialog)
  an error box         "Ostrel Inkory"        (a name without an extension cannot be saved)
  Help > About         "Ostrel Inkory About"
  File > Exit          "Inkory"               (the discard question, answered Yes: stay)
  Share, signed out    "Ostrel Inkory"        (the welcome window)

  window_titles.py --program <OstrelInkory>

Everything runs in a private home with no D-Bus session and no network peer; Xvfb and the
program are started here and stopped on every way out. Exit status 0 when every title
matched, 1 with the failed check on stderr.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from PIL import Image

from share_e2e import MARKER, Failure, Processes, Program, Screen, note, scale, wait_for

WINDOW_TYPES = ('_NET_WM_WINDOW_TYPE_NORMAL', '_NET_WM_WINDOW_TYPE_DIALOG')


class Run:
    """What Program needs of a run: the screen, the processes, the program and its
    environment."""

    def __init__(self, program, procs, work):
        self.program = program
        self.procs = procs
        self.work = work
        self.screen = Screen(procs, work)
        env = dict(self.screen.env)
        for name in ('XDG_CURRENT_DESKTOP', 'XDG_SESSION_DESKTOP', 'DESKTOP_SESSION', 'KDE_FULL_SESSION',
                     'GNOME_DESKTOP_SESSION_ID', 'MATE_DESKTOP_SESSION_ID', 'WAYLAND_DISPLAY',
                     'QT_QPA_PLATFORMTHEME', 'SESSION_MANAGER'):
            env.pop(name, None)
        home = os.path.join(work, 'home')
        for folder in ('data', 'config', 'cache', 'runtime'):
            os.makedirs(os.path.join(home, folder), mode=0o700)
        nobody = 'http://127.0.0.1:9'
        env.update({
            'HOME': home,
            'XDG_DATA_HOME': os.path.join(home, 'data'),
            'XDG_CONFIG_HOME': os.path.join(home, 'config'),
            'XDG_CACHE_HOME': os.path.join(home, 'cache'),
            'XDG_RUNTIME_DIR': os.path.join(home, 'runtime'),
            'DBUS_SESSION_BUS_ADDRESS': 'unix:path=' + os.path.join(work, 'no-bus-here'),
            'QT_QPA_PLATFORM': 'xcb',
            'QT_FONT_DPI': '96',
            'QT_ENABLE_HIGHDPI_SCALING': '0',
            'INKORY_WEB_ORIGIN': nobody,
            'INKORY_SHARE_LINK_BASE': nobody + '/#',
            'INKORY_SIGNIN_PAGE': nobody,
            'INKORY_DEFAULT_GAIA_HUB': nobody,
            'INKORY_LEGAL_ORIGIN': nobody,
        })
        self.program_env = env


def titles(screen, win):
    """The window's _NET_WM_NAME and WM_NAME as xprop reads them (None where unset)."""
    out = screen.run(['xprop', '-id', str(win), '-notype', '_NET_WM_NAME', 'WM_NAME'],
                     env=dict(screen.env, LC_ALL='C.UTF-8')).stdout
    found = {}
    for line in out.splitlines():
        m = re.match(r'^(_NET_WM_NAME|WM_NAME) = "(.*)"$', line)
        if m:
            found[m.group(1)] = re.sub(r'\\(.)', r'\1', m.group(2))
    return found.get('_NET_WM_NAME'), found.get('WM_NAME')


def window_type(screen, win):
    out = screen.run(['xprop', '-id', str(win), '-notype', '_NET_WM_WINDOW_TYPE'], check=False).stdout
    m = re.search(r'= (\w+)', out)
    return m.group(1) if m else None


def appearing(app, what, action):
    """Runs action; the one top-level window (not a menu, list or tip) of the program that
    it brings up."""
    screen = app.screen
    before = screen.windows_of(app.proc.pid)
    action()

    def new_window():
        if app.proc.poll() is not None:
            raise Failure(f'the program ended ({app.proc.returncode}) waiting for {what}: {app.log()}')
        fresh = [w for w in screen.windows_of(app.proc.pid) - before if window_type(screen, w) in WINDOW_TYPES]
        return fresh[0] if len(fresh) == 1 else None
    return wait_for(what, new_window, 60, 0.2)


def expect_title(app, win, what, title):
    net, plain = titles(app.screen, win)
    note(f'{what}: _NET_WM_NAME {net!r}, WM_NAME {plain!r}')
    if net != title or plain != title:
        raise Failure(f'{what}: the window manager reads _NET_WM_NAME {net!r} and WM_NAME {plain!r}, '
                      f'not {title!r}')


def keys_to(app, win, *keys):
    app.focus(win)
    wait_for('the keyboard focus', lambda: app.screen.focused() == win, 60)
    app.screen.xdo('key', *keys)


def gone(app, win, what):
    wait_for(f'{what} to close', lambda: win not in app.screen.windows_of(app.proc.pid), 60, 0.2)


def open_file_menu(app):
    app.focus()
    before = app.screen.windows_of(app.proc.pid)
    app.screen.click(app.x + scale(20), app.y + scale(9))
    wait_for('the File menu', lambda: app.screen.windows_of(app.proc.pid) - before, 60, 0.2)


def check_titles(run):
    folder = os.path.join(run.work, 'pictures')
    os.makedirs(folder)
    picture = os.path.join(folder, 'marked.png')
    Image.new('RGB', (240, 160), MARKER).save(picture)

    app = Program(run, 'titles')
    expect_title(app, app.win, 'the main window', 'Ostrel Inkory')

    dialog = appearing(app, 'the Open file dialog', lambda: keys_to(app, app.win, 'ctrl+o'))
    expect_title(app, dialog, 'the Open file dialog', 'Open file')
    keys_to(app, dialog, 'Escape')
    gone(app, dialog, 'the Open file dialog')
    app.open_image(picture)

    dialog = appearing(app, 'the save dialog', lambda: keys_to(app, app.win, 'ctrl+s'))
    expect_title(app, dialog, 'the save dialog', 'Save As')
    # No extension, so no format to write: the save ends in an error box.
    box = appearing(app, 'the error box',
                    lambda: (keys_to(app, dialog, 'ctrl+a'), app.screen.xdo('type', 'no-extension'),
                             app.screen.xdo('key', 'Return')))
    expect_title(app, box, 'the error box', 'Ostrel Inkory')
    keys_to(app, box, 'Return')
    gone(app, box, 'the error box')
    if os.path.exists(os.path.join(folder, 'no-extension')):
        raise Failure('a file was written without a format')

    def about():
        open_file_menu(app)
        app.screen.xdo('key', 'Left')     # from File round to Help, whose first item is About
        app.screen.xdo('key', 'Return')
    window = appearing(app, 'the About window', about)
    expect_title(app, window, 'the About window', 'Ostrel Inkory About')
    keys_to(app, window, 'Escape')
    gone(app, window, 'the About window')

    def leave():
        open_file_menu(app)
        app.screen.xdo('key', 'Up')       # the last item of File: Exit
        app.screen.xdo('key', 'Return')
    box = appearing(app, 'the close question', leave)
    expect_title(app, box, 'the close question', 'Inkory')
    keys_to(app, box, 'y')                # Yes: the window stays, so the picture can be saved
    gone(app, box, 'the close question')
    if app.proc.poll() is not None:
        raise Failure(f'the program ended after Yes to the close question ({app.proc.returncode})')

    welcome = appearing(app, 'the welcome window', app.click_share)
    expect_title(app, welcome, 'the welcome window', 'Ostrel Inkory')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    args = parser.parse_args()
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda s, f: sys.exit(128 + s))

    procs = Processes()
    work = tempfile.mkdtemp(prefix='inkory-titles.')
    run = None
    status = 1
    try:
        run = Run(os.path.abspath(args.program), procs, work)
        check_titles(run)
        status = 0
        note('passed')
    except Exception as e:
        print(f'FAILED: {e}' if isinstance(e, Failure) else f'FAILED: {e!r}', file=sys.stderr)
        for name in sorted(os.listdir(work)):
            if name.endswith('.log'):
                with open(os.path.join(work, name), errors='replace') as f:
                    print(f'--- {name}\n{f.read()[-2000:]}', file=sys.stderr)
    finally:
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == '__main__':
    sys.exit(main())
