"""What the end-to-end drivers (programs/program_test.py,
graphics/graphics_test.py) share: the failure of a check and the checks,
output split into lines, guest roots laid out by links, BMP screenshots,
an Xvfb, a window's focus and the wait for a printed line, the settings of a
run under wine, and the report of a case."""
import contextlib
import difflib
import os
import select
import shutil
import struct
import subprocess
import time
from pathlib import Path


class Failure(Exception):
    pass


def expect_lines(expected, actual, what, labels=("expected", "actual"), context=3):
    if expected != actual:
        diff = difflib.unified_diff(expected, actual, labels[0], labels[1], lineterm="", n=context)
        raise Failure(f"{what} differ:\n" + "\n".join(diff))


def expect_equal(expected, actual, what):
    if expected != actual:
        raise Failure(f"{what}: expected {expected!r}, got {actual!r}")


def expect_true(ok, what):
    if not ok:
        raise Failure(what)


def split_lines(data):
    lines = data.decode("utf-8", errors="replace").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def windows_text_lines(data):
    """The lines of what vorn12.exe writes as Windows text (its log and
    standard error), each ending in CR LF."""
    return split_lines(data.replace(b"\r\n", b"\n"))


def link_tree(src, dst):
    """A copy of the folder src whose files are hard links (copies where a
    link cannot be made): the guest root is read, never written in place."""
    for top, _, files in os.walk(src):
        target = dst / os.path.relpath(top, src)
        target.mkdir(parents=True, exist_ok=True)
        for name in files:
            try:
                os.link(os.path.join(top, name), target / name)
            except OSError:
                shutil.copy2(os.path.join(top, name), target / name)


def read_bmp(path):
    """(width, height, rows) of an uncompressed or bit-field 24/32-bit BMP;
    rows[y] is the y-th row from the top, a list of (r, g, b, a)."""
    data = Path(path).read_bytes()
    expect_true(data[:2] == b"BM", f"{path} is not a BMP file")
    offset, header = struct.unpack_from("<I", data, 10)[0], struct.unpack_from("<I", data, 14)[0]
    width, height, _, bpp, compression = struct.unpack_from("<iiHHI", data, 18)
    if compression == 3 and header >= 56:
        masks = struct.unpack_from("<IIII", data, 54)
    elif compression in (0, 3):
        masks = (0xFF0000, 0xFF00, 0xFF, 0) if compression == 0 else struct.unpack_from("<III", data, 54) + (0,)
    else:
        raise Failure(f"{path}: compression {compression} is not read here")
    expect_true(bpp in (24, 32), f"{path}: {bpp} bits per pixel")
    step = bpp // 8
    pitch = (width * step + 3) // 4 * 4

    def channel(value, mask):
        if not mask:
            return 255
        shift = (mask & -mask).bit_length() - 1
        return (value & mask) >> shift

    rows = []
    for i in range(abs(height)):
        start = offset + i * pitch
        row = []
        for x in range(width):
            p = data[start + x * step : start + x * step + step]
            value = int.from_bytes(p, "little")
            row.append(tuple(channel(value, m) for m in masks))
        rows.append(row)
    if height > 0:
        rows.reverse()  # stored bottom row first
    return width, abs(height), rows


XVFB_SIZE = "640x480"


@contextlib.contextmanager
def xvfb(*options):
    """An Xvfb on the first free display number, with the server options
    given, stopped on leaving."""
    if not shutil.which("Xvfb"):
        raise Failure("Xvfb is not installed (scripts/setup.sh installs xvfb)")
    r, w = os.pipe()
    p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{XVFB_SIZE}x24", "-nolisten", "tcp",
                          *options], pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    os.close(w)
    try:
        number = b""
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([r], [], [], 30)
            chunk = os.read(r, 16) if ready else b""
            if not chunk:
                raise Failure("Xvfb named no display")
            number += chunk
        yield f":{number.decode().strip()}"
    finally:
        os.close(r)
        p.terminate()
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def wait_for_line(read_lines, wanted, process, what, timeout):
    """Waits until the program has printed `wanted`, as read_lines() gives
    its lines; fails when it ends without (its last lines are read after it
    ended) or does not print it within timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ended = process.poll() is not None
        if wanted in read_lines():
            return
        if ended:
            raise Failure(f"{what} ended before printing {wanted!r}")
        time.sleep(0.05)
    raise Failure(f"{what} printed no {wanted!r}")


def focus_window(display, title):
    """Gives the keyboard focus to the window titled title of the display,
    once it is shown; the environment for xdotool's key presses there."""
    env = dict(os.environ, DISPLAY=display)
    window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{title}$"], env=env,
                            stdout=subprocess.PIPE, text=True, timeout=30, check=True).stdout.split()[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, timeout=30, check=True)
    return env


def wine_run_env(env):
    """Adds to a guest run's environment what scripts/wine-run.sh takes: the
    caller's prefix, and a wine server of the run's own. wine's desktop
    process keeps the display (or none) of the program that started it, and
    runs that share a server wait on each other's requests to it."""
    if "VORN12_WINEPREFIX" in os.environ:
        env["VORN12_WINEPREFIX"] = os.environ["VORN12_WINEPREFIX"]
    env["VORN12_WINE_OWN_SERVER"] = "1"
    return env


def attempt(case, ctx, run):
    """Runs a case; a failed check is printed with the guest's log."""
    try:
        run(ctx)
        return True
    except Failure as f:
        print(f"FAILED {case}: {f}")
        print(f"(the guest's log: {ctx.work / 'data' / 'last-run.log'})")
        return False


def report(case, ctx, ok):
    """Prints the case's notes and its outcome; the driver's exit code."""
    for note in ctx.notes:
        print(f"note: {note}")
    if ok:
        print(f"passed {case}")
    return 0 if ok else 1
