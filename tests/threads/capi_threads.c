/* Many handles at once on many threads: each thread reads every archive given, again and
 * again, by pulled and pushed reads in turn, and must see what one thread alone saw. Built
 * with ThreadSanitizer by tools/check, so that any state the handles share is found.
 *   capi_threads ARCHIVE...      (exit code 0 when every thread agreed) */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "kova.h"

enum { kThreads = 8, kRounds = 6, kMaxArchives = 16 };

static const char* archives[kMaxArchives];
static int archiveCount;
static unsigned long long expected[kMaxArchives];

static unsigned long long mix(unsigned long long h, const void* data, size_t n) {
  const unsigned char* b = (const unsigned char*)data;
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

static int pushed(void* user, const void* data, size_t n) {
  unsigned long long* h = (unsigned long long*)user;
  *h = mix(*h, data, n);
  return 0;
}

/* A digest of everything the walk gives: paths, bytes, statuses, the end. */
static unsigned long long digest(const char* path, int push) {
  kova_archive* a;
  kova_options o;
  memset(&o, 0, sizeof o);
  o.struct_size = sizeof o;
  o.password = "kova";
  int rc = kova_open_path(&a, path, &o);
  if (rc != KOVA_OK) return (unsigned long long)rc;
  unsigned long long h = 1469598103934665603ull;
  kova_entry e;
  memset(&e, 0, sizeof e);
  e.struct_size = sizeof e;
  unsigned char buf[3000];
  while ((rc = kova_next(a, &e)) == KOVA_OK) {
    h = mix(h, e.path, strlen(e.path));
    if (e.type != KOVA_FILE) continue;
    if (push) {
      rc = kova_read_to(a, pushed, &h);
    } else {
      long long n;
      while ((n = kova_read(a, buf, sizeof buf)) > 0) h = mix(h, buf, (size_t)n);
      rc = (int)n;
    }
    int status = rc < 0 ? rc : kova_status(a);
    h = mix(h, &status, sizeof status);
  }
  h = mix(h, &rc, sizeof rc);
  kova_close(a);
  return h;
}

static void* worker(void* arg) {
  long id = (long)arg;
  long bad = 0;
  for (int round = 0; round < kRounds; ++round)
    for (int i = 0; i < archiveCount; ++i)
      if (digest(archives[i], (int)((id + round + i) & 1)) != expected[i]) ++bad;
  return (void*)bad;
}

int main(int argc, char** argv) {
  archiveCount = argc - 1 < kMaxArchives ? argc - 1 : kMaxArchives;
  for (int i = 0; i < archiveCount; ++i) {
    archives[i] = argv[i + 1];
    expected[i] = digest(archives[i], 0);
    if (digest(archives[i], 1) != expected[i]) {
      fprintf(stderr, "%s: pulled and pushed reads disagree\n", archives[i]);
      return 1;
    }
  }
  pthread_t threads[kThreads];
  for (long t = 0; t < kThreads; ++t) pthread_create(&threads[t], NULL, worker, (void*)t);
  long failed = 0;
  for (int t = 0; t < kThreads; ++t) {
    void* bad;
    pthread_join(threads[t], &bad);
    if (bad != NULL) ++failed;
  }
  printf("%ld passed, %ld failed\n", (long)kThreads - failed, failed);
  return failed == 0 ? 0 : 1;
}
