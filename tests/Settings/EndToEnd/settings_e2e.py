#!/usr/bin/python3
# The settings program end to end, as a user and as screensaver hosts meet
# it, under a virtual X display with a session bus (the caller starts both):
#   - the dialog opens in each language (screenshots kept in the output folder);
#   - an assistive-technology client ticks a box, moves a trackbar, picks a
#     mode and presses OK, and the store holds the new values;
#   - /p <window> draws the still into a host window and ends with it;
#   - /s starts the player (a stand-in that records its arguments) and a
#     SIGTERM to the entry ends both.
#
#     settings_e2e.py <quillfern-screensaver> <output folder>
import os
import signal
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401
import pyatspi  # noqa: E402

PROGRAM, OUT = sys.argv[1], sys.argv[2]
os.makedirs(OUT, exist_ok=True)
HOME = tempfile.mkdtemp(prefix="qf-settings-e2e.")
ENV = dict(os.environ)
ENV.update({
    "XDG_CONFIG_HOME": HOME + "/config", "XDG_STATE_HOME": HOME + "/state",
    "XDG_CACHE_HOME": HOME + "/cache", "XDG_RUNTIME_DIR": HOME + "/run",
    "GTK_THEME": "Adwaita", "NO_AT_BRIDGE": "0", "GTK_A11Y": "atspi",
})
os.makedirs(ENV["XDG_RUNTIME_DIR"], mode=0o700)
os.makedirs(ENV["XDG_CONFIG_HOME"] + "/quillfern")
STORE = ENV["XDG_CONFIG_HOME"] + "/quillfern/registry.txt"
KEY = "[HKEY_LOCAL_MACHINE\\Software\\Tarvexa\\Quillfern 3D Screensaver]"
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def write_store(values):
    lines = ["QUILLFERN REGISTRY 1", KEY]
    for name, text in values.items():
        lines.append('"%s"=sz:"%s"' % (name, text.replace("\\", "\\\\").replace('"', '\\"')))
    lines.append("END")
    with open(STORE, "w") as f:
        f.write("\n".join(lines) + "\n")


def read_store():
    values = {}
    try:
        with open(STORE) as f:
            for line in f:
                line = line.strip()
                if line.startswith('"') and '"=sz:"' in line:
                    name, text = line[1:].split('"=sz:"', 1)
                    values[name] = text[:-1]
    except FileNotFoundError:
        pass
    return values


def pump(seconds):
    end = time.time() + seconds
    while time.time() < end:
        while Gtk.events_pending():
            Gtk.main_iteration_do(False)
        time.sleep(0.02)


def find_app(pid, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == pid and app.childCount > 0:
                    return app
            except Exception:
                pass
        time.sleep(0.2)
    return None


def by_id(root, control_id, depth=0):
    if root is None or depth > 40:
        return None
    try:
        if root.get_accessible_id() == control_id:
            return root
        for child in root:
            found = by_id(child, control_id, depth + 1)
            if found is not None:
                return found
    except Exception:
        pass
    return None


def wait_for(root, control_id, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        found = by_id(root, control_id)
        if found is not None:
            return found
        time.sleep(0.2)
    return None


def screenshot(name):
    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    pixbuf.savev(os.path.join(OUT, name), "png", [], [])


def start(args, env=None):
    return subprocess.Popen([PROGRAM] + args, env=env or ENV)


def finish(process, timeout=10):
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None


# The dialog in each language.
captions = {"en": "Quillfern 3D Screensaver 1.0 Configuration", "de": "Quillfern 3D Screensaver 1.0 Konfiguration",
            "fr": "Configuration de Quillfern 3D Screensaver 1.0", "ru": "Настройки Quillfern 3D Screensaver 1.0"}
music = {"en": "Enable music", "de": "Musik aktivieren", "fr": "Valider la musique", "ru": "Включить музыку"}
for lang in ["en", "de", "fr", "ru"]:
    write_store({"Language": "3: " + lang})
    p = start([])
    app = find_app(p.pid)
    check(app is not None, "%s: the dialog is on the accessibility bus" % lang)
    if app is None:
        finish(p, 1)
        continue
    frame = app[0]
    box = wait_for(app, "1032")
    check(frame.name == captions[lang], "%s: caption %r" % (lang, frame.name))
    check(box is not None and box.name == music[lang], "%s: music box reads %r" % (lang, box.name if box else None))
    time.sleep(0.5)
    screenshot("settings-%s.png" % lang)
    if lang == "en":
        # The window carries the program's icon for the window manager.
        icon = subprocess.run(["xprop", "-name", captions[lang], "_NET_WM_ICON"], capture_output=True, text=True)
        check(icon.stdout.startswith("_NET_WM_ICON(CARDINAL) =") and "Icon (32 x 32)" in icon.stdout,
              "the settings window has the program's icon: %r" % icon.stdout[:40])
    cancel = by_id(app, "2")
    cancel.queryAction().doAction(0)
    check(finish(p) == 0, "%s: Cancel ends the program with 0" % lang)

# A user's session: tick, slide, pick, OK.
write_store({"ShowFPS": "2: 1"})
p = start([])
app = find_app(p.pid)
check(app is not None, "the dialog opens for the user's session")
if app is not None:
    characters = wait_for(app, "1024")
    was = characters.getState().contains(pyatspi.STATE_CHECKED)
    characters.queryAction().doAction(0)
    slider = by_id(app, "1047")
    slider.queryValue().currentValue = 37
    time.sleep(0.3)
    label = by_id(app, "1046")
    check(label is not None and label.name == "Sounds volume: 37%", "the sounds label follows the trackbar")
    desktop = by_id(app, "1012")
    if desktop.getState().contains(pyatspi.STATE_CHECKED):
        desktop.queryAction().doAction(0)
    modes = by_id(app, "1001")
    time.sleep(0.3)
    check(modes.getState().contains(pyatspi.STATE_SENSITIVE), "the mode list is enabled without desktop settings")
    selection = modes.querySelection()
    selection.clearSelection()
    time.sleep(0.2)
    selection.selectChild(0)
    time.sleep(0.3)
    screenshot("settings-edited.png")
    by_id(app, "1").queryAction().doAction(0)
    check(finish(p) == 0, "OK ends the program with 0")
    values = read_store()
    check(values.get("ShowPeople") == ("2: 0" if was else "2: 1"), "ShowPeople stored: %r" % values.get("ShowPeople"))
    check(values.get("SoundsVolumePercentage") == "2: 37", "volume stored: %r" % values.get("SoundsVolumePercentage"))
    check(values.get("UseDesktopRes") == "2: 0", "desktop settings off stored")
    check(values.get("ModeWidth") == "2: 1024" and values.get("ModeHeight") == "2: 768",
          "the picked mode stored: %r x %r" % (values.get("ModeWidth"), values.get("ModeHeight")))
    check(values.get("ShowFPS") == "2: 1", "a value the dialog did not touch is kept")

# The playlist dialog from the settings, with its file chooser.
write_store({})
p = start([])
app = find_app(p.pid)
if app is not None:
    wait_for(app, "1069").queryAction().doAction(0)
    time.sleep(0.3)
    by_id(app, "4").queryAction().doAction(0)
    playlist = None
    end = time.time() + 10
    while playlist is None and time.time() < end:
        playlist = next((w for w in app if w.name == "Playlist"), None)
        time.sleep(0.2)
    check(playlist is not None, "Edit Playlist... opens the playlist dialog")
    if playlist is not None:
        by_id(playlist, "1054").queryAction().doAction(0)
        chooser = None
        end = time.time() + 10
        while chooser is None and time.time() < end:
            chooser = next((w for w in app if w.getRoleName() == "file chooser"), None)
            time.sleep(0.2)
        check(chooser is not None, "Add... opens the file chooser")
        time.sleep(0.5)
        screenshot("playlist-chooser.png")
        if chooser is not None:
            stack = [chooser]
            cancel = None
            while stack and cancel is None:
                node = stack.pop()
                try:
                    if node.getRoleName() == "push button" and node.name == "Cancel":
                        cancel = node
                    stack.extend(list(node))
                except Exception:
                    pass
            if cancel is not None:
                cancel.queryAction().doAction(0)
            time.sleep(0.5)
        by_id(playlist, "1").queryAction().doAction(0)
        time.sleep(0.5)
    by_id(app, "2").queryAction().doAction(0)
    check(finish(p) == 0, "the settings end after the playlist dialog")
    check(read_store().get("PlayList") == "", "the playlist's OK stores the (empty) list")

# The preview inside a host window.
Gtk.init([])
host = Gtk.Window()
host.set_default_size(300, 200)
host.move(0, 0)
host.show_all()
pump(0.5)
xid = host.get_window().get_xid()
p = start(["/p", str(xid)])


def sample_host():
    shot = Gdk.pixbuf_get_from_window(host.get_window(), 0, 0, 300, 200)
    data = shot.get_pixels()
    stride, channels = shot.get_rowstride(), shot.get_n_channels()
    seen = set()
    for y in range(0, 200, 10):
        for x in range(0, 300, 10):
            o = y * stride + x * channels
            seen.add(tuple(data[o:o + 3]))
    return shot, seen


# The still takes its time on a loaded machine (or under the sanitizers):
# sampled until it shows, for at most a minute.
deadline = time.time() + 60
pump(1.0)
pixbuf, colours = sample_host()
while len(colours) <= 20 and time.time() < deadline and p.poll() is None:
    pump(0.5)
    pixbuf, colours = sample_host()
pixbuf.savev(os.path.join(OUT, "preview.png"), "png", [], [])
check(len(colours) > 20, "the still fills the host window (%d colours sampled)" % len(colours))
check(p.poll() is None, "the preview stays while its host is there")
host.destroy()
pump(0.5)
check(finish(p) == 0, "the preview ends with its host window")
p = start(["/p", "12345"])
check(finish(p) == 0, "a preview window that does not exist ends the program")

# The screensaver run with a stand-in player.
player_dir = HOME + "/player"
os.makedirs(player_dir)
record = HOME + "/player.txt"
with open(player_dir + "/quillfern", "w") as f:
    f.write("#!/bin/sh\necho \"$$ $*\" > '%s'\ntrap 'echo stopped >> \"%s\"; exit 0' TERM\n"
            "while true; do sleep 0.1; done\n" % (record, record))
os.chmod(player_dir + "/quillfern", 0o755)
write_store({"AppPath": player_dir})
env = dict(ENV)
env["XSCREENSAVER_WINDOW"] = "0x%x" % 0x2a00007
p = start([], env)
end = time.time() + 10
while time.time() < end and not os.path.exists(record):
    time.sleep(0.1)
time.sleep(0.3)
started = open(record).read() if os.path.exists(record) else ""
check("--window-id 0x2a00007" in started, "the player gets the host's window: %r" % started.strip())
check(p.poll() is None, "the entry waits for the player")
p.send_signal(signal.SIGTERM)
check(finish(p) == 0, "SIGTERM ends the entry")
time.sleep(0.3)
check("stopped" in open(record).read(), "the player got the SIGTERM")
player_pid = int(started.split()[0]) if started else 0
alive = False
if player_pid:
    try:
        os.kill(player_pid, 0)
        alive = True
    except OSError:
        pass
check(not alive, "the player has ended")

write_store({"AppPath": HOME + "/nowhere"})
env = {k: v for k, v in ENV.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
p = subprocess.Popen([PROGRAM, "/s"], env=env, stderr=subprocess.PIPE)
_, err = p.communicate(timeout=30)
check(b"Can't find the main file! Please reinstall screensaver." in err, "a missing player is reported")

print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
