// qb_bench_process: the figures that need a process of their own.
//   startup CARDS [RUNS]      START_UP to the main menu in a fresh process (headless screen, the
//                             logo's two waits each ended by a key): wall time from fork to the
//                             menu, CPU time, bytes read, peak memory
//   program CARDS [RUNS]      the same for the real program on a pseudo-terminal: the quellbase
//                             executable, ncurses and the logo drawn with libchafa symbols
//   session CARDS             the real program's peak memory over a session: menus, browse keys,
//                             the forms and the whole listing
//   tty CARDS                 bytes sent to the terminal by the card table on the real ncurses
//                             display (a pseudo-terminal), key by key
//   import CARDS [RUNS]       `quellbase import` of a CSV of that many generated cards (in no
//                             order of the key) into a new card file: wall time and peak memory,
//                             next to sqlite3 loading the same CSV into the same schema (.import
//                             into a staging table, one INSERT ... SELECT, one transaction, the
//                             import's pragmas)
//   stats CARDS [RUNS]        `quellbase stats` next to sqlite3's GROUP BY of the same totals on
//                             the same file: wall time and peak memory
//   export CARDS [RUNS]       `quellbase export` to a file and to standard output next to
//                             sqlite3's .mode csv export of the same columns in key order
//   listing CARDS [RUNS]      the listing command of the real program in each form (epson, text,
//                             pdf) to a file: wall time, peak memory, bytes and pages; in the same
//                             runs the Epson form to standard output redirected to a file, and
//                             sqlite3 printing one formatted line per card in key order likewise
//                             and, as the command writes FILE, durably; the ratios of the forms
//                             to sqlite3's
//   printing CARDS            the listing in the real program on a pseudo-terminal (the print
//                             menu's "Print Listing?"), to a file and through a command: wall
//                             time, cards/s, the program's peak memory
//   keys CARDS [KEYS [ROUND]] PgDn in the card table of the real program on a pseudo-terminal,
//                             key after key: the program's CPU time and write() calls per key
//                             (its idle cost taken off), next to the same keys on the headless
//                             screen in this process; in rounds of ROUND keys (100) from the top
// Each prints "name value unit" lines for scripts/bench.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "bench/support.h"
#include "cards/card_table.h"
#include "cli/card_csv.h"
#include "services/base/clock.h"
#include "services/base/durable.h"
#include "services/base/format.h"
#include "services/terminal/tty.h"
#include "shell/start_up.h"
#include "wiring/wiring.h"

namespace qb::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

fs::path selfPath() {
  return fs::read_symlink("/proc/self/exe");
}

// A value from /proc/self/status ("VmHWM:   1234 kB") or /proc/self/io ("rchar: 1234").
std::int64_t procValue(const char* file, const char* name) {
  std::ifstream in(file);
  std::string line;
  const std::string prefix = std::string(name) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::atoll(line.c_str() + prefix.size());
  return -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool screenHas(const TextScreen& s, int row, int col, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (s.at(row, col + static_cast<int>(i)).ch != static_cast<std::uint8_t>(text[i])) return false;
  return true;
}

// ---- startup: START_UP in a fresh process

// Keys for the start-up: each of the logo's two waits gets a key (a wait first drops the keys
// typed before it, so the key comes when the program waits); the third wait is the main menu.
class StartupKeys final : public KeySource {
 public:
  std::function<void()> atMenu;
  bool poll(std::int64_t) override {
    if (waits_++ < 2) {
      pending_ = true;
      return true;
    }
    atMenu();
    return false;
  }
  std::optional<KeyCode> peek() override {
    if (pending_) return KeyCode{' '};
    return std::nullopt;
  }
  KeyCode take() override {
    pending_ = false;
    return ' ';
  }

 private:
  int waits_ = 0;
  bool pending_ = false;
};

// The child: reports "cpu_ms rchar_bytes peak_kib ok" on fd `report` when the main menu waits.
[[noreturn]] void startupChild(const fs::path& dir, int report) {
  if (::chdir(dir.c_str()) != 0) _exit(3);
  SystemClock clock;
  HeadlessDisplay display;
  StartupKeys keys;
  Program program(display, keys, clock);  // as the program wires itself, on a headless display
  Ui& ui = program.ui;
  App& app = program.app;
  keys.atMenu = [&] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    double cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
                 static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    bool menu = ui.depth() == 1 && screenHas(ui.screen(), 2, 31, "Welcome to Quellbase!") &&
                app.data.CARDS.isOpen();
    char line[160];
    int n = std::snprintf(line, sizeof line, "%.3f %lld %lld %d %lld\n", cpu,
                          static_cast<long long>(procValue("/proc/self/io", "rchar")),
                          static_cast<long long>(procValue("/proc/self/status", "VmHWM")),
                          menu ? 1 : 0, static_cast<long long>(app.data.CARDS.records()));
    ssize_t w = ::write(report, line, static_cast<std::size_t>(n));
    (void)w;
    _exit(0);
  };
  START_UP(app);
  _exit(4);  // START_UP returned without reaching the menu
}

int startup(std::int64_t cards, int runs) {
  std::vector<double> wall, cpu, rss, exitRss;
  long long rchar = 0, records = 0;
  const std::uintmax_t size = fs::file_size(sizeDir(cards) / "CARDS.DAT");
  for (int run = 0; run < runs; ++run) {
    int p[2];
    if (::pipe(p) != 0) return 1;
    auto t0 = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(p[0]);
      std::string fd = std::to_string(p[1]);
      std::string dir = sizeDir(cards).string();
      ::execl(selfPath().c_str(), "qb_bench_process", "startup-child", dir.c_str(), fd.c_str(),
              static_cast<char*>(nullptr));
      _exit(5);
    }
    ::close(p[1]);
    char buf[256] = {};
    ssize_t n = ::read(p[0], buf, sizeof buf - 1);
    double ms = millisSince(t0);
    ::close(p[0]);
    int status = 0;
    rusage u{};
    ::wait4(pid, &status, 0, &u);
    double c = 0;
    long long peak = 0;
    int ok = 0;
    if (n <= 0 ||
        std::sscanf(buf, "%lf %lld %lld %d %lld", &c, &rchar, &peak, &ok, &records) != 5 || !ok) {
      std::fprintf(stderr, "startup: the child did not reach the main menu (status %d)\n", status);
      return 1;
    }
    wall.push_back(ms);
    cpu.push_back(c);
    rss.push_back(static_cast<double>(peak));
    exitRss.push_back(static_cast<double>(u.ru_maxrss));
  }
  std::printf("startup_wall_ms %.2f ms (median of %d, %.2f to %.2f; fork to the main menu)\n",
              median(wall), runs, *std::min_element(wall.begin(), wall.end()),
              *std::max_element(wall.begin(), wall.end()));
  std::printf("startup_cpu_ms %.2f ms\n", median(cpu));
  std::printf("startup_peak_rss %.2f MiB\n", median(rss) / 1024.0);
  std::printf("startup_read_bytes %lld bytes (file %.1f MiB, %lld cards)\n", rchar,
              static_cast<double>(size) / 1048576.0, records);
  return 0;
}

// ---- program: the real executable on a pseudo-terminal

// Reads what is there on `fd` within `millis`, appending to `out`; false at the end of input.
bool readSome(int fd, std::string& out, int millis) {
  pollfd pf{fd, POLLIN, 0};
  if (::poll(&pf, 1, millis) <= 0) return true;
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  out.append(buf, static_cast<std::size_t>(n));
  return true;
}

pid_t spawnOnPty(int& master, const std::vector<std::string>& argv, const fs::path& dir) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(3);
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("QUELLBASE_GRAPHICS", "symbols", 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    _exit(5);
  }
  return pid;
}

// Answers the primary device attributes query (CSI c) in the program's output since `seen` as
// a terminal does at once (a VT220 with colour and no sixels), so that the program's start is
// not its wait for a terminal that never answers.
void answerQueries(int master, const std::string& out, std::size_t& seen) {
  constexpr std::string_view Query = "\x1b[c";
  constexpr std::string_view Answer = "\x1b[?62;22c";
  std::size_t at = seen;
  while ((at = out.find(Query, at)) != std::string::npos) {
    ssize_t w = ::write(master, Answer.data(), Answer.size());
    (void)w;
    at += Query.size();
  }
  seen = out.size() < Query.size() ? 0 : out.size() - (Query.size() - 1);
}

// Types F12 into the program on `master` every millisecond until its main menu shows (10 s at
// most): each of the logo's waits ends at once. The start-up query is answered.
void toMainMenu(int master, std::string& out) {
  auto t0 = Clock::now();
  std::size_t seen = 0;
  while (out.find("A Full Feature Baseball Card Database") == std::string::npos &&
         millisSince(t0) < 10000) {
    readSome(master, out, 1);
    answerQueries(master, out, seen);
    ssize_t w = ::write(master, "\x1b[24~", 5);  // F12
    (void)w;
  }
}

int program(std::int64_t cards, int runs) {
  const fs::path exe = selfPath().parent_path().parent_path() / "shell" / "quellbase";
  if (!fs::exists(exe)) {
    std::fprintf(stderr, "program: %s is missing\n", exe.c_str());
    return 1;
  }
  std::vector<double> wall, rss;
  const std::string menuText = "A Full Feature Baseball Card Database";
  const std::string f12 = "\x1b[24~";  // a key the logo's waits end on and the menu ignores
  for (int run = 0; run < runs; ++run) {
    int master = -1;
    auto t0 = Clock::now();
    pid_t pid = spawnOnPty(master, {exe.string()}, sizeDir(cards));
    if (pid < 0) return 1;
    std::string out;
    double ms = -1;
    // A key every millisecond ends each of the logo's waits at once.
    std::size_t seen = 0;
    while (millisSince(t0) < 10000) {
      if (!readSome(master, out, 1)) break;
      answerQueries(master, out, seen);
      if (out.find(menuText) != std::string::npos) {
        ms = millisSince(t0);
        break;
      }
      ssize_t w = ::write(master, f12.data(), f12.size());
      (void)w;
    }
    const char ctrlBracket =
        0x1d;  // Ctrl-] is Ctrl-Esc: the main menu returns and the program ends
    ssize_t w = ::write(master, &ctrlBracket, 1);
    (void)w;
    auto t1 = Clock::now();
    while (millisSince(t1) < 3000 && readSome(master, out, 50)) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        break;
      }
    }
    rusage u{};
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::wait4(pid, nullptr, 0, &u);
    } else {
      getrusage(RUSAGE_CHILDREN, &u);  // the largest child so far
    }
    ::close(master);
    if (ms < 0) {
      std::fprintf(stderr, "program: the main menu did not appear\n");
      return 1;
    }
    wall.push_back(ms);
    rss.push_back(static_cast<double>(u.ru_maxrss));
  }
  std::printf(
      "program_startup_ms %.2f ms (median of %d, %.2f to %.2f; fork to the main menu on the "
      "terminal)\n",
      median(wall), runs, *std::min_element(wall.begin(), wall.end()),
      *std::max_element(wall.begin(), wall.end()));
  std::printf("program_peak_rss %.2f MiB\n", *std::max_element(rss.begin(), rss.end()) / 1024.0);
  return 0;
}

// ---- session: the real program through a session at the terminal, for its peak memory

// The child's CPU time so far, in clock ticks (from /proc/PID/stat), or -1 once it is gone.
long long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return -1;
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> f;
  std::size_t i = close + 2;
  while (i < stat.size()) {
    std::size_t e = stat.find(' ', i);
    if (e == std::string::npos) e = stat.size();
    f.push_back(stat.substr(i, e - i));
    i = e + 1;
  }
  if (f.size() < 13) return -1;
  return std::atoll(f[11].c_str()) + std::atoll(f[12].c_str());  // utime + stime
}

// Waits until the child has used no CPU for `quietMillis`, reading its output meanwhile.
void waitIdle(pid_t pid, int master, std::string& out, int quietMillis) {
  long long last = cpuTicks(pid);
  auto since = Clock::now();
  while (millisSince(since) < quietMillis) {
    if (!readSome(master, out, 20)) return;
    long long now = cpuTicks(pid);
    if (now < 0) return;
    if (now != last) {
      last = now;
      since = Clock::now();
    }
  }
}

int session(std::int64_t cards) {
  const fs::path exe = selfPath().parent_path().parent_path() / "shell" / "quellbase";
  ::setenv("QUELLBASE_PRINTER", "/dev/null", 1);
  int master = -1;
  pid_t pid = spawnOnPty(master, {exe.string()}, sizeDir(cards));
  if (pid < 0) return 1;
  std::string out;
  auto type = [&](std::string_view bytes) {
    ssize_t w = ::write(master, bytes.data(), bytes.size());
    (void)w;
    waitIdle(pid, master, out, 150);
  };
  toMainMenu(master, out);
  const char* const keys[] = {"\x1b[C",  "\r",        "\r",  // Access Files, the card table
                              "\x1b[6~", "\x1b[6~",   "\x1b[6~", "\x1b[6;5~",  // PgDn, Ctrl-PgDn
                              "\x1b[5~", "\x1b[5;5~", "mays",  // PgUp, Ctrl-PgUp, a search name
                              "\x1bOQ",  "\x1b",               // F2 and back
                              "\r",      "\x1b",               // the card form and back
                              "\x1b",    "\x1b",               // out of the table and the pull-down
                              "p",       "\r",        "\r",    // the listing, to /dev/null
                              "\x1d",    "\x1d"};              // Ctrl-Esc twice: the program ends
  for (const char* k : keys) type(k);
  rusage u{};
  auto t1 = Clock::now();
  int status = 0;
  while (millisSince(t1) < 5000 && ::wait4(pid, &status, WNOHANG, &u) == 0)
    readSome(master, out, 20);
  if (millisSince(t1) >= 5000) {
    ::kill(pid, SIGTERM);
    ::wait4(pid, &status, 0, &u);
    std::fprintf(stderr, "session: the program did not end by itself\n");
    ::close(master);
    return 1;
  }
  ::close(master);
  if (out.find("Quellbase File Display") == std::string::npos) {
    std::fprintf(stderr, "session: the card table was not shown\n");
    return 1;
  }
  const double cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                     static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  std::printf(
      "session_peak_rss %.2f MiB (menus, browse keys, forms, the whole listing; %.2f s CPU)\n",
      static_cast<double>(u.ru_maxrss) / 1024.0, cpu);
  return 0;
}

// ---- tty: bytes on the terminal per key

struct Step {
  const char* name;
  std::vector<KeyCode> keys;
};

// The card table's pieces over the files of the current directory, shown on `display`, with the
// fake clock and the keys the benchmark hands over.
struct TableSession {
  explicit TableSession(Display& display) : ui(display, keys, clock), app(ui) {
    app.data.CARDS.open();
    app.data.FIGURATE.open();
  }
  FakeClock clock{dayNumber({2026, 12, 5}), timeValue(16, 5, 7)};
  DrivenKeys keys;
  Ui ui;
  App app;
};

// The child runs the card table on the real terminal display. Whenever the table waits for a
// key it tells the parent the step just done (on `mark`) and waits for its go (on `go`), so that
// the parent can count the bytes of each step apart.
[[noreturn]] void ttyChild(const fs::path& dir, int mark, int go, const std::vector<Step>& steps) {
  if (::chdir(dir.c_str()) != 0) _exit(3);
  try {
    TerminalDisplay display;
    TableSession table(display);
    std::size_t next = 0;
    table.keys.drive(
        [&](DrivenKeys& k) {
          char m = static_cast<char>('0' + next);
          ssize_t w = ::write(mark, &m, 1);
          char g = 0;
          ssize_t r = ::read(go, &g, 1);
          (void)w;
          (void)r;
          if (next < steps.size()) {
            for (KeyCode c : steps[next].keys) k.queue(c);
          } else {
            k.queue(key::CtrlEsc);
          }
          ++next;
          return false;
        },
        nullptr);
    CARD_TABLE(table.app);
  } catch (...) {
    _exit(6);
  }
  _exit(0);
}

int tty(std::int64_t cards) {
  const std::vector<Step> steps = {
      {"bar_to_bottom_row", {key::End}},
      {"scroll_down_one_row", {key::Down}},
      {"scroll_down_one_row_again", {key::Down}},
      {"scroll_down_one_row_third", {key::Down}},
      {"bar_to_top_row", {key::Home}},
      {"scroll_up_one_row", {key::Up}},
      {"page_down", {key::PgDn}},
      {"open_card_form", {key::Enter}},
      {"close_card_form", {key::Esc}},
      {"full_display_and_back", {key::F2, key::Esc}},
  };
  int mark[2], go[2];
  if (::pipe(mark) != 0 || ::pipe(go) != 0) return 1;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1;
  ::setenv("TERM", "xterm-256color", 1);
  ::setenv("LANG", "C.UTF-8", 1);
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    ::close(mark[0]);
    ::close(go[1]);
    ttyChild(sizeDir(cards), mark[1], go[0], steps);
  }
  ::close(mark[1]);
  ::close(go[0]);
  std::size_t count = 0;
  std::vector<std::size_t> counts;
  const char* dump = std::getenv("QB_BENCH_TTY_DUMP");  // a directory: each step's bytes
  std::string dumped;
  auto drain = [&](int quietMillis) {
    for (;;) {
      pollfd pf{master, POLLIN, 0};
      if (::poll(&pf, 1, quietMillis) <= 0) return true;
      char buf[65536];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) return false;
      count += static_cast<std::size_t>(n);
      if (dump) dumped.append(buf, static_cast<std::size_t>(n));
    }
  };
  for (;;) {
    pollfd fds[2] = {{master, POLLIN, 0}, {mark[0], POLLIN, 0}};
    if (::poll(fds, 2, 5000) <= 0) break;
    if (fds[0].revents & POLLIN) {
      if (!drain(0)) break;
      continue;
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char m;
      if (::read(mark[0], &m, 1) != 1) break;
      drain(50);  // what the step wrote, all of it through the terminal's buffers
      counts.push_back(count);
      count = 0;
      if (dump) {
        std::ofstream(fs::path(dump) / ("step" + std::to_string(counts.size() - 1)),
                      std::ios::binary)
            << dumped;
        dumped.clear();
      }
      char g = 1;
      if (::write(go[1], &g, 1) != 1) break;
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      break;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || counts.size() < steps.size() + 1) {
    std::fprintf(stderr, "tty: the card table did not run through its keys (status %d)\n", status);
    return 1;
  }
  std::printf("tty_initial_screen %zu bytes\n", counts[0]);
  for (std::size_t i = 0; i < steps.size(); ++i)
    std::printf("tty_%s %zu bytes\n", steps[i].name, counts[i + 1]);
  return 0;
}

// A child running `argv` in `dir` with its standard output to `out` (a file made anew; /dev/null
// when empty) and its standard input and error to /dev/null: its wall time in seconds and peak
// memory in KiB; false when it failed.
bool measured(const std::vector<std::string>& argv, const fs::path& dir, double& seconds,
              long& peakKib, const fs::path& out = {}) {
  auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(3);
    int null = ::open("/dev/null", O_RDWR);
    int to = out.empty() ? null : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (to < 0) _exit(4);
    ::dup2(null, 0);
    ::dup2(to, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(5);
  }
  int status = 0;
  rusage use{};
  if (pid < 0 || ::wait4(pid, &status, 0, &use) != pid) return false;
  seconds = millisSince(t0) / 1000;
  peakKib = use.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The median of the runs of each of two commands, run in turns so that a change in the machine's
// load meets both alike. `prepare` runs before each run, unmeasured (false: the run fails).
struct Pair {
  double ours = 0, theirs = 0;  // seconds, median
  long oursKib = 0;             // peak memory of ours, the largest run
};
bool runPairs(int runs, const std::function<bool(bool ours, double&, long&)>& run, Pair& p) {
  std::vector<double> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    double s = 0;
    long kib = 0, unused = 0;
    if (!run(true, s, kib)) return false;
    ours.push_back(s);
    p.oursKib = std::max(p.oursKib, kib);
    if (!run(false, s, unused)) return false;
    theirs.push_back(s);
  }
  p.ours = median(ours);
  p.theirs = median(theirs);
  return true;
}

fs::path quellbaseExe() {
  return selfPath().parent_path().parent_path() / "shell" / "quellbase";
}

// The card file of the size opened by sqlite3 as the read-only commands open it: immutable, so
// that nothing is written beside it.
std::string sqliteReadOnly(std::int64_t cards) {
  return "file:" + (sizeDir(cards) / "CARDS.DAT").string() + "?immutable=1";
}

void printPair(const char* name, const Pair& p, int runs) {
  std::printf("%s_seconds %.3f s (median of %d)\n", name, p.ours, runs);
  std::printf("%s_peak_rss %.1f MiB\n", name, static_cast<double>(p.oursKib) / 1024);
  std::printf("sqlite3_%s_seconds %.3f s\n", name, p.theirs);
  std::printf("%s_vs_sqlite3 %.2f x\n", name, p.ours / p.theirs);
}

// The number of rows in the card table of a database, or -1.
std::int64_t cardsIn(const fs::path& file) {
  sqlite3* db = nullptr;
  std::int64_t n = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM CARDS", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

int importCards(std::int64_t cards, int runs) {
  const fs::path exe = quellbaseExe();
  const fs::path csv = dataRoot() / ("import-" + std::to_string(cards) + ".csv");
  const std::string header = "LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE,NOTES";
  if (!fs::exists(csv)) {
    std::ofstream out(csv.string() + ".part", std::ios::binary);
    out << header << "\r\n";
    for (std::int64_t i = 0; i < cards; ++i) {
      const CardValues c = generateCard(static_cast<std::uint64_t>(i));
      out << csvField(c.last) << ',' << csvField(c.first) << ',' << csvField(c.company) << ','
          << csvField(c.number) << ',' << c.year << ',' << formatCents(c.priceCents) << ','
          << formatCents(c.valueCents) << ',' << csvField(c.scanImage) << ',' << csvField(c.notes)
          << "\r\n";
    }
    out.close();
    fs::rename(csv.string() + ".part", csv);
  }
  const fs::path dir =
      fs::temp_directory_path() / ("qb-bench-import-" + std::to_string(::getpid()));
  const fs::path empty = dir.string() + ".header.csv";
  std::ofstream(empty, std::ios::binary) << header << "\r\n";
  // sqlite3 loads the CSV into an empty card file that the program made (its table, key index
  // and triggers), with the import's settings (exclusive locking, the log synced in full, the
  // statement journals in memory, a 32 MiB cache), in one transaction: the rows into a staging
  // table in memory, then one INSERT ... SELECT that computes a key of the same shape (the
  // names' 35 blank-padded characters upper-cased, then the year) and the amounts in cents.
  const std::vector<std::string> sqlite = {
      "sqlite3",
      "CARDS.DAT",
      "PRAGMA locking_mode = EXCLUSIVE",
      "PRAGMA synchronous = FULL",
      "PRAGMA temp_store = MEMORY",
      "PRAGMA cache_size = -32768",
      "BEGIN IMMEDIATE",
      ".import --csv --schema temp " + csv.string() + " STAGING",
      "INSERT INTO CARDS (LASTNAME, FIRSTNAME, COMPANY, NUMBER, YEAR, PRICE, VALUE, SCANIMAGE, "
      "NOTES, NAME_KEY) SELECT LASTNAME, FIRSTNAME, COMPANY, NUMBER, CAST(YEAR AS INTEGER), "
      "CAST(round(PRICE * 100) AS INTEGER), CAST(round(VALUE * 100) AS INTEGER), SCANIMAGE, "
      "NOTES, CAST(upper(printf('%-20s%-15s', LASTNAME, FIRSTNAME)) || printf('%08X', YEAR) AS "
      "BLOB) FROM temp.STAGING",
      "COMMIT"};
  Pair p;
  const bool ok = runPairs(
      runs,
      [&](bool ours, double& s, long& kib) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        double unused = 0;
        long unusedKib = 0;
        const bool done =
            ours ? measured({exe.string(), "import", csv.string()}, dir, s, kib)
                 : measured({exe.string(), "import", empty.string()}, dir, unused, unusedKib) &&
                       measured(sqlite, dir, s, kib);
        // Each made the card file with every card.
        return done && cardsIn(dir / "CARDS.DAT") == cards;
      },
      p);
  fs::remove_all(dir);
  fs::remove(empty);
  if (!ok) {
    std::fprintf(stderr, "import: a run failed\n");
    return 1;
  }
  printPair("import", p, runs);
  return 0;
}

// ---- stats: the totals next to sqlite3's GROUP BY

int stats(std::int64_t cards, int runs) {
  const fs::path exe = quellbaseExe();
  const std::string sums = "count(*), sum(PRICE), sum(VALUE) FROM CARDS";
  const std::vector<std::string> sqlite = {"sqlite3", sqliteReadOnly(cards), "SELECT " + sums,
                                           "SELECT COMPANY, " + sums + " GROUP BY COMPANY",
                                           "SELECT YEAR, " + sums + " GROUP BY YEAR"};
  Pair p;
  const bool ok = runPairs(
      runs,
      [&](bool ours, double& s, long& kib) {
        return ours ? measured({exe.string(), "stats"}, sizeDir(cards), s, kib)
                    : measured(sqlite, sizeDir(cards), s, kib);
      },
      p);
  // What any command costs before it reads a card: the executable's start (the dynamic loader
  // mapping the libraries the program links), measured by its --help.
  std::vector<double> start;
  for (int i = 0; ok && i < runs; ++i) {
    double s = 0;
    long kib = 0;
    measured({exe.string(), "--help"}, sizeDir(cards), s, kib);
    start.push_back(s);
  }
  if (!ok) {
    std::fprintf(stderr, "stats: a run failed\n");
    return 1;
  }
  printPair("stats", p, runs);
  std::printf("program_help_seconds %.4f s (the executable's start: quellbase --help)\n",
              median(start));
  return 0;
}

// ---- export: the CSV next to sqlite3's

int exportCsv(std::int64_t cards, int runs) {
  const fs::path exe = quellbaseExe();
  const fs::path out = dataRoot() / "export.csv";
  const std::vector<std::string> sqlite = {
      "sqlite3", "-csv", "-header", sqliteReadOnly(cards),
      "SELECT LASTNAME, FIRSTNAME, COMPANY, NUMBER, YEAR, PRICE, VALUE, SCANIMAGE, NOTES FROM "
      "CARDS ORDER BY NAME_KEY, RECNO"};
  // To a file as a user names one (written under a temporary name, synced and renamed), and to
  // standard output redirected to a file, as sqlite3 writes.
  Pair file, stdOut;
  const bool ok =
      runPairs(
          runs,
          [&](bool ours, double& s, long& kib) {
            return ours ? measured({exe.string(), "export", out.string()}, sizeDir(cards), s, kib)
                        : measured(sqlite, sizeDir(cards), s, kib, out);
          },
          file) &&
      runPairs(
          runs,
          [&](bool ours, double& s, long& kib) {
            return ours ? measured({exe.string(), "export", "-"}, sizeDir(cards), s, kib, out)
                        : measured(sqlite, sizeDir(cards), s, kib, out);
          },
          stdOut);
  // A copy of the file in which every card holds a fraction of a cent, as another tool may have
  // stored its amounts: the export notes each card, and must not keep the notes in memory.
  const fs::path noted =
      fs::temp_directory_path() / ("qb-bench-export-" + std::to_string(::getpid()));
  double notedSeconds = 0;
  long notedKib = 0;
  bool notedOk = ok;
  if (ok) {
    fs::remove_all(noted);
    fs::create_directories(noted);
    fs::copy_file(sizeDir(cards) / "CARDS.DAT", noted / "CARDS.DAT");
    sqlite3* db = nullptr;
    notedOk = sqlite3_open((noted / "CARDS.DAT").c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, "UPDATE CARDS SET PRICE = PRICE + 0.25", nullptr, nullptr,
                           nullptr) == SQLITE_OK;
    sqlite3_close(db);
    notedOk =
        notedOk && measured({exe.string(), "export", out.string()}, noted, notedSeconds, notedKib);
    fs::remove_all(noted);
  }
  std::error_code ec;
  fs::remove(out, ec);
  if (!ok || !notedOk) {
    std::fprintf(stderr, "export: a run failed\n");
    return 1;
  }
  printPair("export", file, runs);
  printPair("export_stdout", stdOut, runs);
  std::printf("export_noted_seconds %.3f s (every card noted: a fraction of a cent)\n",
              notedSeconds);
  std::printf("export_noted_peak_rss %.1f MiB\n", static_cast<double>(notedKib) / 1024);
  return 0;
}

// ---- keys: PgDn in the real program on a terminal

// The child's figures that the kernel keeps: CPU time (nanoseconds, from its process CPU clock),
// write() calls and bytes written (syscw and wchar of /proc/PID/io: every write, writev and
// pwrite, to any file), read() calls.
struct ChildCost {
  std::int64_t cpuNanos = 0, writes = 0, written = 0, reads = 0;
};

std::optional<ChildCost> childCost(pid_t pid, clockid_t clock) {
  timespec t{};
  if (::clock_gettime(clock, &t) != 0) return std::nullopt;
  const std::string io = "/proc/" + std::to_string(pid) + "/io";
  ChildCost c;
  c.cpuNanos = static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  c.writes = procValue(io.c_str(), "syscw");
  c.written = procValue(io.c_str(), "wchar");
  c.reads = procValue(io.c_str(), "syscr");
  if (c.writes < 0 || c.written < 0 || c.reads < 0) return std::nullopt;
  return c;
}

// The mean CPU time per PgDn of the card table on the headless screen (the headless key
// benchmark's step, with the same keys: PgDn, and Ctrl-PgUp unmeasured every `perRound`).
double headlessPgDnMicros(std::int64_t cards, int keys, int perRound) {
  const fs::path here = fs::current_path();
  fs::current_path(sizeDir(cards));
  double micros = -1;
  {
    HeadlessDisplay display;
    TableSession table(display);
    int done = 0, sinceRound = 0;
    std::int64_t total = 0;
    table.keys.drive(
        [&](DrivenKeys& k) {
          if (done == keys) return false;
          if (sinceRound == perRound) {
            sinceRound = 0;
            k.queue(key::CtrlPgUp);
            return false;
          }
          ++sinceRound;
          ++done;
          k.queue(key::PgDn);
          return true;
        },
        [&](std::int64_t ns) { total += ns; });
    try {
      CARD_TABLE(table.app);
    } catch (const DriveEnded&) {
    }
    table.keys.drive(nullptr, nullptr);
    if (done == keys) micros = static_cast<double>(total) / 1e3 / keys;
  }
  fs::current_path(here);
  return micros;
}

int keys(std::int64_t cards, int count, int perRound) {
  const fs::path exe = selfPath().parent_path().parent_path() / "shell" / "quellbase";
  if (!fs::exists(exe)) {
    std::fprintf(stderr, "keys: %s is missing\n", exe.c_str());
    return 1;
  }
  // A page is six cards: a round of 100 PgDn keys stays inside the smallest file, and Ctrl-PgUp
  // (not measured) starts the next round at the top. The rounds come back to the same cards, which
  // SQLite's page cache may still hold; a round as long as the run pages forward through cards
  // read once each, as a user paging through a large file does.
  if (perRound < 1) return 2;
  const double headless = headlessPgDnMicros(cards, count, perRound);
  if (headless < 0) {
    std::fprintf(stderr, "keys: the headless card table did not take its keys\n");
    return 1;
  }

  int master = -1;
  pid_t pid = spawnOnPty(master, {exe.string()}, sizeDir(cards));
  if (pid < 0) return 1;
  clockid_t clock{};
  if (::clock_getcpuclockid(pid, &clock) != 0) return 1;
  std::string out;
  auto stop = [&](const char* why) {
    std::fprintf(stderr, "keys: %s\n", why);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    return 1;
  };
  toMainMenu(master, out);
  waitIdle(pid, master, out, 300);
  for (const char* k : {"\x1b[C", "\r", "\r"}) {  // Access Files, the card table
    ssize_t w = ::write(master, k, std::strlen(k));
    (void)w;
    waitIdle(pid, master, out, 300);
  }
  if (out.find("Quellbase File Display") == std::string::npos)
    return stop("the card table was not shown");

  // Sends `bytes` and waits until the program has answered and gone back to waiting: its output
  // has come and then neither output nor CPU time for 2 ms. Returns the bytes that came.
  auto press = [&](std::string_view bytes) -> std::size_t {
    const std::size_t before = out.size();
    ssize_t w = ::write(master, bytes.data(), bytes.size());
    (void)w;
    auto sent = Clock::now();
    while (out.size() == before && millisSince(sent) < 1000) readSome(master, out, 5);
    for (;;) {
      auto was = childCost(pid, clock);
      const std::size_t had = out.size();
      readSome(master, out, 2);
      while (out.size() != had) {  // more output: read on until 2 ms without any
        const std::size_t again = out.size();
        readSome(master, out, 2);
        if (out.size() == again) break;
      }
      auto now = childCost(pid, clock);
      if (!was || !now || (out.size() == had && now->cpuNanos == was->cpuNanos)) break;
    }
    return out.size() - before;
  };

  // The idle cost (the date line's redraw every second, the key reader's wake-ups), taken off the
  // keys' figures for the time they took.
  auto idle0 = childCost(pid, clock);
  auto idleStart = Clock::now();
  while (millisSince(idleStart) < 2000) readSome(master, out, 50);
  auto idle1 = childCost(pid, clock);
  const double idleSeconds = millisSince(idleStart) / 1e3;
  if (!idle0 || !idle1) return stop("the program's figures cannot be read");
  const double idleCpuPerS = static_cast<double>(idle1->cpuNanos - idle0->cpuNanos) / idleSeconds;
  const double idleWritesPerS = static_cast<double>(idle1->writes - idle0->writes) / idleSeconds;

  ChildCost sum;
  double seconds = 0;
  std::size_t received = 0;
  int sinceRound = 0;
  for (int i = 0; i < count; ++i) {
    if (sinceRound == perRound) {
      sinceRound = 0;
      press("\x1b[5;5~");  // Ctrl-PgUp
    }
    ++sinceRound;
    auto a = childCost(pid, clock);
    auto t = Clock::now();
    received += press("\x1b[6~");
    auto b = childCost(pid, clock);
    seconds += millisSince(t) / 1e3;
    if (!a || !b) return stop("the program ended");
    sum.cpuNanos += b->cpuNanos - a->cpuNanos;
    sum.writes += b->writes - a->writes;
    sum.written += b->written - a->written;
    sum.reads += b->reads - a->reads;
  }
  for (const char* k : {"\x1b", "\x1b", "\x1d", "\x1d"}) press(k);  // out, and the program ends
  int status = 0;
  auto t1 = Clock::now();
  while (millisSince(t1) < 3000 && ::waitpid(pid, &status, WNOHANG) == 0) readSome(master, out, 20);
  if (millisSince(t1) >= 3000) return stop("the program did not end by itself");
  ::close(master);

  const double cpu = (static_cast<double>(sum.cpuNanos) - idleCpuPerS * seconds) / 1e3 / count;
  const double writes = (static_cast<double>(sum.writes) - idleWritesPerS * seconds) / count;
  std::printf(
      "keys_pgdn_cpu_us %.1f us (CPU per PgDn, the real program on a terminal; %d keys in rounds "
      "of %d)\n",
      cpu, count, perRound);
  std::printf(
      "keys_pgdn_headless_us %.1f us (CPU per PgDn, the card table on the headless screen)\n",
      headless);
  std::printf("keys_pgdn_writes %.2f write() calls per PgDn\n", writes);
  std::printf("keys_pgdn_reads %.2f read() calls per PgDn (the terminal and the card file)\n",
              static_cast<double>(sum.reads) / count);
  std::printf("keys_pgdn_bytes_written %.1f bytes per PgDn (all the program's writes)\n",
              static_cast<double>(sum.written) / count);
  std::printf("keys_pgdn_bytes_received %.1f bytes per PgDn (read from the terminal)\n",
              static_cast<double>(received) / count);
  std::printf("keys_idle_cpu_us_per_s %.1f us (CPU per second while idle in the card table)\n",
              idleCpuPerS / 1e3);
  std::printf("keys_idle_writes_per_s %.2f write() calls per second while idle\n", idleWritesPerS);
  return 0;
}

// ---- listing: the listing command in each form, and sqlite3 beside it

// One line per card in key order, formatted as the listing formats it (the columns, the year
// right-aligned, the amounts in dollars), by the sqlite3 shell: what a user would write instead.
constexpr const char* Sqlite3Listing =
    "SELECT printf('     %-20.20s %-15.15s %-20.20s %-8.8s %4d  $%07.2f $%07.2f     %-12.12s', "
    "LASTNAME, FIRSTNAME, COMPANY, NUMBER, YEAR, PRICE / 100.0, VALUE / 100.0, SCANIMAGE) "
    "FROM CARDS ORDER BY NAME_KEY, RECNO";

int listing(std::int64_t cards, int runs) {
  const fs::path exe = selfPath().parent_path().parent_path() / "shell" / "quellbase";
  if (!fs::exists(exe)) {
    std::fprintf(stderr, "listing: %s is missing\n", exe.c_str());
    return 1;
  }
  const fs::path out = dataRoot() / "listing.out";
  const fs::path baselineOut = dataRoot() / "sqlite3-listing.out";
  // Its own file, as sqlite3 has: each run truncates what the one before it left, unsynced.
  const fs::path stdoutOut = dataRoot() / "listing-stdout.out";
  const fs::path durableOut = dataRoot() / "sqlite3-listing-durable.out";
  std::vector<double> sqliteMs, sqliteRss, toStdout, sqliteDurableMs;
  double sqliteBytes = 0;
  for (const char* format : {"epson", "text", "pdf"}) {
    std::vector<double> wall, rss;
    const bool epson = std::string_view(format) == "epson";
    // The Epson form and sqlite3 three times at least, for a steadier ratio.
    const int formRuns = epson ? std::max(runs, 3) : runs;
    // The Epson form to FILE, the same to standard output redirected to a file (as sqlite3's
    // is: nothing synced, nothing renamed) and sqlite3, in an order turned by one each round: a
    // run is slower after one that synced a file, so that no command always follows the same.
    const auto toFile = [&] {
      double seconds = 0;
      long kib = 0;
      if (!measured(
              {exe.string(), "listing", "--format", format, "--paper", "letter", out.string()},
              sizeDir(cards), seconds, kib)) {
        std::fprintf(stderr, "listing: quellbase listing --format %s failed\n", format);
        return false;
      }
      wall.push_back(seconds * 1000);
      rss.push_back(static_cast<double>(kib));
      return true;
    };
    const auto toStandardOutput = [&] {
      double seconds = 0;
      long kib = 0;
      if (!measured({exe.string(), "listing", "--format", format, "--paper", "letter", "-"},
                    sizeDir(cards), seconds, kib, stdoutOut)) {
        std::fprintf(stderr, "listing: quellbase listing --format %s - failed\n", format);
        return false;
      }
      toStdout.push_back(seconds * 1000);
      return true;
    };
    const auto bySqlite3 = [&] {
      double seconds = 0;
      long kib = 0;
      if (!measured({"sqlite3", "-readonly", "CARDS.DAT", Sqlite3Listing}, sizeDir(cards), seconds,
                    kib, baselineOut)) {
        std::fprintf(stderr, "listing: sqlite3 failed (is it installed?)\n");
        return false;
      }
      sqliteMs.push_back(seconds * 1000);
      sqliteRss.push_back(static_cast<double>(kib));
      return true;
    };
    // sqlite3 doing what the command does with FILE, as a careful user would to get the same
    // promise (a crash leaves the old file or the whole new one, and a file said written is on
    // the disk): its output to a new file beside the target, synced, renamed over the target,
    // the directory synced; the syncs and the rename are made here, counted in its time.
    const auto bySqlite3Durably = [&] {
      double seconds = 0;
      long kib = 0;
      const fs::path part = durableOut.string() + ".part";
      if (!measured({"sqlite3", "-readonly", "CARDS.DAT", Sqlite3Listing}, sizeDir(cards), seconds,
                    kib, part)) {
        std::fprintf(stderr, "listing: sqlite3 failed (is it installed?)\n");
        return false;
      }
      const auto t0 = Clock::now();
      const int fd = ::open(part.c_str(), O_WRONLY | O_CLOEXEC);
      bool ok = fd >= 0 && ::fdatasync(fd) == 0;  // as the command syncs its file
      if (fd >= 0 && ::close(fd) != 0) ok = false;
      ok = ok && ::rename(part.c_str(), durableOut.c_str()) == 0 &&
           durable::syncDirectoryOf(durableOut.string()) == 0;
      if (!ok) {
        std::fprintf(stderr, "listing: sqlite3's output could not be synced and renamed\n");
        return false;
      }
      sqliteDurableMs.push_back(seconds * 1000 + millisSince(t0));
      return true;
    };
    const std::function<bool()> inTurn[] = {toFile, toStandardOutput, bySqlite3, bySqlite3Durably};
    constexpr int Turns = sizeof inTurn / sizeof inTurn[0];
    for (int run = 0; run < formRuns; ++run) {
      // Every run starts with nothing left to write back: the runs that do not sync leave their
      // whole listing for the kernel to write, which would otherwise land in the next.
      if (!epson) {
        ::sync();
        if (!toFile()) return 1;
        continue;
      }
      for (int k = 0; k < Turns; ++k) {
        ::sync();
        if (!inTurn[(run + k) % Turns]()) return 1;
      }
    }
    std::error_code ec;
    const double bytes = static_cast<double>(fs::file_size(out, ec));
    std::printf("listing_%s_ms %.1f ms (median of %d)\n", format, median(wall), formRuns);
    std::printf("listing_%s_cards_per_s %.0f cards/s\n", format,
                static_cast<double>(cards) / (median(wall) / 1e3));
    std::printf("listing_%s_peak_rss %.2f MiB\n", format, median(rss) / 1024.0);
    std::printf("listing_%s_bytes %.0f bytes\n", format, bytes);
    if (epson) sqliteBytes = static_cast<double>(fs::file_size(baselineOut, ec));
    const auto ratioTo = [&](const std::vector<double>& ours, const std::vector<double>& theirs) {
      std::vector<double> ratios;
      for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / theirs[i]);
      return median(ratios);
    };
    const auto ratio = [&](const std::vector<double>& ours) { return ratioTo(ours, sqliteMs); };
    if (epson) {
      std::printf(
          "listing_epson_vs_sqlite3 %.3f x (to FILE, synced and renamed, against sqlite3 to a "
          "file by the shell's >; median of the ratios of %d runs)\n",
          ratio(wall), formRuns);
      std::printf(
          "listing_sqlite3_durable_ms %.1f ms (sqlite3 to a new file, synced, renamed over the "
          "target, the directory synced)\n",
          median(sqliteDurableMs));
      std::printf(
          "listing_epson_vs_sqlite3_durable %.3f x (both to FILE, synced and renamed; median of "
          "the ratios of %d runs)\n",
          ratioTo(wall, sqliteDurableMs), formRuns);
      std::printf("listing_epson_stdout_ms %.1f ms (to standard output redirected to a file)\n",
                  median(toStdout));
      std::printf(
          "listing_epson_stdout_vs_sqlite3 %.3f x (both to standard output redirected to a file; "
          "median of the ratios of %d runs)\n",
          ratio(toStdout), formRuns);
    }
    fs::remove(out, ec);
    fs::remove(baselineOut, ec);
    fs::remove(stdoutOut, ec);
    fs::remove(durableOut, ec);
  }
  std::printf("listing_sqlite3_ms %.1f ms (median of %zu)\n", median(sqliteMs), sqliteMs.size());
  std::printf("listing_sqlite3_cards_per_s %.0f cards/s\n",
              static_cast<double>(cards) / (median(sqliteMs) / 1e3));
  std::printf("listing_sqlite3_peak_rss %.2f MiB\n", median(sqliteRss) / 1024.0);
  std::printf("listing_sqlite3_bytes %.0f bytes\n", sqliteBytes);
  std::printf("listing_pages %lld pages\n",
              static_cast<long long>(cards > 0 ? (cards + 52) / 53 : 1));
  return 0;
}

// ---- printing: the listing in the real program on a terminal

// The peak memory so far of process `pid`, in KiB (VmHWM), or -1.
double peakKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6);
  return -1;
}

// The listing of the program started with QUELLBASE_PRINTER=`printer`, from the print menu to
// the end of the listing (the file at its full size and the program idle): wall ms, peak KiB;
// false when it did not get there. `done` says when the destination has it all.
bool printOnce(std::int64_t cards, const std::string& printer, const std::function<bool()>& done,
               double& ms, double& peak) {
  const fs::path exe = selfPath().parent_path().parent_path() / "shell" / "quellbase";
  ::setenv("QUELLBASE_PRINTER", printer.c_str(), 1);
  int master = -1;
  pid_t pid = spawnOnPty(master, {exe.string()}, sizeDir(cards));
  ::unsetenv("QUELLBASE_PRINTER");
  if (pid < 0) return false;
  std::string out;
  toMainMenu(master, out);
  waitIdle(pid, master, out, 150);
  auto t1 = Clock::now();
  ssize_t w = ::write(master, "p\r\r", 3);  // "Print Files", "Print Listing?"
  (void)w;
  bool finished = false;
  while (millisSince(t1) < 600000) {
    readSome(master, out, 1);
    if (done()) {
      finished = true;
      break;
    }
  }
  ms = millisSince(t1);
  waitIdle(pid, master, out, 150);  // a command's end awaited
  peak = peakKib(pid);
  w = ::write(master, "\x1d\x1d", 2);  // Ctrl-Esc twice: the program ends
  auto t2 = Clock::now();
  int status = 0;
  while (millisSince(t2) < 5000 && ::waitpid(pid, &status, WNOHANG) == 0) readSome(master, out, 20);
  if (millisSince(t2) >= 5000) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
    finished = false;
  }
  ::close(master);
  return finished;
}

int printing(std::int64_t cards) {
  const std::uint64_t expected = 1 + 202 * static_cast<std::uint64_t>((cards + 52) / 53) +
                                 115 * static_cast<std::uint64_t>(cards) + 1;  // and padding
  const fs::path file = dataRoot() / "printed.prn";
  const fs::path counted = dataRoot() / "printed.count";
  std::error_code ec;
  // The listing's size without its padding and footers, which depend on the last page: the file
  // is complete when it has stopped growing past that.
  auto complete = [&](const fs::path& p) {
    return [p, expected, size = std::uintmax_t{0}, same = 0]() mutable {
      std::error_code e;
      const std::uintmax_t now = fs::file_size(p, e);
      if (e || now < expected) return false;
      same = now == size ? same + 1 : 0;
      size = now;
      return same >= 20;  // 20 ms without growth
    };
  };
  double fileMs = 0, filePeak = 0, cmdMs = 0, cmdPeak = 0;
  fs::remove(file, ec);
  if (!printOnce(cards, file.string(), complete(file), fileMs, filePeak)) {
    std::fprintf(stderr, "printing: the listing to a file did not end\n");
    return 1;
  }
  const double bytes = static_cast<double>(fs::file_size(file, ec));
  fs::remove(file, ec);
  fs::remove(counted, ec);
  // The command counts the bytes and writes their number when its input ends.
  if (!printOnce(
          cards, "|wc -c > '" + counted.string() + "'",
          [&] {
            std::error_code e;
            return fs::file_size(counted, e) > 0 && !e;
          },
          cmdMs, cmdPeak)) {
    std::fprintf(stderr, "printing: the listing through a command did not end\n");
    return 1;
  }
  std::ifstream in(counted);
  double cmdBytes = 0;
  in >> cmdBytes;
  fs::remove(counted, ec);
  const double settle = 20;  // the end is seen 20 ms after the file stops growing
  std::printf("printing_file_ms %.1f ms (the real program on a terminal, to a file)\n",
              fileMs - settle);
  std::printf("printing_file_cards_per_s %.0f cards/s\n",
              static_cast<double>(cards) / ((fileMs - settle) / 1e3));
  std::printf("printing_file_peak_rss %.2f MiB\n", filePeak / 1024.0);
  std::printf("printing_command_ms %.1f ms (through |wc -c)\n", cmdMs);
  std::printf("printing_command_peak_rss %.2f MiB\n", cmdPeak / 1024.0);
  std::printf("printing_command_bytes %.0f bytes (to a file: %.0f)\n", cmdBytes, bytes);
  return cmdBytes == bytes ? 0 : 1;
}

}  // namespace
}  // namespace qb::bench

int main(int argc, char** argv) {
  using namespace qb::bench;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "startup-child") startupChild(args[1], std::stoi(args[2]));
  if (args.size() >= 2) {
    const std::int64_t cards = std::stoll(args[1]);
    const int runs = args.size() >= 3 ? std::stoi(args[2]) : 11;
    if (args[0] == "import") return importCards(cards, args.size() >= 3 ? runs : 1);  // no file
    if (!std::filesystem::exists(sizeDir(cards) / "CARDS.DAT")) {
      std::fprintf(stderr, "qb_bench_process: no files for %lld cards; run qb_bench_generate\n",
                   static_cast<long long>(cards));
      return 1;
    }
    if (args[0] == "startup") return startup(cards, runs);
    if (args[0] == "program") return program(cards, runs);
    if (args[0] == "tty") return tty(cards);
    if (args[0] == "session") return session(cards);
    if (args[0] == "listing") return listing(cards, args.size() >= 3 ? runs : 3);
    if (args[0] == "printing") return printing(cards);
    if (args[0] == "stats") return stats(cards, args.size() >= 3 ? runs : 5);
    if (args[0] == "export") return exportCsv(cards, args.size() >= 3 ? runs : 3);
    if (args[0] == "keys")
      return keys(cards, args.size() >= 3 ? runs : 2000,
                  args.size() >= 4 ? std::stoi(args[3]) : 100);
  }
  std::fprintf(stderr,
               "usage: qb_bench_process startup|program|session|tty|listing|printing|import|stats|"
               "export|keys CARDS [RUNS]\n       qb_bench_process keys CARDS KEYS ROUND\n");
  return 2;
}
