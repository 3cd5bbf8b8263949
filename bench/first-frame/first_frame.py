#!/usr/bin/env python3
"""Time from the installer's start to the read-me dialog's first full frame.

Each run starts the ten-entry demo installer in a pane of a private tmux
server (80x24). The pane's shell notes the wall clock ($EPOCHREALTIME) right
before it execs the installer; this script, attached as a control-mode
client (so that a capture costs a round trip, not a process), polls
capture-pane until the pane shows the whole dialog as a warm-up run showed it
once it had settled, and takes the middle of that capture as the frame's
time. Then Esc cancels the installation. The figure is the median over the
runs; its resolution is about one capture (printed with it).

Not a test: run it by hand on a quiet machine, through run.sh (which builds
an optimised installer first) or directly on a build:

    bench/first-frame/first_frame.py [--build BUILD] [--runs 20] [--out FILE]

Hand-written notes in the results file go after a line `<!-- notes -->`;
they are kept when the figures above them are written again.
"""
import argparse
import os
import platform
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# An address no bus can have: the installer never sees the machine's bus.
DEAD_BUS = "unix:path=/proc/quorin-no-system-bus/socket"
WIDTH, HEIGHT = 80, 24


class Pane:
    """One installer run in a private tmux server, read through a control client."""

    def __init__(self, installer):
        self.dir = tempfile.mkdtemp(prefix="quorin-first-frame-")
        self.socket = os.path.join(self.dir, "tmux.sock")
        for sub in ("tmp", "home"):
            os.mkdir(os.path.join(self.dir, sub))
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": os.path.join(self.dir, "home"),
            "TMPDIR": os.path.join(self.dir, "tmp"),
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "DBUS_SYSTEM_BUS_ADDRESS": DEAD_BUS,
        }
        assignments = " ".join(shlex.quote(f"{k}={v}") for k, v in env.items())
        self.start_file = os.path.join(self.dir, "start")
        self.rc = os.path.join(self.dir, "rc")
        # The installer waits for the go, so that nothing of the set-up
        # (the control client attaching) falls into the measured time.
        inner = (f"tmux -S {shlex.quote(self.socket)} wait-for go; "
                 f"echo $EPOCHREALTIME > {shlex.quote(self.start_file)}; exec {shlex.quote(installer)}")
        command = (f'cd {shlex.quote(self.dir)} && env -i TERM="$TERM" {assignments} '
                   f"bash -c {shlex.quote(inner)}; echo $? > {shlex.quote(self.rc)}; exec sleep 600")
        subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", "new-session", "-d", "-x", str(WIDTH),
                        "-y", str(HEIGHT), command], check=True)
        self.control = subprocess.Popen(["tmux", "-S", self.socket, "-C", "attach-session"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        self._reply()  # to the attach itself

    def _reply(self):
        lines, inside = [], False
        for line in self.control.stdout:
            if line.startswith("%begin"):
                lines, inside = [], True
            elif inside and line.startswith(("%end", "%error")):
                return "".join(lines)
            elif inside:
                lines.append(line)
        sys.exit("first-frame: the tmux control client went away")

    def command(self, text):
        self.control.stdin.write(text + "\n")
        self.control.stdin.flush()
        return self._reply()

    def go(self):
        self.command("wait-for -S go")

    def capture(self):
        return self.command("capture-pane -p")

    def started_at(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                with open(self.start_file) as f:
                    text = f.read().strip()
                if text:
                    return float(text)
            except OSError:
                pass
            time.sleep(0.01)
        sys.exit("first-frame: the pane never noted its start")

    def close(self):
        deadline = time.monotonic() + 10
        self.command("send-keys Escape")
        while not os.path.exists(self.rc) and time.monotonic() < deadline:
            time.sleep(0.01)
        ok = os.path.exists(self.rc) and open(self.rc).read().strip() == "0"
        left = os.listdir(os.path.join(self.dir, "tmp"))
        self.control.stdin.close()
        self.control.wait()
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)
        if not ok or left:
            sys.exit(f"first-frame: the installer did not end cleanly (left: {left})")


def settled_frame(installer):
    """The dialog as it stays once drawn: the frame the timed runs wait for."""
    pane = Pane(installer)
    pane.go()
    deadline = time.monotonic() + 15
    last, stable_since = None, time.monotonic()
    while time.monotonic() < deadline:
        screen = pane.capture()
        if screen != last:
            last, stable_since = screen, time.monotonic()
        elif "< Continue >" in screen and time.monotonic() - stable_since > 0.5:
            pane.close()
            return screen
        time.sleep(0.02)
    pane.close()
    sys.exit("first-frame: the dialog never settled")


def one_run(installer, frame):
    pane = Pane(installer)
    pane.go()
    deadline = time.monotonic() + 15
    calls = []
    while time.monotonic() < deadline:
        before = time.time()
        screen = pane.capture()
        after = time.time()
        calls.append(after - before)
        if screen == frame:
            seen = (before + after) / 2
            elapsed = seen - pane.started_at()
            pane.close()
            return elapsed, statistics.median(calls)
    pane.close()
    sys.exit("first-frame: the dialog did not appear")


def build_type(build):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_BUILD_TYPE:"):
                    return line.split("=", 1)[1].strip() or "default"
    except OSError:
        pass
    return "unknown"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--out", default=os.path.join(root, "bench", "results", "first-frame.md"))
    parser.add_argument("--command", help="the command to name in the results (run.sh passes its own)")
    args = parser.parse_args()
    installer = os.path.join(os.path.abspath(args.build), "bin", "quorin-extractor")
    if not os.access(installer, os.X_OK):
        sys.exit(f"first-frame: no installer at {installer}; build it first")

    load = os.getloadavg()[0]
    frame = settled_frame(installer)
    results = [one_run(installer, frame) for _ in range(args.runs)]
    times = sorted(r[0] * 1000 for r in results)
    call = statistics.median(r[1] for r in results) * 1000
    median = statistics.median(times)

    command = args.command or " ".join(shlex.quote(a) for a in [os.path.relpath(sys.argv[0], root)] + sys.argv[1:])
    tmux = subprocess.run(["tmux", "-V"], stdout=subprocess.PIPE, text=True).stdout.strip()
    cpu = ""
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
    except OSError:
        pass
    report = f"""# First frame of the read-me dialog

Time from the installer's start (the pane's shell execs it) until tmux shows
the read-me dialog's whole first frame, for the ten-entry demo installer
(`{os.path.relpath(installer, root)}`, {build_type(args.build)} build) in an {WIDTH}x{HEIGHT} pane.

| runs | median | min | max | resolution (one capture) |
|---|---|---|---|---|
| {len(times)} | {median:.1f} ms | {times[0]:.1f} ms | {times[-1]:.1f} ms | {call:.1f} ms |

Command (from the repository root): `{command}`

Machine: {platform.system()} {platform.release()} {platform.machine()}, {os.cpu_count()} CPUs{', ' + cpu if cpu else ''}; {tmux};
load average {load:.1f} when the runs began.

Method: a private tmux server per run; `echo $EPOCHREALTIME` in the pane right
before `exec` of the installer marks the start; capture-pane, sent by a
control-mode client, is polled until the pane equals the settled dialog of a
warm-up run, and the middle of that capture marks the frame. Each run ends
with Esc (Cancel) and is checked to exit 0 and leave its temporary directory
empty.
"""
    notes = ""
    try:
        with open(args.out) as f:
            old = f.read()
        if "\n<!-- notes -->\n" in old:
            notes = "\n" + old[old.index("\n<!-- notes -->\n") + 1:]
    except OSError:
        pass
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out + ".tmp", "w") as f:
        f.write(report + notes)
    os.replace(args.out + ".tmp", args.out)
    print(f"first frame: median {median:.1f} ms over {len(times)} runs "
          f"(min {times[0]:.1f}, max {times[-1]:.1f}, resolution {call:.1f} ms) -> {args.out}")


if __name__ == "__main__":
    main()
