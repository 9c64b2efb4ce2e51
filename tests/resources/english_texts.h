// The English messages of opla, as the catalogue must hold them: a copy kept
// apart from the resource script, so that the compiled catalogue is checked
// against the texts and not against itself.
#pragma once

#include <string>

// Spells out the expected messages as UTF-16 constants, so that tests can compare a loaded text in
// full. The US usage text is derived from this one at start-up, so this definition has to stay
// above it. The string ends in a newline and has 1423 units; loadstring_test.cpp repeats that
// number, so an edit here has to be matched there and in the catalogue.
inline const std::u16string kUsageEnglish =
    u"Start a program, or open a document in the program normally used for files\n"
    u"with that suffix.\n"
    u"Usage:\n"
    u"opla [options] program_filename [...]\n"
    u"opla [options] document_filename\n"
    u"\n"
    u"Options:\n"
    u"\"title\"        Specifies the title of the child windows.\n"
    u"/d directory   Start the program in the specified directory.\n"
    u"/b             Don't create a new console for the program.\n"
    u"/i             Start the program with fresh environment variables.\n"
    u"/min           Start the program minimised.\n"
    u"/max           Start the program maximised.\n"
    u"/low           Start the program in the idle priority class.\n"
    u"/normal        Start the program in the normal priority class.\n"
    u"/high          Start the program in the high priority class.\n"
    u"/realtime      Start the program in the realtime priority class.\n"
    u"/abovenormal   Start the program in the abovenormal priority class.\n"
    u"/belownormal   Start the program in the belownormal priority class.\n"
    u"/node n        Start the program on the specified NUMA node.\n"
    u"/affinity mask Start the program with the specified affinity mask.\n"
    u"/machine arch  Force using a specific architecture (x86,arm,amd64,arm64).\n"
    u"/wait          Wait for the program to finish, then exit with its exit code.\n"
    u"/unix          Use a Unix filename and start the file like Windows Explorer.\n"
    u"/exec          Exec the specified file (for internal Zelk usage).\n"
    u"/ProgIDOpen    Open a document using the specified progID.\n"
    u"/?             Display this help and exit.\n";

// Language 1033 differs only in two words.
inline const std::u16string kUsageUS = [] {
  std::u16string s = kUsageEnglish;
  // Each British word occurs once and has 9 letters, as its US form does, so the length stays
  // 1423. Were the word gone from the English text, find would return npos and replace would throw
  // std::out_of_range while globals are being initialised.
  s.replace(s.find(u"minimised"), 9, u"minimized");
  s.replace(s.find(u"maximised"), 9, u"maximized");
  return s;
}();

// Unlike the usage text, this has no newline at its end.
inline const std::u16string kLaunchFailedEnglish =
    u"Application could not be started, or no application associated with the specified file.\n"
    u"ShellExecuteEx failed";

// 66 units long; the truncation test picks its buffer sizes by that.
inline const std::u16string kUnixPathFailedEnglish =
    u"Could not translate the specified Unix filename to a DOS filename.";
