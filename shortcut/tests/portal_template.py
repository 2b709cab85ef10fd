'''A stand-in desktop portal for the quick-entry shortcut checks: only the
GlobalShortcuts interface, its Request and Session objects.

Parameters: "version" (the interface version, default 1).

Control methods on the main object, interface org.orvel.PortalControl:
  SetCreate(s mode): how CreateSession answers: "answer" (the default) or
    "silent" (the session is made, its Request never answered).
  SetBind(s mode, s trigger): how BindShortcuts answers: "grant" (with
    `trigger`, or the proposed trigger when empty), "cancel" (code 1),
    "drop" (success without the shortcut) or "silent" (never).
  LastBind() -> (ssss): session, shortcut id, proposed trigger, description.
  Sessions() -> ao: the sessions not closed; the signal SessionsChanged()
    follows each change to them, so a check can wait for one.
  Activate(o session, s id, a{sv} options), Change(o session, a(sa{sv})),
  CloseSession(o session): the compositor's signals.
'''

import dbus
import dbus.service
from gi.repository import GLib

from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'
CONTROL_IFACE = 'org.orvel.PortalControl'
REQUEST_IFACE = 'org.freedesktop.portal.Request'
SESSION_IFACE = 'org.freedesktop.portal.Session'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(parameters.get('version', 1))})
    mock.create_mode = 'answer'
    mock.bind_mode = 'grant'
    mock.bind_trigger = ''
    mock.last_bind = ('/', '', '', '')
    mock.open_sessions = []


def _caller(sender):
    return sender[1:].replace('.', '_')


def _respond(mock, path, code, results):
    # Answers arrive after the call returns, as from a real portal.
    def emit():
        mock.EmitSignalDetailed(REQUEST_IFACE, 'Response', 'ua{sv}',
                                [dbus.UInt32(code), dbus.Dictionary(results, signature='sv')], {'path': path})
        return False
    GLib.timeout_add(10, emit)


def _sessions_changed(main):
    main.EmitSignal(CONTROL_IFACE, 'SessionsChanged', '', [])


def _close(path):
    main = mockobject.objects[MAIN_OBJ]
    if path in main.open_sessions:
        main.open_sessions.remove(path)
        _sessions_changed(main)


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
def CreateSession(self, options, sender):
    request = f'{MAIN_OBJ}/request/{_caller(sender)}/{options["handle_token"]}'
    session = f'{MAIN_OBJ}/session/{_caller(sender)}/{options["session_handle_token"]}'
    self.AddObject(session, SESSION_IFACE, {}, [
        ('Close', '', '', f'm = objects["{MAIN_OBJ}"]\nif "{session}" in m.open_sessions:\n'
                          f'    m.open_sessions.remove("{session}")\n'
                          f'    m.EmitSignal("{CONTROL_IFACE}", "SessionsChanged", "", [])'),
    ])
    self.open_sessions.append(session)
    _sessions_changed(self)
    if self.create_mode != 'silent':
        _respond(self, request, 0, {'session_handle': dbus.String(session)})
    return dbus.ObjectPath(request)


@dbus.service.method(MAIN_IFACE, in_signature='oa(sa{sv})sa{sv}', out_signature='o', sender_keyword='sender')
def BindShortcuts(self, session, shortcuts, parent, options, sender):
    request = f'{MAIN_OBJ}/request/{_caller(sender)}/{options["handle_token"]}'
    shortcut_id, properties = shortcuts[0]
    proposed = str(properties.get('preferred_trigger', ''))
    self.last_bind = (str(session), str(shortcut_id), proposed, str(properties.get('description', '')))
    if self.bind_mode == 'grant':
        granted = dbus.Struct((shortcut_id, dbus.Dictionary(
            {'description': properties['description'], 'trigger_description': self.bind_trigger or proposed},
            signature='sv')))
        _respond(self, request, 0, {'shortcuts': dbus.Array([granted], signature='(sa{sv})')})
    elif self.bind_mode == 'cancel':
        _respond(self, request, 1, {})
    elif self.bind_mode == 'drop':
        _respond(self, request, 0, {'shortcuts': dbus.Array([], signature='(sa{sv})')})
    return dbus.ObjectPath(request)


@dbus.service.method(CONTROL_IFACE, in_signature='s', out_signature='')
def SetCreate(self, mode):
    self.create_mode = str(mode)


@dbus.service.method(CONTROL_IFACE, in_signature='ss', out_signature='')
def SetBind(self, mode, trigger):
    self.bind_mode = str(mode)
    self.bind_trigger = str(trigger)


@dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='(ssss)')
def LastBind(self):
    return self.last_bind


@dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='ao')
def Sessions(self):
    return dbus.Array([dbus.ObjectPath(p) for p in self.open_sessions], signature='o')


@dbus.service.method(CONTROL_IFACE, in_signature='osa{sv}', out_signature='')
def Activate(self, session, shortcut_id, options):
    self.EmitSignal(MAIN_IFACE, 'Activated', 'osta{sv}', [session, shortcut_id, dbus.UInt64(1000), options])


@dbus.service.method(CONTROL_IFACE, in_signature='oa(sa{sv})', out_signature='')
def Change(self, session, shortcuts):
    self.EmitSignal(MAIN_IFACE, 'ShortcutsChanged', 'oa(sa{sv})', [session, shortcuts])


@dbus.service.method(CONTROL_IFACE, in_signature='o', out_signature='')
def CloseSession(self, session):
    _close(str(session))
    self.EmitSignalDetailed(SESSION_IFACE, 'Closed', 'a{sv}', [dbus.Dictionary({}, signature='sv')],
                            {'path': session})
