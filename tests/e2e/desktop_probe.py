"""What the real-window test asks of the desktop, as a status-icon host and another X client would.

  desktop_probe.py tray PID           the status item of process PID as JSON (title, icon, items);
                                      exit 1 while it is not on the session bus
  desktop_probe.py choose PID LABEL   chooses the menu item with that label, as a host's menu does
                                      (exit 1 when it is greyed)
  desktop_probe.py grab hold          grabs Ctrl+Alt+L, prints "held" and keeps it until stdin closes
  desktop_probe.py grab try           exit 0 when Ctrl+Alt+L could be grabbed (and lets go), 3 when
                                      another client holds it
"""
import ctypes
import ctypes.util
import json
import sys

ITEM_PATH = "/org/ayatana/NotificationItem/kelvaris_tray"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


# How long a connection of the process may take to answer for the item. The program has
# connections that never answer calls (the bus's own 25 s would be spent on each look); a busy
# program answers on the item's connection well within this.
ITEM_CALL_SECONDS = 10
# The bus name that exported the item of a process, looked at first next time.
_found = {}


def find_item(pid):
    """The bus name of process PID that exports the item, and the item's properties; None when absent."""
    import dbus

    bus = dbus.SessionBus()
    daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    names = [str(n) for n in daemon.ListNames(dbus_interface="org.freedesktop.DBus") if n.startswith(":")]
    names.sort(key=lambda n: n != _found.get(pid))
    for name in names:
        try:
            if daemon.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus") != pid:
                continue
            item = bus.get_object(name, ITEM_PATH, introspect=False)
            properties = item.GetAll(ITEM, dbus_interface="org.freedesktop.DBus.Properties",
                                     timeout=ITEM_CALL_SECONDS)
            _found[pid] = name
            return bus, name, properties
        except dbus.exceptions.DBusException:
            continue
    return None


def read_menu(bus, name, path):
    import dbus

    menu = bus.get_object(name, path, introspect=False)
    _, (_, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
    items = []
    for child_id, props, _ in children:
        if not props.get("visible", True):
            continue
        separator = props.get("type", "") == "separator"
        items.append({"id": int(child_id), "label": "" if separator else str(props.get("label", "")),
                      "enabled": bool(props.get("enabled", True)), "separator": separator})
    return menu, items


def tray(pid):
    found = find_item(pid)
    if not found:
        return 1
    bus, name, properties = found
    _, items = read_menu(bus, name, properties["Menu"])
    print(json.dumps({"title": str(properties["Title"]), "icon": str(properties["IconName"]),
                      "items": [{k: v for k, v in item.items() if k != "id"} for item in items]},
                     ensure_ascii=False))
    return 0


def choose(pid, label):
    import dbus

    found = find_item(pid)
    if not found:
        return 1
    bus, name, properties = found
    menu, items = read_menu(bus, name, properties["Menu"])
    for item in items:
        if item["label"] == label:
            # A host's menu offers no click on a greyed item.
            if not item["enabled"]:
                print("the menu item " + label + " is greyed", file=sys.stderr)
                return 1
            menu.Event(item["id"], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU)
            return 0
    print("no menu item labelled " + label, file=sys.stderr)
    return 1


def grab(mode):
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                             ctypes.c_int, ctypes.c_int]
    x11.XUngrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    errors = []
    handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
    handler = handler_type(lambda display, event: errors.append(event) or 0)
    x11.XSetErrorHandler(handler)

    display = x11.XOpenDisplay(None)
    if not display:
        print("cannot open the display", file=sys.stderr)
        return 1
    root = x11.XDefaultRootWindow(display)
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(b"l"))
    control_alt = (1 << 2) | (1 << 3)  # ControlMask | Mod1Mask
    x11.XGrabKey(display, code, control_alt, root, 1, 1, 1)  # owner events, GrabModeAsync twice
    x11.XSync(display, 0)
    if errors:
        return 3
    if mode == "hold":
        print("held", flush=True)
        sys.stdin.read()
    x11.XUngrabKey(display, code, control_alt, root)
    x11.XSync(display, 0)
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "tray":
        return tray(int(argv[2]))
    if len(argv) == 4 and argv[1] == "choose":
        return choose(int(argv[2]), argv[3])
    if len(argv) == 3 and argv[1] == "grab" and argv[2] in ("hold", "try"):
        return grab(argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
