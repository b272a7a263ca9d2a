#!/usr/bin/env python3
"""End-to-end runs of real ARM programs under vorn12, each compared with the
same work done on the host.

Every case runs the program in the game's place (/quillon/Tarnwick) of its own
guest root and compares what it printed, as the runtime's log holds it, with
what the host printed:

- Programs of our own (guests/*.c, guests/cxx.cpp) are built for ARM, for
  Thumb and for the host from one source. Both runs get the same folders in
  argv (the guest: /quillon, /home and /tmp; the host: three temporary folders
  laid out alike) and must print the same lines, and end with the same exit
  code. The log holds one entry per write with the line breaks that end it
  dropped, and a write of several lines spans several lines of the log, so the
  log read line by line equals the host's output read line by line; the
  runtime's own lines ("rootfs: ", "saves:  ", "starting game (", "game exited
  with code ") are the only ones left out.
- Debian's own programs (ls, sha256sum, gzip, python3.11) are compared with
  the host's programs of the same version run over a host copy of the same
  files; how each case compares is written at the case. They make some
  system calls that the runtime does not serve (ENOSYS): the runtime's
  reports of those, one per number, must be the ones the case names, and
  what each program does without the calls is written at the case.
- Two more have no host run: a 65th thread is refused with EAGAIN and the
  guest's run goes on; symbolic links that the test makes in the guest's
  folders before the run reach nothing outside them (links.*).

The Windows build's vorn12.exe runs through --wine-run (scripts/wine-run.sh);
the host's runs are the same as for the Linux build. Where Windows differs
on purpose, the case says so: ON_WINDOWS for our own programs' lines, and
the rule at the case otherwise.

A failing case prints a diff of the host's lines (expected) and the guest's
(actual); each case keeps its folders under --scratch until the next run.

Usage: program_test.py --list
       program_test.py --vorn12 EXE --root ROOT --guest-bin DIR --native-bin DIR
                       --scratch DIR --source DIR [--wine-run PROGRAM] CASE
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

# The shared module, imported from the source tree without leaving a cache there.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from driver_support import (Failure, attempt, expect_equal, expect_true, link_tree, report, split_lines,
                            wine_run_env, windows_text_lines)
import driver_support

RUNTIME_PREFIXES = ("rootfs: ", "saves:  ", "starting game (", "game exited with code ")
# The runtime's report of a system call it does not serve.
UNSERVED_CALL = re.compile(r"unimplemented syscall \d+ \(0x[0-9a-f]+\)$")
GUEST_TIMEOUT_S = 240


# ---- cases --------------------------------------------------------------------

# Programs of our own: case name -> (program, extra arguments after the three
# folders[, the runtime's settings for the case]). Each runs as an ARM and as a
# Thumb build.
OWN_CASES = {
    "basics.return": ("basics", ["return", "7", "two words", "grüße", "-x"]),
    "basics.exit": ("basics", ["exit", "3"]),
    "basics.thread_exit": ("basics", ["thread", "5"]),
    "basics._exit": ("basics", ["_exit", "9"]),
    "files": ("files", []),
    "descriptors": ("descriptors", []),
    "memory": ("memory", []),
    "threads": ("threads", []),
    "thread_waves": ("thread_waves", []),
    "main_exit": ("main_exit", []),
    "clocks": ("clocks", []),
    "cxx": ("cxx", []),
    "brk": ("brk", []),
    "brk.fixed": ("brk_fixed", []),
    # The host's limit on mappings, stood in for by a small budget.
    "map_limit": ("map_limit", [], {"VORN_MAP_BUDGET": "4000"}),
}
ISAS = ("arm", "thumb")
DEBIAN_CASES = ("coreutils.ls", "coreutils.sha256sum", "gzip.compress", "gzip.decompress", "python")


# Where vorn12.exe differs from Linux on purpose, in what a program of our
# own prints: program -> a function of the host's lines that gives the lines
# expected from the Windows build.
def files_on_windows(lines):
    """Windows has no step that swaps two names: RENAME_EXCHANGE is refused
    with EINVAL, as by a Linux file system without the mode. a and b keep
    their texts, so every text read after it names the other letter."""
    out, after = [], False
    for line in lines:
        if line == "renameat2 RENAME_EXCHANGE: OK":
            line, after = "renameat2 RENAME_EXCHANGE: EINVAL", True
        elif after and re.fullmatch(r"\w holds: [AB]", line):
            line = line[:-1] + ("B" if line[-1] == "A" else "A")
        out.append(line)
    return out


def clocks_on_windows(lines):
    """Windows keeps the CPU times in scheduler ticks (15.6 ms; wine's come
    in steps of 10 ms), and clock_getres says so."""
    fine = "their resolution is at most 1 ms: "
    return [fine + "no" if line == fine + "yes" else line for line in lines]


ON_WINDOWS = {"files": files_on_windows, "clocks": clocks_on_windows}


def case_names():
    names = [f"{c}.{isa}" for c in OWN_CASES for isa in ISAS]
    names += [f"thread_limit.{isa}" for isa in ISAS]
    names += [f"links.{isa}" for isa in ISAS]
    return names + list(DEBIAN_CASES)


# ---- files laid out for the programs ---------------------------------------------

def pattern_byte(i, seed):
    # Must match pattern_byte in guests/common.h.
    return (i * 7 + seed * 13 + (i >> 8)) & 0xFF


def lay_out_program_folder(folder):
    """The read-only files that the programs find beside themselves."""
    (folder / "sub" / "deeper").mkdir(parents=True, exist_ok=True)
    (folder / "data.txt").write_text("alpha\nbeta\ngamma\ngrüße aus der Höhle\n", encoding="utf-8")
    (folder / "blob.bin").write_bytes(bytes(pattern_byte(i, 1) for i in range(5000)))
    (folder / "sub" / "inner.txt").write_text("inner\n", encoding="utf-8")


def sample_text():
    return "".join(f"line {i}: the quick brown fox {i * i % 97}\n" for i in range(5000)).encode()


class Run:
    """The exit code of a run (None: ended after its time ran out) and the
    lines it printed."""

    def __init__(self, code, lines):
        self.code = code
        self.lines = lines


class Context:
    def __init__(self, args):
        self.vorn12 = Path(args.vorn12)
        self.root = Path(args.root)
        self.guest_bin = Path(args.guest_bin)
        self.native_bin = Path(args.native_bin)
        self.source = Path(args.source)
        self.work = Path(args.scratch) / args.case
        self.notes = []
        self.wine_run = [args.wine_run] if args.wine_run else []
        self.windows = self.vorn12.suffix.lower() == ".exe"
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)
        # The guest's folders on the host.
        self.guest_home = self.work / "data" / "home"
        # Linux shares the temporary folder among users: the name carries
        # the user id there.
        self.guest_tmp = self.work / "tmp" / ("vorn12-tmp" if self.windows else f"vorn12-tmp-{os.geteuid()}")
        self.guest_home.mkdir(parents=True)
        self.guest_tmp.mkdir(parents=True)
        # The host's folders for its own run, laid out as the guest's.
        self.host = self.work / "host"
        self.host_quillon = self.host / "quillon"
        self.host_home = self.host / "home"
        self.host_tmp = self.host / "tmp"
        for d in (self.host_quillon, self.host_home, self.host_tmp):
            d.mkdir(parents=True)

    def guest_root(self, program):
        """The guest root of this case with `program` in the game's place."""
        root = self.work / "rootfs"
        link_tree(self.root, root)
        game = root / "quillon" / "Tarnwick"
        if game.exists():
            game.unlink()
        shutil.copyfile(program, game)
        game.chmod(0o755)
        return root

    def run_guest(self, root, args, settings=None):
        env = {
            "VORN12_DATA": str(self.work / "data"),
            "TMPDIR": str(self.work / "tmp"),
            "HOME": str(self.work),
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            **(settings or {}),
        }
        if self.wine_run:
            # wine turns the Unix command line into the program's UTF-16 one
            # by the locale's character set: UTF-8, as in the host's runs.
            wine_run_env(env)
            env["LANG"] = "C.UTF-8"
        cmd = [*self.wine_run, str(self.vorn12), "--rootfs", str(root), *args]
        try:
            p = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, timeout=GUEST_TIMEOUT_S)
            code = p.returncode
        except subprocess.TimeoutExpired:
            self.notes.append(f"vorn12 did not end within {GUEST_TIMEOUT_S} s and was ended")
            code = None
        log = self.work / "data" / "last-run.log"
        data = log.read_bytes() if log.exists() else b""
        return Run(code, windows_text_lines(data) if self.windows else split_lines(data))

    def host_env(self, extra=None):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "HOME": str(self.host_home)}
        env.update(extra or {})
        return env

    def run_host(self, cmd, cwd, env_extra=None):
        """A host run with standard output and standard error in one stream,
        as both go to the one log in the guest's run."""
        p = subprocess.run([str(c) for c in cmd], cwd=cwd, env=self.host_env(env_extra), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        return Run(p.returncode, split_lines(p.stdout))

    def run_host_split(self, cmd, cwd):
        """A host run whose standard output and standard error are kept apart."""
        p = subprocess.run([str(c) for c in cmd], cwd=cwd, env=self.host_env(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return p.returncode, split_lines(p.stdout), split_lines(p.stderr)


def program_lines(lines):
    """The guest's lines of a log: every line but the runtime's own."""
    return [l for l in lines if not l.startswith(RUNTIME_PREFIXES)]


def without_unserved_reports(lines, numbers):
    """The lines but the runtime's reports of system calls it does not serve,
    which must be one for each of `numbers`, in any order."""
    reports = sorted(l for l in lines if UNSERVED_CALL.match(l))
    expected = sorted(f"unimplemented syscall {n} ({n:#x})" for n in numbers)
    expect_equal(expected, reports, "the reports of system calls the runtime does not serve")
    return [l for l in lines if not UNSERVED_CALL.match(l)]


# ---- checks ---------------------------------------------------------------------

def expect_lines(expected, actual, what):
    driver_support.expect_lines(expected, actual, what, ("expected (host run)", "actual (guest log)"), context=2)


# ---- programs of our own -----------------------------------------------------------

# Programs that need more than the program folder: what each finds in its
# temporary folder, laid out in both runs' folders.
def lay_out_fifo(ctx, tmp):
    # Windows has no FIFOs: there neither run gets one, and both report the
    # FIFO's absence alike.
    if not ctx.windows:
        os.mkfifo(tmp / "fifo")


OWN_TMP_LAYOUT = {"descriptors": lay_out_fifo}


def own_case(ctx, name, isa):
    program, extra, *settings = OWN_CASES[name]
    guest_program = ctx.guest_bin / f"programs_{program}_{isa}"
    native_program = ctx.native_bin / program
    root = ctx.guest_root(guest_program)
    lay_out_program_folder(root / "quillon")
    lay_out_program_folder(ctx.host_quillon)
    if program in OWN_TMP_LAYOUT:
        for tmp in (ctx.guest_tmp, ctx.host_tmp):
            OWN_TMP_LAYOUT[program](ctx, tmp)
    shutil.copyfile(native_program, ctx.host_quillon / "Tarnwick")

    host = ctx.run_host([native_program, ctx.host_quillon, ctx.host_home, ctx.host_tmp, *extra], ctx.host_quillon)
    guest = ctx.run_guest(root, ["/home", "/tmp", *extra], *settings)
    expected = ON_WINDOWS[program](host.lines) if ctx.windows and program in ON_WINDOWS else host.lines
    expect_lines(expected, program_lines(guest.lines), "the printed lines")
    expect_equal(host.code, guest.code, "exit code")


def thread_limit_case(ctx, isa):
    """No host run: on Linux the 65th thread is no limit. In the guest's run
    the 64th thread besides main (the 65th in all) is refused with EAGAIN
    after the 63 before it came up; the runtime logs the refusal once, the
    program joins the 63, makes one more thread and ends with code 0."""
    root = ctx.guest_root(ctx.guest_bin / f"programs_thread_limit_{isa}")
    guest = ctx.run_guest(root, ["/home", "/tmp"])
    expect_equal(0, guest.code, "exit code")
    expected = [f"thread {i} is running" for i in range(1, 64)]
    expected += ["clone refused: all 64 processors are in use", "creating thread 64 failed: EAGAIN",
                 "joined 63 threads", "a new thread ran after the joins"]
    expect_lines(expected, program_lines(guest.lines), "the logged lines")


# What guests/links.c prints on Linux, where the kernel resolves every link
# as if the guest's folder were the root.
LINKS_EXPECTED = [
    *(f"read {p}: ENOENT" for p in ("/abs", "/rel", "/outdir/victim", "/dangling", "/loop", "/home/esc",
                                    "/home/sideways")),
    *(f"read {p}: INSIDE" for p in ("/inner", "/up", "/datalink/real.txt", "/filelink")),
    "stat /abs: ENOENT", "stat /outdir: ENOENT", "stat /datalink: OK",
    "open /dangling for writing (flags 0x40): ENOENT", "open /outdir/new for writing (flags 0x40): ENOENT",
    "open /abs for writing (flags 0x200): ENOENT", "open /home/esc for writing (flags 0x400): ENOENT",
    "mkdir /outdir/newdir: ENOENT", "unlink /outdir/victim: ENOENT", "unlink /abs: ENOENT",
    "rename /outdir/victim to /data/got: ENOENT", "rename /abs to /data/stolen: ENOENT",
    "rename /data/real.txt to /outdir/stolen: ENOENT", "utimensat /abs: ENOENT",
    "chdir /outdir: ENOENT", "chdir /datalink: OK", "getcwd: /datalink",
    *(f"listing of /: {n} is {t}" for n, t in (("abs", "file"), ("data", "folder"), ("datalink", "folder"),
                                                ("dangling", "file"), ("filelink", "file"), ("inner", "file"),
                                                ("outdir", "file"))),
    "rename /filelink to /renamed: OK", "unlink /filelink: ENOENT", "unlink /inner: OK",
    "read /data/real.txt: INSIDE",
]
# Under wine a Unix link is invisible: wine follows it as the host would, so
# the runtime sees only where it ended. A link is followed when that lies
# inside its folder; an absolute link meant inside, or one that climbs past
# the top, names a host path, missing here; a link whose target is missing is
# missing itself, also to a listing; and a link can be neither renamed nor
# removed, since wine would rename or remove its target.
LINKS_ON_WINE = {
    "read /inner: INSIDE": "read /inner: ENOENT",
    "read /up: INSIDE": "read /up: ENOENT",
    "listing of /: dangling is file": "listing of /: dangling is absent",
    "listing of /: inner is file": "listing of /: inner is absent",
    "rename /filelink to /renamed: OK": "rename /filelink to /renamed: EACCES",
    "unlink /filelink: ENOENT": "unlink /filelink: EACCES",
    "unlink /inner: OK": "unlink /inner: ENOENT",
}


def links_case(ctx, isa):
    """No host run: the host would follow every link. The links are made
    here, on the host, before the run; afterwards nothing outside the
    guest's folders has changed, and the file inside that links point to
    is whole."""
    root = ctx.guest_root(ctx.guest_bin / f"programs_links_{isa}")
    outside = ctx.work / "outside"
    (outside / "dir").mkdir(parents=True)
    (outside / "secret.txt").write_text("SECRET\n")
    (outside / "dir" / "victim").write_text("VICTIM\n")
    (root / "data").mkdir()
    (root / "data" / "real.txt").write_text("INSIDE\n")
    links = {
        root / "abs": outside / "secret.txt", root / "rel": "../outside/secret.txt", root / "outdir": outside / "dir",
        root / "inner": "/data/real.txt", root / "up": "../../../../data/real.txt", root / "datalink": "data",
        root / "filelink": "data/real.txt", root / "dangling": outside / "made", root / "loop": "loop",
        ctx.guest_home / "esc": "../../outside/secret.txt", ctx.guest_home / "sideways": "../../rootfs/data/real.txt",
    }
    for link, target in links.items():
        os.symlink(target, link)
    before = {p: (p.read_bytes(), p.stat().st_mtime_ns) for p in outside.rglob("*") if p.is_file()}
    guest = ctx.run_guest(root, ["/home", "/tmp"])
    expect_equal(0, guest.code, "exit code")
    expected = [LINKS_ON_WINE.get(l, l) for l in LINKS_EXPECTED] if ctx.windows else LINKS_EXPECTED
    expect_lines(expected, program_lines(guest.lines), "the printed lines")
    after = {p: (p.read_bytes(), p.stat().st_mtime_ns) for p in outside.rglob("*") if p.is_file()}
    expect_equal(before, after, "the files outside the guest's folders")
    expect_equal(sorted(str(p.relative_to(outside)) for p in outside.rglob("*")), ["dir", "dir/victim", "secret.txt"],
                 "what is outside the guest's folders")
    expect_equal((root / "data" / "real.txt").read_text(), "INSIDE\n", "the file that links inside point to")
    expect_equal(sorted(p.name for p in (root / "data").iterdir()), ["real.txt"], "the folder /data")


# ---- Debian's programs ---------------------------------------------------------------

def mirror_root_file(ctx, root, guest_path):
    """Copies a file of the guest root to the same place below the host folder."""
    dest = ctx.host / guest_path.lstrip("/")
    dest.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(root / guest_path.lstrip("/"), dest)
    return dest


LS_ENTRY = re.compile(r"^([-dlcbps])[-rwxsStT]{9}\S*\s+\d+\s+\S+\s+\S+\s+(\d+)\s+\S+\s+\S+\s+\S+\s+(.+)$")


def listing(lines):
    """(kind, size, name) of every entry line of `ls -l`; the size only for
    regular files (a folder's size is the host file system's own)."""
    out = []
    for line in lines:
        m = LS_ENTRY.match(line)
        if m:
            kind, size, name = m.groups()
            out.append(f"{kind} {size if kind == '-' else ''} {name}")
    return out


# How ls complains when it cannot learn /quillon's security context: three
# writes (its name, the path, the reason).
LS_COMPLAINT = ["/quillon/Tarnwick: ", "/quillon", ": Function not implemented"]


def coreutils_ls(ctx):
    """ls -la of /quillon: argv is Tarnwick /quillon -la, so /quillon is the
    operand. Compared with the host's ls -la of a host folder with the same
    files (Tarnwick is the same ARM binary there): the kind, name and (for
    files) size of every entry, and that both print a total line. Dates,
    owners, link counts, modes and the total are the guest file system's own.

    The runtime does not serve statfs64 (266), nor the extended attributes
    that hold a file's security context and access list (lgetxattr 230,
    getxattr 229). ls takes the ENOSYS of the first lgetxattr, for /quillon
    itself, as an error and complains about it once (LS_COMPLAINT, before the
    total line); it then takes the calls as unsupported on that device, lists
    every entry as the host's ls does, and exits with the host's code."""
    root = ctx.guest_root(ctx.root / "bin" / "ls")
    lay_out_program_folder(root / "quillon")
    lay_out_program_folder(ctx.host_quillon)
    shutil.copyfile(ctx.root / "bin" / "ls", ctx.host_quillon / "Tarnwick")
    host_code, host_out, host_err = ctx.run_host_split(["ls", "-la", ctx.host_quillon], ctx.host)
    guest = ctx.run_guest(root, ["-la"])
    lines = without_unserved_reports(program_lines(guest.lines), (266, 230, 229))
    expect_lines(listing(host_out), listing(lines), "the entries listed")
    expect_equal(host_err, [], "the host's complaints")
    def besides_entries(out):
        return [re.sub(r"^total \d+$", "total N", l) for l in out if not LS_ENTRY.match(l)]
    expect_lines(LS_COMPLAINT + besides_entries(host_out), besides_entries(lines), "the lines besides the entries")
    expect_equal(host_code, guest.code, "exit code")


HASH_LINE = re.compile(r"^[0-9a-f]{64}  ")


def coreutils_sha256sum(ctx):
    """sha256sum of files across the root, /home and /tmp, named relative to
    /quillon (the current folder) so that both runs print the same names. The
    first operand is /quillon itself, which sha256sum refuses as a folder.

    Line by line here means: the hash lines (standard output) equal the
    host's, in order; the complaint (standard error) equals the host's with
    the program name and the folder's path put in the guest's terms. The
    complaint comes as several writes (name, path, reason), so it spans
    several log lines, which are joined before comparing. The runtime does
    not serve fadvise64_64 (270), a hint that sha256sum goes on without."""
    root = ctx.guest_root(ctx.root / "usr" / "bin" / "sha256sum")
    for folder in (root / "quillon", ctx.host_quillon):
        lay_out_program_folder(folder)
    big = bytes(pattern_byte(i, 5) for i in range(3 << 20))
    for home, tmp in ((ctx.guest_home, ctx.guest_tmp), (ctx.host_home, ctx.host_tmp)):
        (home / "notes.txt").write_text("saved notes\n")
        (tmp / "big.bin").write_bytes(big)
        (tmp / "empty").write_bytes(b"")
    mirror_root_file(ctx, root, "/bin/ls")
    names = ["data.txt", "sub/inner.txt", "blob.bin", "../bin/ls", "../home/notes.txt", "../tmp/big.bin",
             "../tmp/empty"]
    host_code, host_out, host_err = ctx.run_host_split(["sha256sum", ctx.host_quillon, *names], ctx.host_quillon)
    guest = ctx.run_guest(root, names)
    lines = without_unserved_reports(program_lines(guest.lines), (270,))
    hashes = [l for l in lines if HASH_LINE.match(l)]
    complaint = "".join(l for l in lines if not HASH_LINE.match(l))
    expect_lines(host_out, hashes, "the hash lines")
    expected_complaint = "".join(host_err).replace("sha256sum: ", "/quillon/Tarnwick: ", 1).replace(
        str(ctx.host_quillon), "/quillon")
    expect_equal(expected_complaint, complaint, "the complaint about /quillon")
    expect_equal(host_code, guest.code, "exit code")


def gzip_run(ctx, root, guest_args, host_args, output):
    """Runs gzip in both places and compares the exit codes (2: gzip warns
    about the folder operand /quillon) and the lines: gzip prints nothing but
    its warnings, which must be the host's, with gzip naming itself by argv[0]
    (Tarnwick) and the folder's path in the guest's terms.

    gzip gives the file it makes (`output`, a guest path) the owner and the
    mode of the one it read, with fchown32 (207) and fchmod (94), which the
    runtime does not serve. It goes on without the owner silently, and warns
    once more without the mode, in two writes (its name, then the file and
    the reason); the exit code is 2 either way."""
    host_code, host_out, host_err = ctx.run_host_split(["gzip", ctx.host_quillon, *host_args], ctx.host)
    guest = ctx.run_guest(root, guest_args)
    warnings = [l.replace("gzip: ", "Tarnwick: ", 1).replace(str(ctx.host_quillon), "/quillon") for l in host_err]
    warnings += ["Tarnwick: ", f"{output}: Function not implemented"]
    expect_lines(host_out + warnings, without_unserved_reports(program_lines(guest.lines), (207, 94)),
                 "the printed lines")
    expect_equal(host_code, guest.code, "exit code")


def gzip_compress(ctx):
    """gzip -k -9 -n of a file in /tmp: the .gz must be byte for byte the
    host gzip's output for the same options (-n: no name or time in the
    header), and the original must stay as it was."""
    root = ctx.guest_root(ctx.root / "bin" / "gzip")
    data = sample_text()
    (ctx.guest_tmp / "sample.txt").write_bytes(data)
    (ctx.host_tmp / "sample.txt").write_bytes(data)
    gzip_run(ctx, root, ["-k", "-9", "-n", "/tmp/sample.txt"], ["-k", "-9", "-n", ctx.host_tmp / "sample.txt"],
             "/tmp/sample.txt.gz")
    packed = ctx.guest_tmp / "sample.txt.gz"
    expect_true(packed.exists(), "the guest made no /tmp/sample.txt.gz")
    expect_true(packed.read_bytes() == (ctx.host_tmp / "sample.txt.gz").read_bytes(),
                "the guest's sample.txt.gz differs from the host gzip's")
    expect_true((ctx.guest_tmp / "sample.txt").read_bytes() == data, "the original changed")


def gzip_decompress(ctx):
    """gzip -d of a .gz made by the host's gzip: the result must be the
    original bytes, and the .gz is removed as on the host."""
    root = ctx.guest_root(ctx.root / "bin" / "gzip")
    data = sample_text()
    packed = subprocess.run(["gzip", "-9", "-n", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout
    (ctx.guest_tmp / "packed.txt.gz").write_bytes(packed)
    (ctx.host_tmp / "packed.txt.gz").write_bytes(packed)
    gzip_run(ctx, root, ["-d", "/tmp/packed.txt.gz"], ["-d", ctx.host_tmp / "packed.txt.gz"], "/tmp/packed.txt")
    expect_true((ctx.host_tmp / "packed.txt").read_bytes() == data, "the host's own gzip -d is wrong")
    out = ctx.guest_tmp / "packed.txt"
    expect_true(out.exists(), "the guest made no /tmp/packed.txt")
    expect_true(out.read_bytes() == data, "the guest's packed.txt differs from the original")
    expect_equal((ctx.host_tmp / "packed.txt.gz").exists(), (ctx.guest_tmp / "packed.txt.gz").exists(),
                 "whether packed.txt.gz is left")


# What shutil.copytree reports in the guest's run: it copies every file's
# bytes, then copies the file's and each folder's extended attributes and
# mode, and listxattr gives ENOSYS there; it raises one error that holds
# every entry's (16 files, 9 folders).
PYTHON_COPYTREE = ("copytree: no errors",
                   "copytree errors: ['[Errno 38] Function not implemented'] for 25 entries")


def python_case(ctx):
    """python3.11 runs /quillon/__main__.py (its first argument is /quillon);
    the host's python3 runs the same script from a host folder. Compared as
    our own programs are, every line and the exit code, but for what python
    does without the calls the runtime does not serve: it tries sendfile64
    (239) for its file copies and copies by read and write when the call is
    refused; tarfile's extraction goes on without chmod (15); copytree
    reports listxattr's (232) ENOSYS (PYTHON_COPYTREE)."""
    root = ctx.guest_root(ctx.root / "usr" / "bin" / "python3.11")
    script = ctx.source / "python" / "__main__.py"
    shutil.copyfile(script, root / "quillon" / "__main__.py")
    shutil.copyfile(script, ctx.host_quillon / "__main__.py")
    host = ctx.run_host(["python3", ctx.host_quillon, ctx.host_home, ctx.host_tmp], ctx.host_quillon,
                        {"PYTHONDONTWRITEBYTECODE": "1"})
    guest = ctx.run_guest(root, ["/home", "/tmp"])
    expected = [PYTHON_COPYTREE[1] if l == PYTHON_COPYTREE[0] else l for l in host.lines]
    expect_true(PYTHON_COPYTREE[0] in host.lines, "the host's copytree reported errors")
    expect_lines(expected, without_unserved_reports(program_lines(guest.lines), (239, 15, 232)), "the printed lines")
    expect_equal(host.code, guest.code, "exit code")


DEBIAN_RUNNERS = {
    "coreutils.ls": coreutils_ls,
    "coreutils.sha256sum": coreutils_sha256sum,
    "gzip.compress": gzip_compress,
    "gzip.decompress": gzip_decompress,
    "python": python_case,
}


def run_case(ctx, case):
    if case in DEBIAN_RUNNERS:
        return DEBIAN_RUNNERS[case](ctx)
    name, _, isa = case.rpartition(".")
    if isa not in ISAS:
        raise Failure(f"unknown case {case}")
    if name == "thread_limit":
        return thread_limit_case(ctx, isa)
    if name == "links":
        return links_case(ctx, isa)
    if name not in OWN_CASES:
        raise Failure(f"unknown case {case}")
    return own_case(ctx, name, isa)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--list", action="store_true", help="print the case names, separated by ';'")
    for option in ("--vorn12", "--root", "--guest-bin", "--native-bin", "--scratch", "--source"):
        parser.add_argument(option)
    parser.add_argument("--wine-run", help="a program that starts vorn12 for the guest's runs (wine-run.sh)")
    parser.add_argument("case", nargs="?")
    args = parser.parse_args()
    if args.list:
        print(";".join(case_names()), end="")
        return 0
    if not args.case or None in (args.vorn12, args.root, args.guest_bin, args.native_bin, args.scratch, args.source):
        parser.error("a case and every folder option are needed")
    ctx = Context(args)
    return report(args.case, ctx, attempt(args.case, ctx, lambda c: run_case(c, args.case)))


if __name__ == "__main__":
    sys.exit(main())
