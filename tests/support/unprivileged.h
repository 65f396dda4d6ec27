// Running part of a test as a user without root's rights: as root, file permissions bind no one,
// so a test of what the program does with a file it may not read or write runs that part as an
// unprivileged user.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qb::test {

// While it lives, the process's real and effective user and group are the unprivileged user's
// and it has no supplementary groups; the saved user stays root, so that the destructor brings
// root's rights back (and aborts the tests if it cannot). Only for a process running as root;
// single-threaded, as the tests are.
class AsUnprivilegedUser {
 public:
  static constexpr uid_t Uid = 65534;  // "nobody"
  static constexpr gid_t Gid = 65534;  // "nogroup"

  AsUnprivilegedUser();
  ~AsUnprivilegedUser();
  AsUnprivilegedUser(const AsUnprivilegedUser&) = delete;
  AsUnprivilegedUser& operator=(const AsUnprivilegedUser&) = delete;

  // Empty when the change took place; otherwise why not (the process keeps its rights).
  const std::string& failure() const { return failure_; }

 private:
  std::vector<gid_t> groups_;
  std::string failure_;
  bool changed_ = false;
};

}  // namespace qb::test
