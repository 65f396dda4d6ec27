// The key source's wait beside a descriptor, for sources that read no device of their own.
#include "services/screen/terminal.h"

#include <poll.h>

#include <cerrno>

namespace qb {

namespace {

// Whether fd is ready for `events` now, or has failed.
bool ready(int fd, short events) {
  pollfd p{fd, events, 0};
  int r;
  while ((r = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  return r != 0;  // an error of poll itself counts as ready: the next call on fd says why
}

}  // namespace

KeySource::Woke KeySource::pollWith(int fd, short events, std::int64_t hundredths) {
  if (peek()) return Woke::Key;
  if (ready(fd, events)) return Woke::Ready;
  if (poll(hundredths)) return Woke::Key;
  return ready(fd, events) ? Woke::Ready : Woke::Timeout;
}

}  // namespace qb
