#!/usr/bin/python3
"""End-to-end run of the real program: sign-in through the browser and the URL scheme,
Share, the link rebuilt by an independent receiver, and a restart from the state file.

What a user does, and what is checked on the way:
  1. Start with no stored sign-in: the program registers its ostrelinkory handler in the
     private XDG home. Open a picture (File > Open, typed path), click Share: the welcome
     window opens; CONTINUE, GOT IT, the sign-in picture. The stand-in browser gets the
     sign-in page, checks the request and answers through xdg-open; the welcome window
     closes, the state file appears (its key in the keyring, not in a file beside it) and
     the Share button shows the ready glyph.
  2. Share: a short link lands on the clipboard; the share history record reaches the hub,
     the private copy goes, the button is ready again. The receiver peer rebuilds the file
     from the link alone (and decrypts the history record with the app key the browser
     made): it has the opened picture's pixels, its name, and several parts. The screen
     has no notification area, so "Link copied" reaches the desktop's notification
     service (dunst, printing what it gets) instead of a balloon.
  3. Share again, unchanged: the same link is copied again and nothing is uploaded.
  4. File > Exit, No: the program ends with 0. Start again: no window but the main one,
     the button turns ready by itself (the hubs asked, the sign-in page not opened), and a
     second picture shares to a new link that the receiver rebuilds.

Run inside tests/support/with-keyring.sh (private D-Bus session, unlocked gnome-keyring,
temporary HOME and XDG folders); share_e2e.sh does that. Everything else it needs it starts
itself and stops on every way out: Xvfb on a free display number, the local Gaia hub, and
whatever the program starts (the stand-in browser, xdg-open, the second instance), which
this process adopts as their subreaper so that none outlives the run.

  share_e2e.py --program <OstrelInkory> --peers <tests/peers> [--node <node>]
               [--shots <folder> --image <picture>] [--quit-while-uploading <place>]
               [--quit-while-signing-in] [--quit-while-keyring-silent] [--quit-limit <seconds>]
               [--bus-ends] [--keep <folder>]

--keep copies the screen, the pictures and the logs into a new folder there when a check
fails or a step times out.

With --hostile (root only; exit 77, a skip, otherwise) the same run happens on a machine
where another local user got there first: a throw-away user made for the run (useradd,
removed at the end) owns the name the program once used as its fallback in the
temporary folder (ostrelinkory-<uid>), and the program starts without XDG_RUNTIME_DIR.
It must still sign in (through the single-instance channel) and share; nothing of it may
land in the other user's folder, and its own folders and files must be owner-only: the
data folder and its parent 0700, the state file 0600, the private folder under the cache
home and its copies folder 0700, the channel's socket in there.

The stand-in browser is tests/peers/signin-authenticator.js, made the default handler of
http and https links in the private XDG home. The answer it opens with xdg-open reaches
the program only through the ostrelinkory handler that the program registers at start,
a second instance and the single-instance channel.

With --quit-while-uploading <place> it signs in the same way and shares a BMP picture
(which the engine compresses into a temporary file of its own) to a hub that falls silent
at one write of the share, as a hub behind a dead network does: the recipe, the short link
(`url`), a part (the hub reads the part's head and then nothing, so the upload stops in the
middle) or the history record. Once the hub is silent there, File > Exit and No: the
program must be gone within --quit-limit seconds of the answer (3 by default) with status
0, print no sanitizer report (in the sanitizer build) and no word of a thread still running,
and leave no temporary file of the engine behind; the private copy in the copies folder
stays, as after any share that did not finish. After the part, leftovers of an earlier
run are planted in the private folder (a temporary file of the engine, and look-alikes: other
names, a link and a folder by its name pattern): a restart removes that file and nothing
else, and a second start meanwhile removes nothing at all.

With --quit-while-signing-in it signs in, quits, and starts again with the hub silent at
its /hub_info: File > Exit while the restore of the stored sign-in waits on it, with the
same limit and checks.

With --quit-while-keyring-silent the data folder holds a sealed sign-in whose key the
keyring keeps, on a session bus of the run's own whose Secret Service
(tests/support/fake_secret_service.py --silent) owns its name and never answers, and the
temporary file of a data-folder write that an earlier run did not finish (beside a
look-alike). The program starts: the window shows, and that temporary file goes while the
look-alike stays. File > Exit 1.5 s later, while the check of the stored sign-in waits on
the keyring: gone within the same limit, with the same checks.

With --bus-ends it signs in the same way (the state key goes into the keyring) and shares
with dunst on the session bus; once "Link copied" has gone out, the session's bus daemon
is ended. The window must stay and the program go on: another picture opens, its Share
copies a new link and writes its history record (its notice reaches nobody), and File >
Exit ends the program with status 0.

With --shots it signs in the same way, opens the given picture, and writes the main
window with the Share button ready (share-ready-96.png) and uploading
(share-uploading-96.png, the hub holding back the first part) into the folder; it checks
nothing beyond what it needs to get there.

Exit status 0 when every check passed, 1 with the failed check on stderr.
"""

import argparse
import ctypes
import json
import os
import pwd
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import urllib.request

from PIL import Image, ImageDraw

PPI = 96
SEPARATOR = (218, 224, 224)   # the line under the toolbar
PINK = (0xB7, 0x49, 0xC9)
# The ready glyph is the one filled pink cloud: 94 pink pixels at 96 ppi, where the most
# any other glyph has is 69 (progress 9, shown only beside "Uploading...").
READY_PINK_PIXELS = 85
# A colour that only the opened pictures have: the window shows it once a picture is open.
MARKER = (23, 187, 109)
WINDOW_NAME = '^Ostrel Inkory$'
SIGNIN_PREFIX = 'ostrelinkory://signin/?authResponse='
HISTORY_PATH = re.compile(r'^/store/([^/]+)/([0-9A-F]{8}_(?:0|[1-9][0-9]*))$')
PART_PATH = r'^/store/[^/]+/[0-9a-f]{64}$'
T0 = time.monotonic()


class Failure(Exception):
    pass


class OtherUser:
    """A throw-away unprivileged account, and a folder all may enter (root's, 0755) that
    holds what it owns. useradd and userdel give up while another holds the account
    files' lock (a test's user coming or going meanwhile): they are tried again."""

    def __init__(self):
        self.name = f'ikt{os.getpid()}e'
        self._account('useradd', '--no-create-home', '--user-group', '--shell', '/usr/sbin/nologin',
                      '--home-dir', '/nonexistent', self.name)
        entry = pwd.getpwnam(self.name)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        # In /tmp itself: the run's own temporary folders are closed to other users.
        self.commons = tempfile.mkdtemp(prefix='inkory-commons.', dir='/tmp')
        os.chmod(self.commons, 0o755)

    def _account(self, *argv):
        for _ in range(600):
            status = subprocess.run(argv).returncode
            if status == 0:
                return
            if status not in (1, 10):
                break
            time.sleep(0.05)
        raise Failure(f'{" ".join(argv)} failed')

    def run(self, *argv):
        subprocess.run(['setpriv', f'--reuid={self.uid}', f'--regid={self.gid}', '--clear-groups', '--', *argv],
                       check=True)

    def remove(self):
        shutil.rmtree(self.commons, ignore_errors=True)
        self._account('userdel', self.name)


def mode_of(path):
    return os.lstat(path).st_mode & 0o7777


def note(text):
    print(f'[{time.monotonic() - T0:6.1f}s] {text}', flush=True)


def wait_for(what, probe, timeout, step=0.1):
    """probe() until it returns something true; that value, or Failure after timeout s."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f'timed out after {timeout}s waiting for {what}')
        time.sleep(step)


# ---- processes --------------------------------------------------------------------------

class Processes:
    """Every process of the run. The run is the subreaper of its descendants, so that
    what the program starts detached (xdg-open, the browser, a second instance) comes
    back to it when orphaned and is ended here too, by its id."""

    def __init__(self):
        self.started = []
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_CHILD_SUBREAPER = 36
        libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    def start(self, args, **kw):
        proc = subprocess.Popen(args, **kw)
        self.started.append(proc)
        return proc

    @staticmethod
    def children():
        me = str(os.getpid())
        found = []
        for entry in os.listdir('/proc'):
            if not entry.isdigit():
                continue
            try:
                with open(f'/proc/{entry}/stat') as f:
                    stat = f.read()
            except OSError:
                continue
            # The fields after the command name, which is in parentheses.
            fields = stat[stat.rfind(')') + 2:].split()
            if fields[1] == me:
                found.append(int(entry))
        return found

    def stop(self, proc, timeout=5):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def stop_all(self):
        for proc in reversed(self.started):
            try:
                self.stop(proc, 3)
            except Exception:
                pass
        # Adopted orphans, and anything they started meanwhile.
        for _ in range(5):
            pids = self.children()
            if not pids:
                break
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            for pid in pids:
                try:
                    os.waitpid(pid, 0)
                except ChildProcessError:
                    pass


# ---- the X display ---------------------------------------------------------------------

class Screen:
    def __init__(self, procs, work):
        self.procs = procs
        read, write = os.pipe()
        # -displayfd: the server takes the first free display number and writes it here.
        # -noreset: the server would otherwise reset each time its last client leaves, as
        # the first program ends, and a client that connects meanwhile is refused.
        self.server = procs.start(
            ['Xvfb', '-displayfd', str(write), '-screen', '0', '1280x860x24', '-dpi', str(PPI),
             '-nolisten', 'tcp', '-noreset'],
            pass_fds=(write,), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(work, 'xvfb.log'), 'w'))
        os.close(write)
        number = b''
        deadline = time.monotonic() + 60
        while not number.endswith(b'\n'):
            if time.monotonic() > deadline or self.server.poll() is not None:
                raise Failure('Xvfb did not start')
            chunk = os.read(read, 16)
            if not chunk:
                raise Failure('Xvfb did not tell its display number')
            number += chunk
        os.close(read)
        self.display = ':' + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        wait_for('the X server', lambda: self.xdo('getmouselocation', check=False).returncode == 0, 60)

    # A limit for tools that answer at once; a loaded machine may still take seconds.
    def run(self, args, check=True, timeout=60, env=None):
        result = subprocess.run(args, env=env or self.env, capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise Failure(f'{" ".join(args)} failed ({result.returncode}): {result.stderr.strip()}')
        return result

    def xdo(self, *args, check=True):
        return self.run(['xdotool', *map(str, args)], check=check)

    def windows(self, name):
        result = self.xdo('search', '--onlyvisible', '--name', name, check=False)
        return [int(w) for w in result.stdout.split()]

    def windows_of(self, pid):
        """Every visible window of a process, popups (menus, completion lists) included."""
        result = self.xdo('search', '--onlyvisible', '--pid', pid, check=False)
        return {int(w) for w in result.stdout.split()}

    def focused(self):
        result = self.xdo('getwindowfocus', check=False)
        return int(result.stdout) if result.returncode == 0 and result.stdout.strip().isdigit() else None

    def geometry(self, win):
        out = self.xdo('getwindowgeometry', '--shell', win).stdout
        g = dict(line.split('=', 1) for line in out.split())
        return int(g['X']), int(g['Y']), int(g['WIDTH']), int(g['HEIGHT'])

    def click(self, x, y):
        # --sync: the pointer is there, and the program has its move, before the press. It
        # waits for a move, so it is left out when the pointer is there already.
        here = dict(item.split(':') for item in self.xdo('getmouselocation').stdout.split())
        if (int(here['x']), int(here['y'])) != (x, y):
            self.xdo('mousemove', '--sync', x, y)
        self.xdo('click', 1)

    def grab(self, path):
        self.run(['import', '-window', 'root', path])
        return Image.open(path).convert('RGB')

    def picture(self, path, box):
        """The screen within box (left, top, right, bottom)."""
        return self.grab(path).crop(box)

    def set_clipboard(self, text):
        # xclip stays behind to serve the text until another owner takes the clipboard.
        owner = self.procs.start(['xclip', '-selection', 'clipboard', '-i'], env=self.env, stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        owner.stdin.write(text.encode())
        owner.stdin.close()
        owner.wait(60)

    def clipboard(self):
        result = self.run(['xclip', '-o', '-selection', 'clipboard'], check=False)
        return result.stdout if result.returncode == 0 else ''


# ---- the hub ---------------------------------------------------------------------------

class Hub:
    def __init__(self, procs, node, peers, work):
        self.proc = procs.start([node, os.path.join(peers, 'gaia-hub.js'), '--lifetime', '300'],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=open(os.path.join(work, 'hub.log'), 'w'), text=True)
        line = self.proc.stdout.readline()
        m = re.match(r'PORT (\d+)', line)
        if not m:
            raise Failure(f'the hub did not start: {line!r}')
        self.url = f'http://127.0.0.1:{m.group(1)}'

    def get(self, path):
        with urllib.request.urlopen(self.url + path, timeout=60) as r:
            return json.loads(r.read())

    def post(self, path, body):
        req = urllib.request.Request(self.url + path, data=json.dumps(body).encode(),
                                     headers={'Content-Type': 'application/json'})
        with urllib.request.urlopen(req, timeout=60) as r:
            return r.read()

    def requests(self):
        return self.get('/_control/requests')

    def refused_port(self):
        return self.get('/_control/refused_port')['port']


# ---- the program -----------------------------------------------------------------------

class Program:
    """One run of the real program and what the user does with it."""

    def __init__(self, run, label, env=None):
        self.run = run
        self.screen = run.screen
        self.log_path = os.path.join(run.work, f'program-{label}.log')
        self.proc = run.procs.start([run.program], env=env or run.program_env, stdin=subprocess.DEVNULL,
                                    stdout=open(self.log_path, 'w'), stderr=subprocess.STDOUT)
        self.win = wait_for('the main window', lambda: self._main_window(), 60)
        # Placed and drawn: the same geometry twice running, and the toolbar on screen.
        last = [None]

        def settled():
            geometry = self.screen.geometry(self.win)
            same, last[0] = geometry == last[0], geometry
            self.x, self.y, self.width, self.height = geometry
            return same and self.toolbar_top()
        self.bar_top = wait_for('the main window to be placed and its toolbar drawn', settled, 60, 0.3)
        note(f'main window {self.win} at {self.x},{self.y} {self.width}x{self.height}')

    def _main_window(self):
        if self.proc.poll() is not None:
            raise Failure(f'the program ended at start ({self.proc.returncode}): {self.log()}')
        found = self.screen.windows(WINDOW_NAME)
        return found[0] if len(found) == 1 else None

    def log(self, tail=3000):
        """The end of the program's output (all of it with tail=None)."""
        with open(self.log_path, errors='replace') as f:
            text = f.read()
        return text[-tail:] if tail else text

    def others(self):
        """Visible windows of the program's name besides the main window."""
        return [w for w in self.screen.windows(WINDOW_NAME) if w != self.win]

    def focus(self, win=None):
        self.screen.xdo('windowfocus', '--sync', win or self.win)

    def open_image(self, path, marked=True):
        """File > Open with the path typed into the dialog, until the window shows the
        picture: a marked one (made by make_pictures) by its MARKER colour, another one
        once the window's picture holds still."""
        # Without a window manager nothing moves the keyboard focus: give it to each window.
        self.focus()
        self.screen.xdo('key', 'ctrl+o')
        dialog = wait_for('the Open file dialog', lambda: self.screen.windows('^Open file$'), 60)[0]
        self.focus(dialog)
        wait_for('the Open file dialog to hold the keyboard', lambda: self.screen.focused() == dialog, 60)
        # The file name box has the focus from the start. The path is pasted, not typed: the
        # dialog marks the entry of each name typed so far, and while it does not hold the
        # keyboard (a loaded machine, the list below coming up) it keeps the earlier marks,
        # so a typed path could leave the folder of the picture marked and Return would enter
        # that folder instead of opening the picture. What reaches the box brings up the list
        # of matching names, a window of its own; Return goes in only then: a list that came
        # up later could take it.
        self.screen.set_clipboard(path)
        wait_for('the path on the clipboard', lambda: self.screen.clipboard() == path, 60)
        before = self.screen.windows_of(self.proc.pid)
        self.screen.xdo('key', 'ctrl+v')
        wait_for('the pasted name to reach the file name box (its completion list)',
                 lambda: self.screen.windows_of(self.proc.pid) - before, 60, 0.2)
        self.screen.xdo('key', 'Return')
        wait_for('the Open file dialog to close', lambda: not self.screen.windows('^Open file$'), 60)
        if marked:
            wait_for('the window to show the picture', lambda: self.shows(MARKER, 400), 60, 0.3)
        else:
            last = [None]

            def still():
                now = self.window_picture().tobytes()
                same, last[0] = now == last[0], now
                return same
            wait_for('the window\'s picture to hold still', still, 60, 0.3)
        self.focus()

    def window_picture(self):
        return self.screen.picture(os.path.join(self.run.work, 'window.png'),
                                   (self.x, self.y, self.x + self.width, self.y + self.height))

    def shows(self, colour, count):
        return sum(1 for p in self.window_picture().getdata() if p == colour) >= count

    def toolbar_top(self):
        """The toolbar's top edge in the window: the separator line found on screen, less
        the toolbar's own height; None while it is not drawn."""
        im = self.screen.grab(os.path.join(self.run.work, 'probe.png'))
        for y in range(self.y, self.y + self.height):
            if im.getpixel((self.x + 2, y)) == SEPARATOR:
                return y - self.y - scale(36)
        return None

    def click_share(self):
        # The Share button closes the toolbar on the right: 78 wide, 6 in from the edge.
        self.screen.click(self.x + self.width - scale(6) - scale(78) // 2, self.y + self.bar_top + scale(18))
        self.screen.xdo('mousemove', self.x + self.width // 2, self.y + self.height - 5)

    def share_ready(self):
        """True while the Share button shows the ready glyph, as the user sees it (with
        a picture open: without one the toolbar is faded)."""
        im = self.screen.grab(os.path.join(self.run.work, 'button.png'))
        left = self.x + self.width - scale(6) - scale(117)   # as wide as "Uploading..."
        top = self.y + self.bar_top
        pink = 0
        for y in range(top, top + scale(36)):
            for x in range(left, self.x + self.width):
                r, g, b = im.getpixel((x, y))
                pink += abs(r - PINK[0]) + abs(g - PINK[1]) + abs(b - PINK[2]) < 60
        return pink >= READY_PINK_PIXELS * PPI * PPI // (96 * 96)

    def capture(self, path):
        im = self.screen.grab(os.path.join(self.run.work, 'root.png'))
        im.crop((self.x, self.y, self.x + self.width, self.y + self.height)).save(path)
        note(f'wrote {path}')

    def quit(self, question=True):
        """File > Exit, and No to the question whether to drop the picture (asked only
        while one is open). Returns the seconds from the answer (from Exit without a
        question) until the process had ended."""
        self.focus()
        before = self.screen.windows_of(self.proc.pid)
        self.screen.click(self.x + scale(20), self.y + scale(9))
        wait_for('the File menu', lambda: self.screen.windows_of(self.proc.pid) - before, 60, 0.2)
        self.screen.xdo('key', 'Up')     # the last item of File: Exit
        if question:
            self.screen.xdo('key', 'Return')
            box = wait_for('the close question', lambda: self.screen.windows('^Inkory$'), 60)[0]
            self.focus(box)
            self.screen.xdo('key', 'n')
        else:
            self.screen.xdo('key', 'Return')
        answered = time.monotonic()
        try:
            self.proc.wait(60)   # a sanitizer build checks for leaks on the way out
        except subprocess.TimeoutExpired:
            raise Failure('the program did not end after File > Exit and No')
        took = time.monotonic() - answered
        if self.proc.returncode != 0:
            raise Failure(f'the program ended with {self.proc.returncode}: {self.log()}')
        return took


def process_ended(pid):
    """True once pid is gone or a zombie (the bus daemon is not this run's child)."""
    try:
        with open(f'/proc/{pid}/stat') as f:
            stat = f.read()
    except OSError:
        return True
    return stat[stat.rfind(')') + 2:].split()[0] in ('Z', 'X')


def describe_descendants():
    """pid, parent and command line of every process below this one."""
    parents = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open(f'/proc/{entry}/stat') as f:
                    stat = f.read()
                with open(f'/proc/{entry}/cmdline', 'rb') as f:
                    cmd = f.read().replace(b'\0', b' ').decode(errors='replace').strip()
            except OSError:
                continue
            parents[int(entry)] = (int(stat[stat.rfind(')') + 2:].split()[1]), cmd)
    out, todo = [], [os.getpid()]
    while todo:
        pid = todo.pop()
        for child, (parent, cmd) in parents.items():
            if parent == pid:
                out.append(f'{child} (parent {parent}): {cmd[:200]}')
                todo.append(child)
    return out


def scale(value):
    # round() is half to even, as the program's own scaling.
    return round(value * PPI / 96)


# ---- pictures --------------------------------------------------------------------------

def make_pictures(work):
    """A picture of about 1.4 MB (three parts of 512 KiB): a noise field beside a gradient,
    and a small second one. Both have a square of the MARKER colour near their left edge."""
    rnd = random.Random(20240517)
    first = Image.new('RGB', (900, 600))
    first.paste(Image.frombytes('RGB', (600, 600), rnd.randbytes(600 * 600 * 3)), (300, 0))
    d = ImageDraw.Draw(first)
    for x in range(300):
        d.line((x, 0, x, 599), fill=(x * 255 // 299, 90, 255 - x * 255 // 299))
    d.ellipse((40, 200, 260, 420), fill=(183, 73, 201), outline=(0, 0, 0), width=5)
    d.rectangle((20, 20, 99, 99), fill=MARKER)
    first_path = os.path.join(work, 'noise-field.png')
    first.save(first_path)

    second = Image.new('RGB', (420, 300), (236, 240, 244))
    d = ImageDraw.Draw(second)
    d.rectangle((20, 20, 400, 80), fill=(33, 41, 54))
    d.rectangle((40, 120, 380, 160), fill=(255, 255, 255), outline=(215, 221, 228))
    d.polygon([(60, 280), (210, 190), (360, 280)], fill=(251, 165, 46))
    d.rectangle((20, 180, 99, 259), fill=MARKER)
    second_path = os.path.join(work, 'second picture.png')
    second.save(second_path)
    return first_path, second_path


def bmp_copy(png_path):
    """The picture again as a BMP beside it: a format that the engine compresses."""
    path = os.path.splitext(png_path)[0] + '.bmp'
    Image.open(png_path).convert('RGB').save(path)
    return path


# Where the hub falls silent in a quit-while-uploading run: the path of the write, and
# how (see tests/peers/gaia-hub.js).
QUIT_PLACES = {
    'recipe': (r'^/store/[^/]+/[0-9a-f]{6}$', 'stall'),
    'url': (r'^/store/[^/]+/url$', 'stall'),
    'part': (PART_PATH, 'hold'),
    'history': (r'^/store/[^/]+/[0-9A-F]{8}_(?:0|[1-9][0-9]*)$', 'stall'),
}

# What a sanitizer prints when it finds something; the program's log must hold none.
FAKE_SECRET_SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support',
                                   'fake_secret_service.py')
SANITIZER_REPORT = re.compile(r'ERROR: (Address|Leak|Thread|Memory)Sanitizer|runtime error:|SUMMARY: \w+Sanitizer')


def same_pixels(rebuilt_path, original_path):
    rebuilt = Image.open(rebuilt_path)
    original = Image.open(original_path).convert('RGB')
    if rebuilt.size != original.size:
        raise Failure(f'rebuilt picture is {rebuilt.size}, the opened one {original.size}')
    if rebuilt.mode in ('RGBA', 'LA') and rebuilt.getchannel('A').getextrema() != (255, 255):
        raise Failure('rebuilt picture is not opaque')
    if rebuilt.convert('RGB').tobytes() != original.tobytes():
        diff = sum(a != b for a, b in zip(rebuilt.convert('RGB').tobytes(), original.tobytes()))
        raise Failure(f'rebuilt picture differs from the opened one in {diff} channel values')


# ---- the run ---------------------------------------------------------------------------

class Run:
    def __init__(self, args, procs, work):
        self.args = args
        self.procs = procs
        self.work = work
        self.program = args.program
        self.node = args.node
        self.peers = args.peers
        # Never the user's own home, keyring or desktop settings.
        private = os.environ.get('INKORY_KEYRING_ROOT', '')
        for name in ('XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_RUNTIME_DIR', 'HOME'):
            if os.environ.get('INKORY_TEST_KEYRING') != '1' or not private or \
                    not os.environ.get(name, '').startswith(private + '/'):
                raise Failure(f'{name} is not private: run this inside tests/support/with-keyring.sh')
        self.data_home = os.environ['XDG_DATA_HOME']
        self.auth_log = os.path.join(work, 'authenticator.log')
        self.screen = Screen(procs, work)
        self.hub = Hub(procs, self.node, self.peers, work)
        nobody = f'http://127.0.0.1:{self.hub.refused_port()}'
        self.link_base = nobody + '/#'
        env = dict(self.screen.env)
        # xdg-open in its generic mode, through the private mimeapps.list only.
        for name in ('XDG_CURRENT_DESKTOP', 'XDG_SESSION_DESKTOP', 'DESKTOP_SESSION', 'KDE_FULL_SESSION',
                     'GNOME_DESKTOP_SESSION_ID', 'MATE_DESKTOP_SESSION_ID', 'BROWSER', 'DEFAULT_BROWSER',
                     'WAYLAND_DISPLAY', 'QT_QPA_PLATFORMTHEME', 'SESSION_MANAGER'):
            env.pop(name, None)
        env.update({
            'QT_QPA_PLATFORM': 'xcb',
            'QT_FONT_DPI': str(PPI),
            'QT_ENABLE_HIGHDPI_SCALING': '0',
            'INKORY_WEB_ORIGIN': nobody,
            'INKORY_SHARE_LINK_BASE': self.link_base,
            'INKORY_SIGNIN_PAGE': nobody,
            'INKORY_DEFAULT_GAIA_HUB': self.hub.url,
            'INKORY_LEGAL_ORIGIN': nobody,
            'AUTHENTICATOR_HUB_URL': self.hub.url,
            'AUTHENTICATOR_LOG': self.auth_log,
        })
        self.program_env = env
        self.state_file = os.path.join(self.data_home, 'Ostrel', 'Inkory', '.storage')
        self.copies = os.path.join(os.environ['XDG_RUNTIME_DIR'], 'ostrelinkory', 'copies')
        self.other = args.other
        if self.other:
            # No runtime folder, and the old fallback name in the temporary folder taken.
            self.squat_tmp = os.path.join(self.other.commons, 'tmp')
            os.mkdir(self.squat_tmp)
            os.chmod(self.squat_tmp, 0o1777)
            self.squatted = os.path.join(self.squat_tmp, f'ostrelinkory-{os.geteuid()}')
            self.other.run('mkdir', '-m', '700', self.squatted)
            env.pop('XDG_RUNTIME_DIR', None)
            env['TMPDIR'] = self.squat_tmp
            self.private = os.path.join(os.environ['XDG_CACHE_HOME'], 'Ostrel', 'Inkory')
            self.copies = os.path.join(self.private, 'copies')

    def check_hostile(self, running):
        """Nothing of ours in the other user's folders; ours owner-only."""
        if os.listdir(self.squatted) or os.stat(self.squatted).st_uid != self.other.uid:
            raise Failure(f"the other user's folder {self.squatted} was touched")
        ours = [name for name in os.listdir(self.squat_tmp) if os.lstat(os.path.join(self.squat_tmp, name)).st_uid == 0]
        expected = {
            os.path.dirname(self.state_file): 0o700,
            os.path.dirname(os.path.dirname(self.state_file)): 0o700,
            self.state_file: 0o600,
            self.private: 0o700,
            self.copies: 0o700,
            os.path.join(self.data_home, 'applications', 'ostrelinkory.desktop'): 0o600,
        }
        for path, mode in expected.items():
            if mode_of(path) != mode:
                raise Failure(f'{path} has mode {mode_of(path):o}, not {mode:o}')
        socket = os.path.join(self.private, 'OstrelInkorySingleInstance')
        if running and not stat.S_ISSOCK(os.lstat(socket).st_mode):
            raise Failure(f'no single-instance socket at {socket}')
        note(f'owner-only folders and files, nothing in the other user\'s folder (ours in the temporary folder: '
             f'{ours or "none"})')

    def register_browser(self):
        """The stand-in authenticator as the private home's web browser."""
        browser = os.path.join(self.work, 'browser')
        with open(browser, 'w') as f:
            f.write(f'#!/bin/sh\nexec "{self.node}" "{os.path.join(self.peers, "signin-authenticator.js")}" "$@"\n')
        os.chmod(browser, 0o755)
        applications = os.path.join(self.data_home, 'applications')
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, 'inkory-test-browser.desktop'), 'w') as f:
            f.write('[Desktop Entry]\nType=Application\nName=Test browser\n'
                    f'Exec={browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n')
        for scheme in ('http', 'https'):
            self.screen.run(['xdg-mime', 'default', 'inkory-test-browser.desktop', f'x-scheme-handler/{scheme}'],
                            env=self.program_env)
            got = self.screen.run(['xdg-mime', 'query', 'default', f'x-scheme-handler/{scheme}'],
                                  env=self.program_env).stdout.strip()
            if got != 'inkory-test-browser.desktop':
                raise Failure(f'the stand-in browser is not the {scheme} handler: {got!r}')

    def scheme_registered(self):
        entry = os.path.join(self.data_home, 'applications', 'ostrelinkory.desktop')
        if not os.path.isfile(entry):
            return False
        got = self.screen.run(['xdg-mime', 'query', 'default', 'x-scheme-handler/ostrelinkory'],
                              env=self.program_env, check=False).stdout.strip()
        return got == 'ostrelinkory.desktop'

    def auth_answers(self):
        if not os.path.exists(self.auth_log):
            return []
        with open(self.auth_log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def hub_info_count(self):
        return sum(1 for r in self.hub.requests() if r['method'] == 'GET' and r['path'] == '/hub_info')

    def sign_in(self, app):
        """Share with no stored sign-in: the welcome window, its pages, the sign-in
        picture; the browser answers through the scheme. Returns the browser's entry."""
        app.click_share()
        welcome = wait_for('the welcome window', app.others, 60)
        if len(welcome) != 1:
            raise Failure(f'{len(welcome)} windows besides the main one after Share')
        welcome = welcome[0]
        # What a slide shows above its buttons, once the window is placed and drawn.
        last = [None]

        def slide():
            geometry = self.screen.geometry(welcome)
            wx, wy, ww, _ = geometry
            im = self.screen.picture(os.path.join(self.work, 'welcome.png'), (wx, wy, wx + ww, wy + scale(380)))
            same, last[0] = (geometry, im.tobytes()) == last[0], (geometry, im.tobytes())
            return same and len(set(im.getdata())) > 2 and im.tobytes()
        shown = wait_for('the welcome window to be placed and drawn', slide, 60, 0.3)
        wx, wy, ww, wh = self.screen.geometry(welcome)
        note(f'welcome window {welcome} at {wx},{wy} {ww}x{wh}')
        # CONTINUE and GOT IT share one place (488, 396, 184 x 40); the sign-in picture
        # lies at 392, 396, 280 x 40. Each click waits for the next slide.
        for button in ('CONTINUE', 'GOT IT'):
            self.screen.click(wx + scale(580), wy + scale(416))
            previous = shown
            shown = wait_for(f'the slide after {button}', lambda: (lambda now: now != previous and now)(slide()),
                             60, 0.3)
        self.screen.click(wx + scale(532), wy + scale(416))
        # xdg-open exits 0 only when the handler it started, the second instance, did.
        answers = wait_for('the stand-in browser to hand its answer over', lambda: [
            a for a in self.auth_answers() if a.get('delivered') or not a['ok']], 120)
        if not answers[0]['ok']:
            raise Failure(f'the stand-in browser failed: {answers[0]["error"]}')
        note('the stand-in browser answered through xdg-open and a second instance')
        wait_for('the welcome window to close after the sign-in', lambda: not app.others(), 60)
        note('the welcome window closed')
        wait_for('the state file', lambda: os.path.isfile(self.state_file), 60)
        wait_for('the Share button to show that it is ready', app.share_ready, 60, 0.3)
        note('ready')
        keys = [a for a in self.auth_answers() if 'appPrivateKey' in a]
        if len(keys) != 1:
            raise Failure(f'{len(keys)} sign-in answers were made for one sign-in')
        return keys[0]

    def share(self, app, previous_link=''):
        """A Share click that must put a new link on the clipboard; waits until the share
        has finished. Returns the link."""
        history_before = {r['path'] for r in self.hub.requests() if HISTORY_PATH.match(r['path'])}
        app.click_share()
        link = wait_for('a share link on the clipboard',
                        lambda: (lambda t: t if t.startswith(self.link_base) and t != previous_link else None)(
                            self.screen.clipboard()), 60, 0.25)
        note(f'link on the clipboard: {link[:60]}...')
        record = wait_for('the share history record on the hub', lambda: [
            r for r in self.hub.requests()
            if HISTORY_PATH.match(r['path']) and r['path'] not in history_before and r['status'] == 202], 120, 0.25)
        # The finished share removes its private copy right after the button reads
        # "Share" again; the finished glyph is held for two seconds, then ready shows.
        wait_for('the private copy to be removed', lambda: not os.listdir(self.copies) if os.path.isdir(self.copies)
                 else True, 60)
        wait_for('the Share button to be ready again', app.share_ready, 60, 0.3)
        return link, record[0]['path']

    def receive(self, link, history_path, app_key, out):
        m = HISTORY_PATH.match(history_path)
        request = {
            'link': link,
            'base': self.link_base,
            'shortenerHubUrl': self.hub.url,
            'outFile': out,
            'history': {'url': f'{self.hub.url}/read/{m.group(1)}/{m.group(2)}', 'userPrivateKey': app_key},
        }
        result = subprocess.run([self.node, os.path.join(self.peers, 'korvex-receiver.js')],
                                input=json.dumps(request), capture_output=True, text=True, timeout=120)
        if result.returncode != 0:
            raise Failure(f'the receiver could not run ({result.returncode}): {result.stderr.strip()}')
        answer = json.loads(result.stdout)
        if not answer.get('ok'):
            raise Failure(f'the receiver refused the share: {answer.get("error")} after {answer.get("checks")}')
        return answer

    def start_notification_daemon(self):
        """dunst on the run's session bus and screen, printing each notice it gets."""
        self.notices_path = os.path.join(self.work, 'notices.log')
        daemon = self.procs.start(['dunst', '-print'], env=self.screen.env, stdout=open(self.notices_path, 'w'),
                                  stderr=subprocess.STDOUT)

        def owned():
            if daemon.poll() is not None:
                raise Failure(f'dunst ended at start ({daemon.returncode})')
            out = self.screen.run(['dbus-send', '--session', '--print-reply', '--dest=org.freedesktop.DBus',
                                   '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner',
                                   'string:org.freedesktop.Notifications'], check=False).stdout
            return 'boolean true' in out
        wait_for('dunst to own org.freedesktop.Notifications', owned, 60)

    def notices(self):
        """(title, text) of each notice dunst has printed, oldest first."""
        with open(self.notices_path, errors='replace') as f:
            printed = f.read()
        return re.findall(r"^\tsummary: '(.*)'\n\tbody: '(.*)'$", printed, re.M)

    def test(self):
        first, second = make_pictures(self.work)
        self.register_browser()
        self.start_notification_daemon()

        note('first start, no stored sign-in')
        app = Program(self, 'first')
        wait_for('the ostrelinkory handler in the private XDG home', self.scheme_registered, 60)
        app.open_image(first)
        entry = self.sign_in(app)
        if os.path.exists(self.state_file + '-key'):
            raise Failure('the state key went into a file although the keyring answers')
        link, history = self.share(app)
        answer = self.receive(link, history, entry['appPrivateKey'], os.path.join(self.work, 'rebuilt-1.png'))
        note(f'receiver: {answer["form"]} link, {answer["parts"]} parts, {answer["name"]}')
        if answer['form'] != 'short':
            raise Failure(f'the copied link is {answer["form"]}, a short one was asked for')
        if answer['parts'] < 2:
            raise Failure(f'the share has {answer["parts"]} part(s); the picture was made for several')
        if answer['name'] != os.path.basename(first):
            raise Failure(f'the share names {answer["name"]!r}')
        same_pixels(os.path.join(self.work, 'rebuilt-1.png'), first)
        note('the rebuilt file has the opened picture\'s pixels')
        told = f'Share link to "{os.path.basename(first)}" was copied to your clipboard.'
        wait_for('"Link copied" at the notification service',
                 lambda: any(t == 'Link copied' and x.startswith(told) for t, x in self.notices()), 60)
        note('"Link copied" reached the notification service')

        # The same, unchanged picture: its link again, and no upload.
        self.screen.set_clipboard('taken over')
        wait_for('the clipboard to be taken over', lambda: self.screen.clipboard() == 'taken over', 60)
        stored = sum(r['method'] == 'POST' for r in self.hub.requests())
        app.click_share()
        wait_for('the same link copied again', lambda: self.screen.clipboard() == link, 60, 0.25)
        time.sleep(1)   # not a wait for a state: the time an upload, wrongly begun, has to show
        if sum(r['method'] == 'POST' for r in self.hub.requests()) != stored:
            raise Failure('Share on the unchanged picture uploaded again')
        note('a second Share on the unchanged picture copied the same link, uploaded nothing')
        app.quit()
        note('quit with File > Exit and No')

        note('second start, with the state file')
        answers_before = len(self.auth_answers())
        hub_info_before = self.hub_info_count()
        app = Program(self, 'second')
        # Ready from the state file, without a click and with no window but the main one
        # meanwhile. (Without a picture the toolbar is drawn faded: the glyph is judged
        # with one open.)
        if app.others():
            raise Failure('a second window appeared at the restart')
        app.open_image(second)

        def ready_alone():
            if app.others():
                raise Failure('a second window appeared while the program restored the sign-in')
            return app.share_ready()
        wait_for('the Share button to show that it is ready', ready_alone, 60, 0.3)
        if self.hub_info_count() < hub_info_before + 2:
            raise Failure('ready from the state file without asking the hubs for their /hub_info')
        note('ready from the state file')
        link2, history2 = self.share(app, link)
        if app.others():
            raise Failure('a window besides the main one is open after the second share')
        if self.other:
            self.check_hostile(running=True)
        if len(self.auth_answers()) != answers_before:
            raise Failure('the sign-in page was opened again after the restart')
        if history2 == history:
            raise Failure('the second share wrote no history record of its own')
        answer = self.receive(link2, history2, entry['appPrivateKey'], os.path.join(self.work, 'rebuilt-2.png'))
        same_pixels(os.path.join(self.work, 'rebuilt-2.png'), second)
        note(f'second share rebuilt by the receiver ({answer["name"]}), same pixels')
        app.quit()
        note('quit again')

    def quit_while_uploading(self, place):
        first, _ = make_pictures(self.work)
        picture = bmp_copy(first)
        self.register_browser()
        app = Program(self, 'quit')
        app.open_image(picture)
        self.sign_in(app)
        # The hub goes silent at the chosen write, as one behind a dead network does: it
        # takes the connection and never answers ("hold" reads not even the whole part).
        pattern, action = QUIT_PLACES[place]
        self.hub.post('/_control/fault', {'pattern': pattern, 'actions': [action] * 8})
        app.click_share()
        if place in ('part', 'history'):
            wait_for('a share link on the clipboard', lambda: self.screen.clipboard().startswith(self.link_base),
                     60, 0.25)
        wait_for(f'the hub to fall silent at the {place}', lambda: any(
            re.match(pattern, r['path']) and r['status'] == 0 for r in self.hub.requests()), 120, 0.25)
        private = os.path.dirname(self.copies)
        held = self.engine_files(private)
        if not held:
            raise Failure(f'no temporary file of the engine in {private} while it uploads: '
                          f'{sorted(os.listdir(private))}')
        note(f'sharing a compressed copy ({", ".join(held)}), the hub silent at the {place}')
        self.quit_at_once(app, f'the hub was silent at the {place}', 'the share thread had cleaned up')
        if self.engine_files(private):
            raise Failure(f'the engine left its temporary file(s) {self.engine_files(private)} in {private}')
        copies = os.listdir(self.copies)
        if copies != [os.path.basename(picture)]:
            raise Failure(f'the copies folder holds {copies}, not the copy of the unfinished share')
        note('no temporary file left; the copy of the unfinished share stays')
        if place == 'part':
            self.restart_removes_leftovers(private)

    def quit_at_once(self, app, waiting, cleaned_up, question=True):
        """File > Exit (and No): gone within the quit limit, with no sanitizer report and no
        thread left to the end of the process."""
        took = app.quit(question)
        note(f'the program ended {took:.1f} s after the answer to the close question')
        if took > self.args.quit_limit:
            raise Failure(f'the program took {took:.1f} s to end while {waiting} (at most {self.args.quit_limit} s)')
        log = app.log(tail=None)
        if SANITIZER_REPORT.search(log):
            raise Failure(f'a sanitizer report at exit: {app.log()}')
        if 'still running at exit' in log:
            raise Failure(f'the program ended before {cleaned_up}: {app.log()}')

    @staticmethod
    def engine_files(private):
        return sorted(n for n in os.listdir(private) if os.path.isfile(os.path.join(private, n)) and
                      n.startswith('share-') and n.endswith('.tmp'))

    def restart_removes_leftovers(self, private):
        """What an earlier run left: the first instance removes the engine's temporary
        files, regular and by their name only; a second start removes nothing."""
        def plant(name, content=b'deflated picture'):
            with open(os.path.join(private, name), 'wb') as f:
                f.write(content)
            os.chmod(os.path.join(private, name), 0o600)
        plant('share-5eb1c0de5eb1c0de.tmp')
        decoys = {'other-5eb1c0de.tmp', 'share-5eb1c0de.txt', 'share-.tmp'}
        for name in decoys:
            plant(name)
        outside = os.path.join(self.work, 'kept-outside.tmp')
        with open(outside, 'wb') as f:
            f.write(b'not the program\'s')
        os.symlink(outside, os.path.join(private, 'share-linked.tmp'))
        os.mkdir(os.path.join(private, 'share-folder.tmp'))
        plant(os.path.join('share-folder.tmp', 'share-inside.tmp'))
        kept = sorted(decoys | {'share-linked.tmp', 'share-folder.tmp'})

        app = Program(self, 'restart')
        left = sorted(n for n in os.listdir(private) if n.startswith(('share-', 'other-')))
        if left != kept:
            raise Failure(f'after a restart the private folder holds {left}, not {kept}')
        if not os.path.islink(os.path.join(private, 'share-linked.tmp')) or not os.path.isfile(outside) or \
                os.listdir(os.path.join(private, 'share-folder.tmp')) != ['share-inside.tmp']:
            raise Failure('the restart removed what a link named like a temporary file points to, or a folder\'s '
                          'content')
        note('the restart removed the leftover temporary file, and nothing else')

        # A second start while the first runs hands over and ends; it removes nothing.
        plant('share-0ddba11.tmp')
        second = subprocess.run([self.program], env=self.program_env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=60)
        if second.returncode != 0:
            raise Failure(f'a second start ended with {second.returncode}: {second.stderr.strip()}')
        if not os.path.isfile(os.path.join(private, 'share-0ddba11.tmp')):
            raise Failure('a second start removed a temporary file while the first instance runs')
        if app.others():
            raise Failure('a second start opened a window')
        note('a second start removed nothing')
        app.quit(question=False)

    def quit_while_signing_in(self):
        """A sign-in worker restoring the stored sign-in against a silent hub at quit."""
        first, _ = make_pictures(self.work)
        self.register_browser()
        app = Program(self, 'first')
        app.open_image(first)
        self.sign_in(app)
        app.quit()
        self.hub.post('/_control/fault', {'path': '/hub_info', 'actions': ['stall'] * 8})
        app = Program(self, 'restoring')
        app.open_image(first)
        wait_for('the restore to wait on the silent hub', lambda: any(
            r['path'] == '/hub_info' and r['status'] == 0 for r in self.hub.requests()), 60, 0.25)
        self.quit_at_once(app, 'its sign-in waited on a silent hub', 'the sign-in worker had ended')

    def quit_while_keyring_silent(self):
        """The check of the stored sign-in waiting on a keyring that never answers at quit;
        a data-folder temporary of an earlier run removed at start."""
        folder = os.path.join(self.work, 'silent-bus')
        os.mkdir(folder, 0o700)
        bus = self.procs.start(['dbus-daemon', '--session', '--nofork', '--nopidfile', f'--address=unix:dir={folder}',
                                '--print-address=1'], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        address = bus.stdout.readline().strip()
        if not address:
            raise Failure('the run\'s own session bus did not start')
        env = dict(self.program_env, DBUS_SESSION_BUS_ADDRESS=address)
        keyring = self.procs.start(['/usr/bin/python3', FAKE_SECRET_SERVICE, '--log',
                                    os.path.join(self.work, 'keyring.log'), '--silent'],
                                   env=env, stdout=subprocess.PIPE, text=True)
        if keyring.stdout.readline() != 'ready\n':
            raise Failure('the silent Secret Service did not start')
        data = os.path.dirname(self.state_file)
        os.makedirs(data, mode=0o700)
        os.chmod(os.path.dirname(data), 0o700)
        # The store's header (the Secret Service's), a nonce and a body: only the key is missing.
        with open(self.state_file, 'wb') as f:
            f.write(b'IkSb\x01\x01' + bytes(12 + 40))
        os.chmod(self.state_file, 0o600)
        left, alike = '.5eb1c0de5eb1c0de.tmp', '.5eb1c0de5eb1c0d.tmp'
        for name in (left, alike):
            with open(os.path.join(data, name), 'wb') as f:
                f.write(b'half a state file')
            os.chmod(os.path.join(data, name), 0o600)

        app = Program(self, 'keyring', env)
        names = sorted(os.listdir(data))
        if names != sorted(['.storage', alike]):
            raise Failure(f'after the start the data folder holds {names}, not the state file and {alike}')
        note('the start removed the temporary file an earlier write left, and nothing else')
        time.sleep(1.5)   # the user's pause before the quit, not a wait for a state
        self.quit_at_once(app, 'its sign-in waited on a keyring that never answers', 'the sign-in worker had ended',
                          question=False)

    def session_bus_pid(self):
        """The process id of the session's bus daemon, as the bus itself tells it."""
        out = self.screen.run(['dbus-send', '--session', '--print-reply', '--dest=org.freedesktop.DBus',
                               '/org/freedesktop/DBus', 'org.freedesktop.DBus.GetConnectionUnixProcessID',
                               'string:org.freedesktop.DBus']).stdout
        m = re.search(r'uint32 (\d+)', out)
        if not m:
            raise Failure(f'the bus did not tell its process id: {out!r}')
        return int(m.group(1))

    def bus_ends(self):
        first, second = make_pictures(self.work)
        self.register_browser()
        self.start_notification_daemon()
        app = Program(self, 'bus')
        app.open_image(first)
        # The sign-in keeps the state key in the keyring, and the share's notice goes out:
        # both over the session bus.
        self.sign_in(app)
        link, _ = self.share(app)
        told = f'Share link to "{os.path.basename(first)}" was copied to your clipboard.'
        wait_for('"Link copied" at the notification service',
                 lambda: any(t == 'Link copied' and x.startswith(told) for t, x in self.notices()), 60)
        note('one notice went out over the session bus')

        bus = self.session_bus_pid()
        os.kill(bus, signal.SIGTERM)
        wait_for('the session bus daemon to end', lambda: process_ended(bus), 60)
        note(f'the session bus daemon ({bus}) ended')
        # What the user does next must still work: another picture, and a Share that
        # copies its link (its notice may be lost).
        try:
            app.open_image(second)
            self.share(app, link)
        except Failure as e:
            if app.proc.poll() is not None:
                raise Failure(f'the program ended ({app.proc.returncode}) after the session bus went away: '
                              f'{app.log()}') from e
            raise
        if not app.screen.windows(WINDOW_NAME) or app.proc.poll() is not None:
            raise Failure('the main window is gone after the session bus went away')
        note('after the bus went away, another picture opened and its Share copied a new link')
        app.quit()
        if SANITIZER_REPORT.search(app.log(tail=None)):
            raise Failure(f'a sanitizer report: {app.log()}')
        note('quit with File > Exit and No, status 0')

    def shots(self, folder, image):
        self.register_browser()
        app = Program(self, 'shots')
        app.open_image(image, marked=False)
        self.sign_in(app)
        app.capture(os.path.join(folder, f'share-ready-{PPI}.png'))
        # The hub holds back every part, so that the share stays uploading.
        self.hub.post('/_control/fault', {'pattern': PART_PATH, 'actions': ['stall'] * 8})
        windows_before = set(self.screen.windows('.'))
        app.click_share()
        wait_for('a share link on the clipboard', lambda: self.screen.clipboard().startswith(self.link_base), 60, 0.25)
        wait_for('the Share button to leave its ready glyph', lambda: not app.share_ready(), 60, 0.3)
        app.capture(os.path.join(folder, f'share-uploading-{PPI}.png'))
        balloons = set(self.screen.windows('.')) - windows_before
        note(f'windows that appeared with the link (a balloon would be one): {sorted(balloons) or "none"}')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--peers', required=True)
    parser.add_argument('--node', default=shutil.which('node') or 'node')
    parser.add_argument('--shots')
    parser.add_argument('--image')
    parser.add_argument('--quit-while-uploading', choices=sorted(QUIT_PLACES),
                        help='File > Exit while the hub is silent at this write of the share')
    parser.add_argument('--quit-while-signing-in', action='store_true',
                        help='File > Exit while the restore of the stored sign-in waits on a silent hub')
    parser.add_argument('--quit-while-keyring-silent', action='store_true',
                        help='File > Exit while the check of the stored sign-in waits on a keyring that never answers')
    parser.add_argument('--quit-limit', type=float, default=3.0,
                        help='seconds from the answer to the close question until the program must be gone')
    parser.add_argument('--bus-ends', action='store_true',
                        help='the session bus daemon ends after the first notice; the program goes on')
    parser.add_argument('--keep', help='on failure, the screen and the logs are copied here')
    parser.add_argument('--hostile', action='store_true',
                        help='another local user took the fallback folder name first (root only)')
    args = parser.parse_args()
    if args.hostile and os.geteuid() != 0:
        print('SKIPPED: --hostile needs root to create a throw-away second user')
        return 77
    args.program = os.path.abspath(args.program)
    args.peers = os.path.abspath(args.peers)

    # A signal ends the run through the same clean-up as a failure.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda s, f: sys.exit(128 + s))

    procs = Processes()
    work = tempfile.mkdtemp(prefix='inkory-e2e.')
    run = None
    status = 1
    args.other = None
    try:
        if args.hostile:
            args.other = OtherUser()
        run = Run(args, procs, work)
        if args.shots:
            run.shots(os.path.abspath(args.shots), os.path.abspath(args.image))
        elif args.quit_while_uploading:
            run.quit_while_uploading(args.quit_while_uploading)
        elif args.quit_while_signing_in:
            run.quit_while_signing_in()
        elif args.quit_while_keyring_silent:
            run.quit_while_keyring_silent()
        elif args.bus_ends:
            run.bus_ends()
        else:
            run.test()
        status = 0
        note('passed')
    except (Failure, Exception) as e:
        print(f'FAILED: {e}' if isinstance(e, Failure) else f'FAILED: {e!r}', file=sys.stderr)
        if not isinstance(e, Failure):
            import traceback
            traceback.print_exc()
        if run:
            if args.keep:
                # A folder of its own for each failed run: the screen as the step gave up,
                # the pictures and the whole logs, the program's among them.
                kept = os.path.join(args.keep, time.strftime('%Y%m%d-%H%M%S') + f'-{os.getpid()}')
                os.makedirs(kept, exist_ok=True)
                try:
                    run.screen.grab(os.path.join(kept, 'screen-at-failure.png'))
                except Exception:
                    pass
                for name in os.listdir(work):
                    if name.endswith(('.log', '.png')) and name != 'screen-at-failure.png':
                        shutil.copy(os.path.join(work, name), kept)
                print(f'--- the screen and the logs are kept in {kept}', file=sys.stderr)
            for name in sorted(os.listdir(work)):
                if name.endswith('.log'):
                    with open(os.path.join(work, name), errors='replace') as f:
                        text = f.read()[-2000:]
                    print(f'--- {name}\n{text}', file=sys.stderr)
            print('--- processes still running\n' + '\n'.join(describe_descendants()), file=sys.stderr)
            try:
                print('--- hub requests\n' + '\n'.join(
                    f'{r["method"]} {r["path"]} {r["status"]}' for r in run.hub.requests()), file=sys.stderr)
            except Exception:
                pass
    finally:
        procs.stop_all()
        if args.other:
            try:
                args.other.remove()
            except Failure as e:
                print(f'FAILED: {e}', file=sys.stderr)
                status = 1
        shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == '__main__':
    sys.exit(main())
