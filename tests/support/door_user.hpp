#pragma once
// Running a tool as the door's user would: permissions must hold. Root passes every permission
// test, so a test run by root hands the files to nobody and runs the tool as nobody.
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace vel::test {

class DoorUser {
 public:
  // Gives everything below `tree` (and `tree` itself) to the door's user.
  explicit DoorUser(const std::filesystem::path& tree) {
    if (::geteuid() != 0) return;
    passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return;
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
    own(tree);
  }

  // Runs in the child before the tool starts.
  std::function<void()> in_child() const {
    uid_t uid = uid_;
    gid_t gid = gid_;
    return [uid, gid] {
      if (uid == 0) return;
      if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(126);
    };
  }

  // Files made by the test after the start belong to the door's user too.
  void own(const std::filesystem::path& tree) const {
    if (uid_ == 0) return;
    int chowned = ::lchown(tree.c_str(), uid_, gid_);
    (void)chowned;
    std::error_code ec;
    if (!std::filesystem::is_directory(tree, ec)) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree, ec)) {
      chowned = ::lchown(entry.path().c_str(), uid_, gid_);
    }
  }

 private:
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace vel::test
