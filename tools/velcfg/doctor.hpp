#pragma once
// velcfg doctor: checks, in the module's directory and as the door's user, what a node needs,
// one line a check, and changes nothing.
#include <string>
#include <vector>

namespace velcfg {

// The words after "doctor": node numbers and --console PATH. The exit status: 0 when all is
// well, 1 when something is wrong, 2 for words it does not take.
int doctor(const std::vector<std::string>& words);

}  // namespace velcfg
