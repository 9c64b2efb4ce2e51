/*
 * Fills a temporary root with a MIME glob, a desktop entry, a default association and a document,
 * then points env at them.
 */
#include "desktop_tree.h"

#include <filesystem>

#include "files.h"
#include "probe_report.h"

namespace test_support {

// root is declared before document, so its path exists when document is built from it.
DesktopTree::DesktopTree() : env(base_env()), document(root / "docs/notes.txt") {
  for (auto d : {"docs", "data/mime", "data/applications", "config"})
    std::filesystem::create_directories(root / d);
  write_file(root / "data/mime/globs2", "50:text/plain:*.txt\n");
  write_file(root / "data/applications/rec.desktop",
             "[Desktop Entry]\nType=Application\nName=rec\nExec=" + probe_path() + " --text %f\n");
  write_file(root / "config/mimeapps.list", "[Default Applications]\ntext/plain=rec.desktop\n");
  write_file(document, "hello\n");
  env["XDG_DATA_HOME"] = root / "data";
  env["XDG_CONFIG_HOME"] = root / "config";
}

}  // namespace test_support
