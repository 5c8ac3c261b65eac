// Output files and directories: the output path of each entry, the DirFrame stack, the
// overwrite question, writing the OutputBuffer, the file's date and time.
//
//   placeEntry     per entry: the entry's path in outputPath and the DirFrame stack, with
//                  nothing created; -1 for a directory the archive cannot have (message
//                  printed, exitCode 1), else the type. Unsafe names are refused only where
//                  something is created: the look-inside modes show them as they are.
//   prepareOutput  placeEntry, then makes the directory or opens the member's file;
//                  -1 on failure (message printed, exitCode 1), else the type to go on
//                  with (1 when an existing file is left alone).
//   archivePath    the entry's path inside the archive: outputPath behind the prefix.
//   openOutput     test first (open, else create) or create; 0 or the DOS error.
//   writeOutput    the write stage: OutputBuffer[0 .. outputFill) to the file.
//   discardOutput  the write stage of a test: the bytes are dropped.
//   pipeOutput     the write stage of a pipe: the bytes go to the data stream.
//   setOutputTime  commits the file, then stamps it with the member's date and time.
//
// A write stage that cannot write, or a file whose commit fails, throws WriteFailed: the
// member's run stops at once and the extraction loop decides what follows.
#pragma once

#include <cstdint>

namespace kova {
struct Engine;
struct Program;
}  // namespace kova

namespace kova::output {

// One level of directory nesting, kept in the ArgumentArea behind the root frame.
struct DirFrame {
  char* insertion;  // where the next name at this level is written in outputPath
  DirFrame* link;   // the enclosing frame; null for the root
};

enum OpenMode : uint8_t { kTestFirst, kCreate };
enum OpenKind : uint16_t { kOpenedExisting = 1, kCreated = 2 };

struct Output {
  uint16_t outputHandle = 0;
  uint16_t openKind = 0;
  DirFrame* dirTop = nullptr;
  DirFrame* root = nullptr;
};

struct WriteFailed {};

void buildRootFrame(Program& p, char* insertion);
int placeEntry(Program& p, int type);
int prepareOutput(Program& p, int type);
const char* archivePath(const Program& p);
uint16_t openOutput(Program& p, OpenMode mode);
// The write stages take the engine, as every stage does; they belong to the program.
void writeOutput(Engine& p);
void discardOutput(Engine& p);
void pipeOutput(Engine& p);
void setOutputTime(Program& p);

}  // namespace kova::output
