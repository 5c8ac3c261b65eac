/* libkova: reading ZUT archives from C.
 *
 * One kova_archive handle reads one archive (a single file, a self-extracting file or a
 * multi-volume set) item by item, in archive order: kova_next gives the next item,
 * kova_read (or kova_read_to) decodes the current member, kova_extract writes it into a
 * folder. A handle is used by one thread at a time; any number of handles may be used at
 * once on different threads. The library keeps no global state, reads no environment and
 * no locale, never prints, never exits and never lets a C++ exception out.
 *
 * Return codes: KOVA_OK (0), KOVA_END (1) and the negative KOVA_E_* codes below. Treat any
 * negative code, known or not, as a failure; no failure ever looks like the end of an
 * archive. kova_error gives the last failure as text.
 *
 * Memory: kova_open_* allocates the handle's walk state: 49,584 bytes (the input buffers,
 * the walk, the names and paths). The first kova_read, kova_read_to or kova_extract adds
 * the decoders' tables and buffers, 285,856 bytes, and kova_read a 256 KiB stack mapped
 * as it is used. Nothing else is allocated until kova_close frees it all. A handle that
 * only lists never carries the decoders. (Measured by bench/capi on x86-64.)
 *
 * A short example that lists an archive and extracts it: see docs/API.md and
 * examples/list_extract.c.
 */
#ifndef KOVA_H
#define KOVA_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define KOVA_API
#elif defined(__GNUC__)
#define KOVA_API __attribute__((visibility("default")))
#else
#define KOVA_API
#endif

#define KOVA_VERSION_MAJOR 1
#define KOVA_VERSION_MINOR 0
#define KOVA_VERSION_PATCH 0

enum {
  KOVA_OK = 0,
  KOVA_END = 1,
  KOVA_E_IO = -1,          /* a read failed, or a file could not be opened */
  KOVA_E_NOT_ARCHIVE = -2, /* the file is not a ZUT archive */
  KOVA_E_FORMAT = -3,      /* a damaged header or a missing end marker, without salvage */
  KOVA_E_VOLUME = -4,      /* a volume of a set is missing or is not the right one */
  KOVA_E_DAMAGED = -5,     /* a member's data is damaged (kova_extract without salvage) */
  KOVA_E_WRITE = -6,       /* kova_extract could not create or write a file */
  KOVA_E_USAGE = -7,       /* a bad argument, or a call out of order */
  KOVA_E_NOMEM = -8,       /* memory could not be allocated */
  KOVA_E_CANCELLED = -9,   /* kova_cancel was called, or a sink asked to stop */
  KOVA_E_UNSUPPORTED = -10 /* a storage method this library cannot decode */
};

/* Member statuses, from kova_status (KOVA_OK when the member came back whole). */
enum { KOVA_BAD_CRC = 2, KOVA_UNDECODABLE = 3, KOVA_CUT = 4 };

/* Entry types. */
enum { KOVA_FILE = 1, KOVA_DIRECTORY = 2, KOVA_DAMAGE = 3 };

/* kova_extract flags. */
enum { KOVA_OVERWRITE = 1 };

/* "MAJOR.MINOR.PATCH" of the library actually loaded. */
KOVA_API const char* kova_version(void);

typedef struct kova_archive kova_archive;

/* Options of the opens; a NULL options pointer means all defaults. */
typedef struct kova_options {
  size_t struct_size;   /* sizeof(kova_options) as the caller knows it */
  const char* password; /* garbling password as typed, NULL for none */
  int salvage;          /* nonzero: pass over damage and go on */
  const char* pattern;  /* DOS template selecting members ("*.TXT", "F?O.*"), NULL: all */
  /* Added fields (read only when struct_size covers them): */
  const char* name; /* kova_open_memory, kova_open_io: the archive's file name, from which
                       later volumes are named ("BACKUP.ZUT" gives "BACKUP2.ZUT");
                       NULL: "ARCHIVE.ZUT". kova_open_path takes the path's own name. */
} kova_options;

typedef struct kova_io {
  size_t struct_size;
  void* user;
  /* Size of volume N (1 is the first file of a set), or -1 when that volume is not
     available; name is the name KOVA expects for it (e.g. "BACKUP2.ZUT"). */
  long long (*size)(void* user, int volume, const char* name);
  /* Reads up to n bytes at offset of volume N; returns the count, 0 at the end, -1 on
     error. */
  long long (*read_at)(void* user, int volume, long long offset, void* buf, size_t n);
} kova_io;

/* Open an archive. On success *a is a new handle; on failure *a is NULL and the code says
   why (the text of a failure to open is then lost: open with kova_open_io to see it).
   kova_open_path finds later volumes beside the first by the names the command line uses
   (found whatever the case of their names); kova_open_memory reads a single file from
   memory the caller keeps until kova_close; kova_open_io reads through the caller's
   callbacks, sets included. All three read self-extracting files. */
KOVA_API int kova_open_path(kova_archive** a, const char* path, const kova_options* opt);
KOVA_API int kova_open_memory(kova_archive** a, const void* data, size_t size,
                              const kova_options* opt);
KOVA_API int kova_open_io(kova_archive** a, const kova_io* io, const kova_options* opt);

typedef struct kova_entry {
  size_t struct_size;            /* the caller sets it before kova_next */
  int type;                      /* KOVA_FILE, KOVA_DIRECTORY or KOVA_DAMAGE */
  const char* path;              /* UTF-8, '/' between folders, as it would be created */
  const unsigned char* raw_name; /* the stored name bytes (no NUL counted) */
  size_t raw_name_len;
  const char* description;     /* UTF-8, or NULL */
  int method;                  /* 2, 3, 8, 9, 10 */
  unsigned long long size;     /* original size from the header */
  unsigned long long packed;   /* stored size */
  unsigned crc;                /* stored CRC-16 */
  unsigned dos_date, dos_time; /* as stored */
  int volume;                  /* volume where the item (or damaged range) begins */
  long long offset;            /* its offset in that volume */
  long long damage_size;       /* KOVA_DAMAGE: bytes passed over */
  /* Added fields: */
  const char* method_name; /* "stored", "rle", "lzw+rle", "lzw13", "window", or NULL */
  /* KOVA_DAMAGE: NULL for bytes passed over (damage_size of them); for damage the walk read
     past without passing bytes over (damage_size 0), what it was, in words */
  const char* message;
} kova_entry; /* pointers valid until the next kova_next or kova_close */

/* The next item: KOVA_OK with e filled, KOVA_END after the last one, or < 0. Passes over
   the rest of the current member's data unread. Without salvage, damage and a missing end
   marker end the walk with a negative code; with salvage, damaged ranges come as
   KOVA_DAMAGE entries and the walk ends with KOVA_END. */
KOVA_API int kova_next(kova_archive* a, kova_entry* e);

/* The current member's bytes: > 0 the count, 0 at the member's end, < 0 an error. A
   damaged member gives what could be decoded; kova_status then says what happened. A read
   of n = 0 bytes returns 0 and reads nothing: ask for at least one byte. */
KOVA_API long long kova_read(kova_archive* a, void* buf, size_t n);

/* The rest of the current member, handed to sink block by block (sink returns 0 to go on,
   nonzero to stop with KOVA_E_CANCELLED). KOVA_OK at the member's end, or < 0. */
KOVA_API int kova_read_to(kova_archive* a, int (*sink)(void* user, const void* data, size_t n),
                          void* user);

/* The current member after its last byte: KOVA_OK, KOVA_BAD_CRC, KOVA_UNDECODABLE or
   KOVA_CUT; KOVA_E_USAGE before that. */
KOVA_API int kova_status(const kova_archive* a);

/* The current item into folder (which must exist), with its folders and its date; a
   directory item creates the folder. Writes only inside folder: never through a link
   found there, never outside it. An existing file is kept (KOVA_E_WRITE) unless flags
   has KOVA_OVERWRITE. Without salvage, a damaged member gives KOVA_E_DAMAGED after its
   file was written; with salvage the file is kept and kova_status tells. */
KOVA_API int kova_extract(kova_archive* a, const char* folder, int flags);

/* The archive's description, or NULL: one that leads the archive is known from the open
   on, one further on once the walk has passed it. */
KOVA_API const char* kova_description(const kova_archive* a);

/* After KOVA_END: nonzero when the end marker was reached. */
KOVA_API int kova_complete(const kova_archive* a);

/* The last failure as text, or "". */
KOVA_API const char* kova_error(const kova_archive* a);

/* Volume files opened so far and found right. */
KOVA_API int kova_volumes(const kova_archive* a);

/* Asks the handle to stop: the call running on it (from another thread) or the next one
   returns KOVA_E_CANCELLED. The only call that may come from another thread. */
KOVA_API void kova_cancel(kova_archive* a);

KOVA_API void kova_close(kova_archive* a);

#ifdef __cplusplus
}
#endif

#endif /* KOVA_H */
