// The real program on a pty: its start, menus and browse, and its files read back.
#include "support/program_pty.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "app/files.h"

namespace qb::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The environment starts from baseEnvironment, not from the caller's own, so a run does not depend
// on the variables of the shell that started the tests.
PtyProgram::Options programOptions(const fs::path& dir, const std::string& program,
                                   const std::string& dataDir) {
  PtyProgram::Options o;
  o.argv = {program};
  o.env = PtyProgram::baseEnvironment();
  o.env.push_back("QUELLBASE_DATA=" + dataDir);
  o.env.push_back("QUELLBASE_GRAPHICS=symbols");
  o.dir = dir.string();
  return o;
}

namespace {

// The text in single quotes for the shell.
std::string quoted(const std::string& s) {
  // Inside single quotes the shell takes a character as it stands, except the quote itself. That
  // one closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

ProgramRun runBinary(const std::string& program, const std::string& args,
                     const std::string& input) {
  // The process id in the name keeps test executables that run at the same time from sharing the
  // file.
  const fs::path err = fs::temp_directory_path() / ("qb-program-err-" + std::to_string(::getpid()));
  std::string cmd;
  for (const std::string& e : sanitizerEnvironment()) {
    // The name and its "=" stay outside the quotes, since the shell would not take a quoted name
    // for an assignment.
    const std::size_t eq = e.find('=');
    cmd += e.substr(0, eq + 1) + quoted(e.substr(eq + 1)) + " ";
  }
  // args goes in unquoted so that the shell splits it. Standard error goes to a file because
  // popen's pipe carries standard output alone.
  cmd += quoted(program) + " " + args + " <" + quoted(input) + " 2>" + quoted(err.string());
  ProgramRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "popen: " << cmd;
    return r;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose waits for the command to end, so the error file and the sanitizer reports are read
  // after this.
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  {
    std::ifstream in(err, std::ios::binary);
    r.err.assign(std::istreambuf_iterator<char>(in), {});
  }
  fs::remove(err);
  const std::string reports = takeSanitizerReports();
  if (!reports.empty())
    ADD_FAILURE() << "quellbase " << args << " left sanitizer reports:\n" << reports;
  return r;
}

::testing::AssertionResult programBuilt(const std::string& program) {
  if (::access(program.c_str(), X_OK) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the program is not built: " << program << " (build the quellbase target)";
}

bool mainMenuShown(const VtScreen& s) {
  return s.contains("Welcome to Quellbase!") && s.contains("Available RAM Memory:");
}

bool formShown(const VtScreen& s) {
  return s.contains("Card Entry Update/Edit Service");
}

bool browseShows(const VtScreen& s, const std::string& name) {
  // A form drawn over the browse may leave the name visible in a row, so the form is ruled out
  // first.
  if (formShown(s) || !s.contains("Quellbase File Display")) return false;
  for (int row = 8; row <= 13; ++row)
    if (s.row(row).find(name) != std::string::npos) return true;
  return false;
}

bool toMainMenu(PtyProgram& p) {
  const auto end = std::chrono::steady_clock::now() + StartTimeout;
  while (std::chrono::steady_clock::now() < end) {
    // Neither wait of the logo has to be timed: a pass looks for the menu for 100 ms, then sends
    // one more key.
    if (p.waitFor(mainMenuShown, 100ms)) return true;
    if (!p.running()) return false;
    p.send(bytes::Home);  // harmless in the main menu, should it already wait there
  }
  return false;
}

bool openBrowse(PtyProgram& p, bool& empty) {
  if (!toMainMenu(p)) return false;
  p.send("a\r\r");
  // Either screen ends the wait, so an empty file does not cost the whole timeout. When the main
  // menu was not reached, `empty` keeps the caller's value.
  bool shown = p.waitFor(
      [](const VtScreen& s) {
        return formShown(s) || (s.contains("Quellbase File Display") && s.contains("<Ins> Adds"));
      },
      StartTimeout);
  empty = formShown(p.screen());
  return shown;
}

void makeBulkFile(const fs::path& dir, int n, bool damaged) {
  const fs::path old = fs::current_path();
  // The data files are opened by bare names, so the work is done from inside the directory.
  fs::current_path(dir);
  {
    Errors errors;
    DataFiles d(errors);
    d.CARDS.create();
    d.FIGURATE.create();
    ASSERT_EQ(errors.code(), 0);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2("CARDS.DAT", &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // Multiplying by 7919 modulo the prime 1000003 scatters the names without repeats up to that
  // many cards: card 1 is Bulk007919, card 127 is Bulk005710 and sorts before it. NAME_KEY stays
  // NULL and its index is dropped, which leaves the key to be rebuilt.
  const std::string fill =
      "BEGIN; WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
      std::to_string(n) +
      ") INSERT INTO CARDS (RECNO, LASTNAME, FIRSTNAME, COMPANY, NUMBER, YEAR, PRICE, VALUE, "
      "SCANIMAGE, NOTES, NAME_KEY) SELECT i, printf('Bulk%06d', (i * 7919) % 1000003), "
      "'First', 'Topps', i, 1950 + i % 50, i, 2 * i, 'C.PCX', 'Notes of a bulk card', NULL "
      "FROM c; DROP INDEX CARDS_NAME_KEY; COMMIT";
  EXPECT_EQ(sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  if (!damaged) {
    Errors errors;
    DataFiles d(errors);
    d.CARDS.open();
    // This error is the expected answer to the dropped index; build() then has to clear it.
    ASSERT_EQ(errors.code(), err::KeyMustBeRebuilt);
    d.CARDS.build();
    ASSERT_EQ(errors.code(), 0);
  }
  fs::current_path(old);
}

FileState readCards(const fs::path& dir) {
  FileState st;
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  for (const char* file : {"CARDS.DAT", "FIGURATE.DAT"}) {
    if (!fs::exists(file)) continue;
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      // A sound file gives the single row "ok". The result stays empty when the file cannot be
      // opened, so that counts as a problem too.
      sqlite3_exec(
          db, "PRAGMA integrity_check",
          [](void* out, int, char** v, char**) {
            *static_cast<std::string*>(out) += v[0] ? v[0] : "";
            return 0;
          },
          &result, nullptr);
    }
    // SQLite hands out a handle even when opening fails, and it has to be closed as well.
    sqlite3_close(db);
    if (result != "ok") st.problem += std::string(file) + ": integrity check: " + result + "; ";
  }
  {
    Errors errors;
    DataFiles d(errors);
    for (KeyedFile* f : {&d.CARDS, &d.FIGURATE}) {
      if (!fs::exists(f->def().path)) continue;  // created at the next start
      f->open();
      if (errors.code() == err::KeyMustBeRebuilt) f->build();
      if (errors.code() != 0)
        st.problem += std::string(f->def().path) + ": " + std::string(errors.text()) + "; ";
    }
    if (d.CARDS.isOpen()) {
      // The walk stops at the first error code, which is also how the end of the file shows.
      for (d.CARDS.set(), d.CARDS.next(); errors.code() == 0; d.CARDS.next()) {
        st.names.insert(d.CAR.LASTNAME.clip());
        st.cards.push_back(d.CAR.LASTNAME.clip() + "/" + d.CAR.FIRSTNAME.clip());
      }
      // The multiset counts cards with equal last names separately, so its size is the number of
      // cards walked. A walk that broke off early shows up here.
      if (static_cast<std::int64_t>(st.names.size()) != d.CARDS.records())
        st.problem += "kept count differs from the cards walked; ";
    }
  }
  fs::current_path(old);
  return st;
}

}  // namespace qb::test
