/* libkova's figures: reading every member of an archive with kova_read, opening and listing
 * an archive many times, and the memory a handle holds.
 *   capi_bench read ARCHIVE        reads every member (64 KiB reads), prints the bytes
 *   capi_bench list ARCHIVE N      opens, lists and closes N times, prints microseconds each
 *   capi_bench memory ARCHIVE      bytes allocated by open, and by the first read */
#include <malloc.h>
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

static size_t heapInUse(void) {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  kova_entry e;
  memset(&e, 0, sizeof e);
  e.struct_size = sizeof e;
  kova_archive* a;
  if (strcmp(argv[1], "read") == 0) {
    static unsigned char buf[65536];
    if (kova_open_path(&a, argv[2], NULL) != KOVA_OK) return 1;
    unsigned long long total = 0;
    while (kova_next(a, &e) == KOVA_OK) {
      long long n;
      while ((n = kova_read(a, buf, sizeof buf)) > 0) total += (unsigned long long)n;
      if (n < 0) return 1;
    }
    kova_close(a);
    printf("%llu\n", total);
    return 0;
  }
  if (strcmp(argv[1], "list") == 0 && argc > 3) {
    int n = atoi(argv[3]);
    double start = now();
    for (int i = 0; i < n; ++i) {
      if (kova_open_path(&a, argv[2], NULL) != KOVA_OK) return 1;
      while (kova_next(a, &e) == KOVA_OK) {
      }
      kova_close(a);
    }
    printf("%.1f\n", (now() - start) / n * 1e6);
    return 0;
  }
  if (strcmp(argv[1], "memory") == 0) {
    unsigned char buf[16];
    size_t before = heapInUse();
    if (kova_open_path(&a, argv[2], NULL) != KOVA_OK) return 1;
    size_t opened = heapInUse();
    while (kova_next(a, &e) == KOVA_OK && e.type != KOVA_FILE) {
    }
    kova_read(a, buf, sizeof buf);
    size_t reading = heapInUse();
    printf("%zu %zu\n", opened - before, reading - before);
    kova_close(a);
    return 0;
  }
  return 2;
}
