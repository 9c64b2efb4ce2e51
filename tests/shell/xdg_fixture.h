// The fixture of the shell tests that run against directories of their own:
// a temporary root, the environment variables that the test changes saved
// and put back, and the shell's caches forgotten after each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "freedesktop.h"

class XdgFixture : public ::testing::Test {
 protected:
  // Saves the variables and makes the root from a mkdtemp template; false
  // when no directory could be made.
  bool make_root(std::string templ, const std::vector<const char *> &variables) {
    for (const char *v : variables) {
      const char *value = getenv(v);
      saved_[v] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    if (!mkdtemp(templ.data())) return false;
    root_ = templ;
    return true;
  }

  void TearDown() override {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    for (const auto &[name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    host::xdg::reset_caches();
  }

  std::string path(const std::string &rel) const { return (root_ / rel).string(); }

  void write(const std::string &rel, const std::string &data) const {
    std::filesystem::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << data;
  }

  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};
