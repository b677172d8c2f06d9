#!/usr/bin/env python3
"""Processor time of a preview while its host window is shown and while it is hidden.

Makes a host window of its own (as a settings dialog would), starts the saver
with "/p <host>", and reads the process's user + system time from
/proc/<pid>/stat over SECONDS seconds (default 10) with the host mapped, then
with it unmapped. Prints both as a share of one core.

Usage (under an X server, e.g. xvfb-run -a):
  tests/bench/preview-cpu.py [SAVER] [SECONDS]
SAVER defaults to build-release/bin/"3D Quillmoor Demo.scr".
Goal: a hidden preview uses next to nothing (well under 0.5 % of a core).
"""
import ctypes
import os
import subprocess
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
saver = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build-release", "bin", "3D Quillmoor Demo.scr")
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0

x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
for name in ("XMapWindow", "XUnmapWindow", "XDestroyWindow"):
    getattr(x, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]

display = x.XOpenDisplay(None)
if not display:
    sys.exit("no X display (run under xvfb-run -a)")
host = x.XCreateSimpleWindow(display, x.XDefaultRootWindow(display), 50, 60, 300, 200, 0, 0, 0)
x.XMapWindow(display, host)
x.XSync(display, 0)

ticks = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks   # utime + stime


def share(pid):
    before, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - before) / (time.monotonic() - start)


preview = subprocess.Popen([saver, "/p", str(host)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    time.sleep(3.0)   # started, drawing
    shown = share(preview.pid)
    x.XUnmapWindow(display, host)
    x.XSync(display, 0)
    time.sleep(2.0)   # it notices within about a second of frames
    hidden = share(preview.pid)
    print("preview CPU over %.0f s: shown %.2f %%, hidden %.2f %% of one core" % (seconds, shown, hidden))
finally:
    x.XDestroyWindow(display, host)
    x.XSync(display, 0)
    try:
        preview.wait(10)
    except subprocess.TimeoutExpired:
        preview.kill()
    x.XCloseDisplay(display)
