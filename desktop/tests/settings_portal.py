'''A stand-in desktop portal for the appearance checks: only the Settings
interface, over the namespace "org.freedesktop.appearance".

Parameters: "color-scheme", "contrast", "reduced-motion" (numbers, as the
portal sends them); a key left out is one this portal lacks.

Control method on the main object, interface org.orvel.PortalControl:
  Set(s key, u value): changes a key and emits SettingChanged, as a
    desktop does when the person changes it.
'''

import dbus
import dbus.service

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Settings'
CONTROL_IFACE = 'org.orvel.PortalControl'
NAMESPACE = 'org.freedesktop.appearance'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(2)})
    mock.appearance = {key: dbus.UInt32(parameters[key])
                       for key in ('color-scheme', 'contrast', 'reduced-motion') if key in parameters}


def _values(mock):
    return dbus.Dictionary(mock.appearance, signature='sv')


@dbus.service.method(MAIN_IFACE, in_signature='as', out_signature='a{sa{sv}}')
def ReadAll(self, namespaces):
    wanted = not namespaces or any(n == NAMESPACE or (n.endswith('*') and NAMESPACE.startswith(n[:-1]))
                                   for n in namespaces)
    return dbus.Dictionary({NAMESPACE: _values(self)} if wanted else {}, signature='sa{sv}')


@dbus.service.method(MAIN_IFACE, in_signature='ss', out_signature='v')
def Read(self, namespace, key):
    if namespace != NAMESPACE or key not in self.appearance:
        raise dbus.exceptions.DBusException('Requested setting not found',
                                            name='org.freedesktop.portal.Error.NotFound')
    return dbus.types.Variant(self.appearance[key])


@dbus.service.method(CONTROL_IFACE, in_signature='su', out_signature='')
def Set(self, key, value):
    self.appearance[str(key)] = dbus.UInt32(value)
    self.EmitSignal(MAIN_IFACE, 'SettingChanged', 'ssv', [NAMESPACE, key, dbus.UInt32(value)])
