/* Decodes every member of an archive through the C API and prints the best of R runs:
   bytes and seconds. "whole": each member into a buffer of its own size, as entry.read()
   gives it; "stream": every member through one 1 MiB buffer, as arc.read_chunks(). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kova.h"

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: capi_read ARCHIVE RUNS whole|stream\n");
    return 2;
  }
  int runs = atoi(argv[2]);
  int whole = strcmp(argv[3], "whole") == 0;
  static char chunk[1 << 20];
  double best = 1e30;
  long long total = 0;
  for (int r = 0; r < runs; ++r) {
    double start = now();
    kova_archive* a;
    int code = kova_open_path(&a, argv[1], NULL);
    if (code < 0) return 1;
    kova_entry e = {.struct_size = sizeof e};
    total = 0;
    while ((code = kova_next(a, &e)) == KOVA_OK) {
      if (e.type != KOVA_FILE) continue;
      size_t size = whole ? (size_t)e.size + 1 : sizeof chunk;
      char* buf = whole ? malloc(size) : chunk;
      size_t pos = 0;
      long long n;
      while ((n = kova_read(a, buf + pos, size - pos)) > 0) {
        total += n;
        if (whole) pos += (size_t)n;
      }
      if (whole) free(buf);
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
