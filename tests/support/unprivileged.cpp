// The unprivileged user for tests of file permissions.
#include "support/unprivileged.h"

#include <grp.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qb::test {

AsUnprivilegedUser::AsUnprivilegedUser() {
  assert(::geteuid() == 0);
  const int n = ::getgroups(0, nullptr);
  groups_.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  if (n > 0 && ::getgroups(n, groups_.data()) != n) groups_.clear();
  // The groups first: once the user has changed, the process may not change them. A step that
  // fails undoes the ones before it.
  const auto failed = [this](const char* what) {
    failure_ = std::string(what) + ": " + std::strerror(errno);
  };
  if (::setgroups(0, nullptr) != 0) {
    failed("setgroups");
    return;
  }
  if (::setresgid(Gid, Gid, 0) != 0) {
    failed("setresgid");
    if (::setgroups(groups_.size(), groups_.data()) != 0) std::abort();
    return;
  }
  if (::setresuid(Uid, Uid, 0) != 0) {
    failed("setresuid");
    if (::setresgid(0, 0, 0) != 0 || ::setgroups(groups_.size(), groups_.data()) != 0) std::abort();
    return;
  }
  changed_ = true;
}

AsUnprivilegedUser::~AsUnprivilegedUser() {
  if (!changed_) return;
  // Root again, from the saved user: the user first, then the group and the groups.
  if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0 ||
      ::setgroups(groups_.size(), groups_.data()) != 0) {
    std::fprintf(stderr, "AsUnprivilegedUser: cannot become root again: %s\n",
                 std::strerror(errno));
    std::abort();
  }
}

}  // namespace qb::test
