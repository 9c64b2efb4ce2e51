// Shared by the file-area tests: a temporary directory tree, a drive map of
// the test's own, and the environment and working directory put back after.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "../../host/internal/dospath.h"
#include "../../host/internal/text.h"
#include "support/files.h"
#include "support/saved_variable.h"
#include "support/temp_dir.h"

namespace files_test {

using test_support::SavedVariable;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    char *cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    saved_cwd_ = cwd;
    free(cwd);
    // Drive T: is the test's directory, C: the whole file system.
    set_drives("C:=/;T:=" + root_);
  }

  void TearDown() override {
    if (chdir(saved_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << saved_cwd_;
    host::reset_drive_map();
  }

  void set_drives(const std::string &map) {
    setenv("ZELK_DRIVES", map.c_str(), 1);
    host::reset_drive_map();
  }

  void unset_drives() {
    unsetenv("ZELK_DRIVES");
    host::reset_drive_map();
  }

  std::string path(const std::string &rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  void mkdirs(const std::string &rel) {
    std::string p = root_;
    size_t i = 0;
    while (i <= rel.size()) {
      size_t j = rel.find('/', i);
      if (j == std::string::npos) j = rel.size();
      p += "/" + rel.substr(i, j - i);
      mkdir(p.c_str(), 0755);
      i = j + 1;
    }
  }

  void touch(const std::string &rel, const std::string &content = {}, mode_t mode = 0644) {
    ASSERT_TRUE(test_support::write_file(path(rel), content, mode)) << rel;
  }

  void cd(const std::string &rel) { ASSERT_EQ(chdir(path(rel).c_str()), 0) << rel; }

  test_support::TempDir dir_{"host_files"};
  const std::string root_ = dir_.path();
  std::string saved_cwd_;
  SavedVariable saved_drives_{"ZELK_DRIVES"};
};

inline std::u16string u16(const std::string &s) { return host::utf16_from_posix(s); }
inline std::string u8(std::u16string_view s) { return host::posix_from_utf16(s); }

// The buffer convention of the calls that copy a string out, row by row:
// with room for the text and its terminator they return the text's length
// and write it; with less room, or no buffer, they return the room needed,
// terminator included, and write nothing; never past the terminator.
// call(buffer, size) makes the call; written(buffer) checks more of a
// written result.
template <class Call, class Written>
void check_buffer_sizes(std::u16string_view expected, Call call, Written written) {
  const DWORD length = static_cast<DWORD>(expected.size());
  struct Row {
    const char *name;
    DWORD size;
    bool fits;
  } rows[] = {
      {"room to spare", length + 6, true},
      {"exact fit with the terminator", length + 1, true},
      {"no room for the terminator", length, false},
      {"one character", 1, false},
      {"no buffer", 0, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<WCHAR> buf(length + 8, u'#');
    EXPECT_EQ(call(row.size ? buf.data() : nullptr, row.size), row.fits ? length : length + 1);
    if (row.fits) {
      EXPECT_EQ(std::u16string(buf.data()), expected);
      written(buf.data());
    } else {
      EXPECT_EQ(buf[0], u'#');
    }
    EXPECT_EQ(buf[length + 1], u'#');
  }
}

}  // namespace files_test
