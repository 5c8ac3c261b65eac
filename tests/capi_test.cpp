// libkova through its C header: what the API gives against what the command line gives on
// the same archives (files extracted, templates, sets), damage with and without salvage,
// extraction on the host, misuse, cancelling and allocation.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kova.h"
#include "support/allocation_count.h"
#include "support/archive_writer.h"
#include "support/examples.h"
#include "support/methods.h"
#include "support/run.h"
#include "support/volume_splitter.h"

extern "C" {
// Declared with C linkage because both functions are defined in a file compiled as C; without the
// extern "C" block the linker would look for C++-mangled names.
int capi_c_list(const void* data, size_t size, const char* password, int salvage, char* out,
                size_t room);
// Returns the text of the first check that failed, so the EXPECT at its call site can stream that
// text as the failure message.
const char* capi_c_misuse(const void* archive, size_t size);
}

namespace kova::testkit {
namespace {

namespace fs = std::filesystem;

// One entry of a walk as recorded: the kova_entry's fields copied into owned values, plus the
// bytes read and the verdict on them.
struct Item {
  int type = 0;
  // Copied into std::string; description and methodName stay empty when the entry's pointer is
  // null.
  std::string path, description, methodName;
  // status stays 0 for entries that were not read: folders, damage entries, or any entry when the
  // walk was Read::kNone.
  int method = 0, volume = 0, status = 0;
  unsigned long long size = 0, packed = 0;
  unsigned crc = 0;
  long long offset = 0, damage = 0;
  Bytes data;
};

// The result of one pass over a handle, compared whole against what the command line gives for the
// same archive.
struct Walk {
  std::vector<Item> items;
  // KOVA_END after a full walk, a negative error when kova_next failed, or the open's own code
  // when walkMemory could not open (items is then empty).
  int end = 0;  // the last code of kova_next
  // Taken from kova_complete only after the loop has ended, so it judges the whole walk.
  int complete = 0;
  std::string error;
};

// kNone passes files over unread, kPull reads them through kova_read in caller-chosen sizes, kPush
// hands a callback to kova_read_to.
enum class Read { kNone, kPull, kPush };

// Callback for kova_read_to: appends each chunk to the Bytes given as user. Returning 0 lets the
// read go on; CancelEndsTheHandle shows that a nonzero return cancels the handle.
int collect(void* user, const void* data, size_t n) {
  auto* out = static_cast<Bytes*>(user);
  const uint8_t* b = static_cast<const uint8_t*>(data);
  out->insert(out->end(), b, b + n);
  return 0;
}

// Walks the whole archive, reading every file as asked; pull reads take sizes in turn.
Walk walk(kova_archive* a, Read how, std::vector<size_t> sizes = {65536}) {
  Walk w;
  kova_entry e{};
  e.struct_size = sizeof e;
  // turn is never reset, so the size cycle runs on across members: with {5000, 3}, if one file
  // ends after a 5000-byte read, the next file starts with a 3-byte read.
  size_t turn = 0;
  while ((w.end = kova_next(a, &e)) == KOVA_OK) {
    Item it;
    it.type = e.type;
    it.path = e.path;
    it.description = e.description ? e.description : "";
    it.methodName = e.method_name ? e.method_name : "";
    it.method = e.method;
    it.size = e.size;
    it.packed = e.packed;
    it.crc = e.crc;
    it.volume = e.volume;
    it.offset = e.offset;
    it.damage = e.damage_size;
    if (e.type == KOVA_FILE && how == Read::kPull) {
      // Sized for the largest request, so whichever size the turn picks fits the buffer.
      std::vector<uint8_t> buf(*std::max_element(sizes.begin(), sizes.end()));
      long long n;
      for (;;) {
        // With {1, 7, 4093} the requests go 1, 7, 4093, 1, 7, …, which splits the data at odd
        // points.
        size_t want = sizes[turn++ % sizes.size()];
        n = kova_read(a, buf.data(), want);
        // 0 means the member is used up and a negative value is an error; either way the loop
        // stops, with the error kept in n for the status below.
        if (n <= 0) break;
        it.data.insert(it.data.end(), buf.begin(), buf.begin() + n);
      }
      // A read error wins; otherwise kova_status gives the verdict on the finished member, such as
      // a CRC mismatch.
      it.status = n < 0 ? int(n) : kova_status(a);
    } else if (e.type == KOVA_FILE && how == Read::kPush) {
      int rc = kova_read_to(a, collect, &it.data);
      // Same rule for the push form: a negative return from kova_read_to is the status, otherwise
      // kova_status decides.
      it.status = rc < 0 ? rc : kova_status(a);
    }
    w.items.push_back(it);
  }
  w.complete = kova_complete(a);
  w.error = kova_error(a);
  return w;
}

// Builds options with every field zeroed and struct_size set; each argument defaults to null or 0,
// so a call with no arguments asks for nothing special.
kova_options options(const char* password = nullptr, int salvage = 0, const char* pattern = nullptr,
                     const char* name = nullptr) {
  kova_options o{};
  o.struct_size = sizeof o;
  o.password = password;
  o.salvage = salvage;
  o.pattern = pattern;
  // name is the first volume's name; in SetsThroughCallbacks it is the first name the size
  // callback receives, followed by the later volumes' names.
  o.name = name;
  return o;
}

// When the open fails, only end is set, so callers can compare the open's code the same way as a
// walk's last code.
Walk walkMemory(const Bytes& archive, Read how, const kova_options* o = nullptr,
                std::vector<size_t> sizes = {65536}) {
  kova_archive* a = nullptr;
  int rc = kova_open_memory(&a, archive.data(), archive.size(), o);
  if (rc != KOVA_OK) {
    Walk w;
    w.end = rc;
    return w;
  }
  Walk w = walk(a, how, sizes);
  kova_close(a);
  return w;
}

// The volumes of a set, by number, as a kova_io.
struct Volumes {
  // Volume n of the set is files[n - 1]; the callbacks use this mapping to turn the library's
  // volume numbers into indexes.
  std::vector<Bytes> files;
  // Each name the size callback received, in call order and with repeats.
  std::vector<std::string> asked;
  kova_io io() {
    kova_io io{};
    io.struct_size = sizeof io;
    // The lambdas capture nothing, so they convert to plain function pointers and find this object
    // through user; the Volumes must outlive any handle opened on its io.
    io.user = this;
    io.size = [](void* user, int volume, const char* name) -> long long {
      auto* v = static_cast<Volumes*>(user);
      v->asked.push_back(name);
      // -1 for a volume number outside the set: this is how a missing volume looks to the library,
      // which then ends the walk with KOVA_E_VOLUME.
      if (volume < 1 || size_t(volume) > v->files.size()) return -1;
      return (long long)v->files[volume - 1].size();
    };
    io.read_at = [](void* user, int volume, long long offset, void* buf, size_t n) -> long long {
      auto* v = static_cast<Volumes*>(user);
      const Bytes& f = v->files[volume - 1];
      // An offset at or past the end gives 0 bytes rather than an error.
      if (offset >= (long long)f.size()) return 0;
      // Short reads, as a pipe or a network gives them.
      size_t k = std::min<size_t>({n, f.size() - size_t(offset), 777});
      std::memcpy(buf, f.data() + offset, k);
      return (long long)k;
    };
    return io;
  }
};

// What extraction by the command line writes, by the path the API names it.
std::map<std::string, Bytes> extractedByKova(const std::vector<NamedArchive>& files,
                                             const std::string& tail) {
  // Runs the command line on an in-memory DOS holding the archives and extracting into OUT, then
  // maps each file written there to the path the API gives it.
  dos::MemoryDos dos;
  for (const auto& [name, bytes] : files) dos.addFile(name, bytes);
  dos.addDirectory("OUT");
  RunResult r = runKova(dos, tail);
  // A failed run is reported here, inside the helper, so every caller gets the check.
  EXPECT_EQ(r.exitCode, 0) << r.console;
  std::map<std::string, Bytes> out;
  for (const std::string& p : dos.listPaths()) {
    // Folders are skipped because filesOf holds only files, and both maps must compare equal.
    if (p.rfind("OUT\\", 0) != 0 || dos.isDirectory(p)) continue;
    // Drops the four characters "OUT\"; together with the slash rewrite, OUT\DOCS\MANUAL.TXT
    // becomes DOCS/MANUAL.TXT.
    std::string path = p.substr(4);
    for (char& c : path)
      if (c == '\\') c = '/';
    out[path] = dos.contents(p);
  }
  return out;
}

// Keyed by path and holding only KOVA_FILE items, so it compares directly with extractedByKova's
// map.
std::map<std::string, Bytes> filesOf(const Walk& w) {
  std::map<std::string, Bytes> out;
  for (const Item& it : w.items)
    if (it.type == KOVA_FILE) out[it.path] = it.data;
  return out;
}

NamedArchive example(const std::string& name) {
  for (auto& a : exampleArchives())
    if (a.first == name) return a;
  // An unknown name gives an empty name and empty bytes.
  return {};
}

// Every example whose name starts with "backup", in exampleArchives order; that order is the
// volume order the Volumes callbacks and kova_volumes rely on.
std::vector<NamedArchive> backupSet() {
  std::vector<NamedArchive> set;
  for (auto& a : exampleArchives())
    if (a.first.rfind("backup", 0) == 0) set.push_back(a);
  return set;
}

TEST(CApi, MembersReadAsTheCommandLineExtractsThem) {
  const struct {
    const char* archive;
    const char* password;
  } cases[] = {{"demo.zut", nullptr}, {"garbled.zut", "kova"}, {"dosself.exe", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    NamedArchive arc = example(c.archive);
    // The same password goes to the command line as -g, so both sides decode garbled.zut alike.
    std::string tail = std::string(c.archive) + " OUT" + (c.password ? " -gkova" : "");
    auto want = extractedByKova({arc}, tail);
    kova_options o = options(c.password);
    // Whole blocks, odd small reads, single bytes, and the push form.
    const std::vector<std::vector<size_t>> sizes = {{65536}, {1, 7, 4093}, {1}};
    for (const auto& s : sizes) {
      Walk w = walkMemory(arc.second, Read::kPull, &o, s);
      EXPECT_EQ(w.end, KOVA_END) << w.error;
      EXPECT_TRUE(w.complete);
      EXPECT_EQ(filesOf(w), want);
      for (const Item& it : w.items) {
        if (it.type == KOVA_FILE) {
          EXPECT_EQ(it.status, KOVA_OK) << it.path;
        }
      }
    }
    EXPECT_EQ(filesOf(walkMemory(arc.second, Read::kPush, &o)), want);
  }
  // And from C, through the header compiled as C.
  NamedArchive demo = example("demo.zut");
  char out[4096];
  // The C caller reads every file, so the listing's status column reflects real reads.
  EXPECT_EQ(capi_c_list(demo.second.data(), demo.second.size(), nullptr, 0, out, sizeof out),
            KOVA_END);
  // Type 1 is a file and 2 a folder; folders end in a slash and show size 0 and CRC 0000. "end 1
  // 1" is KOVA_END followed by a complete walk.
  EXPECT_STREQ(out,
               "1 README.TXT 101 B55F 0\n1 STORED.TXT 3000 11BB 0\n1 RUNS.BIN 4000 7B77 0\n"
               "1 LZW8.TXT 6000 1978 0\n1 LZW9.TXT 9000 6BF4 0\n1 WINDOW.TXT 12000 D571 0\n"
               "2 DOCS/ 0 0000 0\n1 DOCS/MANUAL.TXT 1500 C446 0\n2 DOCS/OLD/ 0 0000 0\n"
               "1 DOCS/OLD/NOTES.TXT 27 C5F5 0\nend 1 1\n");
}

// Each member is read only after the members before it were passed over unread, and must match
// what `-p name` pipes.
TEST(CApi, AMemberReadAfterOthersWerePassedOverIsWhatATemplateGives) {
  NamedArchive demo = example("demo.zut");
  for (const char* name : {"STORED.TXT", "RUNS.BIN", "LZW8.TXT", "LZW9.TXT", "WINDOW.TXT"}) {
    SCOPED_TRACE(name);
    dos::MemoryDos dos;
    dos.addFile("DEMO.ZUT", demo.second);
    RunResult piped = runKova(dos, std::string("DEMO.ZUT -p ") + name);
    ASSERT_EQ(piped.exitCode, 0);
    kova_archive* a;
    ASSERT_EQ(kova_open_memory(&a, demo.second.data(), demo.second.size(), nullptr), KOVA_OK);
    kova_entry e{};
    e.struct_size = sizeof e;
    // Stops on the named member without reading anything before it.
    while (kova_next(a, &e) == KOVA_OK && std::strcmp(e.path, name) != 0) {
    }
    Bytes got;
    ASSERT_EQ(kova_read_to(a, collect, &got), KOVA_OK);
    EXPECT_EQ(std::string(got.begin(), got.end()), piped.data);
    kova_close(a);
    // The pattern option selects as the template does.
    kova_options o = options(nullptr, 0, name);
    Walk w = walkMemory(demo.second, Read::kPull, &o);
    // With the pattern set, the walk yields only the one matching member.
    ASSERT_EQ(w.items.size(), 1u);
    EXPECT_EQ(std::string(w.items[0].data.begin(), w.items[0].data.end()), piped.data);
  }
}

TEST(CApi, EntriesCarryTheHeadersFields) {
  ArchiveWriter w;
  // The two numbers after the data come back as dos_date and dos_time, checked further down.
  w.description(20, "About \x01 it").stored("A.TXT", {'h', 'i'}, 0x1234, 0x5678);
  w.dirBegin("SUB").description(21, "In \x82t\xE9").stored("B.TXT", {}).dirEnd();
  packed(w, "C.BIN", 10, sampleBinary(3000));
  // An item whose name holds a slash; it comes back under a name that can be created (BAD_NAME,
  // checked below).
  w.item({.type = 2, .name = "BAD/NAME", .storedSize = 1, .crc = crc16({'x'}), .originalSize = 1},
         {'x'});
  w.end();
  Walk got = walkMemory(w.bytes(), Read::kNone);
  ASSERT_EQ(got.end, KOVA_END);
  // Five entries: A.TXT, SUB/, SUB/B.TXT, C.BIN and BAD_NAME. The leading description belongs to
  // the archive, so A.TXT's own description is empty.
  ASSERT_EQ(got.items.size(), 5u);
  const Item& a = got.items[0];
  EXPECT_EQ(a.path, "A.TXT");
  EXPECT_EQ(a.method, 2);
  EXPECT_EQ(a.methodName, "stored");
  EXPECT_EQ(a.size, 2u);
  EXPECT_EQ(a.packed, 2u);
  EXPECT_EQ(a.crc, crc16({'h', 'i'}));
  EXPECT_EQ(a.volume, 1);
  EXPECT_EQ(a.description, "");
  const Item& sub = got.items[1];
  EXPECT_EQ(sub.type, KOVA_DIRECTORY);
  EXPECT_EQ(sub.path, "SUB/");
  EXPECT_EQ(got.items[2].path, "SUB/B.TXT");
  // Code page 437 as UTF-8.
  EXPECT_EQ(got.items[2].description, "In \xC3\xA9t\xCE\x98");
  EXPECT_EQ(got.items[3].path, "C.BIN");
  EXPECT_EQ(got.items[3].methodName, "window");
  // A name that cannot be created shows where it would have gone.
  EXPECT_EQ(got.items[4].path, "BAD_NAME");
  // Offsets: each header where the bytes say.
  const Bytes& b = w.bytes();
  // Each entry's offset must land on a 0x1A byte; the ASSERT first keeps the index inside the
  // archive.
  for (const Item& it : got.items) {
    ASSERT_LT(size_t(it.offset) + 1, b.size());
    EXPECT_EQ(b[size_t(it.offset)], 0x1A) << it.path;
  }
  kova_archive* h;
  ASSERT_EQ(kova_open_memory(&h, b.data(), b.size(), nullptr), KOVA_OK);
  // A description that leads the archive is known from the open on.
  EXPECT_STREQ(kova_description(h), "About \xE2\x98\xBA it");
  kova_entry e{};
  e.struct_size = sizeof e;
  ASSERT_EQ(kova_next(h, &e), KOVA_OK);
  // Reading the first entry leaves the archive description unchanged.
  EXPECT_STREQ(kova_description(h), "About \xE2\x98\xBA it");
  // raw_name is compared using its stated length, giving the name's bytes as stored.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.raw_name), e.raw_name_len), "A.TXT");
  EXPECT_EQ(e.dos_date, 0x1234u);
  EXPECT_EQ(e.dos_time, 0x5678u);
  kova_close(h);
}

TEST(CApi, SetsThroughCallbacks) {
  std::vector<NamedArchive> set = backupSet();
  ASSERT_EQ(set.size(), 3u);
  // The command line's extraction of the same three files is the reference for the callback walk.
  auto want = extractedByKova(set, "backup.zut OUT -k");
  Volumes v;
  for (auto& [name, bytes] : set) v.files.push_back(bytes);
  kova_io io = v.io();
  kova_options o = options(nullptr, 0, nullptr, "BACKUP.ZUT");
  kova_archive* a;
  ASSERT_EQ(kova_open_io(&a, &io, &o), KOVA_OK);
  // Alternating 5000- and 3-byte reads cross the volume edges at varied points.
  Walk w = walk(a, Read::kPull, {5000, 3});
  EXPECT_EQ(w.end, KOVA_END) << w.error;
  EXPECT_TRUE(w.complete);
  EXPECT_EQ(kova_volumes(a), 3);
  kova_close(a);
  EXPECT_EQ(filesOf(w), want);
  // std::unique removes only adjacent repeats, so repeated size calls for the same volume
  // collapse, while a later return to an earlier volume would still show up.
  v.asked.erase(std::unique(v.asked.begin(), v.asked.end()), v.asked.end());
  EXPECT_EQ(v.asked, (std::vector<std::string>{"BACKUP.ZUT", "BACKUP2.ZUT", "BACKUP3.ZUT"}));
  // A member that runs on into the next volume tells its true CRC before it is read.
  Walk listed;
  ASSERT_EQ(kova_open_io(&a, &io, &o), KOVA_OK);
  listed = walk(a, Read::kNone);
  kova_close(a);
  ASSERT_EQ(listed.items.size(), w.items.size());
  for (size_t i = 0; i < w.items.size(); ++i) {
    EXPECT_EQ(listed.items[i].crc, crc16(w.items[i].data)) << w.items[i].path;
    EXPECT_EQ(listed.items[i].size, w.items[i].data.size()) << w.items[i].path;
  }

  // The third volume missing: named in the error, never the end.
  v.files.pop_back();
  ASSERT_EQ(kova_open_io(&a, &io, &o), KOVA_OK);
  Walk cut = walk(a, Read::kPull);
  EXPECT_EQ(cut.end, KOVA_E_VOLUME);
  EXPECT_EQ(cut.error, "BACKUP3.ZUT is needed");
  // Once the handle has failed, kova_next keeps returning that failure, even before checking its
  // null entry argument.
  EXPECT_EQ(kova_next(a, nullptr), KOVA_E_VOLUME);
  kova_close(a);
}

// Salvage passes over the rest of a set whose last header is lost, then needs a volume
// that does not exist: what it passed over still comes out, in order, before the failure.
TEST(CApi, DamagePassedOverBeforeAFailureComesFirst) {
  Volumes v;
  for (auto& [name, bytes] : backupSet()) v.files.push_back(bytes);
  ASSERT_EQ(v.files.size(), 3u);
  // Zeroing this byte of volume 2 loses the header there, so salvage has nothing to follow through
  // the rest of the set.
  v.files[1][977] = 0;  // TABLE.BIN's header marker
  kova_io io = v.io();
  kova_options o = options(nullptr, 1, nullptr, "BACKUP.ZUT");
  kova_archive* a;
  ASSERT_EQ(kova_open_io(&a, &io, &o), KOVA_OK);
  Walk w = walk(a, Read::kPull);
  kova_close(a);
  EXPECT_EQ(w.end, KOVA_E_VOLUME);
  // Four entries: two members, damage from byte 977 to the end of volume 2, then damage in volume
  // 3, before the walk ends with KOVA_E_VOLUME.
  ASSERT_EQ(w.items.size(), 4u);
  EXPECT_EQ(w.items[1].path, "LETTER.TXT");
  EXPECT_EQ(w.items[2].type, KOVA_DAMAGE);
  EXPECT_EQ(w.items[2].volume, 2);
  EXPECT_EQ(w.items[2].offset, 977);
  EXPECT_EQ(w.items[2].damage, (long long)v.files[1].size() - 977);
  EXPECT_EQ(w.items[3].type, KOVA_DAMAGE);
  EXPECT_EQ(w.items[3].volume, 3);
}

// A read failing inside a member: what was decoded before it is given whatever the size of
// the reads, and the failure comes at the next call.
TEST(CApi, AFailureInsideAMemberKeepsWhatWasRead) {
  ArchiveWriter w;
  // 100000 bytes, stored, so the output grows steadily as the input is read.
  w.stored("A.TXT", sampleText(100000)).end();
  struct Failing {
    Bytes file;
    long long failAt;
  } f{w.bytes(), 50000};
  kova_io io{};
  io.struct_size = sizeof io;
  io.user = &f;
  io.size = [](void* user, int volume, const char*) -> long long {
    return volume == 1 ? (long long)static_cast<Failing*>(user)->file.size() : -1;
  };
  io.read_at = [](void* user, int, long long offset, void* buf, size_t n) -> long long {
    auto* f = static_cast<Failing*>(user);
    // The whole request fails even when part of it would fit, so no read after the fault returns
    // any bytes.
    if (offset + (long long)n > f->failAt) return -1;
    std::memcpy(buf, f->file.data() + offset, n);
    return (long long)n;
  };
  std::vector<Bytes> got;
  // The three sizes cover reads smaller than a block, exactly one block, and larger than the whole
  // member.
  for (size_t size : {size_t(100), size_t(65536), size_t(200000)}) {
    SCOPED_TRACE(size);
    kova_archive* a;
    ASSERT_EQ(kova_open_io(&a, &io, nullptr), KOVA_OK);
    Walk r = walk(a, Read::kPull, {size});
    kova_close(a);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].status, KOVA_E_IO);
    EXPECT_FALSE(r.items[0].data.empty());
    got.push_back(r.items[0].data);
  }
  // All three read sizes must hand over the same decoded bytes before the failure.
  EXPECT_EQ(got[1], got[0]);
  EXPECT_EQ(got[2], got[0]);
}

TEST(CApi, WrongPasswordGivesCrcFailures) {
  NamedArchive garbled = example("garbled.zut");
  // "KoVa" decodes correctly because passwords are taken in capitals; "nope" does not.
  kova_options right = options("KoVa"), wrong = options("nope");
  for (const Item& it : walkMemory(garbled.second, Read::kPull, &right).items)
    EXPECT_EQ(it.status, KOVA_OK);
  Walk w = walkMemory(garbled.second, Read::kPull, &wrong);
  EXPECT_EQ(w.end, KOVA_END);
  ASSERT_EQ(w.items.size(), 2u);
  // A wrong key yields a CRC failure on the first member; for the second, any status other than OK
  // is accepted.
  EXPECT_EQ(w.items[0].status, KOVA_BAD_CRC);
  EXPECT_NE(w.items[1].status, KOVA_OK);
}

// Stored data may go straight into a caller's buffer that holds a whole block: reads of
// every size around the block size, plain, garbled and across volumes, as extracted.
TEST(CApi, LargeStoredMembersInReadsOfAnySize) {
  Bytes big(150001);
  uint32_t x = 7;
  // A linear congruential step keeps the top byte of each value, giving bytes that look random
  // across all 150001 of them.
  for (uint8_t& b : big) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
  // The sizes fall just below, at and around the whole member, with odd mixes, so reads straddle
  // block edges in many ways.
  const std::vector<std::vector<size_t>> sizes = {{65536},    {40000},  {39999, 80001, 1},
                                                  {40000, 3}, {150001}, {7}};
  for (const char* password : {(const char*)nullptr, "kova"}) {
    ArchiveWriter w;
    if (password) w.password("KOVA");  // passwords are taken in capitals
    w.stored("BIG.BIN", big).stored("SMALL.TXT", sampleText(100)).stored("BIG2.BIN", big).end();
    VolumeSplit split;
    // The cut falls mid-archive; sentinel asks the splitter for the form whose cut member's true
    // header the reader finds in the next volume's table.
    split.cuts = {w.bytes().size() / 2};
    split.sentinel = true;
    std::vector<Bytes> parts = splitVolumes(w.bytes(), split);
    std::string flag = password ? std::string(" -g") + password : "";
    auto want = extractedByKova({{"BIG.ZUT", w.bytes()}}, "BIG.ZUT OUT" + flag);
    // The single archive's command-line extraction is the reference; the split set must give the
    // same files.
    ASSERT_EQ(want["BIG.BIN"], big);
    EXPECT_EQ(
        extractedByKova({{"SET.ZUT", parts[0]}, {"SET2.ZUT", parts[1]}}, "SET.ZUT OUT -k" + flag),
        want);
    kova_options o = options(password, 0, nullptr, "SET.ZUT");
    for (const auto& s : sizes) {
      SCOPED_TRACE(testing::PrintToString(s) + (password ? " garbled" : ""));
      // The single archive is also walked with these options; its name field is meant for the set.
      Walk single = walkMemory(w.bytes(), Read::kPull, &o, s);
      EXPECT_EQ(single.end, KOVA_END) << single.error;
      EXPECT_EQ(filesOf(single), want);
      Volumes v;
      v.files = parts;
      kova_io io = v.io();
      kova_archive* a;
      ASSERT_EQ(kova_open_io(&a, &io, &o), KOVA_OK);
      Walk set = walk(a, Read::kPull, s);
      kova_close(a);
      EXPECT_EQ(set.end, KOVA_END) << set.error;
      EXPECT_EQ(filesOf(set), want);
      // Every member of the set must pass its check, including the one split across the cut.
      for (const Item& it : set.items) EXPECT_EQ(it.status, KOVA_OK) << it.path;
    }
  }
}

// With salvage every damage entry of the command line's JSON document comes as a
// KOVA_DAMAGE entry, damage read past (size 0, with its message) as well as bytes passed
// over, in the same order, on faults the writer did not shape.
TEST(CApi, DamageEntriesAsTheCommandLineReportsThem) {
  const Bytes demo = example("demo.zut").second;
  struct Fault {
    const char* name;
    std::function<void(Bytes&)> apply;
  };
  // Headers are 29 bytes, so a member's header starts 29 bytes before its data; byte 15 of it lies
  // in the size field the fault names refer to.
  auto header = [&](const char* member) { return memberData(demo, member).first - 29; };
  const Fault faults[] = {
      {"a header's size too large", [&](Bytes& b) { b[header("RUNS.BIN") + 15] ^= 0x01; }},
      {"a header's size too small", [&](Bytes& b) { b[header("LZW9.TXT") + 15] ^= 0x02; }},
      {"junk inside a member",
       [&](Bytes& b) { b.insert(b.begin() + header("LZW8.TXT") + 60, 40, 7); }},
      {"bytes lost from a member",
       [&](Bytes& b) {
         b.erase(b.begin() + header("WINDOW.TXT") + 200, b.begin() + header("WINDOW.TXT") + 260);
       }},
      {"flips, junk and a cut",
       [&](Bytes& b) {
         b[header("STORED.TXT") + 40] ^= 0x55;
         b[header("LZW9.TXT") + 15] ^= 0x04;
         b.insert(b.begin() + header("MANUAL.TXT"), 33, 0x1A);
         b.resize(b.size() - 20);
       }},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    Bytes bad = demo;
    f.apply(bad);
    dos::MemoryDos dos;
    dos.addFile("BAD.ZUT", bad);
    // The command line's JSON output is the reference; its damage lines are kept and their
    // trailing commas removed so they compare with the lines built below.
    RunResult r = runKova(dos, "BAD.ZUT -tjkr");
    std::vector<std::string> want;
    std::istringstream lines(r.data);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("{\"type\": \"damage\"", 0) != 0) continue;
      if (line.back() == ',') line.pop_back();
      want.push_back(line);
    }
    kova_options o = options(nullptr, 1);
    kova_archive* a;
    ASSERT_EQ(kova_open_memory(&a, bad.data(), bad.size(), &o), KOVA_OK);
    kova_entry e{};
    e.struct_size = sizeof e;
    std::vector<std::string> got;
    while (kova_next(a, &e) == KOVA_OK) {
      if (e.type != KOVA_DAMAGE) continue;
      // Built with the same key order and spacing as the JSON, so equal damage gives equal text.
      std::string line = "{\"type\": \"damage\", \"offset\": " + std::to_string(e.offset) +
                         ", \"size\": " + std::to_string(e.damage_size) +
                         ", \"volume\": " + std::to_string(e.volume);
      // A message is present exactly when damage_size is 0, which is damage read past rather than
      // bytes passed over.
      EXPECT_EQ(e.message == nullptr, e.damage_size != 0);
      if (e.message != nullptr) line += std::string(", \"message\": \"") + e.message + "\"";
      got.push_back(line + "}");
    }
    kova_close(a);
    // Each fault must yield at least one damage entry; otherwise two empty lists would compare
    // equal.
    EXPECT_FALSE(want.empty()) << r.data;
    EXPECT_EQ(got, want);
  }
}

TEST(CApi, DamageWithAndWithoutSalvage) {
  ArchiveWriter w;
  w.stored("A.TXT", sampleText(2000));
  Bytes head = w.bytes();
  w.raw(Bytes(100, 0x55));
  // The archive's length before the junk is the junk's offset.
  size_t junkAt = head.size();
  packed(w, "B.TXT", 9, sampleText(3000, 4));
  w.stored("C.TXT", sampleText(500, 5)).end();
  const Bytes& damaged = w.bytes();

  Walk plain = walkMemory(damaged, Read::kPull);
  // Without salvage the junk stops the walk with KOVA_E_FORMAT after the one good member.
  EXPECT_EQ(plain.end, KOVA_E_FORMAT);
  EXPECT_EQ(plain.items.size(), 1u);

  kova_options s = options(nullptr, 1);
  Walk salvaged = walkMemory(damaged, Read::kPull, &s);
  EXPECT_EQ(salvaged.end, KOVA_END);
  EXPECT_TRUE(salvaged.complete);
  // A.TXT, the 100-byte damage, B.TXT and C.TXT, in that order.
  ASSERT_EQ(salvaged.items.size(), 4u);
  EXPECT_EQ(salvaged.items[1].type, KOVA_DAMAGE);
  EXPECT_EQ(salvaged.items[1].offset, (long long)junkAt);
  EXPECT_EQ(salvaged.items[1].damage, 100);
  EXPECT_EQ(salvaged.items[1].volume, 1);
  EXPECT_EQ(salvaged.items[2].path, "B.TXT");
  EXPECT_EQ(salvaged.items[2].data, sampleText(3000, 4));
  EXPECT_EQ(salvaged.items[3].status, KOVA_OK);

  // Cut inside the last member: kept as far as it goes, reported cut, no end marker.
  Bytes cut(damaged.begin(), damaged.end() - 300);
  Walk c = walkMemory(cut, Read::kPull, &s);
  EXPECT_EQ(c.end, KOVA_END);
  EXPECT_FALSE(c.complete);
  EXPECT_EQ(c.items.back().status, KOVA_CUT);
  Walk noSalvage = walkMemory(cut, Read::kPull);
  // Without salvage the same cut ends the walk with an error.
  EXPECT_LT(noSalvage.end, 0);

  // A flipped bit in LZW data: the status says so, the walk goes on.
  Bytes flipped = damaged;
  // Past A.TXT come 100 junk bytes and B.TXT's 29-byte header, so this flips a bit 50 bytes into
  // B.TXT's LZW data.
  flipped[junkAt + 100 + 29 + 50] ^= 0x10;
  Walk f = walkMemory(flipped, Read::kPull, &s);
  EXPECT_EQ(f.end, KOVA_END);
  int bad = 0;
  for (const Item& it : f.items) bad += it.type == KOVA_FILE && it.status != KOVA_OK;
  EXPECT_GE(bad, 1);
}

TEST(CApi, WhatIsNoArchiveIsSaid) {
  // Set to a non-null value so the check below shows that a failed open clears it.
  kova_archive* a = reinterpret_cast<kova_archive*>(1);
  Bytes text(5000, 'x');
  EXPECT_EQ(kova_open_memory(&a, text.data(), text.size(), nullptr), KOVA_E_NOT_ARCHIVE);
  EXPECT_EQ(a, nullptr);
  // Empty input is reported as not an archive rather than as an I/O error.
  EXPECT_EQ(kova_open_memory(&a, "", 0, nullptr), KOVA_E_NOT_ARCHIVE);
  EXPECT_EQ(kova_open_path(&a, "/nonexistent/x.zut", nullptr), KOVA_E_IO);
  EXPECT_STREQ(kova_version(), "1.0.0");
}

TEST(CApi, MisuseIsAnsweredNotCrashed) {
  NamedArchive demo = example("demo.zut");
  const char* failed = capi_c_misuse(demo.second.data(), demo.second.size());
  EXPECT_EQ(failed, nullptr) << failed;
}

TEST(CApi, CancelEndsTheHandle) {
  NamedArchive demo = example("demo.zut");
  kova_archive* a;
  ASSERT_EQ(kova_open_memory(&a, demo.second.data(), demo.second.size(), nullptr), KOVA_OK);
  kova_entry e{};
  e.struct_size = sizeof e;
  ASSERT_EQ(kova_next(a, &e), KOVA_OK);
  int calls = 0;
  // Returns the incremented count, so the first call returns 1; the count staying at 1 shows that
  // no further chunk was delivered.
  auto stop = [](void* user, const void*, size_t) { return ++*static_cast<int*>(user); };
  EXPECT_EQ(kova_read_to(a, stop, &calls), KOVA_E_CANCELLED);
  EXPECT_EQ(calls, 1);
  // The cancel lasts: the next call on the handle reports it again.
  EXPECT_EQ(kova_next(a, &e), KOVA_E_CANCELLED);
  kova_close(a);
  ASSERT_EQ(kova_open_memory(&a, demo.second.data(), demo.second.size(), nullptr), KOVA_OK);
  // Cancelling before any entry is read has the same effect.
  kova_cancel(a);
  EXPECT_EQ(kova_next(a, &e), KOVA_E_CANCELLED);
  kova_close(a);
}

TEST(CApi, NothingIsAllocatedAfterTheFirstRead) {
  NamedArchive demo = example("demo.zut");
  kova_archive* a;
  ASSERT_EQ(kova_open_memory(&a, demo.second.data(), demo.second.size(), nullptr), KOVA_OK);
  kova_entry e{};
  e.struct_size = sizeof e;
  ASSERT_EQ(kova_next(a, &e), KOVA_OK);
  uint8_t buf[100];
  // The first read happens before counting starts, so buffers set up for reading are not counted;
  // after that, walking the rest must allocate nothing.
  ASSERT_GT(kova_read(a, buf, sizeof buf), 0);
  allocations::counted = 0;
  allocations::counting = true;
  int rc;
  while ((rc = kova_next(a, &e)) == KOVA_OK)
    if (e.type == KOVA_FILE)
      while (kova_read(a, buf, sizeof buf) > 0) {
      }
  allocations::counting = false;
  EXPECT_EQ(rc, KOVA_END);
  EXPECT_EQ(allocations::counted, 0);
  kova_close(a);
}

// ---------------------------------------------------------------------------------------
// Extraction on the host

class CApiExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place; TearDown removes the whole tree.
    char pattern[] = "/tmp/kova-capi-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    out = root / "out";
    fs::create_directory(out);
  }
  void TearDown() override { fs::remove_all(root); }
  // Extracts every item; returns the codes of kova_extract in order.
  std::vector<int> extractAll(const Bytes& archive, int flags, const kova_options* o = nullptr) {
    std::vector<int> codes;
    kova_archive* a;
    EXPECT_EQ(kova_open_memory(&a, archive.data(), archive.size(), o), KOVA_OK);
    kova_entry e{};
    e.struct_size = sizeof e;
    while (kova_next(a, &e) == KOVA_OK) codes.push_back(kova_extract(a, out.c_str(), flags));
    kova_close(a);
    return codes;
  }
  static std::string read(const fs::path& p) {
    std::string s;
    FILE* f = fopen(p.c_str(), "rb");
    // A missing file reads as "<missing>", so the comparison fails with a readable value.
    if (f == nullptr) return "<missing>";
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
    fclose(f);
    return s;
  }
  fs::path root, out;
};

TEST_F(CApiExtract, WritesFilesFoldersAndDates) {
  NamedArchive demo = example("demo.zut");
  auto want = extractedByKova({demo}, "demo.zut OUT");
  std::vector<int> codes = extractAll(demo.second, 0);
  for (int c : codes) EXPECT_EQ(c, KOVA_OK);
  for (auto& [path, bytes] : want)
    EXPECT_EQ(read(out / path), std::string(bytes.begin(), bytes.end())) << path;
  struct stat st;
  ASSERT_EQ(stat((out / "DOCS/OLD/NOTES.TXT").c_str(), &st), 0);
  struct tm t;
  localtime_r(&st.st_mtime, &t);
  // Checked in local time because the stored DOS date and time carry no time zone.
  EXPECT_EQ(t.tm_year + 1900, 1994);
  EXPECT_EQ(t.tm_mon + 1, 6);
  EXPECT_EQ(t.tm_mday, 12);
  // Again: the files exist; only with KOVA_OVERWRITE are they replaced.
  for (int c : extractAll(demo.second, 0)) {
    if (c != KOVA_OK) {
      EXPECT_EQ(c, KOVA_E_WRITE);
    }
  }
  for (int c : extractAll(demo.second, KOVA_OVERWRITE)) EXPECT_EQ(c, KOVA_OK);
}

// A file that cannot be written to its end (here the process's file size limit) ends the
// handle with KOVA_E_WRITE and names the file; run in a child, as the limit is the process's.
TEST_F(CApiExtract, AFileThatCannotBeWrittenEndsTheHandle) {
  NamedArchive demo = example("demo.zut");
  int sink[2];
  ASSERT_EQ(pipe(sink), 0);
  // The limit is set only in the child, so the parent and later tests keep theirs.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ignoring SIGXFSZ turns a write past the limit into a failed write instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    // 1000 bytes: README.TXT, at 101 bytes, fits; STORED.TXT, at 3000 bytes, does not.
    struct rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    kova_archive* a;
    kova_open_memory(&a, demo.second.data(), demo.second.size(), nullptr);
    kova_entry e{};
    e.struct_size = sizeof e;
    std::string got;
    while (kova_next(a, &e) == KOVA_OK) {
      int rc = kova_extract(a, out.c_str(), 0);
      got += std::string(e.path) + " " + std::to_string(rc) + "\n";
      if (rc != KOVA_OK) break;
    }
    got += kova_error(a) + std::string("\n") + std::to_string(kova_next(a, &e));
    kova_close(a);
    (void)!write(sink[1], got.data(), got.size());
    _exit(0);
  }
  close(sink[1]);
  std::string got;
  char b[512];
  for (ssize_t n; (n = ::read(sink[0], b, sizeof b)) > 0;) got.append(b, size_t(n));
  close(sink[0]);
  waitpid(child, nullptr, 0);
  // STORED.TXT fails with -6, the error text names it, and the following kova_next repeats -6.
  EXPECT_EQ(got, "README.TXT 0\nSTORED.TXT -6\nSTORED.TXT: the file could not be written\n-6");
}

TEST_F(CApiExtract, NeverWritesThroughALink) {
  ArchiveWriter w;
  w.stored("README.TXT", {'n', 'e', 'w'}).dirBegin("DOCS").stored("A.TXT", {'a'}).dirEnd();
  w.stored("HARD.TXT", {'h'}).end();
  fs::path outside = root / "outside";
  fs::create_directory(outside);
  {
    FILE* f = fopen((outside / "victim").c_str(), "wb");
    fputs("keep", f);
    fclose(f);
  }
  // Three traps: README.TXT is a link to victim, DOCS is a link to the outside folder, and
  // HARD.TXT below is a second name for victim.
  fs::create_symlink(outside / "victim", out / "README.TXT");
  fs::create_directory_symlink(outside, out / "DOCS");
  fs::create_hard_link(outside / "victim", out / "HARD.TXT");
  std::vector<int> codes = extractAll(w.bytes(), KOVA_OVERWRITE);
  ASSERT_EQ(codes.size(), 4u);
  EXPECT_EQ(codes[0], KOVA_OK);       // the link at README.TXT is replaced
  EXPECT_EQ(codes[1], KOVA_E_WRITE);  // DOCS is a link: not followed
  EXPECT_EQ(codes[2], KOVA_E_WRITE);
  EXPECT_EQ(codes[3], KOVA_OK);  // the other name of a file is replaced, not rewritten
  // None of the three paths may have changed victim's contents.
  EXPECT_EQ(read(outside / "victim"), "keep");
  // A.TXT must not appear beyond the DOCS link.
  EXPECT_FALSE(fs::exists(outside / "A.TXT"));
  EXPECT_FALSE(fs::is_symlink(out / "README.TXT"));
  EXPECT_EQ(read(out / "README.TXT"), "new");
  EXPECT_EQ(read(out / "HARD.TXT"), "h");
}

TEST_F(CApiExtract, DamagedMembersAreKeptAndSaid) {
  ArchiveWriter w;
  // The header values given here do not match the data, so the member is judged damaged; it is
  // still written, with KOVA_E_DAMAGED.
  w.member("BAD.TXT", 2, {'b', 'a', 'd'}, 0x1111, 3).end();
  std::vector<int> codes = extractAll(w.bytes(), 0);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0], KOVA_E_DAMAGED);
  EXPECT_EQ(read(out / "BAD.TXT"), "bad");
  kova_options s = options(nullptr, 1);
  // With salvage the same member extracts with KOVA_OK; KOVA_OVERWRITE replaces the copy from the
  // first run.
  codes = extractAll(w.bytes(), KOVA_OVERWRITE, &s);
  EXPECT_EQ(codes[0], KOVA_OK);
}

// A name the command line would not create, for a file or a folder: the walk lists it and
// goes on to what follows (as `kova -p` does), and nothing of it is written.
TEST_F(CApiExtract, NamesTheCommandLineRefusesAreListedNotWritten) {
  const struct {
    const char* name;
    bool folder;
  } cases[] = {{"..", false}, {"A/B.TXT", false}, {"C:X.TXT", false}, {"..", true},
               {".", true},   {"A/B", true},      {"A\\B", true},     {"C:", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveWriter w;
    if (c.folder) w.dirBegin(c.name);
    w.stored(c.folder ? "X.TXT" : c.name, {'x'});
    // For folder cases, a SUB with a file inside is nested in the refused folder; none of it may
    // be created.
    if (c.folder) w.dirBegin("SUB").stored("Y.TXT", {'y'}).dirEnd().dirEnd();
    w.stored("OK.TXT", {'o', 'k'}).end();
    // A fresh target for each case, removed at the end of the loop.
    fs::create_directory(out / "in");
    kova_archive* a;
    ASSERT_EQ(kova_open_memory(&a, w.bytes().data(), w.bytes().size(), nullptr), KOVA_OK);
    kova_entry e{};
    e.struct_size = sizeof e;
    int rc;
    std::vector<int> codes;
    std::string last;
    while ((rc = kova_next(a, &e)) == KOVA_OK) {
      last = e.path;
      codes.push_back(kova_extract(a, (out / "in").c_str(), 0));
    }
    EXPECT_EQ(rc, KOVA_END) << kova_error(a);
    EXPECT_EQ(last, "OK.TXT");
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), KOVA_OK);
    // Every item before OK.TXT, files and folders alike, must be refused with KOVA_E_WRITE.
    for (size_t i = 0; i + 1 < codes.size(); ++i) EXPECT_EQ(codes[i], KOVA_E_WRITE) << i;
    kova_close(a);
    std::vector<std::string> made;
    // Lists everything under root, so anything written outside out/in shows up as well.
    for (auto& f : fs::recursive_directory_iterator(root))
      made.push_back(fs::relative(f.path(), root).string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"out", "out/in", "out/in/OK.TXT"}));
    fs::remove_all(out / "in");
  }
}

TEST_F(CApiExtract, FindsLaterVolumesBesideTheFirstWhateverTheirCase) {
  std::vector<NamedArchive> set = backupSet();
  // The names on disk differ in case from one another and from the upper-case names the set
  // expects; opening the first must still find the other two.
  const char* names[] = {"Backup.zut", "BACKUP2.ZUT", "backup3.Zut"};
  for (size_t i = 0; i < set.size(); ++i) {
    FILE* f = fopen((root / names[i]).c_str(), "wb");
    fwrite(set[i].second.data(), 1, set[i].second.size(), f);
    fclose(f);
  }
  kova_archive* a;
  ASSERT_EQ(kova_open_path(&a, (root / "Backup.zut").c_str(), nullptr), KOVA_OK);
  Walk w = walk(a, Read::kPull);
  EXPECT_EQ(w.end, KOVA_END) << w.error;
  EXPECT_EQ(kova_volumes(a), 3);
  kova_close(a);
  EXPECT_EQ(filesOf(w), extractedByKova(set, "backup.zut OUT -k"));
}

}  // namespace
}  // namespace kova::testkit
