#pragma once
// velcfg visitors, let-in and reset: the visitor file VELMAR.DAT listed, and one player's day
// changed in place, through the module's own reading of the file under its lock.
#include <string>
#include <vector>

namespace velcfg {

// The words after "visitors": --today and --json. The exit status: 0 listed, 1 no file or a file
// error, 2 for words it does not take.
int visitors(const std::vector<std::string>& words);

// "let-in" or "reset" with the words after it, one player's name. The exit status: 0 done (or
// nothing to do), 1 a file error, 2 no such name or no file, or words it does not take.
int change_visitor(const std::string& command, const std::vector<std::string>& words);

}  // namespace velcfg
