// The program's messages as the tests expect them, byte for byte, in one place, and the
// paths of the programs that host tests run.
#pragma once

#include <string>

#include "driver/program.h"

namespace kova::testkit {

inline const std::string kBannerText = kBanner;
inline const std::string kProblem = "\r\nThere is a problem with the compressed file\r\n";
inline const std::string kAdvice = "\r\nYou should use the full ZUT program to read this file\r\n";
inline const std::string kCrcFailed = "\r\n     Error - This file failed CRC check.\r\n";
inline const std::string kReadFailed = "\r\nUnable to read compressed file\r\n";
inline const std::string kWriteFailed = "\r\nUnable to write to data file.\r\n";
inline const std::string kNotFirst = "\r\nThis is not the first file in the set.\r\n";
inline const std::string kWrongDisk = "\r\nThis does not seem to be the right disk. ";
inline const std::string kAsk = "  Are you ready to continue (Y or N) ? ";
inline const std::string kMissingVolume =
    "\r\nThe next volume is missing or is not the right one: ";
inline const std::string kFormatError =
    "\r\nFormat error - extra characters on command line - ignored\r\n";
inline const std::string kUsage =
    "\r\nUsage:  KOVA <archive name> [/o] [/q] [/g<password>] [<path>] [<template>]\r\n"
    "Where:\r\n"
    "      <archive name> is the name of the compressed archive file\r\n"
    "      <path> is the location to put the extracted files\r\n"
    "      /o = Overwrite existing files when extracting\r\n"
    "      /q = Quiet, do not display messages\r\n"
    "      /g<password> = use password on Garbled archive\r\n"
    "\r\n";
// The usage screen's own notice, behind kUsage; then the closing notice, which shows even
// in quiet mode.
inline const std::string kUsageNotice =
    "KOVA is free software: copy it and give it away as you like.\r\n";
inline const std::string kClosingNotice =
    "\r\nKOVA reads standard ZUT archives; to make them, use the full ZUT program.\r\n";

inline std::string extracting(const std::string& path) {
  return "\r\n      Extracting file: " + path;
}

// The disk-change question for the volume numbered `disk`.
inline std::string prompt(const std::string& disk, const std::string& description = "archive") {
  return "\r\nPlease change to " + description + " disk " + disk + "\r\n" + kAsk;
}

inline const std::string kKova = std::string(KOVA_BINARY_DIR) + "/kova";
inline const std::string kStub = std::string(KOVA_BINARY_DIR) + "/kova-sfx";

}  // namespace kova::testkit
