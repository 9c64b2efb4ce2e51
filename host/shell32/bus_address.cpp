// D-Bus addresses as the shell's bus route reads them.
#include "bus_address.h"

#include "mime.h"

namespace host::bus {

std::string reachable_elements(std::string_view address, std::vector<std::string> *passed_over) {
  std::string kept;
  while (!address.empty()) {
    size_t end = address.find(';');
    std::string_view element = address.substr(0, end);
    address = end == std::string_view::npos ? std::string_view() : address.substr(end + 1);
    if (element.empty()) continue;
    std::string_view transport = element.substr(0, element.find(':'));
    // These connect to a bus that is there; every other transport starts a
    // program (autolaunch: a bus and its helpers, unixexec: any command).
    bool reaches = transport.size() < element.size() &&
                   (transport == "unix" || transport == "tcp" || transport == "nonce-tcp");
    if (!reaches) {
      passed_over->emplace_back(element);
      continue;
    }
    if (!kept.empty()) kept += ';';
    kept += element;
  }
  return kept;
}

std::string escape_address_value(std::string_view value) {
  return host::xdg::percent_encoded(value, "-_/.\\*");
}

}  // namespace host::bus
