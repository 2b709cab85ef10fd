#!/usr/bin/python3
'''The stand-in notification daemon (python3-dbusmock's notification
template) on the session bus, as the program's checks read and answer it:
  notifications.py shown            one line per Notify call: its id, the
                                    Unix time it came, its summary
  notifications.py answer ID KEY    the person chose the action KEY
  notifications.py close ID REASON  the notification closed for REASON
'''
import sys

import dbus

PATH = '/org/freedesktop/Notifications'
bus = dbus.SessionBus()
daemon = bus.get_object('org.freedesktop.Notifications', PATH)
mock = dbus.Interface(daemon, 'org.freedesktop.DBus.Mock')

if sys.argv[1] == 'shown':
    # Ids count up from 1 and the program never replaces a notification.
    for number, (at, args) in enumerate(mock.GetMethodCalls('Notify'), start=1):
        print(f'{number}\t{int(at)}\t{args[3]}')
elif sys.argv[1] == 'answer':
    mock.EmitSignal('org.freedesktop.Notifications', 'ActionInvoked', 'us',
                    [dbus.UInt32(int(sys.argv[2])), sys.argv[3]])
elif sys.argv[1] == 'close':
    mock.EmitSignal('org.freedesktop.Notifications', 'NotificationClosed', 'uu',
                    [dbus.UInt32(int(sys.argv[2])), dbus.UInt32(int(sys.argv[3]))])
