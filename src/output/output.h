// Output files and directories: the output path of each entry, the DirFrame stack, the
// overwrite question, writing the OutputBuffer, the file's date and time.
//
//   prepareOutput  per entry: makes or leaves a directory, or opens the member's file;
//                  -1 on failure (message printed, exitCode 1), else the type to go on
//                  with (1 when an existing file is left alone).
//   openOutput     test first (open, else create) or create; 0 or the DOS error.
//   writeOutput    the write stage: OutputBuffer[0 .. outputFill) to the file.
//   setOutputTime  commits the file (a failure ends the run as a failed write does), then
//                  stamps it with the member's date and time.
#pragma once

#include <cstdint>

namespace kova {
struct Program;
}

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
};

void buildRootFrame(Program& p, char* insertion);
int prepareOutput(Program& p, int type);
uint16_t openOutput(Program& p, OpenMode mode);
void writeOutput(Program& p);
void setOutputTime(Program& p);

}  // namespace kova::output
