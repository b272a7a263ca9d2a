#!/usr/bin/env python3
"""vorn12.exe as a Windows process under wine: what only the Windows build
does at start-up.

Every run goes through scripts/wine-run.sh, as the Windows build's other
tests do: the prefix that VORN12_WINEPREFIX names, and the case's own TMPDIR
as the program's TMP. A case keeps its folders under --scratch until the
next run. Its guest root has no game (the runs end in start-up) or a folder
in the game's place, which start-up takes and the loader then refuses.

- data_folder: with VORN12_DATA unset, last-run.log lands in %APPDATA%\\Vorn12,
  as wine names that folder.
- no_display: with no display, the error box returns at once, so the run ends
  with 1 and the message reaches standard error as well as the log.
- temp_folder.*: the guest's /tmp is vorn12-tmp in the folder that TMP names.
  A link, a file or another user's folder there ends the run with the message
  and is left as it was; a missing folder, or one of the user's own that was
  open to all, is taken and made the user's alone.
- unusable_data.*: a data folder whose saves folder cannot be made (a file,
  a path below a file) ends the run at start with one line on standard error.
- empty_data: an empty VORN12_DATA counts as none: the data is in
  %APPDATA%\Vorn12.
- unusable_tmp: a TMP that is no folder is passed over for vorn12-tmp beside
  the program, and the run says so in the log and on standard error.

Usage: windows_test.py --list
       windows_test.py --wine-run SCRIPT --vorn12 EXE --scratch DIR CASE
Exit code 77 (skip) when the case cannot be set up on this machine.
"""
import argparse
import os
import shutil
import stat
import subprocess
import sys
from pathlib import Path

SKIP = 77
RUN_TIMEOUT_S = 120  # a first run also makes the wine prefix
TITLE = "Vorn Halvek 1+2"
OTHER_UID = 65534  # nobody

TEMP_FOLDER_CASES = {
    # case -> what the message says of it; None: the folder is taken
    "fresh": None,
    "open": None,
    "link": "is a link",
    "dangling_link": "is a link",
    "file": "is not a folder",
    "other_user": "belongs to another user",
}


# case -> the data folder below the case's folder
UNUSABLE_DATA_CASES = {"file": "file", "below_file": "file/below"}


def case_names():
    return (["data_folder", "no_display", "empty_data", "unusable_tmp"] +
            [f"temp_folder.{c}" for c in TEMP_FOLDER_CASES] + [f"unusable_data.{c}" for c in UNUSABLE_DATA_CASES])


class Failures:
    def __init__(self):
        self.items = []

    def check(self, ok, what):
        if not ok:
            self.items.append(what)

    def equal(self, got, want, what):
        self.check(got == want, f"{what}:\n  got  {got!r}\n  want {want!r}")


def windows_path(path):
    # The prefix's Z: drive is the Unix root.
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


class Run:
    def __init__(self, code, stdout, stderr):
        self.code, self.stdout, self.stderr = code, stdout, stderr


class Context:
    def __init__(self, args):
        self.wine_run = args.wine_run
        self.vorn12 = Path(args.vorn12)
        self.work = Path(args.scratch) / args.case
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)
        self.tmp = self.work / "tmp"
        self.tmp.mkdir()
        self.data = self.work / "data"
        self.rootfs = self.work / "rootfs"
        self.rootfs.mkdir()

    def environment(self, data=True, display=False):
        env = dict(os.environ, TMPDIR=str(self.tmp))
        env.pop("VORN12_DATA", None)
        if data:
            env["VORN12_DATA"] = windows_path(self.data)
        if not display:
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
        return env

    def wine(self, args, env=None):
        """Runs a program through wine-run.sh; None as the code when it did
        not end within its time."""
        try:
            p = subprocess.run([self.wine_run, *args], env=env or self.environment(), stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=RUN_TIMEOUT_S)
        except subprocess.TimeoutExpired as e:
            return Run(None, e.stdout or b"", e.stderr or b"")
        return Run(p.returncode, p.stdout, p.stderr)

    def vorn12_run(self, env=None):
        return self.wine([str(self.vorn12), "--rootfs", windows_path(self.rootfs)], env)

    def game_path(self):
        return windows_path(self.rootfs) + "\\quillon\\Tarnwick"


def text_of(data):
    return data.decode("utf-8", errors="replace").replace("\r\n", "\n")


def log_lines(log):
    return text_of(log.read_bytes()).split("\n")[:-1] if log.exists() else []


def missing_game_text(ctx):
    # Windows joins the game's place to the root with its own separator, so
    # the message names the path as the user's file manager shows it.
    return (f"Game files not found.\n\nExpected {ctx.game_path()}.\n"
            "Build the port with build_port.py from your cartridge dump.")


def expect_missing_game_log(f, ctx, log):
    if not log.exists():
        f.check(False, f"no log at {log}")
        return
    # A text file of Windows: its lines end with CR LF, so that every editor
    # there shows them as lines.
    expected = "fatal: " + missing_game_text(ctx)
    f.equal(log.read_bytes(), (expected.replace("\n", "\r\n") + "\r\n").encode(), f"{log.name}, whole")


def case_data_folder(ctx, f, data_setting=None):
    env = ctx.environment(data=False)
    appdata = text_of(ctx.wine(["cmd", "/c", "echo", "%APPDATA%"], env).stdout).strip()
    unix = text_of(ctx.wine(["winepath", "-u", appdata], env).stdout).strip()
    if not appdata or not unix:
        f.check(False, f"wine did not name %APPDATA% (got {appdata!r}, {unix!r})")
        return
    log = Path(unix) / "Vorn12" / "last-run.log"
    if log.exists():
        log.unlink()
    if data_setting is not None:
        env["VORN12_DATA"] = data_setting
    run = ctx.vorn12_run(env)
    f.equal(run.code, 1, "exit code")
    expect_missing_game_log(f, ctx, log)


def case_unusable_data(ctx, f, case):
    (ctx.work / "file").write_text("f")
    data = ctx.work / UNUSABLE_DATA_CASES[case]
    env = ctx.environment()
    env["VORN12_DATA"] = windows_path(data)
    run = ctx.vorn12_run(env)
    f.equal(run.code, 1, "exit code")
    f.equal(text_of(run.stderr), f"{TITLE}: The folder for the game's saves, {windows_path(data)}\\home, cannot be "
            "made or written: a file is in the way. Set VORN12_DATA to a folder that you can write to.\n",
            "standard error")
    f.equal((ctx.work / "file").read_text(), "f", "the file in the way")


def case_unusable_tmp(ctx, f):
    tmp_file = ctx.work / "file"
    tmp_file.write_text("f")
    (ctx.rootfs / "quillon" / "Tarnwick").mkdir(parents=True)
    env = ctx.environment()
    env["TMPDIR"] = str(tmp_file)
    run = ctx.vorn12_run(env)
    f.equal(run.code, 1, "exit code (the loader's refusal of the folder in the game's place)")
    beside = windows_path(ctx.vorn12.parent) + "\\vorn12-tmp"
    line = f"the temporary folder {windows_path(tmp_file)} is not a folder: the game's /tmp is {beside} instead."
    f.equal(text_of(run.stderr).split("\n")[0], f"vorn12: {line}", "the first line on standard error")
    lines = log_lines(ctx.data / "last-run.log")
    f.check(line in lines, f"the log holds no {line!r}: {lines!r}")
    f.equal(lines[-1:], [f"fatal: cannot open {ctx.game_path()}"], "the log's last line (the loader's)")
    f.check((ctx.vorn12.parent / "vorn12-tmp").is_dir(), "no folder beside the program")


def case_no_display(ctx, f):
    run = ctx.vorn12_run(ctx.environment(display=False))
    f.check(run.code is not None, f"no end within {RUN_TIMEOUT_S} s: the error box waited")
    f.equal(run.code, 1, "exit code")
    # The box could not be shown, so the title and the text go to standard
    # error: a user who started the program from a terminal, or sent its
    # error output to a file, reads them there.
    f.equal(text_of(run.stderr).count(f"{TITLE}: {missing_game_text(ctx)}\n"), 1,
            f"the message on standard error, once (it holds {text_of(run.stderr)!r})")
    expect_missing_game_log(f, ctx, ctx.data / "last-run.log")


def describe(path):
    """What is at path, as a test compares it before and after a run."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    target = os.readlink(path) if stat.S_ISLNK(st.st_mode) else None
    content = path.read_bytes() if stat.S_ISREG(st.st_mode) else None
    return (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_uid, target, content)


def case_temp_folder(ctx, f, case):
    folder = ctx.tmp / "vorn12-tmp"
    planted = ctx.work / "planted"
    planted.mkdir()
    # A folder in the game's place: start-up goes past the temporary folder,
    # and the loader ends the run.
    (ctx.rootfs / "quillon" / "Tarnwick").mkdir(parents=True)
    if case == "open":
        folder.mkdir()
        (folder / "kept").write_text("k")
        os.chmod(folder, 0o777)
    elif case == "link":
        folder.symlink_to(planted, target_is_directory=True)
    elif case == "dangling_link":
        folder.symlink_to(ctx.work / "nowhere")
    elif case == "file":
        folder.write_text("f")
    elif case == "other_user":
        if os.geteuid() != 0:
            print("SKIP: only root can give a folder to another user")
            sys.exit(SKIP)
        folder.mkdir()
        os.chmod(folder, 0o777)
        os.chown(folder, OTHER_UID, OTHER_UID)
    before = describe(folder)

    run = ctx.vorn12_run()
    f.equal(run.code, 1, "exit code")
    lines = log_lines(ctx.data / "last-run.log")
    found = TEMP_FOLDER_CASES[case]
    if found is None:
        f.equal(lines[-1:], [f"fatal: cannot open {ctx.game_path()}"], "the log's last line (the loader's)")
        f.check(folder.is_dir() and not folder.is_symlink(), f"{folder} is no folder")
        # wine makes the folder's Unix mode from its access list: the owner's
        # entry and none for Everyone leave other users no bits at all.
        mode = stat.S_IMODE(os.lstat(folder).st_mode) if folder.exists() else None
        f.check(mode is not None and mode & 0o007 == 0,
                f"other users may enter (mode {mode:o})" if mode is not None else f"{folder} is missing")
        if case == "open":
            f.check((folder / "kept").exists(), "an entry of the folder was removed")
        return
    expected = [
        f"fatal: The folder for the game's temporary files, {windows_path(ctx.tmp)}\\vorn12-tmp, {found}.",
        "",
        "It must be a folder of your own that no other user can enter. Remove it, or set TMP to another folder.",
    ]
    f.equal(lines[-3:], expected, "the log's last lines")
    f.equal(describe(folder), before, "what was there, after the run")
    f.equal(list(planted.iterdir()), [], "the link's target")
    f.check(not (ctx.work / "nowhere").exists(), "the missing target was made")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--wine-run")
    parser.add_argument("--vorn12")
    parser.add_argument("--scratch")
    parser.add_argument("case", nargs="?")
    args = parser.parse_args()
    if args.list:
        print(";".join(case_names()), end="")
        return 0
    if args.case not in case_names():
        parser.error(f"unknown case {args.case!r}")
    ctx = Context(args)
    f = Failures()
    if args.case == "data_folder":
        case_data_folder(ctx, f)
    elif args.case == "no_display":
        case_no_display(ctx, f)
    elif args.case == "empty_data":
        case_data_folder(ctx, f, data_setting="")
    elif args.case == "unusable_tmp":
        case_unusable_tmp(ctx, f)
    elif args.case.startswith("unusable_data."):
        case_unusable_data(ctx, f, args.case.split(".", 1)[1])
    else:
        case_temp_folder(ctx, f, args.case.split(".", 1)[1])
    for item in f.items:
        print(f"FAIL {args.case}: {item}")
    if not f.items:
        print(f"ok {args.case}")
    return 1 if f.items else 0


if __name__ == "__main__":
    sys.exit(main())
