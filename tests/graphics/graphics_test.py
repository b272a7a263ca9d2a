#!/usr/bin/env python3
"""End-to-end graphics runs: our own SDL2 and OpenGL ES 2 programs
(programs/*.c) run under vorn12 in the game's place of a guest root that
holds the guest-side libSDL2-2.0.so.0 and libGLESv2.so.2, and, where the host
can do the same, natively on the host's SDL2 and GLESv2.

What the guest printed is the runtime's log less the runtime's own lines
(RUNTIME_LINE); the runtime's lines are checked on their own, in order.
Lines the runtime answers differently from the host on purpose (handles,
version strings, its own settings) are compared by their own rules, named at
each case; all other lines must equal the host's.

All runs are headless: SDL's offscreen driver with DISPLAY unset, or an Xvfb
that the case starts on a free display number and stops afterwards.

With --wine-run, vorn12 is the Windows program, run through that runner
(scripts/wine-run.sh) with a wine server of its own for each run; the native
runs stay this machine's. SDL for Windows has no offscreen OpenGL, so every
guest run that Linux makes offscreen gets the case's own Xvfb there, and
runs that open no window get no display at all. What else differs under wine
is said at the case; WINDOWS_UNREGISTERED names the cases that the Windows
build does not register, and why.

Usage: graphics_test.py --list [--windows]
       graphics_test.py --vorn12 EXE --root ROOT --guest-bin DIR --native-bin DIR
                        [--refusing-egl LIB | --wine-run RUNNER] --scratch DIR CASE
"""
import argparse
import contextlib
import os
import re
import shutil
import struct
import subprocess
import sys
import time
from pathlib import Path

# The shared module, imported from the source tree without leaving a cache there.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from driver_support import (XVFB_SIZE, Failure, attempt, expect_equal, expect_lines, expect_true, focus_window,
                            link_tree, read_bmp, report, split_lines, wait_for_line, wine_run_env,
                            windows_text_lines, xvfb)

GUEST_TIMEOUT_S = 60

# The runtime's own log lines; every other line is the guest's output.
RUNTIME_LINE = re.compile(
    r"^(rootfs: |saves:  |starting game \(|game exited with code |game requested window |GL: |saved frame |"
    r"OpenGL ES unavailable; |SDL_CreateWindow failed: |ES context failed: |GL context creation failed: |"
    r"SDL call \S+ is not served$|VORN_KEYS: |virtual pad: |controller: |fatal: |guest state \(tid |  r\d|"
    r"audio: |no audio device \()")
# Lines of the runtime that every run has and no case looks at.
FRAME_LINE = re.compile(r"^(rootfs: |saves:  |starting game \(|game exited with code )")
SWITCH_LINE = "OpenGL ES unavailable; using desktop OpenGL 2.1 with shader translation"
BOX_TITLE = "Vorn Halvek 1+2"

BLUE, RED, GREEN, YELLOW = (0, 0, 255, 255), (255, 0, 0, 255), (0, 255, 0, 255), (255, 255, 0, 255)
MAGENTA, CYAN, ORANGE, GREY = (255, 0, 255, 255), (0, 255, 255, 255), (255, 128, 0, 255), (128, 128, 128, 255)
# What draw.c's picture holds at the pixels it prints.
DRAW_COLOURS = {
    "corner": BLUE, "top-right": BLUE, "scissor-inside": RED, "scissor-last": RED, "scissor-right-of": BLUE,
    "scissor-above": BLUE, "client-triangle": GREEN, "element-triangle": YELLOW, "texel-0-0": MAGENTA,
    "texel-1-0": CYAN, "texel-0-1": ORANGE, "texel-1-1": GREY, "fbo-quad-red": RED, "fbo-quad-cyan": CYAN,
    "fbo-lower-left": RED, "fbo-inside-half": RED, "fbo-outside-half": CYAN, "fbo-upper-right": CYAN,
}
DRAW_HEIGHT = 48


def expect_match(pattern, line, what):
    m = re.fullmatch(pattern, line or "")
    if not m:
        raise Failure(f"{what}: {line!r} does not match {pattern!r}")
    return m


class Run:
    def __init__(self, code, lines, stderr):
        self.code = code
        self.lines = lines
        self.stderr = stderr

    def program(self):
        return [l for l in self.lines if not RUNTIME_LINE.match(l)]

    def runtime(self):
        return [l for l in self.lines if RUNTIME_LINE.match(l) and not FRAME_LINE.match(l)]


class Context:
    def __init__(self, args):
        self.args = args
        self.vorn12 = Path(args.vorn12)
        self.guest_bin = Path(args.guest_bin)
        self.native_bin = Path(args.native_bin)
        self.refusing_egl = Path(args.refusing_egl) if args.refusing_egl else None
        self.wine_run = args.wine_run
        self.work = Path(args.scratch) / args.case
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)
        self.notes = []
        self.cleanup = contextlib.ExitStack()
        self.case_display = None

    def display(self):
        """The case's own Xvfb, started on first use and stopped at the case's end."""
        if self.case_display is None:
            self.case_display = self.cleanup.enter_context(xvfb())
        return self.case_display

    def root_with(self, program):
        root = self.work / "rootfs"
        if not root.exists():
            link_tree(Path(self.args.root), root)
        game = root / "quillon" / "Tarnwick"
        if game.exists():
            game.unlink()
        shutil.copyfile(self.guest_bin / f"graphics_{program}", game)
        game.chmod(0o755)
        return root

    def guest_env(self, extra):
        env = {"VORN12_DATA": str(self.work / "data"), "TMPDIR": str(self.work / "tmp"), "HOME": str(self.work),
               "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "SDL_AUDIODRIVER": "dummy"}
        (self.work / "tmp").mkdir(exist_ok=True)
        env.update(extra)
        if self.wine_run:
            wine_run_env(env)
            if env.get("SDL_VIDEODRIVER") == "offscreen":
                del env["SDL_VIDEODRIVER"]
                env["DISPLAY"] = self.display()
        return env

    def start_guest(self, program, args, env):
        root = self.root_with(program)
        log = self.work / "data" / "last-run.log"
        if log.exists():
            log.unlink()
        runner = [self.wine_run] if self.wine_run else []
        return subprocess.Popen([*runner, str(self.vorn12), "--rootfs", str(root), *args], env=self.guest_env(env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def finish_guest(self, p):
        try:
            _, err = p.communicate(timeout=GUEST_TIMEOUT_S)
            code = p.returncode
        except subprocess.TimeoutExpired:
            if self.wine_run:
                # The wine runner ends its server's processes on SIGTERM.
                p.terminate()
                try:
                    p.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    p.kill()
            else:
                p.kill()
            _, err = p.communicate()
            self.notes.append(f"vorn12 did not end within {GUEST_TIMEOUT_S} s and was ended")
            code = None
        log = self.work / "data" / "last-run.log"
        return Run(code, self.guest_lines(log.read_bytes()) if log.exists() else [], self.guest_lines(err))

    def guest_lines(self, data):
        return windows_text_lines(data) if self.wine_run else split_lines(data)

    def run_guest(self, program, args, env):
        return self.finish_guest(self.start_guest(program, args, env))

    def native_env(self, extra):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.work), "SDL_AUDIODRIVER": "dummy"}
        env.update(extra)
        return env

    def start_native(self, program, args, env):
        folder = self.work / "native"
        folder.mkdir(exist_ok=True)
        return subprocess.Popen([str(self.native_bin / program), str(folder), *args], cwd=folder,
                                env=self.native_env(env), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def finish_native(self, p):
        try:
            out, err = p.communicate(timeout=GUEST_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
            raise Failure("the native run did not end in time")
        return Run(p.returncode, split_lines(out), split_lines(err))

    def run_native(self, program, args, env):
        return self.finish_native(self.start_native(program, args, env))


OFFSCREEN = {"SDL_VIDEODRIVER": "offscreen"}
# Runs that open no window and whose error box must not wait for a click:
# no display, so that SDL's box (and wine's MessageBoxW) returns at once
# and the runtime writes the box's text to standard error.
NO_WINDOW = {}


# ---- BMP files --------------------------------------------------------------------

def fnv_rows(rows_bottom_first):
    h = 2166136261
    for row in rows_bottom_first:
        for pixel in row:
            for byte in pixel:
                h = ((h ^ byte) * 16777619) & 0xFFFFFFFF
    return h


PIXEL_LINE = re.compile(r"^pixel (\S+) (\d+) (\d+): (\d+) (\d+) (\d+) (\d+)$")


def printed_pixels(lines):
    out = {}
    for l in lines:
        m = PIXEL_LINE.match(l)
        if m:
            out[m.group(1)] = (int(m.group(2)), int(m.group(3)), tuple(int(v) for v in m.group(4, 5, 6, 7)))
    return out


# ---- draw -------------------------------------------------------------------------------

DRAW_MODES = {
    # case: (width, pack alignment, how the run is set up)
    "draw.es": (64, 4, "es"),
    "draw.width63_pack8": (63, 8, "es"),
    "draw.desktop": (64, 4, "desktop"),
    "draw.window_fallback": (64, 4, "window"),
    "draw.context_fallback": (64, 4, "context"),
}


def field(lines, prefix):
    found = [l[len(prefix) :] for l in lines if l.startswith(prefix)]
    expect_equal(1, len(found), f"lines beginning {prefix!r}")
    return found[0]


def draw_case(ctx, case):
    """draw.c under vorn12 against the same program native (offscreen, ES).

    Rules of their own:
    - window and context: the guest prints the handles 0x10010 and 0x20010,
      the host its pointers (not null);
    - GL_VERSION: the guest reads "OpenGL ES 2.0 (" + the host's text + ")";
      the host's text is the native run's in the ES runs, and the version in
      the runtime's "GL: " line (which shows the driver's text as it is) in
      the desktop-GL runs; GL_SHADING_LANGUAGE_VERSION likewise with
      "OpenGL ES GLSL ES 1.00 ("; GL_RENDERER is the native run's in the ES
      runs and the "GL: " line's in the others;
    - every other line equals the native run's: errors, statuses, every
      pixel, the hashes over the framebuffer object and the window.
    The runtime's lines are, in order: the fallback lines of the mode, the
    window request, the context's "GL: " line (with " (desktop GL
    fallback)" in the desktop modes) and the screenshot. The screenshot,
    a BMP of the first frame, shows the picture upright: its pixels are the
    ones the program read back, and its hash over all pixels is the
    program's."""
    width, alignment, mode = DRAW_MODES[case]
    args = [str(width), str(alignment)]
    native = ctx.run_native("draw", args, OFFSCREEN)
    expect_equal(0, native.code, f"the native run's exit code (its output: {native.lines + native.stderr})")
    for name, (x, y, colour) in printed_pixels(native.lines).items():
        expect_equal(DRAW_COLOURS[name], colour, f"the native run's pixel {name} at {x},{y}")

    shot = ctx.work / "first frame.bmp"
    env = {"VORN_SHOTS": f"1:{shot}"}
    if mode == "es":
        env.update(OFFSCREEN)
    elif mode == "desktop":
        env.update(OFFSCREEN, VORN_GL="desktop")
    elif mode == "context":
        env.update(OFFSCREEN, SDL_VIDEO_EGL_DRIVER=str(ctx.refusing_egl), REFUSING_EGL_MODE="es-context")
    if mode == "window":
        with xvfb() as display:
            env.update(DISPLAY=display, SDL_OPENGL_ES_DRIVER="1", SDL_VIDEO_EGL_DRIVER="/nonexistent/libEGL.so.1")
            guest = ctx.run_guest("draw", args, env)
    else:
        guest = ctx.run_guest("draw", args, env)
    expect_equal(0, guest.code, "the guest's exit code")
    if ctx.wine_run and mode == "es":
        # SDL's Windows driver makes no OpenGL ES window under wine (no EGL,
        # and wine's WGL offers no ES profile): the run takes the window
        # fallback, which the window mode forces on Linux.
        mode = "window"

    # The runtime's lines.
    runtime = guest.runtime()
    gl_line = next((l for l in runtime if l.startswith("GL: ")), None)
    desktop = mode != "es"
    m = expect_match(r"GL: (.*) \| (.*) \| (.*?)" + (r" \(desktop GL fallback\)" if desktop else ""), gl_line,
                     "the context's GL line")
    _, host_renderer, host_version = m.groups()
    expect_true(desktop or not gl_line.endswith(" (desktop GL fallback)"), f"an ES context logged {gl_line!r}")
    request = re.escape(f"game requested window {width}x{DRAW_HEIGHT} flags 0x2")
    switch = re.escape(SWITCH_LINE)
    expected = {
        "es": [request],
        "desktop": [switch, request],
        "window": [request, r"SDL_CreateWindow failed: .+", switch],
        "context": [request, r"ES context failed: .+", switch],
    }[mode] + [re.escape(gl_line), re.escape(f"saved frame 1 to {shot}")]
    expect_equal(len(expected), len(runtime), f"the number of the runtime's lines {runtime}")
    for pattern, line in zip(expected, runtime):
        expect_match(pattern, line, "the runtime's line")

    # The guest's lines against the host's, with the rules above.
    own = guest.program()
    expect_equal("0x10010", field(own, "window: "), "the window handle")
    expect_equal("0x20010", field(own, "context: "), "the context handle")
    expect_true(field(native.lines, "window: ") != "0", "the native run made no window")
    native_version = field(native.lines, "GL_VERSION: ")
    native_glsl = field(native.lines, "GL_SHADING_LANGUAGE_VERSION: ")
    version = expect_match(r"OpenGL ES 2\.0 \((.*)\)", field(own, "GL_VERSION: "), "GL_VERSION").group(1)
    glsl = expect_match(r"OpenGL ES GLSL ES 1\.00 \((.*)\)", field(own, "GL_SHADING_LANGUAGE_VERSION: "),
                        "GL_SHADING_LANGUAGE_VERSION").group(1)
    expect_equal(host_version, version, "the host's version inside GL_VERSION")
    if desktop:
        expect_match(r"\d+\.\d+.*", glsl, "the desktop context's shading language version")
        expect_equal(host_renderer, field(own, "GL_RENDERER: "), "GL_RENDERER")
    else:
        expect_equal(native_version, version, "the host's version inside GL_VERSION")
        expect_equal(native_glsl, glsl, "the host's shading language version")
        expect_equal(field(native.lines, "GL_RENDERER: "), field(own, "GL_RENDERER: "), "GL_RENDERER")
    ruled = ("window: ", "context: ", "GL_VERSION: ", "GL_SHADING_LANGUAGE_VERSION: ", "GL_RENDERER: ")
    expect_lines([l for l in native.lines if not l.startswith(ruled)],
                 [l for l in own if not l.startswith(ruled)], "the printed lines", ("native run", "guest run"))

    # The screenshot.
    expect_true(shot.exists(), f"no screenshot at {shot}")
    w, h, rows = read_bmp(shot)
    expect_equal((width, DRAW_HEIGHT), (w, h), "the screenshot's size")
    for name, (x, y, colour) in printed_pixels(own).items():
        if not name.startswith("fbo-") or name.startswith("fbo-quad"):
            expect_equal(colour, rows[h - 1 - y][x], f"the screenshot's pixel {name} at {x},{y} (from the bottom)")
    expect_equal(field(own, "window hash: "), f"{fnv_rows(reversed(rows)):08x}", "the screenshot's hash")


# ---- input ------------------------------------------------------------------------------

SCRIPTED_KEYS = "2:A,3:Space,8:Z,9:E,14:Left Ctrl,15:NoSuchKey"
SCRIPTED_FRAMES = 20
SDLK_LCTRL = 0x400000E0
# The key lines the scripted keys give, each at the swap it is due (a key
# goes up four swaps after it went down), in order.
SCRIPTED_KEY_LINES = [
    "frame 2: key down 97", "frame 3: key down 32", "frame 6: key up 97", "frame 7: key up 32",
    "frame 8: key down 122", "frame 9: key down 101", "frame 12: key up 122", "frame 13: key up 101",
    f"frame 14: key down {SDLK_LCTRL}", f"frame 18: key up {SDLK_LCTRL}",
]
# The pad's button lines, in order, each with the frame of the key that
# moves it: "A" is the key a (97), which drives the pad's X (2); Space (32),
# Z (122) and Left Ctrl each drive its A (0). The pad's own event reaches the
# game in that frame or the next (SDL pumps its joysticks once per poll
# cycle, before the key event is filtered).
SCRIPTED_BUTTONS = [(2, "pad down 2"), (3, "pad down 0"), (6, "pad up 2"), (7, "pad up 0"),
                    (8, "pad down 0"), (12, "pad up 0"), (14, "pad down 0"), (18, "pad up 0")]
# E drives the left trigger (controller axis 4): fully in at its press,
# back at rest at its release.
SCRIPTED_TRIGGER = (9, 13)
PAD_NAME = "Nimbrel Virtual Pad"


def pad_header_check(own):
    expect_equal("0", field(own, "init: "), "SDL_Init")
    expect_equal("1", field(own, "joysticks: "), "SDL_NumJoysticks")
    expect_equal("1", field(own, "game controller 0: "), "SDL_IsGameController(0)")
    expect_equal(PAD_NAME, field(own, "name 0: "), "SDL_JoystickNameForIndex(0)")
    expect_equal(f"0x30010 {PAD_NAME}", field(own, "pad handle and name: "), "SDL_GameControllerOpen(0) and its name")


def within_a_frame(key_frame, frame):
    return key_frame <= frame <= key_frame + 1


def input_scripted(ctx):
    """input.c for 20 frames with VORN_KEYS, no native run (the host has no
    pad and no scripted keys). The key lines are SCRIPTED_KEY_LINES, at
    their frames; the pad's button lines are SCRIPTED_BUTTONS', in order,
    each in its key's frame or the next; the pad is announced in frame 1 (as
    device 0). The left trigger reads 32767 after E's press and its resting
    value again after E's release; no other axis reads 32767 and the sticks
    do not move. The unknown key name is logged and does nothing else."""
    guest = ctx.run_guest("input", ["frames", str(SCRIPTED_FRAMES)],
                          dict(OFFSCREEN, VORN_KEYS=SCRIPTED_KEYS, VORN_FPS="0"))
    expect_equal(0, guest.code, "the guest's exit code")
    own = guest.program()
    pad_header_check(own)
    expect_equal("done", own[-1] if own else None, "the last line")
    events = []
    for l in own:
        m = re.match(r"^frame (\d+): (.*)$", l)
        if m:
            events.append((int(m.group(1)), m.group(2)))
    expect_lines(["frame 1: controller added 0", "frame 1: joystick added 0"],
                 sorted(f"frame {f}: {e}" for f, e in events if " added " in e),
                 "the devices announced")
    expect_lines(SCRIPTED_KEY_LINES, [f"frame {f}: {e}" for f, e in events if e.startswith("key ")], "the keys")
    buttons = [(f, e) for f, e in events if re.match(r"^pad (down|up) ", e)]
    expect_lines([e for _, e in SCRIPTED_BUTTONS], [e for _, e in buttons], "the pad's buttons")
    for (key_frame, e), (frame, _) in zip(SCRIPTED_BUTTONS, buttons):
        expect_true(within_a_frame(key_frame, frame), f"{e} (for the key of frame {key_frame}) came in frame {frame}")
    axes = [(f, *map(int, e.split()[2:])) for f, e in events if e.startswith("pad axis ")]
    expect_equal([], [a for a in axes if a[1] not in (4, 5)], "stick axis lines")
    expect_equal([], [a for a in axes if a[1] == 5 and a[2] == 32767], "right trigger lines at 32767")
    trigger = [(f, v) for f, axis, v in axes if axis == 4]
    press, release = SCRIPTED_TRIGGER
    rest = [v for f, v in trigger if f < press]
    resting = rest[-1] if rest else 0
    moved = trigger[len(rest) :]
    expect_equal([32767, resting], [v for _, v in moved], f"the left trigger's lines after frame {press}: {moved}")
    expect_true(within_a_frame(press, moved[0][0]) and within_a_frame(release, moved[1][0]),
                f"the left trigger moved in frames {[f for f, _ in moved]}, for E at {press} and {release}")
    runtime = guest.runtime()
    expect_true("VORN_KEYS: unknown key NoSuchKey" in runtime, f"no unknown-key line in {runtime}")


# xdotool's keys, the keycodes the program prints for them and the pad
# buttons they drive under vorn12.
LIVE_KEY_PRESSES = [("a", 97, 2), ("space", 32, 0), ("Escape", 27, 1)]


def press_keys(display, title, read_lines, process, what, pad):
    """Gives the program's window the keyboard focus and presses the keys
    of LIVE_KEY_PRESSES one after the other, waiting for what each step
    needs: the window mapped, the program reporting the focus, and each
    key's press and release printed (with `pad`, the pad button's too)
    before the next step. The program ends at Escape's release, so its
    button's release is not waited for. (The case's Xvfb has no auto-repeat:
    a key held down while the program catches up sends no repeats.)"""
    env = focus_window(display, title)
    wait_for_line(read_lines, "focused", process, what, GUEST_TIMEOUT_S)
    for key, code, button in LIVE_KEY_PRESSES:
        for step in ("down", "up"):
            subprocess.run(["xdotool", f"key{step}", key], env=env, timeout=30, check=True)
            wait_for_line(read_lines, f"key {step} {code}", process, what, GUEST_TIMEOUT_S)
            if pad and not (key == "Escape" and step == "up"):
                wait_for_line(read_lines, f"pad {step} {button}", process, what, GUEST_TIMEOUT_S)


LIVE_KEYS = ["key down 97", "key up 97", "key down 32", "key up 32", "key down 27", "key up 27"]


def input_xdotool(ctx):
    """input.c under Xvfb, with real key presses by xdotool (a, Space,
    Escape) once the program says it is ready, each after the program has
    the focus and has seen the key before (press_keys); the same for the
    native program. The key lines of both runs are the same; under vorn12
    the pad's buttons follow: X (2) with a, A (0) with Space and B (1) with
    Escape."""
    if not shutil.which("xdotool"):
        raise Failure("xdotool is not installed (scripts/setup.sh installs it)")
    with xvfb("-r") as display:  # no auto-repeat
        p = ctx.start_native("input", ["live"], {"DISPLAY": display})
        lines = []
        # The native program's lines come through a pipe; read them as they come.
        os.set_blocking(p.stdout.fileno(), False)

        def native_lines():
            chunk = p.stdout.read()
            if chunk:
                lines.extend(split_lines(chunk))
            return lines

        wait_for_line(native_lines, "ready", p, "the native run", GUEST_TIMEOUT_S)
        press_keys(display, "input", native_lines, p, "the native run", pad=False)
        os.set_blocking(p.stdout.fileno(), True)
        native = ctx.finish_native(p)
        native.lines = lines + native.lines

        g = ctx.start_guest("input", ["live"], {"DISPLAY": display})
        log = ctx.work / "data" / "last-run.log"
        guest_lines = lambda: ctx.guest_lines(log.read_bytes()) if log.exists() else []
        wait_for_line(guest_lines, "ready", g, "vorn12", GUEST_TIMEOUT_S)
        press_keys(display, "input", guest_lines, g, "vorn12", pad=True)
        guest = ctx.finish_guest(g)
    expect_equal(0, native.code, "the native run's exit code")
    expect_equal(0, guest.code, "the guest's exit code")
    keys = lambda ls: [l for l in ls if l.startswith("key ")]
    expect_lines(LIVE_KEYS, keys(native.lines), "the native run's keys")
    expect_lines(keys(native.lines), keys(guest.program()), "the keys", ("native run", "guest run"))
    own = guest.program()
    pad_header_check(own)
    buttons = [l for l in own if re.match(r"^pad (down|up) ", l)]
    expected = ["pad down 2", "pad up 2", "pad down 0", "pad up 0", "pad down 1"]
    expect_true(buttons in (expected, expected + ["pad up 1"]), f"the pad's buttons: {buttons}")


# ---- basics and failures --------------------------------------------------------------

# Lines of basics.c whose answer is the runtime's own: (guest, host).
BASICS_OWN = {
    "second error text at the first's address (runtime's own): ": ("0", "1"),
    "hint minimize on focus loss (runtime's own): ": ("0", "1"),
    "hint joystick background events (runtime's own): ": ("1", "0"),
    "desktop refresh rate (runtime's own): ": ("60", "0"),
    "ticks after quit kept counting (runtime's own): ": ("1", "0"),
    "was init video after quit (runtime's own): ": ("0x20", "0"),
}
# Lines of basics.c that tell the host's video driver and display, which
# under wine are SDL's Windows driver on the case's Xvfb: their answers
# there, the refused window's error as a pattern.
BASICS_WINE = {
    "video driver: ": "windows",
    "desktop mode size: ": f"{XVFB_SIZE} format 0x16161804",
    "vulkan window error: ": ".+",
}


def basics(ctx):
    """basics.c under vorn12 and natively, offscreen with DISPLAY unset.
    Every line equals the host's except BASICS_OWN's: eight rotating error
    buffers (the second text has an address of its own, the ninth the
    first's), the two hints the runtime sets, the refresh rate of 60 that
    frame pacing gives, and SDL staying up after the game's SDL_Quit. The
    runtime logs the refused Vulkan window with the error the guest read.
    Under wine BASICS_WINE's lines are the Windows driver's."""
    native = ctx.run_native("basics", [], OFFSCREEN)
    guest = ctx.run_guest("basics", [], OFFSCREEN)
    expect_equal(0, native.code, "the native run's exit code")
    expect_equal(0, guest.code, "the guest's exit code")
    own = guest.program()
    for prefix, (in_guest, in_host) in BASICS_OWN.items():
        expect_equal(in_host, field(native.lines, prefix), f"the native run's {prefix!r}")
        expect_equal(in_guest, field(own, prefix), f"the guest's {prefix!r}")
    ruled = tuple(BASICS_OWN)
    if ctx.wine_run:
        for prefix, pattern in BASICS_WINE.items():
            expect_match(pattern, field(own, prefix), f"the guest's {prefix!r} under wine")
        ruled += tuple(BASICS_WINE)
    rest = lambda ls: [l for l in ls if not l.startswith(ruled)]
    expect_lines(rest(native.lines), rest(own), "the printed lines", ("native run", "guest run"))
    error = field(own, "vulkan window error: ")
    expect_lines(["game requested window 32x32 flags 0x10000000", f"SDL_CreateWindow failed: {error}"],
                 guest.runtime(), "the runtime's lines")


def fatal_case(ctx, mode, message, before):
    """A guest-only run that must end with exit code 1 and "fatal: " +
    message as its last log line, after `before` and nothing of the program
    after it, and with the error box's text on standard error (no display)."""
    guest = ctx.run_guest("failures", [mode], NO_WINDOW)
    expect_equal(1, guest.code, "the exit code")
    expect_equal(f"fatal: {message}", guest.lines[-1] if guest.lines else None, "the last log line")
    expect_lines([before], guest.program(), "the guest's lines")
    expect_true(f"{BOX_TITLE}: {message}" in guest.stderr, f"the error box's text on standard error: {guest.stderr}")


def loads(ctx):
    """Both guest libraries load (the armhf dynamic linker skips a library
    that is not marked hard-float) and host_log logs the guest's text."""
    guest = ctx.run_guest("failures", ["loads"], NO_WINDOW)
    expect_equal(0, guest.code, f"the exit code (log: {guest.lines}, standard error: {guest.stderr})")
    expect_true("guest libraries loaded" in guest.lines, f"no host_log line in {guest.lines}")
    expect_lines(["guest libraries loaded", "done"], guest.program(), "the guest's lines")


def refused(ctx):
    """A host that refuses every GL context (the EGL library refusing all of
    them): the ES context fails, the window is re-created for desktop GL,
    that context fails too, and the error box tells the user; a second
    request, on a handle that names no window, shows the box at once. The
    game sees 0 both times and runs on to its end."""
    guest = ctx.run_guest("failures", ["refused"],
                          dict(OFFSCREEN, SDL_VIDEO_EGL_DRIVER=str(ctx.refusing_egl), REFUSING_EGL_MODE="all-contexts"))
    expect_equal(0, guest.code, "the exit code")
    own = guest.program()
    expect_lines(["init: 0", "window: 0x10010", "context: 0", own[3] if len(own) > 3 else "",
                  "context on an unknown window: 0", "done"], own, "the guest's lines")
    expect_match(r"error: .+", own[3], "the error the guest reads")
    expected = ["game requested window 32x32 flags 0x2", "ES context failed: .+", re.escape(SWITCH_LINE),
                "GL context creation failed: .+", "GL context creation failed: .*"]
    runtime = guest.runtime()
    expect_equal(len(expected), len(runtime), f"the number of the runtime's lines {runtime}")
    for pattern, line in zip(expected, runtime):
        expect_match(pattern, line, "the runtime's line")
    boxes = [l for l in guest.stderr if l.startswith(f"{BOX_TITLE}: Could not create an OpenGL ES 2 context.")]
    expect_equal(2, len(boxes), f"error boxes on standard error: {guest.stderr}")


# ---- refusals ----------------------------------------------------------------------------

INVALID_ENUM, INVALID_VALUE = "0x500", "0x501"
# refusals.c's error table: each case and the error the guest reads after
# it; those with an output must leave it alone.
REFUSED_CALLS = [
    ("pixel store row length", INVALID_ENUM, False), ("pixel store skip pixels", INVALID_ENUM, False),
    ("integer query of a later name", INVALID_ENUM, True), ("float query of an unknown name", INVALID_ENUM, True),
    ("attribute query of an unknown name", INVALID_ENUM, True), ("border colour set", INVALID_ENUM, False),
    ("border colour read", INVALID_ENUM, True), ("program work-group size", INVALID_ENUM, True),
    ("integer image format", INVALID_ENUM, False), ("packed 10-bit image type", INVALID_ENUM, False),
    ("read-back of a packed 10-bit type", INVALID_ENUM, True), ("pixel unpack buffer", INVALID_ENUM, False),
    ("vertex array of ints", INVALID_ENUM, False), ("vertex array of five components", INVALID_VALUE, False),
    ("quads", INVALID_ENUM, False), ("signed indices", INVALID_ENUM, False),
]


def refused_lines():
    lines = ["set-up: 0"]
    for name, error, has_output in REFUSED_CALLS:
        lines.append(f"{name}: {error}")
        if has_output:
            lines.append(f"{name} left its output alone: 1")
    return lines + [
        "no error left: 0", "uniform query: 0, only its two values written: 1",
        # The driver's error, the runtime's (kept once), the driver's again.
        f"first error: {INVALID_VALUE}", f"second error: {INVALID_ENUM}", f"third error: {INVALID_VALUE}", "then: 0",
        f"pack skips: {INVALID_ENUM}", "read-back: 0, pixel 255 0 0 255", "done",
    ]


def refusals_errors(ctx, desktop):
    """refusals.c's error table under vorn12 (offscreen; with VORN_GL=desktop
    on desktop GL): every name, format and type that OpenGL ES 2.0 does not
    know is refused with the error the guest reads, outputs stay as they
    were, a uniform's query writes its two values and no more, the
    runtime's errors and the driver's come in the order they
    arose, and a read-back after pack skips aimed far past the guest space
    writes its pixel where the guest asked (the skips were refused). No
    native run: later drivers take these names."""
    env = dict(OFFSCREEN, VORN_GL="desktop") if desktop else OFFSCREEN
    guest = ctx.run_guest("refusals", ["errors"], env)
    expect_equal(0, guest.code, f"the guest's exit code (log: {guest.lines})")
    expect_lines(refused_lines(), guest.program(), "the guest's lines")


# refusals.c's fatal table: case -> the message after "COMMAND: guest
# memory at ADDR", with ADDR the address the case printed.
FATAL_CALLS = {
    "client-far": ("glDrawArrays", 24), "client-hole": ("glDrawArrays", 24),
    "indices-top": ("glDrawElements", 32), "index-past-array": ("glDrawElements", 8 * 200 + 8),
    "integers-null": ("glGetIntegerv", 16), "floats-last-page": ("glGetFloatv", 16),
    "attrib-last-page": ("glGetVertexAttribfv", 16), "attrib-values-null": ("glVertexAttrib4fv", 16),
    "tex-parameter-null": ("glTexParameteriv", 4), "bind-elsewhere": ("glDrawArrays", 24),
    "deleted-buffer": ("glDrawArrays", 24), "uniform-last-page": ("glGetUniformfv", 64),
}


def refusals_fatal(ctx, desktop):
    """Each case of refusals.c's fatal table in a run of its own: the run
    ends with code 1 and the fatal line that names the command, the guest
    address the memory starts at and its length, after the guest printed
    that address and before the call returned. The address is the case's:
    a client-side array that reaches a hole, an index past the array, the
    last bytes of a page (for a 4x4 matrix uniform among others), null, and
    0x10000000, which a vertex array names
    after a bind on a thread without a context (taken as a client address,
    not an offset) and after its buffer was deleted."""
    env = dict(OFFSCREEN, VORN_GL="desktop") if desktop else dict(OFFSCREEN)
    for case, (command, length) in FATAL_CALLS.items():
        guest = fatal_run(ctx, ["fatal", case], env)
        own = guest.program()
        expect_equal(2, len(own), f"{case}: the guest's lines {own}")
        addr = expect_match(rf"{re.escape(case)} at ([0-9a-f]{{8}})", own[1], f"{case}: the address line").group(1)
        message = f"{command}: guest memory at {addr} ({length} bytes) is not mapped"
        if not ctx.wine_run:
            expect_equal(1, guest.code, f"{case}: the exit code (log: {guest.lines})")
        expect_equal(f"fatal: {message}", guest.lines[-1] if guest.lines else None, f"{case}: the last log line")


def fatal_run(ctx, args, env):
    """A refusals.c run that ends with a fatal line. Under wine the error box
    of a run with a window waits for a click: the run is ended once its log
    holds the fatal line (which is written before the box)."""
    if not ctx.wine_run:
        return ctx.run_guest("refusals", args, env)
    p = ctx.start_guest("refusals", args, env)
    log = ctx.work / "data" / "last-run.log"
    deadline = time.monotonic() + GUEST_TIMEOUT_S
    while p.poll() is None and time.monotonic() < deadline:
        if log.exists() and any(l.startswith("fatal: ") for l in ctx.guest_lines(log.read_bytes())):
            p.terminate()
            break
        time.sleep(0.05)
    return ctx.finish_guest(p)


# ---- audio and surfaces -----------------------------------------------------------------

AUDIO_OPEN_LINE = r"audio: 48000 Hz, 2 ch, format 0x8010, 512 samples -> device [1-9]\d*"
# What the device of audio.c obtains from SDL's disk and dummy drivers.
AUDIO_OBTAINED = "obtained: 48000 Hz, format 0x8010, 2 channels, 512 samples, size 2048, silence 0"
AUDIO_BLOCK = 2048
AUDIO_CALLBACKS = 24  # audio.c's CALLBACKS


def counter_word(k):
    """The k-th 16-bit word (from 0) of audio.c's counter sequence."""
    return k % 65535 + 1


def split_blocks(path, block):
    data = Path(path).read_bytes()
    expect_true(len(data) > 0, f"{path} is empty")
    expect_equal(0, len(data) % block, f"the length of {path} ({len(data)} bytes) modulo the device buffer")
    return [struct.unpack(f"<{block // 2}H", data[i : i + block]) for i in range(0, len(data), block)]


def check_callback_file(ctx, path, what):
    """The disk driver's file of a callback device: whole device buffers;
    the buffers of silence that SDL plays while the device is paused, then
    the counter sequence from its start. Each buffer is counter words, then
    zero words (silence) to its end. Silence ends the comparison: at the end
    of the run it comes from the close, earlier from a callback that timed
    out on a loaded machine (the bytes of the late answer may then be
    missing, so the rest is not compared, but noted). At least one whole
    buffer must hold counter words, and, without a time-out, every callback
    but the last two that the program counted."""
    blocks = split_blocks(path, AUDIO_BLOCK)
    start = 0
    while start < len(blocks) and not any(blocks[start]):
        start += 1
    expect_true(start < len(blocks), f"{what}: only silence in {path}")
    k = 0
    for i in range(start, len(blocks)):
        words = blocks[i]
        n = next((j for j, w in enumerate(words) if w == 0), len(words))
        expected = tuple(counter_word(k + j) for j in range(n))
        if words[:n] != expected:
            bad = next(j for j in range(n) if words[j] != expected[j])
            raise Failure(f"{what}: buffer {i} word {bad} is {words[bad]}, expected {expected[bad]} (counter word {k + bad})")
        expect_true(not any(words[n:]), f"{what}: buffer {i} holds counter words after silence")
        k += n
        if n < len(words):
            rest = blocks[i + 1 :]
            if any(any(b) for b in rest):
                ctx.notes.append(f"{what}: silence in buffer {i} of {len(blocks)} before more sound (a callback "
                                 "timed out); the rest was not compared")
                expect_true(k >= AUDIO_BLOCK // 2, f"{what}: less than one buffer of counter words before silence")
                return k
            break
    expect_true(k >= (AUDIO_CALLBACKS - 2) * (AUDIO_BLOCK // 2),
                f"{what}: {k} counter words, fewer than {AUDIO_CALLBACKS - 2} buffers' worth")
    return k


def check_queue_file(path, what):
    """The disk driver's file of a queue device: buffers of silence while
    paused, then exactly the queued counter words from a buffer's start, then
    silence to the end."""
    blocks = split_blocks(path, AUDIO_BLOCK)
    words = [w for b in blocks for w in b]
    first = next((i for i, w in enumerate(words) if w != 0), None)
    expect_true(first is not None, f"{what}: only silence in {path}")
    expect_equal(0, first % (AUDIO_BLOCK // 2), f"{what}: the word where the sound starts, modulo a buffer")
    count = AUDIO_CALLBACKS * AUDIO_BLOCK // 2
    played = words[first : first + count]
    expected = [counter_word(k) for k in range(count)]
    if played != expected:
        bad = next((j for j in range(min(len(played), count)) if played[j] != expected[j]), len(played))
        raise Failure(f"{what}: word {bad} of the queued sound is "
                      f"{played[bad] if bad < len(played) else 'missing'}, expected {expected[bad]}")
    expect_true(not any(words[first + count :]), f"{what}: sound after the queued words")


def disk_env(path):
    return {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": str(path)}


def audio_device_case(ctx, mode):
    """audio.c's callback, queue or legacy mode on SDL's disk driver, natively
    and under vorn12, each writing a file of its own. The printed lines are
    the same (the obtained spec, the callbacks' length and userdata, the
    lock holding the callback off, in legacy mode no callback after
    SDL_CloseAudio); both files hold the counter sequence as
    check_callback_file or check_queue_file say. The runtime logs the
    device it opened, and nothing else."""
    native_file, guest_file = ctx.work / "native.raw", ctx.work / "guest.raw"
    native = ctx.run_native("audio", [mode], disk_env(native_file))
    expect_equal(0, native.code, f"the native run's exit code (its output: {native.lines + native.stderr})")
    obtained = AUDIO_OBTAINED if mode != "legacy" else AUDIO_OBTAINED.replace("obtained: ", "desired after open: ")
    expect_true(obtained in native.lines, f"the native run's obtained spec: {native.lines}")
    guest = ctx.run_guest("audio", [mode], disk_env(guest_file))
    expect_equal(0, guest.code, f"the guest's exit code (log: {guest.lines})")
    expect_lines(native.lines, guest.program(), "the printed lines", ("native run", "guest run"))
    runtime = guest.runtime()
    expect_equal(1, len(runtime), f"the number of the runtime's lines {runtime}")
    expect_match(AUDIO_OPEN_LINE, runtime[0], "the runtime's open line")
    if mode == "queue":
        check_queue_file(native_file, "the native file")
        check_queue_file(guest_file, "the guest's file")
    else:
        check_callback_file(ctx, native_file, "the native file")
        check_callback_file(ctx, guest_file, "the guest's file")


NO_DRIVER = {"SDL_AUDIODRIVER": "vorn-no-such-driver"}


def audio_fallback(ctx):
    """audio.c's fallback mode with an audio driver that does not exist. The
    native run shows that SDL cannot open it (SDL_Init fails, no device).
    Under vorn12 SDL_Init fails likewise, but the runtime logs "no audio
    device (...)" and opens a device of the dummy driver instead: the game
    gets the audio format it asked for, its callbacks arrive, and SDL_WasInit
    reports audio (0x10) with the driver "dummy"."""
    native = ctx.run_native("audio", ["fallback"], NO_DRIVER)
    expect_equal(0, native.code, "the native run's exit code")
    expect_lines(["init failed: 1", "device: 0"], native.lines[:2], "the native run's first lines")
    guest = ctx.run_guest("audio", ["fallback"], NO_DRIVER)
    expect_equal(0, guest.code, f"the guest's exit code (log: {guest.lines})")
    expect_lines(["init failed: 1", "device: 1", AUDIO_OBTAINED, "obtained keeps the callback and userdata: 1",
                  "callbacks arrived: 1", "no callback while locked: 1",
                  "callbacks of the obtained size with the userdata: 1", "audio driver: dummy",
                  "was init audio: 0x10", "done"], guest.program(), "the guest's lines")
    runtime = guest.runtime()
    expect_equal(2, len(runtime), f"the number of the runtime's lines {runtime}")
    expect_match(r"no audio device \(.+\); continuing without sound", runtime[0], "the runtime's first line")
    expect_match(AUDIO_OPEN_LINE, runtime[1], "the runtime's open line")


def audio_formats(ctx):
    """audio.c's formats mode natively and under vorn12 (dummy driver): every
    line is the same: the WAV image's spec, length and samples (and an empty
    data chunk's length 0, and a refused image), and the lengths and hashes
    of the bytes that conversion, the audio stream and mixing give."""
    native = ctx.run_native("audio", ["formats"], {})
    guest = ctx.run_guest("audio", ["formats"], {})
    expect_equal(0, native.code, "the native run's exit code")
    expect_equal(0, guest.code, f"the guest's exit code (log: {guest.lines})")
    expect_true("wav samples equal the image's: 1" in native.lines, f"the native run's WAV lines: {native.lines}")
    expect_lines(native.lines, guest.program(), "the printed lines", ("native run", "guest run"))
    expect_lines([], guest.runtime(), "the runtime's lines")


# What audio.c's hostile mode prints under vorn12: the streams host SDL
# cannot take are refused with its conversion builder's texts.
HOSTILE_LINES = [
    "init: 0",
    "stream 0: 0 (Destination rate is equal to or less than zero)",
    "stream 1: 0 (Destination rate is equal to or less than zero)",
    "stream 2: 0 (Invalid source channels)",
    "stream 3: 0 (Invalid destination channels)",
    "stream 4: 0 (Invalid source channels)",
    "stream 5: 0 (Source rate is equal to or less than zero)",
    "stream 6: 0 (Invalid source channels)",
    "stream 7: 0 (Destination rate is too high)",
    "stream 8: 0 (Invalid source format)",
    "stream 9: 1 ()",
    "device at -1 Hz: 0 (Unsupported audio frequency.)",
    "closed",
    "queue device and stream: 1 1",
    "queue answers other than 0 and -1: 0",
    "put answers other than 0 and -1: 0",
    "done",
]


def audio_hostile(ctx):
    """audio.c's hostile mode under vorn12 (dummy driver), no native run:
    host SDL itself divides by zero on the streams, never closes the
    device at -1 Hz, and faults on the buffer that goes away. The guest
    gets HOSTILE_LINES: the refused streams with SDL's texts, the refused
    device, and each queue and put answering 0 or -1 while the buffer comes
    and goes; the run ends normally, with the open line of the refused
    device (rate 0, device 0) and of the queue device."""
    guest = ctx.run_guest("audio", ["hostile"], {})
    expect_equal(0, guest.code, f"the guest's exit code (log: {guest.lines})")
    expect_lines(HOSTILE_LINES, guest.program(), "the guest's lines")
    runtime = guest.runtime()
    expect_equal(2, len(runtime), f"the number of the runtime's lines {runtime}")
    expect_equal("audio: 0 Hz, 0 ch, format 0, 0 samples -> device 0", runtime[0], "the refused device's open line")
    expect_match(AUDIO_OPEN_LINE, runtime[1], "the queue device's open line")


HUGE_LINE = "65536x16385 surface (runtime's own): "


def surfaces(ctx):
    """surfaces.c natively and under vorn12 (offscreen): every line is the
    same (the fields of a 100x50 ABGR8888 surface, a mapped colour, the fill
    at named pixels, the conversion to ARGB8888 with its swapped word), and
    the guest alone makes the 65536x16385 request, which the runtime refuses
    with an error text."""
    native = ctx.run_native("surfaces", [], OFFSCREEN)
    guest = ctx.run_guest("surfaces", ["huge"], OFFSCREEN)
    expect_equal(0, native.code, "the native run's exit code")
    expect_equal(0, guest.code, f"the guest's exit code (log: {guest.lines})")
    for line in ("abgr: 100x50, pitch 400, refcount 1, format 0x16762004, 4 bytes and 32 bits per pixel, "
                 "masks 000000ff 0000ff00 00ff0000 ff000000",
                 "abgr pixel 15,8 (inside): 44332211", "argb pixel 15,8 (inside): 44112233"):
        expect_true(line in native.lines, f"the native run has no line {line!r}: {native.lines}")
    own = guest.program()
    expect_equal("0, error set 1", field(own, HUGE_LINE), "the guest's 65536x16385 surface")
    expect_lines(native.lines, [l for l in own if not l.startswith(HUGE_LINE)], "the printed lines",
                 ("native run", "guest run"))
    expect_lines([], guest.runtime(), "the runtime's lines")


# ---- the cases ----------------------------------------------------------------------------

CASES = {
    "loads": loads,
    "fail.sdl_svc": lambda ctx: fatal_case(ctx, "sdl-svc", "unknown svc 0x10004f", "before the svc"),
    "fail.gl_svc": lambda ctx: fatal_case(ctx, "gl-svc", "unknown svc 0x20008e", "before the svc"),
    "fail.no_context": lambda ctx: fatal_case(ctx, "no-context", "the graphics driver has no glClear",
                                              "glReleaseShaderCompiler returned"),
    "fail.refused": refused,
    "basics": basics,
    "input.scripted": input_scripted,
    "input.xdotool": input_xdotool,
    "audio.callback": lambda ctx: audio_device_case(ctx, "callback"),
    "audio.queue": lambda ctx: audio_device_case(ctx, "queue"),
    "audio.legacy": lambda ctx: audio_device_case(ctx, "legacy"),
    "audio.fallback": audio_fallback,
    "audio.formats": audio_formats,
    "audio.hostile": audio_hostile,
    "surfaces": surfaces,
    "refusals.es": lambda ctx: refusals_errors(ctx, False),
    "refusals.desktop": lambda ctx: refusals_errors(ctx, True),
    "refusals.fatal.es": lambda ctx: refusals_fatal(ctx, False),
    "refusals.fatal.desktop": lambda ctx: refusals_fatal(ctx, True),
}
for _case in DRAW_MODES:
    CASES[_case] = (lambda c: lambda ctx: draw_case(ctx, c))(_case)

# Cases that are Linux's by their nature, which the Windows build does not
# register.
WINDOWS_UNREGISTERED = {
    # These make SDL's ES window or context fail through Linux's EGL: a
    # missing EGL library, or the bridge tests' EGL library that refuses
    # contexts. Under wine no ES window opens in the first place, so draw.es
    # is the window fallback there.
    "draw.window_fallback", "draw.context_fallback", "fail.refused",
    # Under wine every context is the desktop fallback: the ES cases cover it.
    "refusals.desktop", "refusals.fatal.desktop",
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--list", action="store_true", help="print the case names, separated by ';'")
    parser.add_argument("--windows", action="store_true", help="with --list: the cases of the Windows build")
    for option in ("--vorn12", "--root", "--guest-bin", "--native-bin", "--refusing-egl", "--wine-run",
                   "--scratch"):
        parser.add_argument(option)
    parser.add_argument("case", nargs="?")
    args = parser.parse_args()
    if args.list:
        print(";".join(c for c in CASES if not (args.windows and c in WINDOWS_UNREGISTERED)), end="")
        return 0
    if args.case not in CASES:
        parser.error(f"unknown case {args.case}")
    ctx = Context(args)
    with ctx.cleanup:
        ok = attempt(args.case, ctx, CASES[args.case])
    return report(args.case, ctx, ok)


if __name__ == "__main__":
    sys.exit(main())
