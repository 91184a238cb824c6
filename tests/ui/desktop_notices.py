#!/usr/bin/python3
"""Where the tray icon's notices reach the user, on a real X display with a real
notification daemon (dunst) on a D-Bus session bus of the run's own.

  desktop_notices.py --helper <inkory_tray_notice_helper> [--shots <folder>]

Cases:
  no-tray       No notification area: "Error" and "Link copied" reach the daemon in order,
                from "Ostrel Inkory", with the information icon, a 3000 ms time-out and
                the text as written (a name with "&" and "<...>" in a daemon that reads
                markup).
  late-service  No daemon when the first notice is sent: nothing breaks, and a notice
                after the daemon has started reaches it, its text read as written.
  tray          trayer holds the icon: the notice is a balloon on the screen, and nothing
                reaches the daemon.

How "nothing reached the daemon" is seen without waiting a fixed time: the helper sends a
marker through the same notifier right after, on the same connection, so once the marker
has arrived anything sent before it has too.

Each case starts Xvfb, the bus, dunst and trayer it needs, and ends them by their ids.
--shots keeps a picture of the screen of each case there. Exit status 0 when every
case passed; the last line says how many passed and failed.
"""

import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

WAIT = 120  # seconds for any one state; generous for a loaded machine
MARKER = ('marker', 'all before this has arrived')
LINK_TEXT = 'Share link to "Tom & Jerry <1> Grüße.png" was copied to your clipboard.'
ERROR_TEXT = 'There was a problem in uploading, try again.'


class Failure(Exception):
    pass


def wait_for(what, probe, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f'timed out after {timeout}s waiting for {what}')
        time.sleep(0.05)


class Desktop:
    """Xvfb, a private session bus, and on demand dunst, trayer and the helper."""

    def __init__(self, helper, work):
        self.helper_path = helper
        self.work = work
        self.procs = []
        self.helper = None
        self.dunst_out = os.path.join(work, 'dunst.out')
        self.display = self._xvfb()
        self.bus = self._bus()
        self.env = dict(os.environ, DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=self.bus, QT_QPA_PLATFORM='xcb')
        for name in ('WAYLAND_DISPLAY', 'XAUTHORITY'):
            self.env.pop(name, None)

    def start(self, args, **kw):
        proc = subprocess.Popen(args, **kw)
        self.procs.append(proc)
        return proc

    def _xvfb(self):
        read, write = os.pipe()
        self.start(['Xvfb', '-displayfd', str(write), '-screen', '0', '800x600x24', '-nolisten', 'tcp'],
                   pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b''
        # The display number arrives once the server takes clients.
        while not number.endswith(b'\n'):
            if not select.select([read], [], [], WAIT)[0]:
                raise Failure('Xvfb did not start')
            chunk = os.read(read, 64)
            if not chunk:
                raise Failure('Xvfb ended before it took clients')
            number += chunk
        os.close(read)
        return ':' + number.decode().strip()

    def _bus(self):
        # No service folder: nothing is started by the bus, so a missing daemon stays missing.
        config = os.path.join(self.work, 'bus.conf')
        with open(config, 'w') as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    f'<busconfig><type>session</type><listen>unix:dir={self.work}</listen>'
                    '<auth>EXTERNAL</auth><policy context="default">'
                    '<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>'
                    '<allow own="*"/></policy></busconfig>\n')
        proc = self.start(['dbus-daemon', '--nofork', '--nopidfile', '--print-address=1', f'--config-file={config}'],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if not select.select([proc.stdout], [], [], WAIT)[0]:
            raise Failure('dbus-daemon did not start')
        address = proc.stdout.readline().decode().strip()
        if not address:
            raise Failure('dbus-daemon ended before it printed its address')
        return address

    def service_owned(self):
        out = subprocess.run(['dbus-send', f'--bus={self.bus}', '--print-reply', '--dest=org.freedesktop.DBus',
                              '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner',
                              'string:org.freedesktop.Notifications'],
                             capture_output=True, text=True, env=self.env)
        return 'boolean true' in out.stdout

    def start_dunst(self):
        # markup = full: the daemon reads the body as markup, as GNOME's and KDE's do.
        config = os.path.join(self.work, 'dunstrc')
        with open(config, 'w') as f:
            f.write('[global]\nmarkup = full\n')
        dunst = self.start(['dunst', '-print', '-conf', config], env=self.env, stdout=open(self.dunst_out, 'w'),
                           stderr=open(os.path.join(self.work, 'dunst.err'), 'w'))

        def owned():
            if dunst.poll() is not None:
                raise Failure(f'dunst ended with status {dunst.returncode}')
            return self.service_owned()
        wait_for('dunst to own org.freedesktop.Notifications', owned)

    def start_trayer(self):
        self.start(['trayer', '--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24'],
                   env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start_helper(self):
        self.helper = self.start([self.helper_path], env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=open(os.path.join(self.work, 'helper.err'), 'w'))

    def ask(self, *words):
        self.helper.stdin.write(('\t'.join(words) + '\n').encode())
        self.helper.stdin.flush()
        if not select.select([self.helper.stdout], [], [], WAIT + 30)[0]:
            raise Failure(f'the helper did not answer {words[0]}')
        line = self.helper.stdout.readline().decode().strip()
        if not line:
            raise Failure(f'the helper ended at {words[0]} (status {self.helper.wait()})')
        return line

    def received(self):
        """The notices dunst has printed, oldest first, as dicts of their simple fields."""
        notices = []
        with open(self.dunst_out, encoding='utf-8', errors='replace') as f:
            current = None
            for line in f:
                if line.startswith('{'):
                    current = {}
                elif line.startswith('}') and current is not None:
                    notices.append(current)
                    current = None
                elif current is not None and line.startswith('\t') and ': ' in line:
                    key, value = line.strip('\t\n').split(': ', 1)
                    if len(value) >= 2 and value[0] == value[-1] == "'":
                        value = value[1:-1]
                    current.setdefault(key, value)
        return notices

    def up_to_marker(self):
        """The notices that arrived before the marker, once it has."""
        found = []

        def arrived():
            notices = self.received()
            for i, notice in enumerate(notices):
                if (notice.get('summary'), notice.get('body')) == MARKER:
                    found.append(notices[:i])
                    return True
            return False
        wait_for('the marker notice', arrived)
        return found[0]

    def end_helper(self):
        """Ends the helper as the program ends, through its event loop; a crash or a
        sanitizer's report at exit is a failure."""
        self.helper.stdin.close()
        try:
            status = self.helper.wait(WAIT)
        except subprocess.TimeoutExpired:
            raise Failure('the helper did not end when its input ended')
        if status != 0:
            raise Failure(f'the helper ended with status {status}')

    def shot(self, folder, name):
        if folder:
            os.makedirs(folder, exist_ok=True)
            subprocess.run(['import', '-display', self.display, '-window', 'root', os.path.join(folder, name)],
                           check=False, stderr=subprocess.DEVNULL)

    def close(self):
        if self.helper and self.helper.poll() is None and not self.helper.stdin.closed:
            self.helper.stdin.close()
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()


def shown_text(body):
    """What a daemon that reads markup shows of body (which must be well-formed)."""
    try:
        return ''.join(ElementTree.fromstring(f'<m>{body}</m>').itertext())
    except ElementTree.ParseError as e:
        raise Failure(f'the text {body!r} is not well-formed markup: {e}')


def expect(condition, message):
    if not condition:
        raise Failure(message)


def expect_notice(notice, title, text):
    expect(notice.get('appname') == 'Ostrel Inkory', f'application name {notice.get("appname")!r}')
    expect(notice.get('summary') == title, f'title {notice.get("summary")!r}, not {title!r}')
    expect(shown_text(notice.get('body', '')) == text, f'text {notice.get("body")!r} does not show {text!r}')
    expect(notice.get('icon') == 'dialog-information', f'icon {notice.get("icon")!r}')
    expect(notice.get('timeout') == '3000', f'time-out {notice.get("timeout")!r}')


def case_no_tray(desk, shots):
    desk.start_dunst()
    desk.start_helper()
    expect(desk.ask('notice', 'Error', ERROR_TEXT) == 'shown', 'the first notice was not shown')
    expect(desk.ask('notice', 'Link copied', LINK_TEXT) == 'shown', 'the second notice was not shown')
    expect(desk.ask('direct', *MARKER) == 'sent', 'the marker was not sent')
    before = desk.up_to_marker()
    desk.shot(shots, 'no-tray.png')
    expect(len(before) == 2, f'{len(before)} notices before the marker, not 2: {before}')
    expect_notice(before[0], 'Error', ERROR_TEXT)
    expect_notice(before[1], 'Link copied', LINK_TEXT)


def case_late_service(desk, shots):
    desk.start_helper()
    expect(desk.ask('notice', 'Error', ERROR_TEXT) == 'shown', 'the notice without a service was not shown')
    desk.start_dunst()
    expect(desk.ask('notice', 'Link copied', LINK_TEXT) == 'shown', 'the helper stopped answering')
    expect(desk.ask('direct', *MARKER) == 'sent', 'the marker was not sent')
    before = desk.up_to_marker()
    desk.shot(shots, 'late-service.png')
    # The first notice may have met the daemon as it came up; the later one must arrive.
    expect(before and len(before) <= 2, f'notices before the marker: {before}')
    if len(before) == 2:
        expect_notice(before[0], 'Error', ERROR_TEXT)
    expect_notice(before[-1], 'Link copied', LINK_TEXT)


def case_tray(desk, shots):
    desk.start_dunst()
    desk.start_trayer()
    desk.start_helper()
    expect(desk.ask('tray') == 'tray ready', 'the icon never reached the notification area')
    expect(desk.ask('notice', 'Link copied', LINK_TEXT) == 'shown', 'the notice was not shown')
    expect(desk.ask('balloon') == 'balloon', 'no balloon appeared on the screen')
    desk.shot(shots, 'tray.png')
    expect(desk.ask('direct', *MARKER) == 'sent', 'the marker was not sent')
    before = desk.up_to_marker()
    expect(before == [], f'the daemon got notices besides the balloon: {before}')


CASES = [('no-tray', case_no_tray), ('late-service', case_late_service), ('tray', case_tray)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--helper', required=True)
    parser.add_argument('--shots')
    parser.add_argument('cases', nargs='*', help='names of the cases to run (all by default)')
    args = parser.parse_args()
    for tool in ('Xvfb', 'dbus-daemon', 'dbus-send', 'dunst', 'trayer'):
        if not shutil.which(tool):
            print(f'{tool} is missing (tools/debian-packages.txt)', file=sys.stderr)
            return 1
    passed = failed = 0
    for name, case in CASES:
        if args.cases and name not in args.cases:
            continue
        work = tempfile.mkdtemp(prefix='inkory-notices.')
        desk = None
        try:
            desk = Desktop(args.helper, work)
            case(desk, args.shots)
            desk.end_helper()
            print(f'ok: {name}', flush=True)
            passed += 1
        except Failure as e:
            print(f'FAILED: {name}: {e}', flush=True)
            for log in ('dunst.err', 'helper.err'):
                path = os.path.join(work, log)
                if os.path.exists(path):
                    with open(path, errors='replace') as f:
                        tail = f.read()[-2000:]
                    if tail.strip():
                        print(f'--- {log}:\n{tail}', flush=True)
            failed += 1
        finally:
            if desk:
                desk.close()
            shutil.rmtree(work, ignore_errors=True)
    print(f'{passed} passed, {failed} failed')
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == '__main__':
    sys.exit(main())
