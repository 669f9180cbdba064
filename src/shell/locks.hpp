#pragma once
// The lock-file protocol that keeps several nodes safe on the shared files: the guarded file's
// name with its last character replaced by X, created exclusively, removed as stale after nine
// polls of 50 ms.
#include <string>
#include <string_view>

#include "shell/module.hpp"

namespace vel {

std::string lock_name(std::string_view name);
void lock_file(Module& m, std::string_view name, bool must_exist);
void unlock_file(std::string_view name);

}  // namespace vel
