/* Decodes every member of an archive through the C API (kova_read into a 1 MiB buffer)
   and prints the best of R runs: bytes and seconds. The reference for entry.read(). */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "kova.h"

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: capi_read ARCHIVE RUNS\n");
    return 2;
  }
  int runs = atoi(argv[2]);
  static char buf[1 << 20];
  double best = 1e30;
  long long total = 0;
  for (int r = 0; r < runs; ++r) {
    double start = now();
    kova_archive *a;
    int code = kova_open_path(&a, argv[1], NULL);
    if (code < 0) return 1;
    kova_entry e = {.struct_size = sizeof e};
    total = 0;
    while ((code = kova_next(a, &e)) == KOVA_OK) {
      if (e.type != KOVA_FILE) continue;
      long long n;
      while ((n = kova_read(a, buf, sizeof buf)) > 0) total += n;
      if (n < 0) return 1;
    }
    kova_close(a);
    if (code < 0) return 1;
    double t = now() - start;
    if (t < best) best = t;
  }
  printf("%lld %.6f\n", total, best);
  return 0;
}
