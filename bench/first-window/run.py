#!/usr/bin/python3
# From start to the read-me window mapped and drawn, for the demo installer
# under Xvfb: the median of 20 runs, with GTK's own start-up and the
# installer's work without a display beside it, to show where the time goes.
#   bench/first-window/run.py [BUILD_DIR]   (writes bench/results/first-window.md)
import os
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display as xdisplay

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
INSTALLER = os.path.join(BUILD, "bin", "quorin-extractor")
TITLE = "Quorin Demo Self Extractor"
RUNS = 20


def start_x(env):
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    number = os.read(r, 64).decode().strip()
    os.close(r)
    env["DISPLAY"] = ":" + number
    return xvfb


def first_window(env, x):
    """Milliseconds from the start to the window's MapNotify, and to its first drawn pixel."""
    root = x.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    x.sync()
    t0 = time.monotonic()
    proc = subprocess.Popen([INSTALLER], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    window = None
    while window is None:
        event = x.next_event()
        if event.type == X.MapNotify:
            name = event.window.get_wm_name()
            if name == TITLE:
                window = event.window
    mapped = time.monotonic()
    # Drawn: the dialog's light background where Xvfb's screen is black.
    while True:
        pixel = root.get_image(60, 60, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
        if any(pixel[:3]):
            break
        time.sleep(0.0005)
    drawn = time.monotonic()
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id), "key", "Escape"], env=env)
    proc.wait(timeout=30)
    root.change_attributes(event_mask=0)
    while x.pending_events():
        x.next_event()
    return (mapped - t0) * 1e3, (drawn - t0) * 1e3


def main():
    tmp = tempfile.mkdtemp(prefix="quorin-first-window-")
    env = {"PATH": "/usr/bin:/bin", "HOME": tmp, "TMPDIR": tmp, "LANG": "C.UTF-8", "NO_AT_BRIDGE": "1",
           "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/proc/nonexistent", "XDG_RUNTIME_DIR": tmp}
    xvfb = start_x(env)
    try:
        # Xvfb writes its display number once it takes connections.
        x = xdisplay.Display(env["DISPLAY"])
        first_window(env, x)  # warm the caches
        maps, draws = zip(*[first_window(env, x) for _ in range(RUNS)])

        probe = os.path.join(tmp, "gtk_start")
        subprocess.run(["cc", "-O2", "-o", probe, os.path.join(HERE, "gtk_start.c"), "-ldl"], check=True)
        loads, inits = zip(*[map(float, subprocess.run([probe], env=env, capture_output=True, text=True,
                                                       check=True).stdout.split()) for _ in range(RUNS)])
        headless_env = {k: v for k, v in env.items() if k != "DISPLAY"}
        headless = []
        for _ in range(RUNS):
            t0 = time.monotonic()
            subprocess.run([INSTALLER], env=headless_env, stdin=subprocess.DEVNULL, capture_output=True,
                           start_new_session=True)
            headless.append((time.monotonic() - t0) * 1e3)
    finally:
        xvfb.terminate()
        xvfb.wait()
        subprocess.run(["rm", "-rf", tmp])

    med = statistics.median
    lines = [
        "# First window: start to the read-me window mapped and drawn",
        "",
        "Demo installer (`build/bin/quorin-extractor`), Xvfb 1280x800x24, no window manager, no accessibility",
        "bridge (`NO_AT_BRIDGE=1`), warm cache; median of %d runs. Produced by `bench/first-window/run.py`." % RUNS,
        "",
        "| measure | median ms | min | max |",
        "|---|---|---|---|",
    ]
    for label, values in [("start to window mapped (MapNotify)", maps),
                          ("**start to window drawn** (first dialog pixel on screen)", draws),
                          ("GTK alone: dlopen libgtk-3.so.0", loads),
                          ("GTK alone: gtk_init_check (opens the display)", inits),
                          ("the installer with no display at all (extract, no dialog, clean up, exit)", headless)]:
        lines.append("| %s | %.1f | %.1f | %.1f |" % (label, med(values), min(values), max(values)))
    lines += ["", "Goal: under 150 ms to the drawn window."]
    out = os.path.join(ROOT, "bench", "results", "first-window.md")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
