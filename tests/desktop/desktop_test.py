#!/usr/bin/python3
# The installer on the desktop: started with no terminal under an X server
# (and under Wayland: headless weston, and weston nested in the X server for
# real keys), its windows read through the accessibility tree, as a screen
# reader sees them, and driven with real X input.
import os
import signal
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_support import BUILD_DIR, Desktop, nodes_with, wait_until  # noqa: E402

DEMO = os.path.join(BUILD_DIR, "bin", "quorin-extractor")
FIXTURE_SETUP = os.path.join(BUILD_DIR, "tests", "fixture-setup")
DEMO_TITLE = "Quorin Demo Self Extractor"
TITLE = "Quorin Desktop Setup"
LABEL_1 = "This program will copy the installation files to your hard disk, then start the installation."
LABEL_2 = ("You may want to read the README file in the box below before installing. Click Continue to start the "
           "installation, or Cancel to quit without installing.")
HEADLESS_LINE = "Setup: the read-me cannot be shown here (no terminal and no desktop); nothing was installed.\n"
# Where the demo and failure-box tests save a picture of each screen, drawn
# with a window manager (QUORIN_DESKTOP_WM, e.g. metacity) for title bars.
SHOTS = os.environ.get("QUORIN_DESKTOP_SCREENSHOTS")
SHOTS_WM = os.environ.get("QUORIN_DESKTOP_WM") if SHOTS else None


def fixture_installer(desk, readme=b"Read me first.\r\nSecond line.\r\n"):
    return desk.pack(["--readme", desk.write_file("README.TXT", readme), "--name", "SETUP.EXE", "--setup", FIXTURE_SETUP],
                     title=TITLE)


def expect_clean_end(test, desk, what=""):
    status = desk.wait_exit()
    said = "\nthe installer's standard error:\n" + desk.installer_stderr()[-2000:]
    test.assertEqual(status, 0, what + said)
    test.assertEqual(desk.left_in_temp(), [], what + ": left behind in the temporary directory" + said)


def button(tree, name):
    found = [n for n in nodes_with(tree, "push button") if n["name"] == name]
    assert found, "no button %r in %r" % (name, [n["name"] for n in nodes_with(tree, "push button")])
    return found[0]


def click_button(desk, tree, name):
    x, y, w, h = button(tree, name)["extents"]
    desk.click(x + w // 2, y + h // 2)


class ReadmeDialog(unittest.TestCase):
    def test_window_tree_shows_the_dialog_as_a_screen_reader_reads_it(self):
        desk = Desktop()
        try:
            desk.run(DEMO)
            tree = desk.window_tree(DEMO_TITLE)
            self.assertEqual(tree[0]["role"], "dialog")
            labels = [n["name"] for n in nodes_with(tree, "label")]
            self.assertEqual(labels, [LABEL_1, LABEL_2])
            text = nodes_with(tree, "text")
            self.assertEqual(len(text), 1)
            with open(os.path.join(os.environ["QUORIN_SOURCE_DIR"], "demo", "payload", "README.TXT"), "rb") as f:
                self.assertEqual(text[0]["text"], f.read().decode("cp1252"))
            # The stub asks for a fixed-pitch font, which is the desktop's monospace face.
            self.assertEqual(text[0]["font"], "Monospace")
            # The read-me box has the focus, with none of its text selected.
            self.assertIn("focused", text[0]["states"])
            self.assertEqual(text[0]["selections"], 0)
            self.assertEqual([n["name"] for n in nodes_with(tree, "push button")], ["Continue", "Cancel"])
            self.assertIn("default", button(tree, "Continue")["states"])
            self.assertNotIn("default", button(tree, "Cancel")["states"])
            self.assertEqual([n for n in tree if "focused" in n["states"]], text)
            # SetWindowPos(50, 50) holds where the desktop lets programs place windows.
            geometry = desk.xdotool("getwindowgeometry", desk.x_window(DEMO_TITLE)).stdout
            self.assertIn("Position: 50,50", geometry)
            # The window's icon is the installer's own (icon group 101: 32x32 and 16x16 images).
            self.assertEqual(desk.window_icon(DEMO_TITLE), (32, 32))
            desk.keys(DEMO_TITLE, "Escape")
            expect_clean_end(self, desk)
        finally:
            desk.close()

    def test_keys_clicks_and_the_close_request_end_it_as_the_dialog_manager_says(self):
        # (what the user does, whether the setup program runs)
        cases = [
            ("Enter", lambda d, t: d.keys(TITLE, "Return"), True),
            ("Esc", lambda d, t: d.keys(TITLE, "Escape"), False),
            ("Tab then Space presses Continue", lambda d, t: d.keys(TITLE, "Tab", "space"), True),
            ("Tab, Tab then Space presses Cancel", lambda d, t: d.keys(TITLE, "Tab", "Tab", "space"), False),
            ("Tab to Cancel, then Enter presses the focused button", lambda d, t: d.keys(TITLE, "Tab", "Tab", "Return"),
             False),
            ("a click on Cancel", lambda d, t: click_button(d, t, "Cancel"), False),
            ("the window manager's close request", lambda d, t: d.close_request(TITLE), False),
        ]
        for what, act, runs_setup in cases:
            with self.subTest(what):
                desk = Desktop()
                try:
                    desk.run(fixture_installer(desk))
                    tree = desk.window_tree(TITLE)
                    act(desk, tree)
                    expect_clean_end(self, desk, what)
                    ran = any(line.startswith("argv=") for line in desk.setup_log())
                    self.assertEqual(ran, runs_setup, what)
                    self.assertEqual(desk.reboots(), [], what)
                finally:
                    desk.close()

    def test_tab_moves_the_focus_and_the_default_follows_a_focused_button(self):
        desk = Desktop()
        try:
            desk.run(fixture_installer(desk))
            desk.window_tree(TITLE)
            desk.keys(TITLE, "Tab", "Tab")
            def cancel_focused():
                tree = desk.window_tree(TITLE)
                cancel = button(tree, "Cancel")
                return tree if "focused" in cancel["states"] else None
            tree = wait_until("the focus on Cancel", cancel_focused)
            self.assertNotIn("focused", nodes_with(tree, "text")[0]["states"])
            desk.keys(TITLE, "Escape")
            expect_clean_end(self, desk)
        finally:
            desk.close()

    def test_a_64000_byte_readme_in_windows_1252_is_shown_whole_as_its_characters(self):
        # High bytes of the code page, then filler past the 64000-byte limit.
        head = bytes([0x80, 0x20, 0xE9, 0x20, 0x9F, 0x20, 0xA3, 0x20, 0x93, 0x71, 0x94]) + b"\r\n"
        body = head + b"x" * (64000 - len(head) - 1) + b"Y" + b"Z" * 500
        desk = Desktop()
        try:
            desk.run(fixture_installer(desk, body))
            shown = nodes_with(desk.window_tree(TITLE), "text")[0]["text"]
            self.assertTrue(shown.startswith("\u20ac \u00e9 \u0178 \u00a3 \u201cq\u201d\r\n"), shown[:20])
            self.assertEqual(len(shown), 64000)
            self.assertTrue(shown.endswith("xY"))
            desk.keys(TITLE, "Escape")
            expect_clean_end(self, desk)
        finally:
            desk.close()

    def test_the_released_stub_shows_the_dialog_and_runs_the_setup(self):
        # What is shipped: the C++ runtime linked in, GTK loaded beside it.
        stub = os.path.join(BUILD_DIR, "lib", "quorin-sfx", os.uname().machine, "quorin-extractor")
        desk = Desktop()
        try:
            readme = desk.write_file("README.TXT", b"Read me first.\r\n")
            desk.run(desk.pack(["--readme", readme, "--name", "SETUP.EXE", "--setup", FIXTURE_SETUP], title=TITLE,
                               name="released", stub=stub))
            tree = desk.window_tree(TITLE)
            self.assertEqual(nodes_with(tree, "text")[0]["text"], "Read me first.\r\n")
            self.assertIn("default", button(tree, "Continue")["states"])
            desk.keys(TITLE, "Return")
            expect_clean_end(self, desk)
            self.assertTrue(any(line.startswith("argv=") for line in desk.setup_log()), desk.setup_log())
        finally:
            desk.close()

    def test_a_signed_installer_names_its_publisher_in_the_title_bar(self):
        desk = Desktop()
        try:
            pack = os.path.join(BUILD_DIR, "bin", "quorin-pack")
            system = os.path.join(desk.dir, "etc-quorin-sfx")
            os.makedirs(os.path.join(system, "trusted.d"))
            key = os.path.join(desk.dir, "publisher")
            subprocess.run([pack, "keygen", "--no-passphrase", "-o", key], check=True, capture_output=True)
            os.rename(key + ".pub", os.path.join(system, "trusted.d", "publisher.pub"))
            with open(os.path.join(system, "trusted.d", "publisher.pub")) as f:
                key_id = f.readline().split()[-1]
            installer = desk.pack(["--readme", desk.write_file("README.TXT", b"Read me.\r\n"), "--name", "SETUP.EXE",
                                   "--setup", FIXTURE_SETUP, "--sign", key + ".key", "--trusted-comment",
                                   "Example Tools 1.0"], title=TITLE,
                                  stub=os.path.join(BUILD_DIR, "bin", "quorin-extractor-trust-testing"))
            desk.run(installer, {"QUORIN_SFX_TEST_SYSTEM_DIR": system})
            tree = desk.window_tree(TITLE)
            labels = [n["name"] for n in nodes_with(tree, "label")]
            self.assertIn("Signed by Example Tools 1.0 (key %s)" % key_id, labels)
            self.assertEqual(labels[-2:], [LABEL_1, LABEL_2])
            desk.keys(TITLE, "Escape")
            expect_clean_end(self, desk)
        finally:
            desk.close()

    def test_text_wraps_at_words_and_a_run_too_long_for_a_line_between_characters(self):
        body = b"abcdefghij " * 30 + b"\r\n" + b"x" * 700 + b" and more words after it\r\nlast line\r\n"
        desk = Desktop()
        try:
            desk.run(fixture_installer(desk, body))
            desk.window_tree(TITLE)
            lines = nodes_with(desk.tree(lines=True), "text")[0]["lines"]
            self.assertEqual("".join(lines).encode("latin-1"), body)
            words = lines[:next(i for i, line in enumerate(lines) if line.startswith("x"))]
            self.assertGreater(len(words), 1, lines)
            for line in words:
                self.assertRegex(line, r"^(abcdefghij )+(\r\n)?$")
            run = [line for line in lines if line.startswith("x")]
            self.assertGreater(len(run), 1, lines)
            self.assertEqual(lines[-1], "last line\r\n")
            desk.keys(TITLE, "Escape")
            expect_clean_end(self, desk)
        finally:
            desk.close()


class Sequence(unittest.TestCase):
    def test_demo_installs_end_to_end_through_the_setup_programs_boxes(self):
        desk = Desktop(window_manager=SHOTS_WM)
        try:
            shot = lambda name: SHOTS and (desk.wait_idle(), desk.screenshot(os.path.join(SHOTS, name)))
            desk.run(DEMO)
            desk.window_tree(DEMO_TITLE)
            shot("desktop-readme.png")
            desk.keys(DEMO_TITLE, "Return")
            destination = os.path.join(desk.env["HOME"], ".local")
            tree = desk.window_tree("Quorin Demo")
            self.assertEqual(tree[0]["role"], "alert")
            self.assertIn("Install Quorin Demo into %s?" % destination, [n["name"] for n in nodes_with(tree, "label")])
            self.assertEqual([n["name"] for n in nodes_with(tree, "icon")], ["Question"])
            self.assertIn("focused", button(tree, "Yes")["states"])
            shot("desktop-confirm.png")
            desk.keys("Quorin Demo", "Return")
            def done_box():
                tree = desk.window_tree("Quorin Demo")
                return tree if any("has been installed" in n["name"] for n in tree) else None
            tree = wait_until("the box saying it is installed", done_box)
            self.assertEqual([n["name"] for n in nodes_with(tree, "icon")], ["Information"])
            shot("desktop-installed.png")
            desk.keys("Quorin Demo", "Return")
            expect_clean_end(self, desk)
            program = os.path.join(destination, "bin", "quorin-demo")
            self.assertTrue(os.access(program, os.X_OK))
            self.assertEqual(subprocess.run([program], capture_output=True).returncode, 0)
        finally:
            desk.close()

    def test_each_failure_box_shows_its_error_icon_and_the_run_ends_cleanly(self):
        def rows(entries):
            return struct.pack("<I", len(entries)) + b"".join(name.encode().ljust(16, b"\0") + struct.pack("<III", *rest) for name, *rest in entries)
        # (what, installer, text, needs Continue first, how it is dismissed, reboots)
        cases = [
            ("no TITLE resource", lambda d: d.bind({"FILEINFO": rows([("A.TXT", 0, 4, 0)]), "FILEDATA": b"data"}),
             "Could not find the installation files. You may have an invalid installation. Please download the "
             "software again. Thankyou", False, "Return", 0),
            ("a table of no entries", lambda d: d.bind({"FILEINFO": rows([]), "FILEDATA": b"", "TITLE": b"Empty\0"}),
             "Failed to install temporary files. Installation will stop", False, "click", 0),
            # The packer refuses these two, so their tables are written by hand.
            ("no setup entry",
             lambda d: d.bind({"FILEINFO": rows([("README.TXT", 0, 4, 0x02)]), "FILEDATA": b"text",
                               "TITLE": TITLE.encode() + b"\0"}),
             "An error occured in installing the application", True, "Escape", 1),
            ("a setup entry that is no program",
             lambda d: d.bind({"FILEINFO": rows([("SETUP.EXE", 0, 14, 0x04)]), "FILEDATA": b"not a program\n",
                               "TITLE": TITLE.encode() + b"\0"}),
             "Failed to install application", True, "space", 1),
        ]
        for what, make, text, needs_continue, dismiss, reboots in cases:
            with self.subTest(what):
                desk = Desktop(window_manager=SHOTS_WM)
                try:
                    desk.run(make(desk))
                    if needs_continue:
                        desk.window_tree(TITLE)
                        desk.keys(TITLE, "Return")
                    tree = desk.window_tree("Setup")
                    self.assertEqual(tree[0]["role"], "alert", what)
                    self.assertIn(text, [n["name"] for n in nodes_with(tree, "label")], what)
                    self.assertEqual([n["name"] for n in nodes_with(tree, "icon")], ["Error"], what)
                    self.assertEqual([n["name"] for n in nodes_with(tree, "push button")], ["OK"], what)
                    if SHOTS and what == "no setup entry":
                        desk.wait_idle()
                        desk.screenshot(os.path.join(SHOTS, "desktop-error.png"))
                    if dismiss == "click":
                        click_button(desk, tree, "OK")
                    else:
                        desk.keys("Setup", dismiss)
                    expect_clean_end(self, desk, what)
                    self.assertEqual(len(desk.reboots()), reboots, what)
                    for record in desk.reboots():
                        self.assertIn("folder_exists=0", record, what + ": restart asked for before the deletion")
                finally:
                    desk.close()

    def test_a_restart_posted_while_the_dialog_is_open_is_served_and_the_dialog_stays(self):
        desk = Desktop()
        try:
            desk.run(fixture_installer(desk))
            desk.window_tree(TITLE)
            env = {k: v for k, v in desk.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            env.update({"QUORIN_FIXTURE_POST_RESTART": "1", "QUORIN_FIXTURE_LOG": os.path.join(desk.dir, "poster.log")})
            subprocess.run([FIXTURE_SETUP], env=env, stdin=subprocess.DEVNULL, capture_output=True, check=True,
                           start_new_session=True, timeout=30)
            self.assertIn("posted=1", open(os.path.join(desk.dir, "poster.log")).read())
            wait_until("the restart request", lambda: len(desk.reboots()) == 1)
            # The files were deleted first; the dialog is still up and answers.
            self.assertIn("folder_exists=0", desk.reboots()[0])
            self.assertTrue(desk.window_tree(TITLE))
            desk.keys(TITLE, "Escape")
            expect_clean_end(self, desk)
            self.assertEqual(len(desk.reboots()), 1)
        finally:
            desk.close()

    def test_sigterm_while_the_window_is_open_acts_as_its_close_button(self):
        desk = Desktop()
        try:
            proc = desk.run(fixture_installer(desk))
            desk.window_tree(TITLE)
            os.kill(proc.pid, signal.SIGTERM)
            expect_clean_end(self, desk)
            self.assertEqual(desk.setup_log(), [])
        finally:
            desk.close()


    def test_while_its_setup_runs_the_installer_still_answers_the_accessibility_bus(self):
        # A screen reader asks every application on the desktop; one that does
        # not answer holds it up until its own timeout.
        desk = Desktop()
        try:
            release = os.path.join(desk.dir, "release")
            setup = desk.write_file("SETUP.SH", '#!/bin/sh\nwhile [ ! -e "%s" ]; do sleep 0.05; done\n' % release)
            os.chmod(setup, 0o755)
            readme = desk.write_file("README.TXT", b"Read me first.\r\n")
            desk.run(desk.pack(["--readme", readme, "--setup", setup], title=TITLE, name="waits"))
            desk.window_tree(TITLE)
            desk.keys(TITLE, "Return")
            desk.window_gone(TITLE)
            apps = [(n["role"], n["name"]) for n in desk.tree() if n["depth"] == 0]
            self.assertIn(("application", "waits"), apps)
            open(release, "w").close()
            expect_clean_end(self, desk)
        finally:
            desk.close()

    def test_a_display_that_goes_cancels_the_dialog_and_the_files_are_deleted(self):
        for wayland in (False, True):
            with self.subTest(wayland=wayland):
                desk = Desktop(wayland=wayland)
                try:
                    desk.run(fixture_installer(desk))
                    desk.window_tree(TITLE, focused=not wayland)  # headless weston has no seat to focus
                    self.assertEqual(len(desk.left_in_temp()), 1)
                    # The dialog sits open, drawn, as when a session ends under it.
                    desk.wait_idle()
                    desk.kill_display_server()
                    expect_clean_end(self, desk)
                    self.assertEqual(desk.setup_log(), [])
                    self.assertEqual(desk.reboots(), [])
                finally:
                    desk.close()


class Wayland(unittest.TestCase):
    def test_dialog_appears_on_wayland_and_the_title_bar_close_cancels(self):
        desk = Desktop(wayland=True)
        try:
            desk.run(fixture_installer(desk))
            # Headless weston has no seat, so no window there has the keyboard focus.
            tree = desk.window_tree(TITLE, focused=False)
            labels = [n["name"] for n in nodes_with(tree, "label")]
            # GTK draws its own title bar there, with the caption as a label.
            self.assertEqual(labels[0], TITLE)
            self.assertEqual(labels[-2:], [LABEL_1, LABEL_2])
            self.assertEqual([n["name"] for n in nodes_with(tree, "push button") if n["name"] != "Close"],
                             ["Continue", "Cancel"])
            # headless weston has no input devices: the close button GTK
            # draws in its own title bar is pressed through its action.
            close = subprocess.run(["/usr/bin/python3", "-c", PRESS_CLOSE, TITLE], env=desk.env, capture_output=True,
                                   text=True, timeout=30)
            self.assertEqual(close.returncode, 0, close.stderr)
            expect_clean_end(self, desk)
            self.assertEqual(desk.setup_log(), [])
        finally:
            desk.close()


    def test_esc_cancels_on_wayland_with_real_keys(self):
        desk = Desktop(wayland="nested")
        try:
            self.assertNotIn("DISPLAY", desk.env)  # the installer can only reach Wayland
            # Weston's window on the X server gets the keyboard before the
            # installer starts: weston reads the keyboard's state when its
            # window gains the X focus, and a key sent in that moment can be
            # lost. The focus event is in weston's queue before the installer
            # connects, and mapping the dialog takes weston several turns of
            # its loop, so weston has handled it by the time the dialog shows.
            weston = desk.x_window_of_class("Weston Compositor")
            desk.xdotool("windowfocus", "--sync", weston)
            desk.run(fixture_installer(desk))
            # Active: weston has given it the keyboard (and told GTK so).
            tree = desk.window_tree(TITLE, active=True)
            self.assertEqual(nodes_with(tree, "text")[0]["text"], "Read me first.\r\nSecond line.\r\n")
            self.assertEqual([n["name"] for n in nodes_with(tree, "push button") if n["name"] != "Close"],
                             ["Continue", "Cancel"])
            # One Esc, through the X server, weston and the dialog's keyboard.
            desk.xdotool("key", "Escape")
            expect_clean_end(self, desk)
            self.assertEqual(desk.setup_log(), [])
        finally:
            desk.close()


PRESS_CLOSE = """
import sys, pyatspi
def find(obj):
    if obj.getRoleName() == "push button" and obj.name == "Close":
        return obj
    for i in range(obj.childCount):
        hit = find(obj.getChildAtIndex(i))
        if hit:
            return hit
desktop = pyatspi.Registry.getDesktop(0)
for i in range(desktop.childCount):
    for j in range(desktop.getChildAtIndex(i).childCount):
        window = desktop.getChildAtIndex(i).getChildAtIndex(j)
        if window.name == sys.argv[1]:
            button = find(window)
            button.queryAction().doAction(0)
            sys.exit(0)
sys.exit("no Close button")
"""


def fake_gtk(desk):
    """A folder holding a libgtk-3.so.0 that loads but offers nothing: a GTK the installer cannot use."""
    folder = os.path.join(desk.dir, "no-gtk")
    os.makedirs(folder)
    source = desk.write_file("empty.c", "int quorin_not_gtk;\n")
    subprocess.run(["cc", "-shared", "-fPIC", "-o", os.path.join(folder, "libgtk-3.so.0"), source], check=True)
    return folder


class Selection(unittest.TestCase):
    """Which backend shows the read-me, by terminal, TERM, display and GTK."""

    def observe(self, desk, installer, tty, env):
        """'terminal', 'gtk' or 'headless': where the read-me was shown."""
        if tty:
            self.serial = getattr(self, "serial", 0) + 1
            sock = os.path.join(desk.dir, "tmux-%d.sock" % self.serial)
            rc_file = os.path.join(desk.dir, "rc-%d" % self.serial)
            assignments = " ".join("%s='%s'" % (k, v) for k, v in env.items())
            command = "env -i %s %s; echo $? > %s" % (assignments, installer, rc_file)
            subprocess.run(["tmux", "-S", sock, "-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "30",
                            command], check=True, env={"PATH": "/usr/bin:/bin", "TERM": "xterm"})
            ended = lambda: os.path.exists(rc_file) and os.path.getsize(rc_file) > 0
            try:
                def seen():
                    pane = subprocess.run(["tmux", "-S", sock, "capture-pane", "-p"], capture_output=True,
                                          text=True).stdout
                    if "Continue" in pane:
                        return "terminal"
                    if desk.xdotool("search", "--onlyvisible", "--name", "^%s$" % TITLE).stdout.strip():
                        return "gtk"
                    if ended():
                        return "headless"
                    return None
                where = wait_until("the read-me somewhere", seen)
                if where == "terminal":
                    subprocess.run(["tmux", "-S", sock, "send-keys", "Escape"], check=True)
                elif where == "gtk":
                    desk.keys(TITLE, "Escape")
                wait_until("the end of the run", ended)
                self.assertEqual(open(rc_file).read().strip(), "0")
            finally:
                subprocess.run(["tmux", "-S", sock, "kill-server"], capture_output=True)
            self.assertEqual(desk.left_in_temp(), [])
            return where
        proc = desk.run(installer, env, replace_env=True)
        def seen():
            if desk.xdotool("search", "--onlyvisible", "--name", "^%s$" % TITLE).stdout.strip():
                return "gtk"
            if proc.poll() is not None:
                return "headless"
            return None
        where = wait_until("the read-me somewhere", seen)
        if where == "gtk":
            desk.keys(TITLE, "Escape")
        self.assertEqual(desk.wait_exit(), 0)
        if where == "headless":
            self.assertEqual(desk.installer_stderr(), HEADLESS_LINE)
        self.assertEqual(desk.left_in_temp(), [])
        return where

    def test_backend_selection_table(self):
        # (tty, TERM, display, GTK loadable, expected)
        cases = [
            (True, "xterm-256color", "x11", True, "terminal"),
            (True, "kitty-direct-unknown", "x11", True, "terminal"),  # TERM missing from terminfo: falls back
            (True, "dumb", "x11", True, "gtk"),
            (True, "dumb", None, True, "headless"),
            (False, None, "x11", True, "gtk"),
            (False, None, "x11", False, "headless"),
            (False, None, "wayland-missing", True, "headless"),  # a socket that is not there: GTK cannot open it
            (False, None, None, True, "headless"),
        ]
        desk = Desktop()
        try:
            installer = fixture_installer(desk)
            no_gtk = fake_gtk(desk)
            for tty, term, display, gtk, expected in cases:
                with self.subTest(tty=tty, term=term, display=display, gtk=gtk):
                    env = {k: v for k, v in desk.env.items() if k not in ("DISPLAY", "GDK_BACKEND")}
                    env["DBUS_SYSTEM_BUS_ADDRESS"] = desk.env["DBUS_SYSTEM_BUS_ADDRESS"]
                    if term:
                        env["TERM"] = term
                    if display == "x11":
                        env["DISPLAY"] = desk.env["DISPLAY"]
                    elif display == "wayland-missing":
                        env["WAYLAND_DISPLAY"] = "no-such-compositor"
                    if not gtk:
                        env["LD_LIBRARY_PATH"] = no_gtk
                    where = self.observe(desk, installer, tty, env)
                    self.assertEqual(where, expected)
        finally:
            desk.close()

    def test_without_a_usable_gtk_the_installer_still_works_in_the_terminal(self):
        desk = Desktop()
        try:
            installer = fixture_installer(desk)
            sock = os.path.join(desk.dir, "tmux.sock")
            rc_file = os.path.join(desk.dir, "rc")
            env = "TERM=xterm-256color DISPLAY=%s LD_LIBRARY_PATH=%s HOME=%s TMPDIR=%s DBUS_SYSTEM_BUS_ADDRESS=%s " \
                  "QUORIN_FIXTURE_LOG=%s" % (desk.env["DISPLAY"], fake_gtk(desk), desk.env["HOME"], desk.temp,
                                             desk.env["DBUS_SYSTEM_BUS_ADDRESS"], os.path.join(desk.dir, "setup.log"))
            subprocess.run(["tmux", "-S", sock, "-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "30",
                            "env -i %s %s; echo $? > %s" % (env, installer, rc_file)], check=True,
                           env={"PATH": "/usr/bin:/bin", "TERM": "xterm"})
            try:
                capture = lambda: subprocess.run(["tmux", "-S", sock, "capture-pane", "-p"], capture_output=True,
                                                 text=True).stdout
                wait_until("the terminal dialog", lambda: "Continue" in capture() and "Read me first." in capture())
                subprocess.run(["tmux", "-S", sock, "send-keys", "Enter"], check=True)
                wait_until("the end of the run", lambda: os.path.exists(rc_file) and os.path.getsize(rc_file) > 0)
            finally:
                subprocess.run(["tmux", "-S", sock, "kill-server"], capture_output=True)
            self.assertEqual(open(rc_file).read().strip(), "0")
            self.assertTrue(any(line.startswith("argv=") for line in desk.setup_log()))
            self.assertEqual(desk.left_in_temp(), [])
        finally:
            desk.close()


if __name__ == "__main__":
    unittest.main()
