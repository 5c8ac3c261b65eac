/* The C API used from C, as an application would: this file is compiled as C, so the header
 * must hold as C. The C++ tests call these functions. */
#include <stdio.h>
#include <string.h>

#include "kova.h"

/* Lists the archive in data, reading every member: one line per entry,
 * "type path size crc status", then "end <code> <complete>". Returns the walk's last code. */
int capi_c_list(const void* data, size_t size, const char* password, int salvage, char* out,
                size_t room) {
  kova_options o;
  memset(&o, 0, sizeof o);
  o.struct_size = sizeof o;
  o.password = password;
  o.salvage = salvage;
  kova_archive* a = NULL;
  size_t used = 0;
  out[0] = 0;
  int rc = kova_open_memory(&a, data, size, &o);
  if (rc != KOVA_OK) {
    snprintf(out, room, "open %d\n", rc);
    return rc;
  }
  kova_entry e;
  memset(&e, 0, sizeof e);
  e.struct_size = sizeof e;
  while ((rc = kova_next(a, &e)) == KOVA_OK) {
    int status = 0;
    if (e.type == KOVA_FILE) {
      unsigned char buf[1000];
      long long n;
      while ((n = kova_read(a, buf, sizeof buf)) > 0) {
      }
      status = n < 0 ? (int)n : kova_status(a);
    }
    int w = snprintf(out + used, room - used, "%d %s %llu %04X %d\n", e.type, e.path, e.size, e.crc,
                     status);
    if (w > 0 && (size_t)w < room - used) used += (size_t)w;
  }
  snprintf(out + used, room - used, "end %d %d\n", rc, kova_complete(a));
  kova_close(a);
  return rc;
}

#define EXPECT(cond)           \
  do {                         \
    if (!(cond)) return #cond; \
  } while (0)

/* Every misuse answered with KOVA_E_USAGE (or what the handle's state says), no crash.
   Returns NULL when all held, else the check that did not. */
const char* capi_c_misuse(const void* archive, size_t size) {
  kova_entry e;
  memset(&e, 0, sizeof e);
  e.struct_size = sizeof e;
  unsigned char buf[64];

  EXPECT(kova_open_memory(NULL, archive, size, NULL) == KOVA_E_USAGE);
  kova_archive* a = (kova_archive*)&e; /* must be set to NULL on failure */
  EXPECT(kova_open_path(&a, NULL, NULL) == KOVA_E_USAGE && a == NULL);
  EXPECT(kova_open_io(&a, NULL, NULL) == KOVA_E_USAGE && a == NULL);
  EXPECT(kova_next(NULL, &e) == KOVA_E_USAGE);
  EXPECT(kova_read(NULL, buf, sizeof buf) == KOVA_E_USAGE);
  EXPECT(kova_read_to(NULL, NULL, NULL) == KOVA_E_USAGE);
  EXPECT(kova_status(NULL) == KOVA_E_USAGE);
  EXPECT(kova_extract(NULL, "/tmp", 0) == KOVA_E_USAGE);
  EXPECT(kova_description(NULL) == NULL);
  EXPECT(kova_complete(NULL) == 0);
  EXPECT(strcmp(kova_error(NULL), "") == 0);
  kova_cancel(NULL);
  kova_close(NULL);

  kova_options small;
  memset(&small, 0, sizeof small);
  small.struct_size = 1;
  EXPECT(kova_open_memory(&a, archive, size, &small) == KOVA_E_USAGE && a == NULL);

  EXPECT(kova_open_memory(&a, archive, size, NULL) == KOVA_OK && a != NULL);
  /* Before the first item: nothing to read, judge or extract. */
  EXPECT(kova_read(a, buf, sizeof buf) == KOVA_E_USAGE);
  /* kova_error tells a misuse too, and not with an older failure's text. */
  char usage[256];
  snprintf(usage, sizeof usage, "%s", kova_error(a));
  EXPECT(usage[0] != 0);
  EXPECT(kova_status(a) == KOVA_E_USAGE);
  EXPECT(kova_extract(a, "/nonexistent", 0) == KOVA_E_USAGE);
  EXPECT(kova_next(a, NULL) == KOVA_E_USAGE);
  kova_entry tiny;
  memset(&tiny, 0, sizeof tiny);
  tiny.struct_size = sizeof(size_t);
  EXPECT(kova_next(a, &tiny) == KOVA_E_USAGE);
  EXPECT(kova_next(a, &e) == KOVA_OK);
  EXPECT(kova_read(a, NULL, 10) == KOVA_E_USAGE);
  EXPECT(kova_read_to(a, NULL, NULL) == KOVA_E_USAGE);
  EXPECT(kova_extract(a, NULL, 0) == KOVA_E_USAGE);
  EXPECT(kova_extract(a, "/tmp", 0x100) == KOVA_E_USAGE);
  EXPECT(kova_status(a) == KOVA_E_USAGE); /* not read yet */
  while (kova_read(a, buf, sizeof buf) > 0) {
  }
  EXPECT(kova_status(a) == KOVA_OK);
  EXPECT(kova_read(a, buf, sizeof buf) == 0);         /* a read after the end */
  EXPECT(kova_extract(a, "/tmp", 0) == KOVA_E_USAGE); /* already read */
  int rc;
  while ((rc = kova_next(a, &e)) == KOVA_OK) {
    if (e.type == KOVA_DIRECTORY) EXPECT(kova_read(a, buf, sizeof buf) == KOVA_E_USAGE);
  }
  EXPECT(rc == KOVA_END);
  EXPECT(kova_next(a, &e) == KOVA_END);
  EXPECT(kova_extract(a, "/tmp", 0) == KOVA_E_USAGE && strcmp(kova_error(a), usage) == 0);
  EXPECT(kova_read(a, buf, sizeof buf) == KOVA_E_USAGE);
  EXPECT(kova_status(a) == KOVA_E_USAGE);
  kova_close(a);
  return NULL;
}
