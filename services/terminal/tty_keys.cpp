// The real terminal's key input: standard input read directly (poll and read, never curses),
// decoded by the key decoder, with the pause rule for a lone Esc and the end signals.
//
// The pause rule decides only on bytes that have no successor: when the pause is over, bytes
// already waiting in the terminal are read first. A busy program can take longer than the pause
// to use up the keys of one read; a sequence cut at the end of that read must still be finished
// by the bytes that follow it, not taken as it stands.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <utility>

#include "services/screen/ui.h"
#include "services/terminal/tty.h"

namespace qb {

namespace {
constexpr int HangUpStatus = 128 + SIGHUP;

// Whether standard input has bytes to read now (or has ended: the read then says so).
bool inputWaiting() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  int r;
  while ((r = ::poll(&in, 1, 0)) < 0 && errno == EINTR) {
  }
  return r > 0 && (in.revents & POLLIN);
}

// Milliseconds on the coarse monotonic clock: read without a system call, in steps of a few
// milliseconds.
std::int64_t coarseMillis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
}  // namespace

TerminalKeys::TerminalKeys(TerminalDisplay& display, int escapeMillis, int glanceMillis)
    : display_(display), escape_(std::max(escapeMillis, 1)), glanceMillis_(glanceMillis) {
  const std::string typed = display_.takeTypeahead();  // while the terminal was asked
  if (typed.empty()) return;
  std::vector<KeyCode> decoded;
  decoder_.feed(typed, decoded);
  deliver(decoded);
  startPause();
}

void TerminalKeys::startPause() {
  if (decoder_.pending()) flushAt_ = Clock::now() + (decoder_.inPaste() ? PastePause : escape_);
}

void TerminalKeys::deliver(const std::vector<KeyCode>& decoded) {
  if (display_.tooSmall()) return;  // nothing to type into while the screen cannot be seen
  for (KeyCode k : decoded)
    if (display_.mouse() || !mouse::is(k)) keys_.push_back(k);
}

void TerminalKeys::read() {
  char buf[4096];
  ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  if (n > 0) {
    std::string keys;  // the bytes without the terminal's late answers
    const std::size_t fromHeld =
        display_.keyBytes(std::string_view(buf, static_cast<std::size_t>(n)), keys);
    decode(keys, fromHeld);
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  throw ProgramExit{HangUpStatus};  // end of input: the terminal has gone
}

void TerminalKeys::decode(std::string_view keys, std::size_t fromHeld) {
  std::vector<KeyCode> decoded;
  decoder_.setOrigin(display_.rowOffset(), display_.colOffset());
  if (fromHeld > 0 && heldAlone_) {
    // Held back through the Esc pause with no byte after it: a key as it stands, as the decoder
    // would have taken it, not joined to what came later.
    decoder_.feed(keys.substr(0, fromHeld), decoded);
    decoder_.flush(decoded);
    keys.remove_prefix(fromHeld);
  }
  decoder_.feed(keys, decoded);
  deliver(decoded);
  startPause();
}

void TerminalKeys::noteHeld() {
  const std::optional<Clock::time_point> since = display_.heldSince();
  if (since != heldFrom_) heldAlone_ = false;
  heldFrom_ = since;
}

bool TerminalKeys::poll(std::int64_t hundredths) {
  return wait(hundredths, -1, 0) == Woke::Key;
}

KeySource::Woke TerminalKeys::pollWith(int fd, short events, std::int64_t hundredths) {
  return wait(hundredths, fd, events);
}

KeySource::Woke TerminalKeys::wait(std::int64_t hundredths, int fd, short events) {
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(hundredths, 0) * 10);
  for (bool first = true;; first = false) {
    if (int status = display_.service(std::exchange(woken_, false))) throw ProgramExit{status};
    noteHeld();
    if (!keys_.empty()) return Woke::Key;
    auto now = Clock::now();
    // A start of a late answer held back by the display: the same pause rule, then its bound.
    if (heldFrom_ && !heldAlone_ && now >= *heldFrom_ + escape_) {
      if (inputWaiting()) {
        read();
        continue;
      }
      heldAlone_ = true;
    }
    if (heldFrom_ && now >= display_.heldUntil()) {
      if (inputWaiting()) {
        read();
        continue;
      }
      std::string keys;
      display_.releaseStart(keys);
      decode(keys, keys.size());
      if (!heldAlone_) flushAt_ = *heldFrom_ + escape_;  // the pause counts from its coming
      continue;
    }
    if (decoder_.pending() && now >= flushAt_) {
      if (inputWaiting()) {  // the rest of the sequence may be there: it decides, not the pause
        read();
        continue;
      }
      std::vector<KeyCode> decoded;
      decoder_.flush(decoded);
      deliver(decoded);
      continue;
    }
    if (!first && now >= deadline) return Woke::Timeout;
    auto until = decoder_.pending() ? std::min(deadline, flushAt_) : deadline;
    if (heldFrom_)
      until = std::min(until, heldAlone_ ? display_.heldUntil() : *heldFrom_ + escape_);
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {display_.wakeFd(), POLLIN, 0}, {fd, events, 0}};
    int ready = ::poll(fds, 3, static_cast<int>(std::clamp<std::int64_t>(wait, 0, 1000000)));
    if (ready < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw ProgramExit{HangUpStatus};
    }
    if (fds[1].revents & POLLIN) {  // a signal first: a resize before the keys after it
      woken_ = true;
      continue;
    }
    if (fds[0].revents & POLLIN) {
      read();
      continue;  // keys before the descriptor
    }
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) throw ProgramExit{HangUpStatus};
    if (fds[2].revents != 0) return Woke::Ready;
  }
}

std::optional<KeyCode> TerminalKeys::glance() {
  if (!display_.signalled()) {
    if (!keys_.empty()) return keys_.front();
    if (!decoder_.pending() && !display_.heldSince()) {
      const std::int64_t now = coarseMillis();
      if (now - glancedAt_ < glanceMillis_) return std::nullopt;
      glancedAt_ = now;
    }
  }
  return peek();
}

std::optional<KeyCode> TerminalKeys::peek() {
  poll(0);
  if (keys_.empty()) return std::nullopt;
  return keys_.front();
}

std::optional<KeyCode> TerminalKeys::queued() {
  if (keys_.empty()) return std::nullopt;
  return keys_.front();
}

KeyCode TerminalKeys::take() {
  assert(!keys_.empty() && "take() needs a waiting key");
  if (keys_.empty()) return Unmappable;
  KeyCode k = keys_.front();
  keys_.pop_front();
  return k;
}

}  // namespace qb
