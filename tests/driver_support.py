"""What the end-to-end drivers (programs/program_test.py,
graphics/graphics_test.py) share: the failure of a check and the checks,
output split into lines, guest roots laid out by links, the settings of a
run under wine, and the report of a case."""
import difflib
import os
import shutil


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
