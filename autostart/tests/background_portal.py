'''A stand-in desktop portal for starting at login: only the Background
interface and its Request objects.

Parameters: "answer": how RequestBackground answers: "grant" (the default;
code 0 with autostart as asked), "deny" (code 0, autostart false), "cancel"
(code 1) or "fail" (code 2).

Control method on the main object, interface org.orvel.PortalControl:
  LastRequest() -> (bbass): autostart, dbus-activatable, commandline and
    reason of the last request; (false, false, [], "") before any.
  Requests() -> u: how many requests came.
'''

import dbus
import dbus.service
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Background'
CONTROL_IFACE = 'org.orvel.PortalControl'
REQUEST_IFACE = 'org.freedesktop.portal.Request'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.answer = parameters.get('answer', 'grant')
    mock.last_request = (False, False, dbus.Array([], signature='s'), '')
    mock.requests = 0


@dbus.service.method(MAIN_IFACE, in_signature='sa{sv}', out_signature='o', sender_keyword='sender')
def RequestBackground(self, parent, options, sender):
    caller = sender[1:].replace('.', '_')
    request = f'{MAIN_OBJ}/request/{caller}/{options["handle_token"]}'
    autostart = bool(options.get('autostart', False))
    self.last_request = (autostart, bool(options.get('dbus-activatable', False)),
                         dbus.Array([str(s) for s in options.get('commandline', [])], signature='s'),
                         str(options.get('reason', '')))
    self.requests += 1
    code, results = {
        'grant': (0, {'background': True, 'autostart': autostart}),
        'deny': (0, {'background': True, 'autostart': False}),
        'cancel': (1, {}),
        'fail': (2, {}),
    }[self.answer]

    # Answers arrive after the call returns, as from a real portal.
    def emit():
        self.EmitSignalDetailed(REQUEST_IFACE, 'Response', 'ua{sv}',
                                [dbus.UInt32(code), dbus.Dictionary(results, signature='sv')], {'path': request})
        return False
    GLib.timeout_add(10, emit)
    return dbus.ObjectPath(request)


@dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='(bbass)')
def LastRequest(self):
    return self.last_request


@dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='u')
def Requests(self):
    return dbus.UInt32(self.requests)
