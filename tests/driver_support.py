"""What the end-to-end drivers (programs/program_test.py,
graphics/graphics_test.py) share: the failure of a check and the checks,
output split into lines, guest roots laid out by links, BMP screenshots,
the settings of a run under wine, and the report of a case."""
import difflib
import os
import shutil
import struct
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
