"""entry.read() beside the C API, and two threads beside one (bench/python/read)."""

import os
import subprocess
import sys
import threading
import time

import kova


def read_all(path):
    total = 0
    with kova.open(path) as arc:
        for entry in arc:
            if entry.type == "file":
                total += len(entry.read())
    return total


def stream_all(path):
    """Every member decoded in 1 MiB pieces: the decoding alone, no big allocations."""
    total = 0
    with kova.open(path) as arc:
        for entry in arc:
            if entry.type == "file":
                for chunk in arc.read_chunks(entry):
                    total += len(chunk)
    return total


def best(fn, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    capi, runs, archives = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    for path in archives[:2]:
        for mode, fn, what in (("whole", read_all, "entry.read()"),
                               ("stream", stream_all, "read_chunks()")):
            total, c_time = subprocess.run([capi, path, str(runs), mode], check=True, text=True,
                                           stdout=subprocess.PIPE).stdout.split()
            total, c_time = int(total), float(c_time)
            assert fn(path) == total
            py_time = best(lambda: fn(path), runs)
            ratio = c_time / py_time
            print(f"{path} ({total / 1e6:.0f} MB) {mode:6}: C API {total / c_time / 1e6:7.1f} MB/s"
                  f"   {what:14} {total / py_time / 1e6:7.1f} MB/s   ratio {ratio:.3f}   "
                  f"goal >= 0.9   {'met' if ratio >= 0.9 else 'MISSED'}")
    # Two threads, two archives, against one thread reading both; and the cores the
    # process kept busy meanwhile (CPU time over wall time).
    first, second = archives[-2], archives[-1]
    one = best(lambda: (stream_all(first), stream_all(second)), runs)

    def two_threads():
        threads = [threading.Thread(target=stream_all, args=(p,)) for p in (first, second)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    cpu = os.times()
    two = best(two_threads, runs)
    cpu_after = os.times()
    busy = (cpu_after.user + cpu_after.system - cpu.user - cpu.system) / \
        (cpu_after.elapsed - cpu.elapsed)
    print(f"two archives: one thread {one:.3f} s   two threads {two:.3f} s   "
          f"speed-up {one / two:.2f}   cores busy with two threads {busy:.2f}   "
          f"goal: near 2 on two free cores (load average now {os.getloadavg()[0]:.1f})")


if __name__ == "__main__":
    main()
