// The system messages: what FormatMessageW shows for an error code.
#include <algorithm>

#include "../internal/sysmessages.h"

namespace host {

// Codes 26 to 32 are also the shell's SE_ERR_* codes, which the launcher
// reports through this table as they stand (SE_ERR_NOASSOC is 31), so their
// texts name both meanings; 2, 3, 5 and 8 mean the same in both.
const SystemMessage system_messages[] = {
    {0, u"The operation completed without an error.\n"},
    {1, u"The function asked for is not valid for this object.\n"},
    {2, u"No file of that name was found.\n"},
    {3, u"A directory on the way to the file does not exist.\n"},
    {4, u"The process has too many files open.\n"},
    {5, u"Permission was refused for the file or object.\n"},
    {6, u"The handle does not stand for an open object.\n"},
    {8, u"There is not enough memory for the operation.\n"},
    {10, u"The environment is not in a usable form, or it is too large.\n"},
    {11, u"The program file is not in a form that can be loaded.\n"},
    {12, u"The access mode asked for is not valid.\n"},
    {13, u"The data are not valid.\n"},
    {14, u"Memory ran out before the operation could finish.\n"},
    {15, u"No drive of that letter is defined.\n"},
    {18, u"There are no more files to list.\n"},
    {19, u"The medium can only be read, not written.\n"},
    {21, u"The device is not ready.\n"},
    {26, u"The file is in use and cannot be shared, or the disk cannot be accessed.\n"},
    {27, u"The association for this kind of file is incomplete, or the drive cannot find a "
         u"sector.\n"},
    {28, u"The request to the application timed out, or the printer has run out of paper.\n"},
    {29, u"The request to the application failed, or the device could not be written to.\n"},
    {30, u"The application is busy with other requests, or the device could not be read.\n"},
    {31, u"No application is associated with this kind of file, or a device is not "
         u"working.\n"},
    {32, u"The file is in use by another process, or a library that the program needs was "
         u"not found.\n"},
    {38, u"The end of the file was reached.\n"},
    {39, u"The disk is full.\n"},
    {50, u"The operation is not supported for this object or on this system.\n"},
    {53, u"No network location of that name could be reached.\n"},
    {80, u"A file of that name is already there.\n"},
    {82, u"The file or directory could not be created.\n"},
    {87, u"A parameter of the call is not valid.\n"},
    {89, u"No process can be started now: the limit on processes is reached.\n"},
    {109, u"The other end of the pipe has been closed.\n"},
    {111, u"The name does not fit in the space given for it.\n"},
    {112, u"There is no space left on the disk.\n"},
    {120, u"This function is not available on this system.\n"},
    {122, u"The buffer given is too small for the data.\n"},
    {123, u"The name is not a valid file, directory or drive name.\n"},
    {126, u"The module was not found.\n"},
    {127, u"The module does not export that function.\n"},
    {131, u"The file position would lie before the start of the file.\n"},
    {145, u"The directory still holds files.\n"},
    {170, u"The resource is in use.\n"},
    {183, u"An object of that name is already there.\n"},
    {193, u"%1 is not a program that this system can run.\n"},
    {203, u"The environment has no variable of that name.\n"},
    {206, u"The name or the path is longer than the system allows.\n"},
    {231, u"Every instance of the pipe is in use.\n"},
    {232, u"Nothing reads from the pipe any more.\n"},
    {233, u"No process holds the other end of the pipe.\n"},
    {234, u"More data are available than the buffer holds.\n"},
    {258, u"The time allowed for the wait ran out.\n"},
    {267, u"The name is not that of a directory.\n"},
    {317, u"The system has no text for this message number.\n"},
    {740, u"The operation needs higher privileges than the caller holds.\n"},
    {998, u"The memory given to the call cannot be accessed.\n"},
    {1004, u"The flags given are not valid.\n"},
    {1113, u"The text holds a character or byte that cannot be converted.\n"},
    {1142, u"The file already has as many links as the file system allows.\n"},
    {1155, u"No application is associated with this kind of file.\n"},
    {1156, u"The request to the application failed.\n"},
    {1157, u"A library that the program needs was not found.\n"},
    {1168, u"The element was not found.\n"},
    {1223, u"The user cancelled the operation.\n"},
    {1314, u"The caller does not hold a privilege that the operation needs.\n"},
    {1359, u"An internal error occurred.\n"},
    {1460, u"The operation did not finish in the time allowed.\n"},
    {1812, u"The file holds no resources.\n"},
    {1813, u"The file holds no resources of that type.\n"},
    {1814, u"The file holds no resource of that name.\n"},
    {1815, u"The resource is not available in that language.\n"},
    {1921, u"The file name could not be resolved: its links lead too deep or in a loop.\n"},
};

// The count comes from the array's own size, so a new row needs no second edit. The division works
// only where the array's bound is visible, which is why it stands after the initializer: total
// bytes over the bytes of one row gives the number of rows.
const size_t system_message_count = sizeof system_messages / sizeof system_messages[0];

// Looks the code up by binary search and hands back the table's own text, so the caller gets a
// pointer to static storage that it must not free or write to. The text is a pattern, not finished
// output: 193 holds %1, which FormatMessageW fills from its first insert, or leaves as "%1" when
// it is called without arguments. Null means that the table has no such code, and FormatMessageW
// turns that into ERROR_MR_MID_NOT_FOUND. Code 0 is an ordinary row and gives a text.
const WCHAR *system_message(DWORD code) {
  // One past the last row: it bounds the search and also stands for "nothing found", so it must
  // not be dereferenced.
  const SystemMessage *end = system_messages + system_message_count;
  // Finds the first row whose code is not below the one asked for. This relies on the rows
  // standing in ascending order of code; a new row put out of order could be missed, or hide
  // others from the search. Were a code listed twice, the first of the two would be used. The
  // lambda takes the row first and the bare number second, as lower_bound calls it.
  const SystemMessage *m = std::lower_bound(
      system_messages, end, code, [](const SystemMessage &e, DWORD c) { return e.code < c; });
  // The search stops at the next higher row when the code is absent, so the codes must still be
  // compared: 7 lands on the row for 8 and gives null. A code above the last row, such as 2000
  // after 1921, leaves m at end, so that test has to come before m->code is read.
  return m != end && m->code == code ? m->text : nullptr;
}

}  // namespace host
