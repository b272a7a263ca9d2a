#!/usr/bin/env python3
"""The OpenGL ES 2.0 commands that a GLES2/gl2.h declares, in the header's
order (the order of the GL table).

Usage: gl2_commands.py HEADER OUTFILE
Writes one line GL_COMMAND(index, name) per command, for a C++ test that
takes each command's prototype from the same header.
"""
import re
import sys
from pathlib import Path

PROTOTYPE = re.compile(r"^GL_APICALL\s+[^;]*?\bGL_APIENTRY\s+(gl\w+)\s*\(", re.M)


def gl2_command_names(header):
    return PROTOTYPE.findall(Path(header).read_text())


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    names = gl2_command_names(sys.argv[1])
    if len(names) != 142:
        print(f"{sys.argv[1]}: {len(names)} OpenGL ES 2.0 prototypes, expected 142", file=sys.stderr)
        return 1
    text = "".join(f"GL_COMMAND({i}, {name})\n" for i, name in enumerate(names))
    out = Path(sys.argv[2])
    # Unchanged contents keep their time stamp, so nothing recompiles.
    if not out.exists() or out.read_text() != text:
        out.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
