#!/usr/bin/env python3
"""The demo end to end, as a user runs it: scripts/play-demo.sh on this
build (its guest root, the build's vorn12 and the demo program with the
guest libraries), in a scratch folder whose save file already counts 41
runs. Two cases:

headless  No display. The script must end with exit code 0 and print the
          log, the frame rate and the screenshot's path. The log holds the
          GL context (the runtime's "GL: " line and the demo's OpenGL ES 2.0
          line), the virtual pad, the buttons that the scripted keys press in
          their order, the audio device of SDL's disk driver and the whole
          tone through the callback, the frame count, the screenshot and the
          42nd run in the save file. The screenshot is a 640x480 BMP of the
          scene, upright: the background in the corners, the checkered
          texture's two colours around the middle, and the player's square
          in Y's yellow, moved right and up from where it starts by one D-pad
          press each. The sound file holds the tone.
window    An Xvfb of the case's own as the display. The demo's window is
          shown; once it draws, the keys Right and Space (the D-pad's right
          and A) reach the demo as pad buttons, and Escape ends it: the
          script ends with exit code 0 after the frame rate, with no
          screenshot.

Usage: demo_test.py --script play-demo.sh --build DIR --scratch DIR headless|window
"""
import argparse
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from driver_support import (Failure, expect_equal, expect_lines, expect_true, focus_window, read_bmp, split_lines,
                            wait_for_line, xvfb)

WIDTH, HEIGHT = 640, 480
# The scripted keys' buttons, in order (play-demo.sh's VORN_KEYS).
BUTTONS = ["a", "dpright", "x", "y", "dpup"]
BACKGROUND = (26, 31, 51, 255)
ORANGE, CREAM = (255, 140, 0, 255), (250, 240, 220, 255)
YELLOW = (255, 217, 38, 255)  # the colour of Y
PLAYER_START, PLAYER_SIZE = (160, 120), 48  # its centre, from the lower left, and its side
TONE_PEAK = 8000
RUN_TIMEOUT_S = 120  # for the guest root and the run (about 10 s)
DRAWING = "demo: drawing until the Escape key or the window's close"  # its frame loop has begun


def near(a, b):
    return all(abs(x - y) <= 1 for x, y in zip(a, b))


def expect_match(pattern, lines, what):
    found = [l for l in lines if re.fullmatch(pattern, l)]
    expect_equal(1, len(found), f"log lines of {what} ({pattern!r})")
    return re.fullmatch(pattern, found[0])


def box(points):
    xs, ys = [x for x, _ in points], [y for _, y in points]
    return min(xs), min(ys), max(xs), max(ys)


def check_screenshot(path):
    width, height, rows = read_bmp(path)
    expect_equal((WIDTH, HEIGHT), (width, height), "the screenshot's size")
    corners = [rows[0][0], rows[0][-1], rows[-1][0], rows[-1][-1]]
    expect_true(all(near(c, BACKGROUND) for c in corners), f"the corners {corners} are not the background")
    texture = [(x, y) for y, row in enumerate(rows) for x, p in enumerate(row) if p in (ORANGE, CREAM)]
    orange = sum(1 for y, row in enumerate(rows) for p in row if p == ORANGE)
    expect_true(orange > 10000 and len(texture) - orange > 10000,
                f"{orange} orange and {len(texture) - orange} cream pixels: the texture is not drawn")
    x0, y0, x1, y1 = box(texture)
    centre = ((x0 + x1) / 2, (y0 + y1) / 2)
    expect_true(abs(centre[0] - WIDTH / 2) < 40 and abs(centre[1] - HEIGHT / 2) < 40,
                f"the textured square's centre {centre} is not near the middle")
    player = [(x, y) for y, row in enumerate(rows) for x, p in enumerate(row) if near(p, YELLOW)]
    expect_true(player, "no pixel in the yellow of Y: the player's square is not drawn in it")
    x0, y0, x1, y1 = box(player)
    expect_true(abs(x1 - x0 + 1 - PLAYER_SIZE) <= 1 and abs(y1 - y0 + 1 - PLAYER_SIZE) <= 1
                and len(player) >= (PLAYER_SIZE - 1) ** 2,
                f"the yellow pixels ({len(player)}, from {x0},{y0} to {x1},{y1}) are not the player's square")
    # Rows are from the top. Each press holds its D-pad button for 4 or 5
    # frames, 6 pixels a frame.
    x, y = (x0 + x1) / 2, HEIGHT - 1 - (y0 + y1) / 2
    expect_true(all(start + 20 <= v <= start + 32 for v, start in zip((x, y), PLAYER_START)),
                f"the player's square is at {x},{y} from the lower left, not moved right and up by one D-pad press "
                f"each from {PLAYER_START}")


def check_sound(path):
    data = Path(path).read_bytes()
    expect_true(len(data) > 0 and len(data) % 2 == 0, f"{path} holds {len(data)} bytes")
    peak = max(abs(s) for s in struct.unpack(f"<{len(data) // 2}h", data))
    expect_true(TONE_PEAK * 0.9 <= peak <= TONE_PEAK, f"the loudest sample of {path} is {peak}, not the tone's")


def start(args, display=None):
    """Starts the script in a fresh scratch folder with the demo's save file
    at 41 runs, with nothing of the caller's display, SDL or vorn12 settings
    but the display given."""
    out = Path(args.scratch) / args.case
    shutil.rmtree(out, ignore_errors=True)
    (out / "data" / "home").mkdir(parents=True)
    (out / "tmp").mkdir()
    (out / "data" / "home" / "demo-save.txt").write_text("runs=41\n")
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("VORN_", "SDL_")) and k not in ("DISPLAY", "WAYLAND_DISPLAY", "VORN12_DATA")}
    env["TMPDIR"] = str(out / "tmp")
    if display:
        env["DISPLAY"] = display
    # A session of its own: a run that does not end is ended with all its
    # processes (the script, vorn12).
    process = subprocess.Popen(["bash", args.script, args.build, str(out)], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    return out, process


def end(process):
    os.killpg(process.pid, signal.SIGKILL)
    return process.communicate()


def finish(out, process):
    """The script's printed lines and the log, once the script has ended with
    exit code 0 after printing the log and the frame rate."""
    try:
        stdout, stderr = process.communicate(timeout=RUN_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        stdout, stderr = end(process)
        raise Failure(f"the script did not end within {RUN_TIMEOUT_S} s (its output: {split_lines(stdout)})")
    printed = split_lines(stdout)
    expect_equal(0, process.returncode, f"the script's exit code (its output: {printed}, {split_lines(stderr)})")
    log_path = out / "data" / "last-run.log"
    log = split_lines(log_path.read_bytes())
    start = printed.index(f"--- {log_path}") + 1 if f"--- {log_path}" in printed else None
    expect_true(start is not None, f"the script did not print the log: {printed}")
    expect_lines(log, printed[start : start + len(log)], "the printed log", ("the log", "the printed lines"))
    expect_true("vorn12 exited with 0" in printed, f"the script printed no exit line: {printed}")
    rate = expect_match(r"frame rate: ([0-9.]+) frames per second", printed, "the frame rate")
    frames = expect_match(r"demo: [1-9]\d* frames in [0-9.]+ s \(([0-9.]+) frames per second\)", log,
                          "the frame count")
    expect_equal(frames.group(1), rate.group(1), "the frame rate the script printed")
    expect_match(r"GL: .+ \| .+ \| .+", log, "the runtime's GL context")
    expect_match(r"demo: GL context: OpenGL ES 2\.0 \(.+\), .+", log, "the demo's GL context")
    expect_match(r"demo: game controller: Nimbrel Virtual Pad", log, "the game controller")
    expect_match(re.escape("demo: wrote /home/demo-save.txt (run 42)"), log, "the save file")
    expect_equal("runs=42\n", (out / "data" / "home" / "demo-save.txt").read_text(), "the save file")
    expect_equal("game exited with code 0", log[-1], "the log's last line")
    return printed, log


def pressed(log):
    return [m.group(1) for m in (re.fullmatch(r"demo: frame \d+: pad button (\S+) pressed", l) for l in log) if m]


def headless(args):
    out, process = start(args)
    printed, log = finish(out, process)
    shot = out / "screenshot.bmp"
    for line in (f"screenshot: {shot} (frame 200)",
                 f"sound: {out / 'sound.raw'} (raw signed 16-bit mono samples at 48000 Hz)"):
        expect_true(line in printed, f"the script printed no {line!r}: {printed}")
    expect_match(r"demo: window 640x480 on the offscreen video driver", log, "the window")
    expect_equal(BUTTONS, pressed(log), "the pad buttons the demo saw pressed")
    expect_match(r"audio: 48000 Hz, 1 ch, format 0x8010, 512 samples -> device [1-9]\d*", log, "the audio device")
    expect_match(r"demo: audio device [1-9]\d*: 48000 Hz, 1 channel\(s\), format 0x8010, 512 samples, driver disk",
                 log, "the demo's audio device")
    expect_match(r"demo: frame \d+: played a tone of 440 Hz, 19200 samples, through the audio callback", log,
                 "the tone")
    expect_match(r"demo: 300 frames in .*", log, "the number of frames")
    expect_match(re.escape(f"saved frame 200 to {shot}"), log, "the screenshot")
    check_screenshot(shot)
    check_sound(out / "sound.raw")


def window(args):
    with xvfb() as display:
        out, process = start(args, display)
        log = out / "data" / "last-run.log"
        try:
            wait_for_line(lambda: split_lines(log.read_bytes()) if log.exists() else [], DRAWING, process, "the demo",
                          RUN_TIMEOUT_S)
            env = focus_window(display, "vorn12 demo")
            subprocess.run(["xdotool", "key", "--delay", "100", "Right", "space", "Escape"], env=env, timeout=30,
                           check=True)
        except (Failure, subprocess.SubprocessError) as e:
            end(process)
            raise Failure(f"no keys pressed in the demo's window: {e}")
        printed, log = finish(out, process)
    expect_true(not any(l.startswith("screenshot: ") for l in printed), f"a screenshot line in {printed}")
    expect_match(r"demo: window 640x480 on the x11 video driver", log, "the window")
    expect_match(r"demo: arguments: /quillon/Tarnwick /quillon", log, "the arguments (no frame limit)")
    expect_match(r"demo: audio device [1-9]\d*: 48000 Hz, 1 channel\(s\), format 0x8010, 512 samples, driver \S+",
                 log, "the demo's audio device")
    # Escape is also the pad's B, which may come in before the demo ends.
    buttons = pressed(log)
    expect_true(buttons[:2] == ["dpright", "a"] and set(buttons[2:]) <= {"b"},
                f"the pad buttons the demo saw pressed: {buttons}, want dpright and a")


CASES = {"headless": headless, "window": window}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for option in ("--script", "--build", "--scratch"):
        parser.add_argument(option, required=True)
    parser.add_argument("case", choices=CASES)
    args = parser.parse_args()
    try:
        CASES[args.case](args)
    except Failure as f:
        print(f"FAILED demo.{args.case}: {f}")
        return 1
    print(f"passed demo.{args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
