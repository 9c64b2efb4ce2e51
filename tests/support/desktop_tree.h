// A desktop of one association in a temporary tree, for the tests that open
// a document end to end.
#pragma once

#include <string>

#include "run.h"
#include "temp_dir.h"

namespace test_support {

// text/plain (*.txt) opens with rec.desktop, whose application is the probe
// started with --text and the file; document (root/docs/notes.txt) is such a
// file. env is base_env() with the desktop's data and config directories
// there.
struct DesktopTree {
  DesktopTree();
  TempDir root;
  Env env;
  std::string document;
};

}  // namespace test_support
