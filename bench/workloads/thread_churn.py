# Starts 32 threads and joins them, in 4 rounds, and prints how long each
# round took. Thread.start() returns once the new thread runs.
import threading
import time

for r in range(1, 5):
    start = time.perf_counter()
    threads = [threading.Thread(target=sum, args=(range(1000),)) for _ in range(32)]
    for t in threads:
        t.start()
    created = time.perf_counter()
    for t in threads:
        t.join()
    joined = time.perf_counter()
    print(f"round {r}: create {1e3 * (created - start):.1f} ms, create+join {1e3 * (joined - start):.1f} ms")
