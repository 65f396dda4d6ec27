// The start-up queries, the reader of the terminal's replies, and the bounded wait for them.
#include "services/terminal/terminal_query.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <vector>

namespace qb {

namespace {

constexpr char Esc = '\033';
constexpr char Bel = '\a';

// The terminfo names asked for with XTGETTCAP, hex-encoded as the request wants them.
std::string hex(std::string_view s) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += Digits[c >> 4];
    out += Digits[c & 15];
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text a hex string stands for; nullopt-like empty result with ok false when it is not hex.
bool unhex(std::string_view s, std::string& out) {
  out.clear();
  if (s.size() % 2) return false;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = s.find(by);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The round trip's colour, 48;2;1;2;3, in any of the forms a terminal reports it in: with
// semicolons, or as colon sub-parameters with or without the colour space (48:2::1:2:3).
bool keptDirectColour(std::string_view sgr) {
  if (!sgr.empty() && sgr.back() == 'm') sgr.remove_suffix(1);
  std::vector<std::string_view> p = split(sgr, ';');
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i].find(':') != std::string_view::npos) {
      std::vector<std::string_view> sub = split(p[i], ':');
      std::size_t n = sub.size();
      if (n >= 5 && sub[0] == "48" && sub[1] == "2" && sub[n - 3] == "1" && sub[n - 2] == "2" &&
          sub[n - 1] == "3")
        return true;
    } else if (p[i] == "48" && i + 4 < p.size() && p[i + 1] == "2" && p[i + 2] == "1" &&
               p[i + 3] == "2" && p[i + 4] == "3") {
      return true;
    }
  }
  return false;
}

// Where the string that starts at `from` ends (the index after its ST), or npos when it has not
// ended yet; `bad` when an ESC inside it is not the start of ST.
std::size_t stringEnd(std::string_view s, std::size_t from, bool& bad) {
  bad = false;
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] == Bel) return i + 1;
    if (s[i] == Esc) {
      if (i + 1 == s.size()) return std::string_view::npos;
      if (s[i + 1] == '\\') return i + 2;
      bad = true;
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// A string reply's content without its introducer and ST.
std::string_view content(std::string_view reply, std::size_t introducer) {
  reply.remove_prefix(introducer);
  if (!reply.empty() && reply.back() == Bel) {
    reply.remove_suffix(1);
  } else if (reply.size() >= 2 && reply.substr(reply.size() - 2) == "\033\\") {
    reply.remove_suffix(2);
  }
  return reply;
}

}  // namespace

std::string terminalQueries(bool strings) {
  std::string q;
  if (strings) {
    // One transparent pixel, queried (a=q): the terminal checks it and answers, storing nothing.
    q += "\033_Gi=" + std::to_string(KittyQueryId) + ",s=1,v=1,a=q,t=d,f=32;AAAAAA==\033\\";
    for (const char* name : {"RGB", "Tc", "colors"}) q += "\033P+q" + hex(name) + "\033\\";
    q += "\033[48;2;1;2;3m\033P$qm\033\\\033[0m";
  }
  q += "\033[c";
  return q;
}

ReplyReader::Verdict ReplyReader::classify(std::string_view s, std::size_t& length) const {
  assert(!s.empty() && s[0] == Esc);
  if (s.size() < 3) {
    if (s.size() == 1 || s[1] == '[' || s[1] == 'P' || s[1] == '_') return Verdict::Ambiguous;
    return Verdict::NotReply;
  }
  const std::size_t limit = std::min(s.size(), MaxReply);
  if (s[1] == '[') {
    if (s[2] != '?') return Verdict::NotReply;
    for (std::size_t i = 3; i < limit; ++i) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      if (b >= 0x40 && b <= 0x7E) {
        length = i + 1;
        return Verdict::Reply;
      }
      if (b < 0x20 || b > 0x3F) return Verdict::NotReply;
    }
  } else if (s[1] == 'P') {
    std::size_t i = 2;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == 2 && i < s.size()) return Verdict::NotReply;
    if (i < s.size() && s[i] != '$' && s[i] != '+') return Verdict::NotReply;
    if (i + 1 < s.size() && s[i + 1] != 'r') return Verdict::NotReply;
    if (i + 2 <= s.size()) {
      bool bad = false;
      std::size_t end = stringEnd(s.substr(0, limit), i + 2, bad);
      if (bad) return Verdict::NotReply;
      if (end != std::string_view::npos) {
        length = end;
        return Verdict::Reply;
      }
    }
  } else if (s[1] == '_') {
    if (s[2] != 'G') return Verdict::NotReply;
    bool bad = false;
    std::size_t end = stringEnd(s.substr(0, limit), 3, bad);
    if (bad) return Verdict::NotReply;
    if (end != std::string_view::npos) {
      length = end;
      return Verdict::Reply;
    }
  } else {
    return Verdict::NotReply;
  }
  return s.size() >= MaxReply ? Verdict::NotReply : Verdict::Partial;
}

void ReplyReader::take(std::string_view reply) {
  if (reply[1] == '[') {
    if (reply.back() != 'c') return;
    std::string_view params = reply.substr(3, reply.size() - 4);
    if (params.find_first_not_of("0123456789;") != std::string_view::npos) return;
    answers_.answered = true;
    for (std::string_view p : split(params, ';'))
      if (p == "4") answers_.sixel = true;
    return;
  }
  if (reply[1] == '_') {
    std::string_view body = content(reply, 3);
    std::size_t semi = body.find(';');
    if (semi == std::string_view::npos) return;
    bool ours = false;
    for (std::string_view key : split(body.substr(0, semi), ','))
      if (key == "i=" + std::to_string(KittyQueryId)) ours = true;
    if (ours && body.substr(semi + 1).substr(0, 2) == "OK") answers_.kitty = true;
    return;
  }
  // DCS: the validity digits, '$' or '+', 'r', then the content.
  std::size_t i = 2;
  while (isDigit(reply[i])) ++i;
  const bool valid = reply.substr(2, i - 2) == "1";
  const char kind = reply[i];
  std::string_view body = content(reply, i + 2);
  if (kind == '$') {
    // Terminals disagree on the validity digit of DECRQSS (xterm had them swapped for years):
    // the colour read back decides.
    if (keptDirectColour(body)) answers_.directColour = true;
    return;
  }
  if (!valid) return;
  for (std::string_view pair : split(body, ';')) {
    std::size_t eq = pair.find('=');
    std::string name, value;
    if (!unhex(pair.substr(0, eq), name)) continue;
    if (eq != std::string_view::npos && !unhex(pair.substr(eq + 1), value)) continue;
    if (name == "RGB" || name == "Tc") {
      answers_.directColour = true;
    } else if (name == "colors" || name == "Co") {
      int n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec == std::errc() && end == value.data() + value.size() && n > 0) answers_.colours = n;
    }
  }
}

std::size_t ReplyReader::feed(std::string_view bytes, std::string& keys, bool settle) {
  std::string buffer = std::move(held_);
  held_.clear();
  const std::size_t before = buffer.size();  // the bytes held before: the buffer's first
  std::size_t fromHeld = 0;
  // Appends s[from, to) to the keys, counting the bytes held before among them.
  auto toKeys = [&](std::string_view s, std::size_t from, std::size_t to) {
    keys.append(s.substr(from, to - from));
    if (from < before) fromHeld += std::min(to, before) - from;
  };
  buffer.append(bytes);
  std::string_view s = buffer;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != Esc) {
      std::size_t next = s.find(Esc, i);
      if (next == std::string_view::npos) next = s.size();
      toKeys(s, i, next);
      i = next;
      continue;
    }
    std::size_t length = 0;
    switch (classify(s.substr(i), length)) {
      case Verdict::Reply:
        take(s.substr(i, length));
        i += length;
        break;
      case Verdict::NotReply:
        toKeys(s, i, i + 1);
        ++i;
        break;
      case Verdict::Ambiguous:
        if (settle) {
          toKeys(s, i, s.size());
        } else {
          held_ = std::string(s.substr(i));
        }
        i = s.size();
        break;
      case Verdict::Partial:
        held_ = std::string(s.substr(i));
        i = s.size();
        break;
    }
  }
  checkInvariant();
  // The bytes held before are the buffer's first, and no reply ends inside them (it would have
  // been taken when they came): those that went to the keys are the first appended.
  return fromHeld;
}

void ReplyReader::release(std::string& keys) {
  keys += held_;
  held_.clear();
}

void ReplyReader::checkInvariant() const {
  assert(held_.size() < MaxReply);
  assert(held_.empty() || held_[0] == Esc);
}

void writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd out{fd, POLLOUT, 0};
        ::poll(&out, 1, 100);
        continue;
      }
      return;  // the terminal is gone
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void askTerminal(int in, int out, std::string_view queries, std::chrono::milliseconds bound,
                 ReplyReader& reader, std::string& keys) {
  using Clock = std::chrono::steady_clock;
  if (queries.empty()) return;
  writeAll(out, queries.data(), queries.size());
  const auto deadline = Clock::now() + bound;
  while (!reader.done()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{in, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !(p.revents & POLLIN)) break;
    char buf[1024];
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    reader.feed(std::string_view(buf, static_cast<std::size_t>(n)), keys);
  }
  if (reader.done()) reader.release(keys);  // what follows the last reply was typed
}

std::chrono::milliseconds queryWait(const char* setting) {
  if (setting == nullptr || *setting == '\0') return DefaultQueryWait;
  std::string_view s = setting;
  int ms = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), ms);
  if (ec != std::errc() || end != s.data() + s.size() || ms < 0 || ms > 10000)
    return DefaultQueryWait;
  return std::chrono::milliseconds(ms);
}

}  // namespace qb
