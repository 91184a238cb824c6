#!/usr/bin/python3
"""A Secret Service whose only item is locked and whose unlock prompt never completes,
as when a user leaves the keyring's password prompt open. For tests that need the
program to meet a keyring that keeps it waiting; it runs on the bus named by
DBUS_SESSION_BUS_ADDRESS (a private bus of the test, never the user's).

  fake_secret_service.py --log <file> [--silent | --silent-at-open-session]

Prints "ready" on stdout once it owns org.freedesktop.secrets. Appends one line per
event to the log: "prompt" when a client shows the unlock prompt, "dismissed" when the
client gives up on it, "open-session" when a session asked for is left unanswered.
SIGUSR1 makes every open prompt complete as dismissed by the user (the client is
released); SIGTERM ends the service.

--silent: a keyring that hangs: it owns the name and then reads no message at all (not
even a ping), until SIGTERM ends it.
--silent-at-open-session: a keyring that hangs once a client has its session asked for:
pings and properties are answered, OpenSession never is.
"""

import argparse
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = 'org.freedesktop.Secret.Service'
ITEM = 'org.freedesktop.Secret.Item'
PROMPT = 'org.freedesktop.Secret.Prompt'
SESSION = 'org.freedesktop.Secret.Session'
PROPERTIES = 'org.freedesktop.DBus.Properties'
ROOT = '/org/freedesktop/secrets'
ITEM_PATH = ROOT + '/collection/login/1'
NOT_SUPPORTED = 'org.freedesktop.DBus.Error.NotSupported'


class Log:
    def __init__(self, path):
        self.path = path

    def write(self, event):
        with open(self.path, 'a') as f:
            f.write(event + '\n')


class NotSupported(dbus.DBusException):
    _dbus_error_name = NOT_SUPPORTED


class Session(dbus.service.Object):
    @dbus.service.method(SESSION)
    def Close(self):
        self.remove_from_connection()


class Prompt(dbus.service.Object):
    def __init__(self, bus, path, log, open_prompts):
        super().__init__(bus, path)
        self.log = log
        self.open_prompts = open_prompts

    @dbus.service.method(PROMPT, in_signature='s')
    def Prompt(self, window_id):
        # The prompt is "on screen" now: nothing completes it until SIGUSR1.
        self.log.write('prompt')
        self.open_prompts.append(self)

    @dbus.service.method(PROMPT)
    def Dismiss(self):
        self.log.write('dismissed')
        self.finish()

    def finish(self):
        if self in self.open_prompts:
            self.open_prompts.remove(self)
        self.Completed(True, dbus.Array([], signature='o', variant_level=1))

    @dbus.service.signal(PROMPT, signature='bv')
    def Completed(self, dismissed, result):
        pass


class Item(dbus.service.Object):
    @dbus.service.method(PROPERTIES, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        if interface != ITEM:
            return dbus.Dictionary({}, signature='sv')
        return dbus.Dictionary({
            'Locked': dbus.Boolean(True),
            'Attributes': dbus.Dictionary({'purpose': 'state-file', 'xdg:schema': 'app.ostrel.Inkory.StateKey'},
                                          signature='ss'),
            'Label': dbus.String('Ostrel Inkory sign-in state key'),
            'Created': dbus.UInt64(0),
            'Modified': dbus.UInt64(0),
        }, signature='sv')

    @dbus.service.method(PROPERTIES, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return self.GetAll(interface)[name]


class Service(dbus.service.Object):
    def __init__(self, bus, log, answer_sessions):
        super().__init__(bus, ROOT)
        self.bus = bus
        self.log = log
        self.answer_sessions = answer_sessions
        self.unanswered = []
        self.sessions = 0
        self.prompts = 0
        self.open_prompts = []
        self.item = Item(bus, ITEM_PATH)

    @dbus.service.method(SERVICE, in_signature='sv', out_signature='vo', async_callbacks=('reply', 'error'))
    def OpenSession(self, algorithm, _input, reply, error):
        if not self.answer_sessions:
            self.log.write('open-session')
            self.unanswered.append(reply)   # kept, so that the call stays open
            return
        try:
            reply(*self.new_session(algorithm))
        except dbus.DBusException as e:
            error(e)

    def new_session(self, algorithm):
        if algorithm != 'plain':
            raise NotSupported('only plain sessions here')
        self.sessions += 1
        path = f'{ROOT}/session/{self.sessions}'
        Session(self.bus, path)
        return dbus.String('', variant_level=1), dbus.ObjectPath(path)

    @dbus.service.method(SERVICE, in_signature='a{ss}', out_signature='aoao')
    def SearchItems(self, _attributes):
        return dbus.Array([], signature='o'), dbus.Array([ITEM_PATH], signature='o')

    @dbus.service.method(SERVICE, in_signature='ao', out_signature='aoo')
    def Unlock(self, _objects):
        self.prompts += 1
        path = f'{ROOT}/prompt/{self.prompts}'
        Prompt(self.bus, path, self.log, self.open_prompts)
        return dbus.Array([], signature='o'), dbus.ObjectPath(path)

    @dbus.service.method(PROPERTIES, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        if interface != SERVICE:
            return dbus.Dictionary({}, signature='sv')
        return dbus.Dictionary({'Collections': dbus.Array([ROOT + '/collection/login'], signature='o')},
                               signature='sv')

    @dbus.service.method(PROPERTIES, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    def release_prompts(self):
        for prompt in list(self.open_prompts):
            prompt.finish()
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--log', required=True)
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument('--silent', action='store_true')
    mode.add_argument('--silent-at-open-session', action='store_true')
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Service(bus, Log(args.log), answer_sessions=not args.silent_at_open_session)
    name = dbus.service.BusName('org.freedesktop.secrets', bus, do_not_queue=True)
    if args.silent:
        # No main loop: nothing that arrives is ever read. SIGTERM's default action ends it.
        print('ready', flush=True)
        while True:
            signal.pause()
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, service.release_prompts)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
    print('ready', flush=True)
    loop.run()
    del name
    return 0


if __name__ == '__main__':
    sys.exit(main())
