"""entry.read() beside the C API, and two threads beside one (bench/python/read)."""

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
        total, c_time = subprocess.run([capi, path, str(runs)], check=True, text=True,
                                       stdout=subprocess.PIPE).stdout.split()
        total, c_time = int(total), float(c_time)
        assert read_all(path) == total
        py_time = best(lambda: read_all(path), runs)
        ratio = c_time / py_time
        print(f"{path}: {total / 1e6:.0f} MB   C API {total / c_time / 1e6:7.1f} MB/s   "
              f"entry.read() {total / py_time / 1e6:7.1f} MB/s   ratio {ratio:.3f}   "
              f"goal >= 0.9   {'met' if ratio >= 0.9 else 'MISSED'}")
    # Two threads, two archives, against one thread reading both.
    first, second = archives[-2], archives[-1]
    one = best(lambda: (stream_all(first), stream_all(second)), runs)

    def two_threads():
        threads = [threading.Thread(target=stream_all, args=(p,)) for p in (first, second)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    two = best(two_threads, runs)
    print(f"two archives: one thread {one:.3f} s   two threads {two:.3f} s   "
          f"speed-up {one / two:.2f}   goal: near 2 on two free cores   "
          f"{'met' if one / two >= 1.6 else 'MISSED'}")


if __name__ == "__main__":
    main()
