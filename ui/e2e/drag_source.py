#!/usr/bin/python3
# A window whose one button drags the files named on the command line as
# text/uri-list, as a file manager would; the end-to-end tests move the mouse
# over it with xdotool. Prints "ready X Y" (the button's centre on screen).
import sys
from pathlib import Path

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uris = [Path(p).absolute().as_uri() for p in sys.argv[1:]]

window = Gtk.Window(title="drag source")
window.set_default_size(160, 120)
window.move(1200, 740)
button = Gtk.Button(label="drag me")
button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
button.drag_source_add_uri_targets()
button.connect("drag-data-get", lambda w, ctx, data, info, time: data.set_uris(uris))
button.connect("drag-end", lambda *a: (print("drag-end", flush=True), None))
window.add(button)
window.connect("destroy", Gtk.main_quit)


def announce():
    gdk_window = button.get_window()
    if gdk_window is None or not button.get_mapped():
        return True
    _, ox, oy = gdk_window.get_origin()
    alloc = button.get_allocation()
    print(f"ready {ox + alloc.x + alloc.width // 2} {oy + alloc.y + alloc.height // 2}", flush=True)
    return False


window.show_all()
GLib.timeout_add(100, announce)
Gtk.main()
