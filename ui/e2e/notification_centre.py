#!/usr/bin/python3
# A notification centre on the session bus: owns org.freedesktop.Notifications,
# prints "ready" once it does, then one JSON line per Notify it is sent (with
# the time it arrived, in ms since the epoch). It ends when stdin closes.
import json
import sys
import time

from gi.repository import Gio, GLib

XML = """<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>"""

loop = GLib.MainLoop()
count = 0


def on_call(conn, sender, path, iface, method, params, invocation):
    global count
    if method == "Notify":
        app, _replaces, _icon, summary, body, actions, hints, expire = params.unpack()
        count += 1
        print(json.dumps({"at": int(time.time() * 1000), "app": app, "summary": summary,
                          "body": body, "actions": actions, "expire": expire,
                          "hints": {k: str(v) for k, v in hints.items()}}), flush=True)
        invocation.return_value(GLib.Variant("(u)", (count,)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("e2e", "lumora", "1", "1.2")))
    else:
        invocation.return_value(None)


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
bus.register_object("/org/freedesktop/Notifications", info, on_call, None, None)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications",
                               Gio.BusNameOwnerFlags.REPLACE,
                               lambda *a: print("ready", flush=True),
                               lambda *a: (print("lost", flush=True), loop.quit()))
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP,
                  lambda *a: (loop.quit(), False)[1])
loop.run()
