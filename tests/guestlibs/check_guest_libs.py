#!/usr/bin/env python3
"""Checks the guest-side libraries libSDL2-2.0.so.0 and libGLESv2.so.2 that
the build printed from the runtime's tables, against sources that do not go
through that printer:

- libGLESv2.so.2: its 142 functions, ordered by the number of their svc, are
  the OpenGL ES 2.0 prototypes of Debian's armhf GLES2/gl2.h in the header's
  order; function i executes svc #0x200000+i.
- libSDL2-2.0.so.0: its 79 functions are the rows of the SDL and host table
  as bridge/sdl/sdl_table.cpp writes them (function i executes
  svc #0x100000+i); each SDL name is declared by Debian's armhf SDL2 headers,
  and the last eight rows are the host helpers.
- Both: 32-bit ARM shared objects with the right SONAME, marked hard-float
  (else the armhf dynamic linker skips them), every function in ARM state
  (the Thumb svc cannot hold the number) and exactly the two instructions
  svc #N; bx lr.

Usage: check_guest_libs.py --objdump EXE --readelf EXE --lib-dir DIR
                           --sysroot DIR --sdl-table FILE
"""
import argparse
import re
import subprocess
import sys
from pathlib import Path

# The sibling module, imported without leaving a cache in the source tree.
sys.dont_write_bytecode = True
from gl2_commands import gl2_command_names

HOST_HELPERS = ["host_set_error", "host_log", "host_open_audio", "host_audio_wait", "host_audio_done",
                "host_load_wav", "host_add_mappings", "host_free"]
BX_LR = 0xE12FFF1E
SVC = 0xEF000000

failures = []


def fail(text):
    failures.append(text)


def run(*cmd):
    return subprocess.run([str(c) for c in cmd], check=True, stdout=subprocess.PIPE, text=True).stdout


def exported_functions(readelf, lib):
    """name -> symbol value of every defined global function in .dynsym."""
    out = {}
    for line in run(readelf, "--dyn-syms", "-W", lib).splitlines():
        f = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(f) >= 8 and f[3] == "FUNC" and f[4] == "GLOBAL" and f[6] != "UND":
            out[f[7].split("@")[0]] = int(f[1], 16)
    return out


def function_words(objdump, lib):
    """name -> the instruction words of each symbol's body, from the
    disassembly of .text in ARM state."""
    words, current = {}, None
    for line in run(objdump, "-d", "-j", ".text", lib).splitlines():
        m = re.match(r"^[0-9a-f]+ <([^>]+)>:$", line)
        if m:
            current = m.group(1)
            words[current] = []
            continue
        m = re.match(r"^\s*[0-9a-f]+:\s+([0-9a-f]{8})\s", line)
        if m and current is not None:
            words[current].append(int(m.group(1), 16))
    return words


def check_library(args, lib, rows, base):
    """rows: the expected function names in svc order."""
    if not lib.exists():
        fail(f"{lib} was not built")
        return
    header = run(args.readelf, "-h", lib)
    if "ELF32" not in header or "ARM" not in header:
        fail(f"{lib.name}: not a 32-bit ARM object")
    if "hard-float ABI" not in header:
        fail(f"{lib.name}: the ELF flags do not say hard-float ABI: the armhf dynamic linker would skip it")
    if "Tag_ABI_VFP_args: VFP registers" not in run(args.readelf, "-A", lib):
        fail(f"{lib.name}: no Tag_ABI_VFP_args of VFP registers")
    m = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", run(args.readelf, "-d", lib))
    if not m or m.group(1) != lib.name:
        fail(f"{lib.name}: SONAME {m.group(1) if m else None!r}, expected {lib.name!r}")

    exported = exported_functions(args.readelf, lib)
    words = function_words(args.objdump, lib)
    by_number = {}
    for name in rows:
        if name not in exported:
            fail(f"{lib.name}: does not export {name}")
            continue
        if exported[name] & 1:
            fail(f"{lib.name}: {name} is a Thumb function")
        body = words.get(name, [])
        if len(body) != 2 or body[1] != BX_LR or (body[0] & 0xFF000000) != SVC:
            fail(f"{lib.name}: {name} is not 'svc #N; bx lr': " + " ".join(f"{w:08x}" for w in body))
            continue
        number = body[0] & 0xFFFFFF
        if number in by_number:
            fail(f"{lib.name}: {name} and {by_number[number]} both call svc {number:#x}")
        by_number[number] = name
    expected = [f"svc {base + i:#x} {n}" for i, n in enumerate(rows)]
    actual = [f"svc {n:#x} {by_number[n]}" for n in sorted(by_number)]
    for i, (e, a) in enumerate(zip(expected + [None] * len(actual), actual + [None] * len(expected))):
        if e != a:
            fail(f"{lib.name}: function {i} by svc number is {a}, expected {e}")
            break


def gl2_prototypes(sysroot):
    header = Path(sysroot) / "usr" / "include" / "GLES2" / "gl2.h"
    names = gl2_command_names(header)
    if len(names) != 142:
        fail(f"{header}: {len(names)} OpenGL ES 2.0 prototypes, expected 142")
    return names


def sdl_table_rows(source):
    text = Path(source).read_text()
    body = text[text.index("sdl_table[") :]
    body = body[: body.index("};")]
    rows = re.findall(r"\{\s*(\d+),\s*\"(\w+)\"", body)
    names = []
    for i, (number, name) in enumerate(rows):
        if int(number) != i:
            fail(f"{source}: row {i} carries the number {number}")
        names.append(name)
    if len(names) != 79:
        fail(f"{source}: {len(names)} rows, expected 79")
    return names


def check_sdl_names(sysroot, names):
    text = "".join(p.read_text(errors="replace") for p in (Path(sysroot) / "usr" / "include" / "SDL2").glob("*.h"))
    declared = set(re.findall(r"\bSDLCALL\s+(SDL_\w+)\s*\(", text))
    for i, name in enumerate(names):
        if name.startswith("SDL_"):
            if name not in declared:
                fail(f"SDL table row {i}: {name} is not declared by the armhf SDL2 headers")
        elif name not in HOST_HELPERS:
            fail(f"SDL table row {i}: {name} is neither an SDL function nor a host helper")
    if names[-len(HOST_HELPERS) :] != HOST_HELPERS:
        fail(f"SDL table: the last rows are {names[-len(HOST_HELPERS):]}, expected {HOST_HELPERS}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for option in ("--objdump", "--readelf", "--lib-dir", "--sysroot", "--sdl-table"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    lib_dir = Path(args.lib_dir)

    gl_names = gl2_prototypes(args.sysroot)
    check_library(args, lib_dir / "libGLESv2.so.2", gl_names, 0x200000)
    sdl_names = sdl_table_rows(args.sdl_table)
    check_sdl_names(args.sysroot, sdl_names)
    check_library(args, lib_dir / "libSDL2-2.0.so.0", sdl_names, 0x100000)

    for f in failures:
        print(f"FAILED: {f}")
    if failures:
        return 1
    print(f"passed: libGLESv2.so.2 ({len(gl_names)} functions), libSDL2-2.0.so.0 ({len(sdl_names)} functions)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
