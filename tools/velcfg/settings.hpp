#pragma once
// velcfg's settings: VELCFG.DAT shown, or written from the options or from the sysop's answers.
// Only the four fields the module reads are touched; the 79 leading bytes, the bytes after the
// host directory's text and anything after the first record stay exactly as they were.
#include <string>
#include <vector>

namespace velcfg {

// velcfg show. The exit status: 0 shown, 1 no file or one that cannot be read.
int show_settings();

// velcfg with options, or with none on a terminal to ask on. The exit status: 0 written, 1 the
// file could not be read or written or the input ended, 2 a wrong option.
int edit_settings(const std::vector<std::string>& options);

}  // namespace velcfg
