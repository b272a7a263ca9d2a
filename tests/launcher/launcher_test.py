#!/usr/bin/env python3
"""Runs Tembrix.exe under wine in release-like folders and checks what it does.

Each group below is one ctest test. A group makes its own wine prefix in a
temporary folder and lays out one release folder per case:

    <case>/Tembrix.exe
    <case>/python/pythonw.exe      our recorder (fake_pythonw.cpp), if present
    <case>/app/build_port_gui.py   an empty file, if present

Groups:
  start      the interpreter is started with the exact command line, in the
             launcher's folder, with the launcher's environment
  non-ascii  the same cases in a folder whose name is not ASCII
  boxes      failures: the message box (read by box_reader.cpp under Xvfb)
             and exit code 1
  readme     a folder laid out as the release folder's README.txt says
             (--readme): the interpreter and the script that it tells the
             user to put beside Tembrix.exe are the ones Tembrix.exe starts

Exit code 77 (skip) when wine64 or the cross compiler (--skip) is missing.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77

TITLE = "Vorn Halvek 1+2 Port Builder"
NO_FOLDER = "Couldn't find my own folder."
NO_START = ("Couldn't start python\\pythonw.exe. "
            "Unzip the whole folder and run Tembrix.exe from there.")

PROBE = "probe-4711"  # passed in TEMBRIX_PROBE, must reach the interpreter
WAIT_S = 30           # bound for anything the launcher starts
BOX_WAIT_S = 15       # bound for a message box to appear
MB_OK_ONLY = "1"      # the ids of the visible buttons: IDOK alone


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def find_wine():
    wine = shutil.which("wine64")
    if not wine and os.access("/usr/lib/wine/wine64", os.X_OK):
        wine = "/usr/lib/wine/wine64"
    if not wine:
        return None, None
    beside = os.path.join(os.path.dirname(os.path.realpath(wine)), "wineserver")
    server = beside if os.access(beside, os.X_OK) else shutil.which("wineserver")
    return wine, server


def windows_path(unix_path):
    # A fresh prefix maps Z: to the Unix root.
    return "Z:" + unix_path.replace("/", "\\")


class Wine:
    def __init__(self, root, wine, server, display=None):
        self.wine, self.server = wine, server
        self.env = dict(os.environ,
                        WINEPREFIX=os.path.join(root, "prefix"),
                        WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=",
                        LANG="C.UTF-8",
                        TEMBRIX_PROBE=PROBE)
        # Without a display MessageBoxW returns at once. The display must be
        # set from the start: wine's desktop process, started with the
        # prefix, serves every later window.
        self.env.pop("DISPLAY", None)
        if display:
            self.env["DISPLAY"] = display
        self.env.pop("LC_ALL", None)
        try:
            subprocess.run([wine, "wineboot", "-i"], env=self.env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=120)
        except (subprocess.SubprocessError, OSError):
            subprocess.run([server, "-k"], env=self.env, timeout=WAIT_S)
            raise

    def start(self, exe, args=(), cwd=None):
        return subprocess.Popen([self.wine, exe, *args], env=self.env, cwd=cwd,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run(self, exe, args=(), cwd=None):
        p = self.start(exe, args, cwd)
        try:
            return p.wait(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            return None

    def shut_down(self):
        try:
            subprocess.run([self.server, "-w"], env=self.env, timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            subprocess.run([self.server, "-k"], env=self.env, timeout=WAIT_S)


class Xvfb:
    """A private X server; wine needs one to create windows."""

    def __init__(self):
        self.proc = None
        self.why_not = None
        xvfb = shutil.which("Xvfb")
        if not xvfb:
            self.why_not = "Xvfb is not installed (package xvfb)"
            return
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            [xvfb, "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)  # EOF when Xvfb gives up
            if not chunk:
                break
            number += chunk
        os.close(r)
        if number.strip().isdigit():
            self.display = ":" + number.decode().strip()
        else:
            self.why_not = "Xvfb did not start"
            self.stop()

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(timeout=WAIT_S)
            self.proc = None


def make_release(root, name, tembrix, pythonw=None, script=True):
    folder = os.path.join(root, name)
    os.makedirs(os.path.join(folder, "python"))
    os.makedirs(os.path.join(folder, "app"))
    shutil.copy(tembrix, os.path.join(folder, "Tembrix.exe"))
    if pythonw:
        shutil.copy(pythonw, os.path.join(folder, "python", "pythonw.exe"))
    if script:
        open(os.path.join(folder, "app", "build_port_gui.py"), "w").close()
    return folder


def wait_for(path):
    deadline = time.monotonic() + WAIT_S
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def read_utf16_lines(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-16-le").split("\r\n")


# name, arguments given to Tembrix, app\build_port_gui.py present, interpreter held running
START_CASES = [
    ("plain start", [], True, False),
    ("arguments are not passed on", ["--debug", "two words", "C:\\other\\x.py"], True, False),
    ("missing app\\build_port_gui.py changes nothing", [], False, False),
    ("launcher returns while the interpreter runs", [], True, True),
]


def check_start(wine, root, tembrix, pythonw, folder_name):
    failures = []
    elsewhere = os.path.join(root, "elsewhere")  # the launcher's own current folder
    os.makedirs(elsewhere, exist_ok=True)
    for i, (name, args, script, hold) in enumerate(START_CASES):
        folder = make_release(root, f"{folder_name} {i}", tembrix, pythonw, script)
        record = os.path.join(folder, "python", "started.txt")
        hold_file = os.path.join(folder, "python", "hold")
        if hold:
            open(hold_file, "w").close()
        rc = wine.run(os.path.join(folder, "Tembrix.exe"), args, cwd=elsewhere)
        started = wait_for(record)
        if hold:
            os.remove(hold_file)

        win = windows_path(folder)
        expected = [f'"{win}\\python\\pythonw.exe" "{win}\\app\\build_port_gui.py"', win, PROBE, ""]
        problems = []
        if rc != 0:
            problems.append("no exit within the bound" if rc is None else f"exit code {rc}, want 0")
        if not started:
            problems.append("the interpreter never started")
        else:
            got = read_utf16_lines(record)
            for label, want, have in zip(("command line", "current folder", "TEMBRIX_PROBE"),
                                         expected, got + [None] * 3):
                if have != want:
                    problems.append(f"{label}:\n      got  {have!r}\n      want {want!r}")
        report(name, problems, failures)
    return failures


# name, Windows length of the launcher's own path (None: short), interpreter present, text
BOX_CASES = [
    ("missing python\\pythonw.exe", None, False, NO_START),
    # 259 passes the own-path check; the start then fails because
    # CreateProcessW refuses an application name of 278 characters.
    ("own path of 259 characters is accepted", 259, True, NO_START),
    ("own path of 260 characters is refused", 260, True, NO_FOLDER),
]


def folder_for_length(root, length):
    """A folder name under root such that <folder>\\Tembrix.exe is `length` long."""
    base = os.path.join(root, f"len{length}")
    need = length - len(windows_path(base)) - len("\\") - len("\\Tembrix.exe")
    if need < 2:
        raise RuntimeError(f"temporary folder {root} is too long for a {length}-character path")
    first = need // 2
    return os.path.join(f"len{length}", "a" * first, "b" * (need - first - 1))


def check_boxes(wine, root, tembrix, pythonw, reader, x):
    failures = []
    if x.why_not:
        print(f"NOTE: {x.why_not}; checking exit codes only, not the message boxes")
    for i, (name, length, interpreter, text) in enumerate(BOX_CASES):
        rel = folder_for_length(root, length) if length else f"box {i}"
        folder = make_release(root, rel, tembrix, pythonw if interpreter else None)
        exe = os.path.join(folder, "Tembrix.exe")
        if length:
            assert len(windows_path(exe)) == length
        problems = []
        box = None
        launcher = wine.start(exe, cwd=root)
        if not x.why_not:
            result = os.path.join(root, f"box{i}.txt")
            r = subprocess.run([wine.wine, reader, windows_path(result), "Tembrix.exe",
                                str(BOX_WAIT_S * 1000)], env=wine.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if r.returncode == 0:
                box = dict(line.split("=", 1) for line in read_utf16_lines(result) if line)
            else:
                problems.append(f"no message box appeared (box_reader exit {r.returncode})")
        try:
            rc = launcher.wait(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            launcher.kill()
            launcher.wait()
            rc = None
        if rc != 1:
            problems.append("no exit within the bound" if rc is None else f"exit code {rc}, want 1")
        if box is not None:
            want = {"title": TITLE, "text": text, "owner": "none",
                    "buttons": MB_OK_ONLY, "icon": "hand"}
            for key, value in want.items():
                if box.get(key) != value:
                    problems.append(f"{key}:\n      got  {box.get(key)!r}\n      want {value!r}")
        report(name, problems, failures)
    return failures


def readme_layout(readme):
    """The interpreters and the scripts that README.txt tells the user to put
    beside Tembrix.exe: the first words of its layout lines (indented) that
    name a program in python\\ or a script in app\\."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    return (sorted(set(re.findall(r"^ +(python\\\S+\.exe)\s", text, re.M))),
            sorted(set(re.findall(r"^ +(app\\\S+\.py)\s", text, re.M))))


def check_readme(wine, root, tembrix, pythonw, readme):
    failures = []
    interpreters, scripts = readme_layout(readme)
    name = "the layout of README.txt"
    problems = []
    if len(interpreters) != 1 or len(scripts) != 1:
        problems.append(f"README.txt names the interpreters {interpreters} and the scripts {scripts}, want one each")
    else:
        folder = os.path.join(root, "as README.txt says")
        interpreter, script = (os.path.join(folder, *p.split("\\")) for p in (interpreters[0], scripts[0]))
        for path in (interpreter, script):
            os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy(tembrix, os.path.join(folder, "Tembrix.exe"))
        shutil.copy(pythonw, interpreter)
        open(script, "w").close()
        rc = wine.run(os.path.join(folder, "Tembrix.exe"), cwd=root)
        record = os.path.join(os.path.dirname(interpreter), "started.txt")
        win = windows_path(folder)
        want = f'"{win}\\{interpreters[0]}" "{win}\\{scripts[0]}"'
        if rc != 0:
            problems.append("no exit within the bound" if rc is None else f"exit code {rc}, want 0")
        if not wait_for(record):
            problems.append(f"{interpreters[0]} never started")
        elif read_utf16_lines(record)[0] != want:
            problems.append(f"command line:\n      got  {read_utf16_lines(record)[0]!r}\n      want {want!r}")
    report(name, problems, failures)
    return failures


def report(name, problems, failures):
    if problems:
        print(f"FAIL {name}")
        for p in problems:
            print(f"    {p}")
        failures.append(name)
    else:
        print(f"ok   {name}")


def without_address_randomization():
    """Runs this script again with address space randomization off, which
    every wine process it starts inherits: with it, the heap of Debian's
    wine64 loader now and then covers the page of the shared user data and
    that process ends at once (scripts/wine-run.sh does the same). Where the
    system refuses the setting, the script goes on as it is."""
    no_randomize = 0x40000
    try:
        with open("/proc/self/personality") as f:
            if int(f.read(), 16) & no_randomize:
                return
    except (OSError, ValueError):
        return
    machine = os.uname().machine
    setarch = shutil.which("setarch")
    if setarch and subprocess.run([setarch, machine, "-R", "true"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0:
        os.execv(setarch, [setarch, machine, "-R", sys.executable, *sys.argv])


def main():
    without_address_randomization()
    ap = argparse.ArgumentParser()
    ap.add_argument("group", choices=["start", "non-ascii", "boxes", "readme"])
    ap.add_argument("--readme")
    ap.add_argument("--tembrix")
    ap.add_argument("--pythonw")
    ap.add_argument("--box-reader")
    ap.add_argument("--skip", help="skip with this reason (set by the build)")
    a = ap.parse_args()

    if a.skip:
        skip(a.skip)
    wine, server = find_wine()
    if not wine or not server:
        skip("wine64 is not installed (package wine64)")
    for path in (a.tembrix, a.pythonw, a.box_reader):
        if not path or not os.path.isfile(path):
            sys.exit(f"missing {path}: build the project first")

    root = os.path.realpath(tempfile.mkdtemp(prefix="tembrix-"))
    failures = ["wine"]
    w = None
    x = Xvfb() if a.group == "boxes" else None
    try:
        w = Wine(root, wine, server, x.display if x and not x.why_not else None)
        if a.group == "start":
            failures = check_start(w, root, a.tembrix, a.pythonw, "Port Kit")
        elif a.group == "non-ascii":
            failures = check_start(w, root, a.tembrix, a.pythonw, "Vörn-Ünïcode-テスト")
        elif a.group == "readme":
            failures = check_readme(w, root, a.tembrix, a.pythonw, a.readme)
        else:
            reader = os.path.join(root, "box_reader.exe")
            shutil.copy(a.box_reader, reader)
            failures = check_boxes(w, root, a.tembrix, a.pythonw, reader, x)
    finally:
        if w:
            w.shut_down()
        if x:
            x.stop()
        if failures:
            print(f"kept {root} for inspection")
        else:
            shutil.rmtree(root, ignore_errors=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
