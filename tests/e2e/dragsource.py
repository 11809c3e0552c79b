"""A small window of another program that offers one link to drag, as a browser's address bar or
a mail in another program would: `dragsource.py URI X Y` maps a 90 x 90 window at (X, Y) whose
whole area is the drag source. It prints "ready" once mapped, "begin" when a drag starts,
"accepted" when the window under the pointer says it would take the drop, "sent" when the target
asked for the link and "end" when the drag is over, one line each."""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

URI, X, Y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])


def say(word):
    print(word, flush=True)


window = Gtk.Window(title="drag source")
window.set_decorated(False)
window.set_default_size(90, 90)
window.move(X, Y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="link"))
window.add(box)
targets = Gtk.TargetList.new([])
targets.add_uri_targets(0)
targets.add_text_targets(1)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY | Gdk.DragAction.LINK)
box.drag_source_set_target_list(targets)


def data_get(widget, context, data, info, time):
    if info == 0:
        data.set_uris([URI])
    else:
        data.set_text(URI, -1)
    say("sent")


def begin(widget, context):
    say("begin")
    context.connect("action-changed", lambda context, action: action and say("accepted"))


box.connect("drag-begin", begin)
box.connect("drag-data-get", data_get)
box.connect("drag-end", lambda *args: say("end"))
window.connect("map-event", lambda *args: say("ready"))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
