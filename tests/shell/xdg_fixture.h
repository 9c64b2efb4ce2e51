// The fixture of the shell tests that run against directories of their own:
// a temporary root, the environment variables that the test changes saved
// and put back, and the shell's caches forgotten after each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "desktop_data.h"
#include "support/files.h"
#include "support/saved_variable.h"
#include "support/temp_dir.h"

class XdgFixture : public ::testing::Test {
 protected:
  // Saves the variables and makes the root, /tmp/PREFIX.XXXXXX; false when
  // no directory could be made.
  bool make_root(const char *prefix, const std::vector<const char *> &variables) {
    for (const char *v : variables) saved_.emplace_back(v);
    dir_.emplace(prefix);
    root_ = dir_->path();
    return !dir_->path().empty();
  }

  void TearDown() override {
    dir_.reset();
    saved_.clear();
    host::xdg::DesktopData::of_process().forget();
  }

  std::string path(const std::string &rel) const { return (root_ / rel).string(); }

  void write(const std::string &rel, const std::string &data) const {
    test_support::write_file(root_ / rel, data);
  }

  std::filesystem::path root_;

 private:
  std::optional<test_support::TempDir> dir_;
  std::list<test_support::SavedVariable> saved_;
};
