// The fixture of the shell tests that run against directories of their own:
// a temporary root, the environment variables that the test changes saved
// and put back, and the desktop data that the lookups use, made afresh from
// the environment when a test asks for it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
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
    data_.reset();
    dir_.reset();
    saved_.clear();
  }

  // The desktop data of the process's environment as it is now, made on the
  // first call after the test began or after renew_data().
  host::xdg::DesktopData &data() {
    if (!data_)
      data_ = std::make_unique<host::xdg::DesktopData>([](const char *name) -> const char * { return getenv(name); });
    return *data_;
  }
  // Drops the data, so that the next lookup reads the environment and the
  // files again (after the test changed them).
  void renew_data() { data_.reset(); }

  std::string path(const std::string &rel) const { return (root_ / rel).string(); }

  void write(const std::string &rel, const std::string &data) const {
    test_support::write_file(root_ / rel, data);
  }

  std::filesystem::path root_;

 private:
  std::unique_ptr<host::xdg::DesktopData> data_;
  std::optional<test_support::TempDir> dir_;
  std::list<test_support::SavedVariable> saved_;
};
