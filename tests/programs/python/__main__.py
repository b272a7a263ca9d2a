# Runs as the program folder's __main__.py: threads, files and a part of the
# standard library, printing only lines that are the same on every run and on
# every machine. Usage: python FOLDER HOME TMP (FOLDER holds this file).
import collections
import grp
import hashlib
import json
import os
import pathlib
import pwd
import queue
import random
import re
import select
import shutil
import struct
import sys
import tarfile
import tempfile
import threading
import time
import zlib


def say(*parts):
    print(*parts)


def files(home):
    root = os.path.join(home, "tree")
    for i in range(4):
        sub = os.path.join(root, f"dir{i}", "inner")
        os.makedirs(sub, exist_ok=True)
        for j in range(3):
            with open(os.path.join(root, f"dir{i}", f"file{j}.txt"), "w", encoding="utf-8") as f:
                f.write(f"{i}:{j}\n" * (i + j + 1))
        with open(os.path.join(sub, "deep.bin"), "wb") as f:
            f.write(bytes(range(256)) * (i + 1))
    for top, dirs, names in os.walk(root):
        dirs.sort()
        rel = os.path.relpath(top, root)
        sizes = ", ".join(f"{n}={os.path.getsize(os.path.join(top, n))}" for n in sorted(names))
        say(f"walk {rel}: dirs {sorted(dirs)} files [{sizes}]")
    try:
        shutil.copytree(root, root + "-copy")
        say("copytree: no errors")
    except shutil.Error as e:
        # Each entry's error without its path: the reasons, and how many.
        reasons = sorted({why.split(":")[0] for _, _, why in e.args[0]})
        say("copytree errors:", reasons, "for", len(e.args[0]), "entries")
    same = all(
        open(os.path.join(t, n), "rb").read() == open(os.path.join(t.replace("tree-copy", "tree"), n), "rb").read()
        for t, _, ns in os.walk(root + "-copy")
        for n in ns
    )
    say("copytree copies every byte:", same)
    os.rename(os.path.join(root, "dir0"), os.path.join(root, "renamed"))
    say("after rename:", sorted(os.listdir(root)))
    shutil.rmtree(root)
    shutil.rmtree(root + "-copy")
    say("after rmtree:", sorted(os.listdir(home)))
    touched = pathlib.Path(home, "touched.txt")
    touched.touch()
    say("touch creates the file:", touched.exists(), touched.stat().st_size)
    try:
        os.utime(os.path.join(home, "nowhere.txt"))
    except FileNotFoundError:
        say("utime of a missing file: FileNotFoundError")
    os.utime(touched, (1000000000, 1234567890))
    say("utime sets the modification time:", int(touched.stat().st_mtime))
    touched.touch()
    say("touch again sets it to now:", touched.stat().st_mtime > 1704067200)
    touched.unlink()
    with open(os.path.join(home, "lines.txt"), "w", encoding="utf-8") as f:
        f.writelines(f"line {i} äöü\n" for i in range(1000))
    with open(os.path.join(home, "lines.txt"), encoding="utf-8") as f:
        lines = f.readlines()
    say("read back", len(lines), "lines, last:", lines[-1].strip())
    with open(os.path.join(home, "lines.txt"), "rb") as f:
        f.seek(-9, os.SEEK_END)
        say("seek from the end:", f.read())
        say("size by stat:", os.stat(f.fileno()).st_size)
    os.remove(os.path.join(home, "lines.txt"))


def temporary(tmp):
    with tempfile.TemporaryDirectory(dir=tmp) as d:
        with tempfile.NamedTemporaryFile(dir=d, suffix=".dat", delete=False) as f:
            f.write(b"x" * 12345)
            name = f.name
        say("temporary file size:", os.path.getsize(name), "suffix kept:", name.endswith(".dat"))
        with tempfile.TemporaryFile(dir=d) as f:
            f.write(b"hello temporary")
            f.seek(0)
            say("unnamed temporary file reads:", f.read().decode())
        say("entries in the temporary folder:", len(os.listdir(d)))
        kept = d
    say("temporary folder removed:", not os.path.exists(kept))


def identity_and_archives(tmp):
    me = pwd.getpwuid(os.getuid())
    say("user record of my uid:", me.pw_uid == os.getuid(), "its home is a folder:", os.path.isdir(me.pw_dir))
    say("group record of my gid:", grp.getgrgid(os.getgid()).gr_gid == os.getgid())
    src = os.path.join(tmp, "to-pack")
    os.makedirs(os.path.join(src, "inner"))
    for i, rel in enumerate(["a.txt", "inner/b.bin", "inner/c.txt"]):
        with open(os.path.join(src, rel), "wb") as f:
            f.write(bytes(range(i * 7, 256)) * (i + 1))
    packed = os.path.join(tmp, "packed.tar.gz")
    with tarfile.open(packed, "w:gz") as t:
        t.add(src, arcname="to-pack")
    with tarfile.open(packed) as t:
        members = t.getmembers()
        say("tar members:", sorted((m.name, "folder" if m.isdir() else m.size) for m in members))
        say("tar owner and group names filled:", all(m.uname and m.gname for m in members))
        t.extractall(os.path.join(tmp, "unpacked"))
    same = all(
        open(os.path.join(src, rel), "rb").read() == open(os.path.join(tmp, "unpacked", "to-pack", rel), "rb").read()
        for rel in ["a.txt", "inner/b.bin", "inner/c.txt"]
    )
    say("tar round trip keeps every byte:", same)
    for name in ("to-pack", "unpacked"):
        shutil.rmtree(os.path.join(tmp, name))
    os.remove(packed)


def data():
    record = {"name": "vorn", "list": [1, 2.5, None, True, "ü"], "nested": {"b": [], "a": {"x": -1}}}
    text = json.dumps(record, sort_keys=True)
    say("json:", text)
    say("json round trip:", json.loads(text) == record)
    say("json pretty lines:", len(json.dumps(record, indent=2, sort_keys=True).splitlines()))
    blob = b"The quick brown fox jumps over the lazy dog"
    for algo in ("md5", "sha1", "sha256", "sha512", "blake2b", "sha3_256"):
        say(f"{algo}:", hashlib.new(algo, blob).hexdigest())
    big = bytes(i % 251 for i in range(1 << 20))
    say("sha256 of 1 MiB:", hashlib.sha256(big).hexdigest())
    packed = zlib.compress(big, 9)
    say("zlib round trip:", zlib.decompress(packed) == big, "crc32:", hex(zlib.crc32(big)))
    say("struct:", struct.pack("<IhQd", 1, -2, 3, 0.5).hex())
    say("re:", re.findall(r"\b\w{5}\b", blob.decode()))
    rng = random.Random(1234)
    say("seeded random:", [rng.randint(0, 1000) for _ in range(6)])
    counts = collections.Counter("mississippi")
    say("counter:", sorted(counts.items()))
    say("big integers:", pow(3, 200, 10**30), 2**100 // 7)
    say("floats:", f"{sum(1 / n for n in range(1, 10001)):.12f}", repr(0.1 + 0.2))


def threads():
    lock = threading.Lock()
    totals = collections.defaultdict(int)

    def work(n):
        for i in range(2000):
            with lock:
                totals[i % 5] += n

    pool = [threading.Thread(target=work, args=(n,)) for n in range(1, 17)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    say("threads:", sorted(totals.items()), "expected each:", 400 * sum(range(1, 17)))

    jobs = queue.Queue()
    results = queue.Queue()

    def consumer():
        while True:
            item = jobs.get()
            if item is None:
                return
            results.put(item * item)

    workers = [threading.Thread(target=consumer) for _ in range(4)]
    for w in workers:
        w.start()
    for i in range(1000):
        jobs.put(i)
    for _ in workers:
        jobs.put(None)
    for w in workers:
        w.join()
    got = []
    while not results.empty():
        got.append(results.get())
    say("queue:", len(got), "results, sum", sum(got), "expected", sum(i * i for i in range(1000)))

    ready = threading.Event()
    cond = threading.Condition()
    state = {"turn": 0, "order": []}

    def ordered(k):
        ready.wait()
        with cond:
            cond.wait_for(lambda: state["turn"] == k)
            state["order"].append(k)
            state["turn"] += 1
            cond.notify_all()

    chain = [threading.Thread(target=ordered, args=(k,)) for k in range(8)]
    for t in reversed(chain):
        t.start()
    ready.set()
    for t in chain:
        t.join()
    say("condition order:", state["order"])
    barrier = threading.Barrier(6)
    passed = []

    def meet(k):
        barrier.wait()
        with lock:
            passed.append(k)

    group = [threading.Thread(target=meet, args=(k,)) for k in range(6)]
    for t in group:
        t.start()
    for t in group:
        t.join()
    say("barrier passed by", len(passed), "threads")
    local = threading.local()
    seen = []

    def keep(k):
        local.value = k
        ready.wait()
        with lock:
            seen.append(local.value == k)

    group = [threading.Thread(target=keep, args=(k,)) for k in range(5)]
    for t in group:
        t.start()
    for t in group:
        t.join()
    say("thread-local values kept:", all(seen) and len(seen) == 5)
    say("timed wait on an unset event:", threading.Event().wait(0.05))
    poller = select.poll()
    start = time.monotonic()
    say("poll of nothing waits its timeout:", poller.poll(50), time.monotonic() - start >= 0.045)
    with open(__file__, "rb") as f:
        poller.register(f, select.POLLIN)
        say("a regular file polls readable:", [(fd == f.fileno(), ev) for fd, ev in poller.poll(1000)])


def main():
    if len(sys.argv) < 3:
        print("usage: python FOLDER HOME TMP", file=sys.stderr)
        return 2
    home, tmp = sys.argv[1], sys.argv[2]
    say("python", sys.version_info[:2], "argv has", len(sys.argv), "entries")
    files(home)
    temporary(tmp)
    identity_and_archives(tmp)
    data()
    threads()
    say("python: done")
    return 0


sys.exit(main())
