// Host-internal: MIME type names, the lines of the database's text files,
// URL schemes and file: URLs.
#pragma once

#include <string>
#include <string_view>

namespace host::xdg {

// True for "major/minor": one '/', neither part empty, no blank, control
// character, ':' or ';'.
bool is_mime_type(std::string_view t);

// Calls fn for each line of text, without its line end ("\n" or "\r\n").
template <class Fn>
void for_each_line(std::string_view text, Fn fn) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// The URL scheme of s, lower-cased, when s begins with one: a letter, then
// letters, digits, '+', '-' or '.', then ':', two characters at least so that
// a drive letter ("C:\x") is no scheme. Empty otherwise.
std::string url_scheme(std::string_view s);

// A file: URL's local path, percent-decoding undone: "file:///p",
// "file://localhost/p" or "file:/p". False for another host, a relative
// path or an encoded NUL.
bool local_path_from_file_url(std::string_view url, std::string *path);

// The file: URL of an absolute POSIX path: every byte except the unreserved
// characters, '/' and the sub-delimiters !$&'()*+,;=:@ percent-encoded.
std::string file_url_from_path(std::string_view path);

// The bytes with each one that is neither an ASCII letter or digit nor one
// of plain written %XX, in upper-case hexadecimal.
std::string percent_encoded(std::string_view bytes, std::string_view plain);

}  // namespace host::xdg
