"""Owns a name on the session bus (org.freedesktop.secrets unless given) and never answers a call
to it, as a keyring service that hangs does. Prints "owned" once the name is its own; ends with
status 1 when another connection owns it. Runs until it is killed."""
import sys

from gi.repository import Gio, GLib

name = sys.argv[1] if len(sys.argv) > 1 else 'org.freedesktop.secrets'
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def drop_calls(_connection, message, incoming):
    # Every call to this connection is dropped unanswered; replies to its own calls pass.
    if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
        return None
    return message


bus.add_filter(drop_calls)
DO_NOT_QUEUE = 4
reply = bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
                      GLib.Variant('(su)', (name, DO_NOT_QUEUE)), GLib.VariantType('(u)'),
                      Gio.DBusCallFlags.NONE, -1, None)
if reply.unpack()[0] != 1:
    print(f'{name} is owned by another connection', flush=True)
    sys.exit(1)
print('owned', flush=True)
GLib.MainLoop().run()
