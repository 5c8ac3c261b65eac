// Salvage (switch r): the walk from item to item that goes on past damage.
//
//   nextItem            nextHeader's walk while salvaging; returns what nextHeader returns.
//   lookInsideDamaged   after a member came out damaged: when a plausible item begins inside
//                       its data, the member really ended there (its size was wrong, or
//                       bytes were lost in it), and the walk goes on from that item.
//
// Where the plain walk stops with a problem, this one passes over the damage to the next
// plausible item and reports the bytes it passed over: a bad marker, a type KOVA cannot
// read, a name that is empty, unsafe or has no NUL, an item whose size runs past the end of
// the file, junk or lost bytes between items. Every scan step moves forward, so the work
// stays linear in the size of the archive.
//
// An item in sequence (where the one before it ended) is taken when its marker and type are
// right, and for a member or a folder its name (other items' name fields are read as
// extraction reads them). Its size is then checked against what follows: when the size runs past
// the end of the file, or the item where it ends is not plausible, the walk looks ahead for
// the first plausible item behind the header. Found before the size's end, that item is
// where the damaged one really ends (a member is read up to there); found behind it, or not
// at all, the damage lies behind the item and is passed over when the walk gets there; a
// member whose size runs past the end of the file with nothing behind it is the last of a
// cut archive and is read up to the end.
//
// Plausible, for an item the scan finds:
//   - the marker 0x1A and a type the program knows (not one it cannot read);
//   - a name field with its NUL within 13 bytes and no control code, separator or drive
//     before it; members and directories have a name that is neither empty, "." nor "..";
//   - a stored size that fits in what is left of the file (in a volume set, a member or a
//     directory may run on into the next volume); not a type that is passed over unread;
//   - for an info item, a first record that fits in it; for a directory, room for its end;
//   - and behind it (behind a directory's header, for a directory) the end of the file, or an
//     item whose marker, type and name are right as above;
//   - an end marker only at the end of the file, or followed by nothing but the padding of a
//     transfer program (bytes 0x1A or 0x00); a directory end only inside a directory.
//
// Directories stay sound: a directory end that was lost is taken where its directory's size
// says the directory ends (only when the walk lost its place inside the directory), and one
// without its directory is ignored.
#pragma once

#include <cstdint>

namespace kova {
struct Engine;
}

namespace kova::reader {

constexpr uint16_t kMaxOpenDirectories = 128;  // deeper than outputPath's room allows

struct Salvage {
  // The current file's length, read once per volume.
  uint32_t fileSize = 0;
  uint16_t fileSizeVolume = 0xFFFF;
  // Where each open directory ends, by its size (0xFFFFFFFF: not known, in a set).
  uint16_t depth = 0;
  uint32_t directoryEnds[kMaxOpenDirectories] = {};
  // How often the walk lost its place (passed over bytes, or found an item somewhere its
  // size did not say), and how often it had when each open directory began: a directory
  // is closed by its size only when the walk lost its place inside it, so that a size an
  // archiver left wrong does no harm to an intact archive.
  uint32_t losses = 0;
  uint32_t lossesAtBegin[kMaxOpenDirectories] = {};
  // The data of the member last returned, in a single file.
  uint8_t memberKnown = 0;
  uint32_t memberStart = 0;
  uint32_t memberLength = 0;
};

int nextItem(Engine& p);
bool lookInsideDamaged(Engine& p);

}  // namespace kova::reader
