# A GTK 3 window whose accessible name is empty while its X title is set, as some GTK apps
# leave their frames.
import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

window = Gtk.Window(title="Nameless Notes")
window.set_default_size(400, 300)
box = Gtk.Box()
box.add(Gtk.Button(label="Save"))
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()
window.get_accessible().set_name("")
Gtk.main()
