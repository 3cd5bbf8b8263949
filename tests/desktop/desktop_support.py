# What one desktop test runs in: a private folder, its own X server (Xvfb,
# which picks a free display number itself) or a headless Wayland compositor,
# its own session bus with the accessibility bus, and a private system bus
# with fake-logind, so that no test can reach the machine's login manager.
# Everything goes with close().
import json
import os
import platform
import shutil
import signal
import struct
import subprocess
import tempfile
import time

BUILD_DIR = os.environ.get("QUORIN_BUILD_DIR", "")
SOURCE_DIR = os.environ.get("QUORIN_SOURCE_DIR", "")
PYTHON = "/usr/bin/python3"  # Debian's, which has pyatspi
PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_probe.py")


# How long a wait may take before it counts as a failure: generous, since a
# sanitized installer on a loaded machine takes seconds to show a window,
# and only ever reached when something is wrong.
PATIENCE = 60.0


def wait_until(what, predicate, timeout=PATIENCE, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


# The numbers of the waits a GTK program's main loop sleeps in, by machine:
# poll takes its timeout in milliseconds, ppoll a pointer to a timespec.
POLL_CALLS = {"x86_64": {7: "poll", 271: "ppoll"}, "aarch64": {73: "ppoll"}}


def sleeps_idle(pid, tid=None, nothing_due_for_ms=1000):
    """Whether thread `tid` (default: the main one) of our child `pid` sleeps in poll with no timeout,
    or none due within `nothing_due_for_ms`: a toolkit's loop with no frame to draw and no work
    pending. Read from /proc (the state, then the system call and its arguments)."""
    task = "/proc/%d/task/%d/" % (pid, tid or pid)
    calls = POLL_CALLS.get(platform.machine())
    assert calls, "no poll system call numbers for " + platform.machine()
    try:
        with open(task + "stat") as f:
            stat = f.read()
        with open(task + "syscall") as f:
            call = f.read().split()
    except OSError:
        return False
    if stat[stat.rfind(")") + 2] != "S" or len(call) < 4 or not call[0].isdigit():
        return False
    name = calls.get(int(call[0]))
    if name == "poll":
        timeout = int(call[3], 16) & 0xFFFFFFFF
        return timeout >= 0x80000000 or timeout >= nothing_due_for_ms
    if name == "ppoll":
        pointer = int(call[3], 16)
        if pointer == 0:
            return True
        try:
            with open("/proc/%d/mem" % pid, "rb") as mem:
                mem.seek(pointer)
                seconds, nanoseconds = struct.unpack("<qq", mem.read(16))
        except OSError:
            return False
        return seconds * 1000 + nanoseconds // 1000000 >= nothing_due_for_ms
    return False


def read_line_from(fd, timeout=PATIENCE):
    """One line a child writes to the pipe `fd` (its address or display)."""
    data = b""
    deadline = time.monotonic() + timeout
    os.set_blocking(fd, False)
    while b"\n" not in data:
        if time.monotonic() > deadline:
            raise AssertionError("a helper did not report in time")
        try:
            chunk = os.read(fd, 256)
            if not chunk:
                break
            data += chunk
        except BlockingIOError:
            time.sleep(0.01)
    return data.decode().strip()


SYSTEM_BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


class Desktop:
    def __init__(self, wayland=False, can_reboot="yes", window_manager=None):
        """wayland: False (Xvfb), True (headless weston) or "nested" (weston in Xvfb)."""
        self.dir = tempfile.mkdtemp(prefix="quorin-desktop-")
        self.procs = []
        self.installer = None
        self.wayland = wayland
        for sub in ("home", "tmp", "run", "files"):
            os.makedirs(os.path.join(self.dir, sub), mode=0o700)
        self.temp = os.path.join(self.dir, "tmp")
        self.env = {
            "PATH": "/usr/bin:/bin",
            "HOME": os.path.join(self.dir, "home"),
            "TMPDIR": self.temp,
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "XDG_RUNTIME_DIR": os.path.join(self.dir, "run"),
            # No theme or settings daemon of the machine's user gets in.
            "XDG_CONFIG_HOME": os.path.join(self.dir, "home", ".config"),
            "GTK_THEME": "Adwaita",
        }
        # A sanitized build is run with its runner's options, and without the
        # reports of what GTK's libraries keep until exit.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
        self.env["LSAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("LSAN_OPTIONS"),
                                                          "suppressions=" + suppressions]))
        try:
            if wayland == "nested":
                # Weston as a window of its own X server: a Wayland desktop
                # with a real seat, driven by X input into weston's window.
                self._start_x()
                self._start_weston("x11-backend.so")
                self.env.pop("DISPLAY")
            elif wayland:
                self._start_weston("headless-backend.so")
            else:
                self._start_x()
            self._start_session_bus()
            self._start_system_bus(can_reboot)
            if window_manager:
                # Only for pictures: title bars and frames as a desktop draws them.
                self._spawn([window_manager, "--sm-disable", "--no-composite"], log="window-manager.log")
                wait_until("the window manager", self._window_manager_running)
        except BaseException:
            self.close()
            raise

    # ---- servers ------------------------------------------------------------
    def _spawn(self, args, env=None, pass_fds=(), log=None):
        out = open(os.path.join(self.dir, log), "wb") if log else subprocess.DEVNULL
        proc = subprocess.Popen(args, env=env or self.env, pass_fds=pass_fds, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=out, start_new_session=True)
        if log:
            out.close()  # the child has its own copy
        self.procs.append(proc)
        return proc

    def _start_x(self):
        r, w = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
                    pass_fds=(w,), log="xvfb.log")
        os.close(w)
        number = read_line_from(r)
        os.close(r)
        self.env["DISPLAY"] = ":" + number
        self.env["GDK_BACKEND"] = "x11"

    def _start_weston(self, backend):
        socket = "wl-quorin"
        self._spawn(["weston", "--backend=" + backend, "--socket=" + socket, "--idle-time=0"], log="weston.log")
        path = os.path.join(self.env["XDG_RUNTIME_DIR"], socket)
        wait_until("weston's socket", lambda: os.path.exists(path))
        self.env["WAYLAND_DISPLAY"] = socket
        self.env["GDK_BACKEND"] = "wayland"
        self.x_display = self.env.get("DISPLAY")

    def _start_session_bus(self):
        r, w = os.pipe()
        address = "unix:path=" + os.path.join(self.dir, "run", "session-bus")
        self._spawn(["dbus-daemon", "--session", "--nofork", "--nosyslog", "--address=" + address,
                     "--print-address=%d" % w], pass_fds=(w,), log="session-bus.log")
        os.close(w)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = read_line_from(r)
        os.close(r)
        # The accessibility bus and its registry, ready before any window.
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], log="at-spi.log")
        wait_until("the accessibility bus", self._a11y_ready)

    def _a11y_ready(self):
        # Asked without activating it: a second launcher must not be started.
        result = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                                env=self.env, capture_output=True, text=True)
        return result.returncode == 0 and "true" in result.stdout

    def _start_system_bus(self, can_reboot):
        bus_dir = os.path.join(self.dir, "system-bus")
        os.makedirs(bus_dir)
        socket = os.path.join(bus_dir, "socket")
        conf = os.path.join(bus_dir, "bus.conf")
        with open(conf, "w") as f:
            f.write(SYSTEM_BUS_CONF.format(socket=socket))
        r, w = os.pipe()
        self._spawn(["dbus-daemon", "--config-file=" + conf, "--nofork", "--nosyslog", "--print-address=%d" % w],
                    pass_fds=(w,), log="system-bus.log")
        os.close(w)
        address = read_line_from(r)
        os.close(r)
        assert address.startswith("unix:path=" + bus_dir), address
        self.record = os.path.join(bus_dir, "logind-record")
        r, w = os.pipe()
        self._spawn([os.path.join(BUILD_DIR, "bin", "fake-logind"), "--address", address, "--record", self.record,
                     "--can-reboot", can_reboot, "--watch-glob", os.path.join(self.temp, "KVW*"),
                     "--ready-fd", str(w)], pass_fds=(w,), log="fake-logind.log")
        os.close(w)
        read_line_from(r)
        os.close(r)
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = address

    def _window_manager_running(self):
        # A window manager owns the screen's WM_S0 selection once it manages it.
        from Xlib import display as xdisplay
        d = xdisplay.Display(self.env["DISPLAY"])
        try:
            return d.get_selection_owner(d.intern_atom("WM_S0")) != 0
        finally:
            d.close()

    def kill_display_server(self):
        """What a session's end does to its programs' windows: the X server or compositor goes at once."""
        server = next(p for p in self.procs if os.path.basename(p.args[0]) in ("Xvfb", "weston"))
        os.killpg(server.pid, signal.SIGKILL)
        server.wait()

    def close(self):
        if self.installer and self.installer.poll() is None:
            os.killpg(self.installer.pid, signal.SIGKILL)
            self.installer.wait()
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for proc in reversed(self.procs):
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    # ---- installers ---------------------------------------------------------
    def write_file(self, name, data):
        path = os.path.join(self.dir, "files", name)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("latin-1"))
        return path

    def pack(self, entries, title="Quorin Desktop Setup", name="installer", stub=None):
        """An installer of `entries` on `stub` (default: the build's own stub, with symbols)."""
        out = os.path.join(self.dir, name)
        subprocess.run([os.path.join(BUILD_DIR, "bin", "quorin-pack"), "create", "-o", out, "--title", title,
                        "--stub", stub or os.path.join(BUILD_DIR, "bin", "quorin-extractor")] + entries, check=True,
                       capture_output=True)
        return out

    def bind(self, payload, name="bound"):
        """The stub with its payload resources replaced ({type: bytes}; a type left out is missing)."""
        image = read_res(os.path.join(BUILD_DIR, "res", "extractor.res"))
        image = [e for e in image if e[0] not in ("FILEINFO", "FILEDATA", "TITLE")]
        ids = {"FILEINFO": 105, "FILEDATA": 104, "TITLE": 106}
        for kind, data in payload.items():
            image.append((kind, ids[kind], 2057, data))
        res_path = os.path.join(self.dir, name + ".res")
        write_res(res_path, image)
        out = os.path.join(self.dir, name)
        subprocess.run([os.path.join(BUILD_DIR, "bin", "quorin-bind"),
                        os.path.join(BUILD_DIR, "stub", "quorin-extractor-bare"), res_path, out], check=True,
                       capture_output=True)
        return out

    def run(self, installer, extra_env=None, replace_env=False):
        """Starts `installer` as a desktop launcher would: its own session, no terminal at all.
        `extra_env` adds to the desktop's environment, or with `replace_env` is the whole of it."""
        env = {} if replace_env else dict(self.env)
        env["QUORIN_FIXTURE_LOG"] = os.path.join(self.dir, "setup.log")
        env.update(extra_env or {})
        self.stdout = os.path.join(self.dir, "installer.out")
        self.stderr = os.path.join(self.dir, "installer.err")
        with open(self.stdout, "wb") as out, open(self.stderr, "wb") as err:
            self.installer = subprocess.Popen([installer], env=env, cwd=self.dir, stdin=subprocess.DEVNULL,
                                              stdout=out, stderr=err, start_new_session=True)
        return self.installer

    def wait_idle(self):
        """Until the installer's loop sleeps with nothing to draw or do: its windows drawn."""
        wait_until("the installer to sit idle", lambda: sleeps_idle(self.installer.pid))

    def wait_exit(self, timeout=PATIENCE):
        try:
            return self.installer.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the installer did not end; its standard error:\n" + self.installer_stderr()[-3000:])

    def left_in_temp(self):
        return sorted(os.listdir(self.temp))

    def reboots(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return [line.split() for line in f if line.startswith("reboot")]

    def setup_log(self):
        path = os.path.join(self.dir, "setup.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    def installer_stderr(self):
        with open(self.stderr, encoding="utf-8", errors="replace") as f:
            return f.read()

    # ---- the window tree and input ------------------------------------------
    def tree(self, lines=False):
        result = subprocess.run([PYTHON, PROBE] + (["--lines"] if lines else []), env=self.env, capture_output=True, text=True, timeout=30)
        return [json.loads(line) for line in result.stdout.splitlines() if line.strip()]

    def window_tree(self, title, timeout=PATIENCE, focused=True, active=False):
        """The objects of the showing window named `title` (itself first), once it has its controls
        (and, unless `focused` is False, a control with the focus; with `active`, once it is the
        active window: the one the keyboard goes to)."""
        def find():
            nodes = self.tree()
            for i, node in enumerate(nodes):
                if (node["name"] == title and node["role"] in ("dialog", "alert", "frame") and "showing" in node["states"]
                        and (not active or "active" in node["states"])):
                    sub = [node]
                    for other in nodes[i + 1:]:
                        if other["depth"] <= node["depth"]:
                            break
                        sub.append(other)
                    if any(n["role"] == "push button" for n in sub) and (not focused or any("focused" in n["states"] for n in sub)):
                        return sub
            return None
        return wait_until("a window named %r" % title, find, timeout=timeout)

    def window_gone(self, title, timeout=PATIENCE):
        wait_until("the window %r to go" % title,
                   lambda: not any(n["name"] == title and "showing" in n["states"] for n in self.tree()), timeout)

    def xdotool(self, *args):
        env = dict(self.env)
        if getattr(self, "x_display", None):
            env["DISPLAY"] = self.x_display  # weston's own X server, when it runs nested
        return subprocess.run(["xdotool"] + list(args), env=env, capture_output=True, text=True, timeout=30)

    def x_window(self, title):
        found = wait_until("the X window %r" % title,
                           lambda: self.xdotool("search", "--onlyvisible", "--name", "^%s$" % title).stdout.split())
        return found[-1]

    def x_window_of_class(self, name):
        """The one visible X window of class `name` (weston's, when it runs nested)."""
        found = wait_until("the X window of class %r" % name,
                           lambda: self.xdotool("search", "--onlyvisible", "--class", "^%s$" % name).stdout.split())
        assert len(found) == 1, found
        return found[0]

    def keys(self, title, *keys):
        window = self.x_window(title)
        self.xdotool("windowfocus", "--sync", window)
        for key in keys:
            self.xdotool("key", "--clearmodifiers", key)

    def click(self, x, y):
        self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", "1")

    def close_request(self, title):
        """What a window manager's close button sends: WM_DELETE_WINDOW."""
        from Xlib import X, display as xdisplay
        from Xlib.protocol import event
        window_id = int(self.x_window(title))
        d = xdisplay.Display(self.env["DISPLAY"])
        window = d.create_resource_object("window", window_id)
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        message = event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=0)
        # A round trip: the server has handled the request before the
        # connection goes.
        d.sync()
        d.close()

    def window_icon(self, title):
        """(width, height) of the first image in the window's _NET_WM_ICON, or None."""
        from Xlib import display as xdisplay, Xatom
        d = xdisplay.Display(self.env["DISPLAY"])
        try:
            window = d.create_resource_object("window", int(self.x_window(title)))
            prop = window.get_full_property(d.intern_atom("_NET_WM_ICON"), Xatom.CARDINAL)
            return (prop.value[0], prop.value[1]) if prop and len(prop.value) >= 2 else None
        finally:
            d.close()

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True, capture_output=True)


def nodes_with(tree, role):
    return [n for n in tree if n["role"] == role]


# ---- the .RES container (what windres writes), just enough to swap payloads --
def _name(data, pos):
    if struct.unpack_from("<H", data, pos)[0] == 0xFFFF:
        return struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    end = pos
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def read_res(path):
    data = open(path, "rb").read()
    entries, pos = [], 0
    while pos + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, pos)
        kind, p = _name(data, pos + 8)
        name, p = _name(data, p)
        p = (p + 3) & ~3
        language = struct.unpack_from("<H", data, p + 6)[0]
        if not (size == 0 and kind == 0):
            entries.append((kind, name, language, data[pos + header:pos + header + size]))
        pos = (pos + header + size + 3) & ~3
    return entries


def _put_name(value):
    if isinstance(value, int):
        return struct.pack("<HH", 0xFFFF, value)
    return value.upper().encode("utf-16-le") + b"\0\0"


def write_res(path, entries):
    out = bytearray(struct.pack("<II", 0, 32) + struct.pack("<HHHH", 0xFFFF, 0, 0xFFFF, 0) + bytes(16))
    for kind, name, language, data in entries:
        names = _put_name(kind) + _put_name(name)
        names += bytes((-(8 + len(names))) % 4)
        header = struct.pack("<II", len(data), 8 + len(names) + 16) + names + struct.pack(
            "<IHHII", 0, 0x1030, language, 0, 0)
        out += header + data + bytes((-len(data)) % 4)
    open(path, "wb").write(out)
