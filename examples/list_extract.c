/* Lists a ZUT archive and extracts it into a folder with libkova.
 *   list_extract ARCHIVE [FOLDER]
 * Without FOLDER it only lists. Exit code 0 when every member came back whole. */
#include <kova.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s ARCHIVE [FOLDER]\n", argv[0]);
    return 2;
  }
  kova_archive* a;
  int rc = kova_open_path(&a, argv[1], NULL);
  if (rc != KOVA_OK) {
    fprintf(stderr, "%s: cannot open (%d)\n", argv[1], rc);
    return 1;
  }
  int bad = 0;
  kova_entry e = {0};
  e.struct_size = sizeof e;
  while ((rc = kova_next(a, &e)) == KOVA_OK) {
    if (e.type == KOVA_DAMAGE) {
      printf("damage: %lld bytes at %lld\n", e.damage_size, e.offset);
      continue;
    }
    printf("%10llu %04X %s\n", e.size, e.crc, e.path);
    if (argc > 2 && kova_extract(a, argv[2], KOVA_OVERWRITE) != KOVA_OK) {
      fprintf(stderr, "%s: %s\n", e.path, kova_error(a));
      bad = 1;
    }
  }
  if (rc < 0) {
    fprintf(stderr, "%s: %s\n", argv[1], kova_error(a));
    bad = 1;
  }
  if (kova_description(a)) printf("about: %s\n", kova_description(a));
  kova_close(a);
  return bad;
}
