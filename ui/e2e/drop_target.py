#!/usr/bin/python3
# A window that takes drops of text/uri-list, as a file manager's folder does;
# the end-to-end tests drag photos out of the application onto it with xdotool.
# Prints "ready X Y" (its centre on screen); each drop is written to the file
# named on the command line as JSON {"uris", "paths"} (paths as GLib reads the
# URIs) and announced with "dropped".
import json
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

out_file = sys.argv[1]

window = Gtk.Window(title="drop target")
window.set_default_size(100, 200)
window.move(int(sys.argv[2]) if len(sys.argv) > 2 else 1290, 300)
area = Gtk.EventBox()
area.add(Gtk.Label(label="drop here"))
area.drag_dest_set(Gtk.DestDefaults.ALL, [], Gdk.DragAction.COPY)
area.drag_dest_add_uri_targets()


def received(widget, context, x, y, data, info, time):
    raw = data.get_data().decode("utf-8", "replace")
    # Kept as sent: a file manager splits on CR LF and skips comment lines.
    uris = [line for line in raw.split("\r\n") if line and not line.startswith("#")]
    paths = []
    for uri in uris:
        try:
            paths.append(GLib.filename_from_uri(uri)[0])
        except GLib.Error as e:
            paths.append(f"unreadable: {e.message}")
    tmp = out_file + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump({"uris": uris, "paths": paths, "raw": raw}, f)
    os.replace(tmp, out_file)
    print("dropped", flush=True)


area.connect("drag-data-received", received)
window.add(area)
window.connect("destroy", Gtk.main_quit)


def announce():
    gdk_window = area.get_window()
    if gdk_window is None or not area.get_mapped():
        return True
    _, ox, oy = gdk_window.get_origin()
    alloc = area.get_allocation()
    print(f"ready {ox + alloc.width // 2} {oy + alloc.height // 2}", flush=True)
    return False


window.show_all()
GLib.timeout_add(100, announce)
Gtk.main()
