// qb_bench: the micro-benchmarks, on the generated files of each size. The keyed file service's
// cursor operations each next to raw prepared SQLite statements doing the same work on the same
// file; the browse keys through the real card table on the headless screen (CPU time per key);
// durable writes next to raw durable writes; the key rebuild, the listing and PCX decoding.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.h"
#include "bench/support.h"
#include "cards/card_table.h"
#include "report/printer_prompt.h"
#include "report/prt_report.h"
#include "services/base/clock.h"
#include "services/base/cp437.h"
#include "services/base/format.h"
#include "services/base/paths.h"
#include "services/graphics/pcx.h"
#include "services/system/printer.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QB_TOGGLE_COLLECT() CALLGRIND_TOGGLE_COLLECT
#else
#define QB_TOGGLE_COLLECT() \
  do {                      \
  } while (false)
#endif

namespace qb::bench {
namespace {

namespace fs = std::filesystem;

void toggleCollect() {
  QB_TOGGLE_COLLECT();
}

// ---- Sessions: the program's pieces, or a raw connection, over one directory's files. Only one
// of them holds a file at a time (each claims it exclusively), so switching closes the other.

struct Session {
  explicit Session(const fs::path& d) : dir(d) {
    if (::chdir(dir.c_str()) != 0) throw std::runtime_error("cannot enter " + dir.string());
    app.data.CARDS.open();
    if (app.errors.code() != err::None)
      throw std::runtime_error("CARDS.DAT: " + std::string(app.errors.text()));
    app.data.FIGURATE.open();
    if (app.errors.code() != err::None)
      throw std::runtime_error("FIGURATE.DAT: " + std::string(app.errors.text()));
  }
  fs::path dir;
  FakeClock clock{dayNumber({2026, 12, 5}), timeValue(16, 5, 7)};
  HeadlessDisplay display;
  DrivenKeys keys;
  Ui ui{display, keys, clock};
  App app{ui};
};

// What the raw statements read a row into: the same record buffer as the service's (text cut or
// padded to its width, decimals scaled), the key value and the record number.
struct RawBuffer {
  CardRecord car;
  std::string key;
  std::int64_t recno = 0;
};

// The raw baseline: what a careful programmer would write with SQLite alone. A scan in either
// direction is one statement stepped on; a search from a point names the key's index directly
// ("same key, higher record number" or "higher key"), never the row-value comparison
// (NAME_KEY, RECNO) > (?, ?), which searches on the key only and then walks its ties. Every
// statement that reads a card reads the same columns as the service into the same buffer.
struct Raw {
  explicit Raw(const fs::path& dir) : db(dir / "CARDS.DAT") {
    const std::string cols =
        "LASTNAME, FIRSTNAME, COMPANY, NUMBER, YEAR, PRICE, VALUE, SCANIMAGE, NOTES";
    const std::string row = "SELECT " + cols + ", NAME_KEY, RECNO FROM CARDS ";
    const std::string up = "ORDER BY NAME_KEY, RECNO", down = "ORDER BY NAME_KEY DESC, RECNO DESC";
    first = db.prepare(row + up + " LIMIT 1");
    forward = db.prepare(row + up);
    backward = db.prepare(row + down);
    seek = db.prepare(row + "WHERE NAME_KEY >= ?1 " + up + " LIMIT 1");
    byKey = db.prepare(row + "WHERE NAME_KEY = ?1 ORDER BY RECNO LIMIT 1");
    byNumber = db.prepare(row + "WHERE RECNO = ?1");
    const std::string entry = "SELECT NAME_KEY, RECNO FROM CARDS ";
    entriesForward = db.prepare(entry + up);
    entriesBackward = db.prepare(entry + down);
    nth = db.prepare(entry + up + " LIMIT 1 OFFSET ?1");
    // eof and bof: whether one entry lies beyond the point, the two searches in one statement
    // that stops at the first row found.
    after = db.prepare(
        "SELECT 1 FROM CARDS WHERE NAME_KEY = ?1 AND RECNO > ?2 UNION ALL "
        "SELECT 1 FROM CARDS WHERE NAME_KEY > ?1 LIMIT 1");
    before = db.prepare(
        "SELECT 1 FROM CARDS WHERE NAME_KEY = ?1 AND RECNO < ?2 UNION ALL "
        "SELECT 1 FROM CARDS WHERE NAME_KEY < ?1 LIMIT 1");
    begin = db.prepare("BEGIN IMMEDIATE");
    commit = db.prepare("COMMIT");
    insert = db.prepare("INSERT INTO CARDS (" + cols +
                        ", NAME_KEY) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    update = db.prepare(
        "UPDATE CARDS SET LASTNAME = ?2, FIRSTNAME = ?3, COMPANY = ?4, NUMBER = ?5, YEAR = ?6, "
        "PRICE = ?7, VALUE = ?8, SCANIMAGE = ?9, NOTES = ?10, NAME_KEY = ?11 WHERE RECNO = ?1");
    erase = db.prepare("DELETE FROM CARDS WHERE RECNO = ?1");
  }

  // Steps a statement once and resets it; reads the row into `b` when there is one.
  static bool row(sqlite3_stmt* s, RawBuffer& b) {
    bool found = step(s, b);
    sqlite3_reset(s);
    return found;
  }
  // Steps a statement on without resetting it; reads the row into `b` when there is one.
  static bool step(sqlite3_stmt* s, RawBuffer& b) {
    if (sqlite3_step(s) != SQLITE_ROW) return false;
    read(s, b);
    return true;
  }
  // A row of `row` above: the fields, the memo, the key value and the record number. The text
  // columns are ASCII here (the generated cards), so their bytes are the CP437 bytes; a decimal
  // is an INTEGER in units or a REAL.
  static void read(sqlite3_stmt* s, RawBuffer& b) {
    CardRecord& c = b.car;
    c.LASTNAME = text(s, 0);
    c.FIRSTNAME = text(s, 1);
    c.COMPANY = text(s, 2);
    c.NUMBER = text(s, 3);
    c.YEAR.scaled = decimal(s, 4, c.YEAR.places);
    c.PRICE.scaled = decimal(s, 5, c.PRICE.places);
    c.VALUE.scaled = decimal(s, 6, c.VALUE.places);
    c.SCANIMAGE = text(s, 7);
    c.NOTES = text(s, 8);
    entry(s, 9, b);
  }
  static std::string_view text(sqlite3_stmt* s, int col) {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    return {p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, col))};
  }
  static std::int64_t decimal(sqlite3_stmt* s, int col, int places) {
    const std::int64_t unit = pow10(places);
    if (sqlite3_column_type(s, col) == SQLITE_INTEGER) return sqlite3_column_int64(s, col) * unit;
    return std::llround(sqlite3_column_double(s, col) * static_cast<double>(unit));
  }
  // The key value and record number in columns `col` and `col` + 1.
  static void entry(sqlite3_stmt* s, int col, RawBuffer& b) {
    auto* k = static_cast<const char*>(sqlite3_column_blob(s, col));
    b.key.assign(k ? k : "", static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
    b.recno = sqlite3_column_int64(s, col + 1);
  }
  // Whether `s` (after or before) finds an entry beyond the point (key, recno) of `at`.
  static bool exists(sqlite3_stmt* s, const RawBuffer& at) {
    sqlite3_bind_blob(s, 1, at.key.data(), static_cast<int>(at.key.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, 2, at.recno);
    bool r = sqlite3_step(s) == SQLITE_ROW;
    sqlite3_reset(s);
    return r;
  }

  RawDb db;
  sqlite3_stmt *first, *forward, *backward, *seek, *byKey, *byNumber;
  sqlite3_stmt *entriesForward, *entriesBackward, *nth, *after, *before;
  sqlite3_stmt *begin, *commit, *insert, *update, *erase;
};

std::unique_ptr<Session> gSession;
std::unique_ptr<Raw> gRaw;

Session& service(const fs::path& dir) {
  gRaw.reset();
  if (!gSession || gSession->dir != dir) {
    gSession.reset();
    gSession = std::make_unique<Session>(dir);
  }
  return *gSession;
}

Raw& raw(const fs::path& dir) {
  gSession.reset();
  static fs::path rawDir;
  if (!gRaw || rawDir != dir) {
    gRaw.reset();
    gRaw = std::make_unique<Raw>(dir);
    rawDir = dir;
  }
  return *gRaw;
}

void closeAll() {
  gSession.reset();
  gRaw.reset();
}

// ---- Samples: cards picked at random (the same ones for the service and the baseline).

constexpr std::size_t SampleCount = 4096;

struct Samples {
  std::vector<std::int64_t> recnos;
  std::vector<CardValues> cards;  // their fields; the baseline builds their key values from them
};

// The key value as the service builds it: letters a-z as A-Z in the full-width strings, the year
// as its value in 8 big-endian bytes with the sign bit flipped.
std::string rawKey(const CardValues& c) {
  std::string k;
  auto put = [&](const std::string& s, std::size_t w) {
    for (std::size_t i = 0; i < w; ++i) {
      char ch = i < s.size() ? s[i] : ' ';
      k += cp437::asciiUpper(ch);
    }
  };
  put(c.last, 20);
  put(c.first, 15);
  auto u = static_cast<std::uint64_t>(c.year) ^ (std::uint64_t{1} << 63);
  for (int shift = 56; shift >= 0; shift -= 8) k += static_cast<char>((u >> shift) & 0xFF);
  return k;
}

const Samples& samples(std::int64_t n) {
  static std::map<std::int64_t, Samples> all;
  auto it = all.find(n);
  if (it != all.end()) return it->second;
  Samples s;
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::int64_t> pick(1, n);
  for (std::size_t i = 0; i < SampleCount; ++i) {
    s.recnos.push_back(pick(rng));
    s.cards.push_back(generateCard(static_cast<std::uint64_t>(s.recnos.back())));
  }
  Raw& r = raw(sizeDir(n));
  RawBuffer row;
  for (std::size_t i = 0; i < SampleCount; ++i) {
    sqlite3_bind_int64(r.byNumber, 1, s.recnos[i]);
    if (!Raw::row(r.byNumber, row)) throw std::runtime_error("a sampled card is missing");
    if (rawKey(s.cards[i]) != row.key)
      throw std::runtime_error("the baseline builds another key than the file holds");
  }
  return all.emplace(n, std::move(s)).first->second;
}

void setKeyFields(CardRecord& car, const CardValues& c) {
  car.LASTNAME = c.last;
  car.FIRSTNAME = c.first;
  car.YEAR = c.year;
}

// Errors end a benchmark rather than pass unnoticed.
bool failed(benchmark::State& state, const Errors& e, int allowed = err::None) {
  if (e.code() == err::None || e.code() == allowed) return false;
  state.SkipWithError(
      ("file error " + std::to_string(e.code()) + " " + std::string(e.text())).c_str());
  return true;
}

// ---- The cursor operations: the service

enum class Op {
  SetNext,
  SetAtKey,
  SetAtKeyNext,
  Next,
  Previous,
  SkipForward,
  SkipBack,
  Eof,
  Bof,
  Get,
  GetKey
};

void serviceOp(benchmark::State& state, std::int64_t n, Op op) {
  const Samples& sm = samples(n);
  Session& s = service(sizeDir(n));
  KeyedFile& f = s.app.data.CARDS;
  CardRecord& car = s.app.data.CAR;
  const Errors& e = s.app.errors;
  f.set();
  if (op == Op::Eof || op == Op::Bof) f.skip(n / 2);  // a card in the middle
  std::size_t i = 0;
  for (auto _ : state) {
    switch (op) {
      case Op::SetNext:
        f.set();
        f.next();
        break;
      case Op::SetAtKey:
        setKeyFields(car, sm.cards[i++ % SampleCount]);
        f.setAtKey();
        break;
      case Op::SetAtKeyNext:
        setKeyFields(car, sm.cards[i++ % SampleCount]);
        f.setAtKey();
        f.next();
        break;
      case Op::Next:
        f.next();
        if (e.code() == err::RecordNotAvailable) f.set();
        break;
      case Op::Previous:
        f.previous();
        if (e.code() == err::RecordNotAvailable) f.set();
        break;
      case Op::SkipForward: {
        std::int64_t at = f.cursorRecord();
        f.skip(5);
        if (f.cursorRecord() == at) f.set();  // stopped on the last entry
        break;
      }
      case Op::SkipBack:
        f.skip(-5);
        if (f.cursorRecord() == 0) f.set();  // before the first entry
        break;
      case Op::Eof:
        benchmark::DoNotOptimize(f.eof());
        break;
      case Op::Bof:
        benchmark::DoNotOptimize(f.bof());
        break;
      case Op::Get:
        f.get(sm.recnos[i++ % SampleCount]);
        break;
      case Op::GetKey:
        setKeyFields(car, sm.cards[i++ % SampleCount]);
        f.getKey();
        break;
    }
    if (failed(state, e, err::RecordNotAvailable)) break;
  }
}

// ---- The cursor operations: raw SQLite

void rawOp(benchmark::State& state, std::int64_t n, Op op) {
  const Samples& sm = samples(n);
  Raw& r = raw(sizeDir(n));
  RawBuffer at;
  Raw::row(r.first, at);
  if (op == Op::Eof || op == Op::Bof) {  // a card in the middle
    sqlite3_bind_int64(r.nth, 1, n / 2);
    sqlite3_step(r.nth);
    Raw::entry(r.nth, 0, at);
    sqlite3_reset(r.nth);
  }
  // The scans run from the first (or last) entry; at the other end they start again, as the
  // service's cursor is set again there.
  for (sqlite3_stmt* scan : {r.forward, r.backward, r.entriesForward, r.entriesBackward})
    sqlite3_reset(scan);
  std::size_t i = 0;
  for (auto _ : state) {
    switch (op) {
      case Op::SetNext:
        Raw::row(r.first, at);
        break;
      case Op::SetAtKey: {
        std::string k = rawKey(sm.cards[i++ % SampleCount]);
        benchmark::DoNotOptimize(k.data());
        break;
      }
      case Op::SetAtKeyNext: {
        const std::string k = rawKey(sm.cards[i++ % SampleCount]);
        sqlite3_bind_blob(r.seek, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
        Raw::row(r.seek, at);
        break;
      }
      case Op::Next:
        if (!Raw::step(r.forward, at)) {
          sqlite3_reset(r.forward);
          Raw::step(r.forward, at);
        }
        break;
      case Op::Previous:
        if (!Raw::step(r.backward, at)) {
          sqlite3_reset(r.backward);
          Raw::step(r.backward, at);
        }
        break;
      case Op::SkipForward:
      case Op::SkipBack: {
        sqlite3_stmt* scan = op == Op::SkipForward ? r.entriesForward : r.entriesBackward;
        for (int k = 0; k < 5; ++k) {
          if (sqlite3_step(scan) != SQLITE_ROW) {
            sqlite3_reset(scan);
            sqlite3_step(scan);
          }
        }
        Raw::entry(scan, 0, at);  // where the skip lands
        break;
      }
      case Op::Eof:
        benchmark::DoNotOptimize(!Raw::exists(r.after, at));
        break;
      case Op::Bof:
        benchmark::DoNotOptimize(!Raw::exists(r.before, at));
        break;
      case Op::Get:
        sqlite3_bind_int64(r.byNumber, 1, sm.recnos[i++ % SampleCount]);
        Raw::row(r.byNumber, at);
        break;
      case Op::GetKey: {
        const std::string k = rawKey(sm.cards[i++ % SampleCount]);
        sqlite3_bind_blob(r.byKey, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
        Raw::row(r.byKey, at);
        break;
      }
    }
  }
  benchmark::DoNotOptimize(at.car.LASTNAME.data());
}

// ---- Browse keys through the card table

// One key benchmark: the keys that set the table up, the measured keys of a step, and when (and
// with what keys, unmeasured) the table must be put back before the next step.
struct KeyPlan {
  std::vector<KeyCode> setup;
  std::function<void(DrivenKeys&, std::int64_t step)> step;
  // Given the steps since the last reset; none: never.
  std::function<bool(Session&, std::int64_t sinceReset)> needsReset;
  std::vector<KeyCode> reset;
};

// How a run of a plan is measured: whether one more step is wanted, what a step cost, and the
// moment a measured step starts (for callgrind, which counts only inside steps).
struct KeyRun {
  std::function<bool()> more;
  DrivenKeys::Measured measured;
  std::function<void()> started;
  std::function<void(const char*)> error;
};

void runKeys(std::int64_t n, const KeyPlan& plan, const KeyRun& run) {
  Session& s = service(sizeDir(n));
  bool setUp = false, stopping = false;
  std::int64_t done = 0, sinceReset = 0;
  s.keys.drive(
      [&](DrivenKeys& k) {
        if (stopping) return false;
        if (s.ui.depth() != 1) {
          run.error("a key step did not come back to the card table");
          stopping = true;
          k.queue(key::CtrlEsc);
          return false;
        }
        if (!setUp) {
          setUp = true;
          if (!plan.setup.empty()) {
            for (KeyCode c : plan.setup) k.queue(c);
            return false;
          }
        }
        if (plan.needsReset && plan.needsReset(s, sinceReset)) {
          for (KeyCode c : plan.reset) k.queue(c);
          sinceReset = 0;
          return false;
        }
        if (!run.more()) {
          stopping = true;
          k.queue(key::CtrlEsc);
          return false;
        }
        plan.step(k, done++);
        ++sinceReset;
        return true;
      },
      run.measured, run.started);
  try {
    CARD_TABLE(s.app);
  } catch (const DriveEnded&) {
  }
  s.keys.drive(nullptr, nullptr);
  s.app.data.CARDS.set();
}

void browseKeys(benchmark::State& state, std::int64_t n, const KeyPlan& plan) {
  runKeys(
      n, plan,
      {.more = [&] { return state.KeepRunning(); },
       .measured = [&](std::int64_t ns) { state.SetIterationTime(static_cast<double>(ns) * 1e-9); },
       .error = [&](const char* e) { state.SkipWithError(e); }});
}

std::string searchName(std::int64_t i) {
  std::string name = sampleLastName(static_cast<std::uint64_t>(i));
  return name.substr(0, 6);
}

std::vector<std::pair<std::string, KeyPlan>> keyPlans(std::int64_t n) {
  auto keys = [](std::initializer_list<KeyCode> ks) {
    return [v = std::vector<KeyCode>(ks)](DrivenKeys& k, std::int64_t) {
      for (KeyCode c : v) k.queue(c);
    };
  };
  auto atEnd = [](Session& s, std::int64_t) { return s.app.data.CARDS.eof(); };
  auto every = [](std::int64_t steps) {
    return [steps](Session&, std::int64_t since) { return since >= steps; };
  };
  const std::int64_t scrolls = std::max<std::int64_t>(n - 6, 1);
  const std::int64_t pages = std::max<std::int64_t>((n - 6 + 5) / 6, 1);
  std::vector<std::pair<std::string, KeyPlan>> plans;
  plans.push_back(
      {"down_bottom_row", {{key::End}, keys({key::Down}), atEnd, {key::CtrlPgUp, key::End}}});
  plans.push_back(
      {"up_top_row",
       {{key::CtrlPgDn, key::Home}, keys({key::Up}), every(scrolls), {key::CtrlPgDn, key::Home}}});
  plans.push_back({"pgdn", {{}, keys({key::PgDn}), atEnd, {key::CtrlPgUp}}});
  plans.push_back({"pgup", {{key::CtrlPgDn}, keys({key::PgUp}), every(pages), {key::CtrlPgDn}}});
  plans.push_back({"ctrl_pgdn", {{}, keys({key::CtrlPgDn}), every(1), {key::CtrlPgUp}}});
  plans.push_back(
      {"ctrl_pgup", {{key::CtrlPgDn}, keys({key::CtrlPgUp}), every(1), {key::CtrlPgDn}}});
  // A search name typed slowly: every letter repositions. After each name a command key empties
  // the locator (unmeasured).
  plans.push_back({"search_letter",
                   {{},
                    [](DrivenKeys& k, std::int64_t step) {
                      std::string name = searchName(step / 4);
                      k.queue(static_cast<std::uint8_t>(name[static_cast<std::size_t>(step % 4)]));
                    },
                    every(4),
                    {key::CtrlPgUp}}});
  // A search name typed as a burst: it repositions once, after its last letter.
  plans.push_back({"search_name_burst",
                   {{},
                    [](DrivenKeys& k, std::int64_t step) { k.type(searchName(step)); },
                    every(1),
                    {key::CtrlPgUp}}});
  plans.push_back({"f2_and_back", {{}, keys({key::F2, key::Esc}), {}, {}}});
  plans.push_back({"form_open_close", {{}, keys({key::Enter, key::Esc}), {}, {}}});
  return plans;
}

// ---- Durable writes, on a copy of the files

fs::path scratchDir(std::int64_t n) {
  return dataRoot() / ("scratch-" + std::to_string(n));
}

// A fresh copy of the files of size n.
void makeScratch(std::int64_t n) {
  closeAll();
  fs::path to = scratchDir(n);
  fs::remove_all(to);
  fs::create_directories(to);
  for (const char* f : {"CARDS.DAT", "FIGURATE.DAT"}) {
    fs::copy_file(sizeDir(n) / f, to / f, fs::copy_options::overwrite_existing);
    // On the disk before anything is measured: else the first sync of a measured write would
    // also write back the whole copy.
    int fd = ::open((to / f).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
}

void dropScratch(std::int64_t n) {
  closeAll();
  std::error_code ec;
  fs::remove_all(scratchDir(n), ec);
}

// The write benchmarks share one copy, made by the first of them.
void ensureScratch(std::int64_t n) {
  if (!fs::exists(scratchDir(n) / "CARDS.DAT")) makeScratch(n);
}

void fillCard(CardRecord& car, const CardValues& c) {
  car.LASTNAME = c.last;
  car.FIRSTNAME = c.first;
  car.COMPANY = c.company;
  car.NUMBER = c.number;
  car.YEAR = c.year;
  car.PRICE.scaled = c.priceCents;
  car.VALUE.scaled = c.valueCents;
  car.SCANIMAGE = c.scanImage;
  car.NOTES = c.notes;
}

void bindCard(sqlite3_stmt* s, int from, const CardValues& c, const std::string& key) {
  auto text = [&](int i, const std::string& t) {
    sqlite3_bind_text(s, i, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
  };
  auto money = [&](int i, std::int64_t cents) {
    if (cents % 100 == 0)
      sqlite3_bind_int64(s, i, cents / 100);
    else
      sqlite3_bind_double(s, i, static_cast<double>(cents) / 100.0);
  };
  text(from, c.last);
  text(from + 1, c.first);
  text(from + 2, c.company);
  text(from + 3, c.number);
  sqlite3_bind_int64(s, from + 4, c.year);
  money(from + 5, c.priceCents);
  money(from + 6, c.valueCents);
  text(from + 7, c.scanImage);
  text(from + 8, c.notes);
  sqlite3_bind_blob(s, from + 9, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

constexpr int WriteIterations = 400;
std::vector<std::int64_t> gAdded, gRawAdded;

enum class Write { Add, Change, Delete };

// Writes measured after a few unmeasured ones, so that neither side pays for a cold cache.
constexpr int WarmUp = 20;

void serviceWrite(benchmark::State& state, std::int64_t n, Write w) {
  ensureScratch(n);
  Session& s = service(scratchDir(n));
  KeyedFile& f = s.app.data.CARDS;
  std::size_t i = 0;
  if (w == Write::Change) f.get(n / 2);
  auto once = [&] {
    switch (w) {
      case Write::Add:
        fillCard(s.app.data.CAR, generateCard(static_cast<std::uint64_t>(n) + 1 + i++));
        f.add();
        gAdded.push_back(f.pointer());
        break;
      case Write::Change:
        s.app.data.CAR.PRICE.scaled = static_cast<std::int64_t>(i++ % 1000) * 100;
        f.put();
        break;
      case Write::Delete:
        if (i >= gAdded.size()) {
          state.SkipWithError("fewer cards added than deleted");
          return false;
        }
        f.get(gAdded[i++]);
        f.remove();
        break;
    }
    return !failed(state, s.app.errors);
  };
  for (int k = 0; k < WarmUp; ++k)
    if (!once()) return;
  for (auto _ : state)
    if (!once()) break;
  if (w == Write::Delete) gAdded.clear();
}

void rawWrite(benchmark::State& state, std::int64_t n, Write w) {
  ensureScratch(n);
  Raw& r = raw(scratchDir(n));
  std::size_t i = 0;
  const CardValues changed = generateCard(static_cast<std::uint64_t>(n / 2));
  const std::string changedKey = rawKey(changed);
  auto once = [&] {
    sqlite3_step(r.begin);
    sqlite3_reset(r.begin);
    int rc = SQLITE_DONE;
    switch (w) {
      case Write::Add: {
        CardValues c = generateCard(static_cast<std::uint64_t>(n) + 1 + i++);
        std::string k = rawKey(c);
        bindCard(r.insert, 1, c, k);
        rc = sqlite3_step(r.insert);
        sqlite3_reset(r.insert);
        gRawAdded.push_back(sqlite3_last_insert_rowid(r.db.get()));
        break;
      }
      case Write::Change: {
        CardValues c = changed;
        c.priceCents = static_cast<std::int64_t>(i++ % 1000) * 100;
        sqlite3_bind_int64(r.update, 1, n / 2);
        bindCard(r.update, 2, c, changedKey);
        rc = sqlite3_step(r.update);
        sqlite3_reset(r.update);
        break;
      }
      case Write::Delete:
        if (i >= gRawAdded.size()) {
          state.SkipWithError("fewer rows added than deleted");
          sqlite3_step(r.commit);
          sqlite3_reset(r.commit);
          return false;
        }
        sqlite3_bind_int64(r.erase, 1, gRawAdded[i++]);
        rc = sqlite3_step(r.erase);
        sqlite3_reset(r.erase);
        break;
    }
    int c = sqlite3_step(r.commit);
    sqlite3_reset(r.commit);
    if (rc != SQLITE_DONE || c != SQLITE_DONE) {
      state.SkipWithError(sqlite3_errmsg(r.db.get()));
      return false;
    }
    return true;
  };
  for (int k = 0; k < WarmUp; ++k)
    if (!once()) return;
  for (auto _ : state)
    if (!once()) break;
  if (w == Write::Delete) gRawAdded.clear();
}

// ---- Opening the card file

// The card file opened for reading and closed, as each command that reads it does once: the
// checks of the file, its schema and its key, and the statements made ready.
void openForReading(benchmark::State& state, std::int64_t n) {
  closeAll();
  const fs::path dir = sizeDir(n);
  if (::chdir(dir.c_str()) != 0) {
    state.SkipWithError(("cannot enter " + dir.string()).c_str());
    return;
  }
  Errors errors;
  DataFiles data(errors);
  for (auto _ : state) {
    data.CARDS.openReadOnly();
    if (errors.code() != err::None) {
      state.SkipWithError(("CARDS.DAT: " + std::string(errors.text())).c_str());
      break;
    }
    data.CARDS.close();
  }
}

// ---- Key rebuild, listing, pictures

void rebuild(benchmark::State& state, std::int64_t n) {
  makeScratch(n);
  Session& s = service(scratchDir(n));
  for (auto _ : state) {
    s.app.data.CARDS.build();
    if (failed(state, s.app.errors)) break;
  }
  state.counters["cards_per_s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
  dropScratch(n);
}

// Printers for finding where the listing's time goes: one that keeps nothing, and a file written
// in 64 KiB blocks (the program's file printer writes each line as it comes).
class DiscardingPrinter final : public Printer {
 public:
  bool open(Errors& e) override {
    e.clear();
    return true;
  }
  bool write(std::string_view bytes, Errors& e) override {
    e.clear();
    bytes_ += bytes.size();
    return true;
  }
  void close(Errors& e) override { e.clear(); }
  std::size_t bytes_ = 0;
};

class BlockFilePrinter final : public Printer {
 public:
  explicit BlockFilePrinter(fs::path p) : path_(std::move(p)) {}
  ~BlockFilePrinter() override {
    Errors e;
    close(e);
  }
  bool open(Errors& e) override {
    e.clear();
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return fd_ >= 0;
  }
  bool write(std::string_view bytes, Errors& e) override {
    e.clear();
    buffer_ += bytes;
    if (buffer_.size() >= 65536) flush();
    return true;
  }
  void close(Errors& e) override {
    e.clear();
    if (fd_ < 0) return;
    flush();
    ::close(fd_);
    fd_ = -1;
  }

 private:
  void flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
      ssize_t w = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    buffer_.clear();
  }
  fs::path path_;
  int fd_ = -1;
  std::string buffer_;
};

enum class ListingTo { ProgramFile, Discard, BlockFile };

void listing(benchmark::State& state, std::int64_t n, ListingTo to) {
  Session& s = service(sizeDir(n));
  const fs::path out = dataRoot() / "listing.prn";
  std::error_code ec;
  PrinterErrorPrompt prompt(s.ui);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(out, ec);
    std::unique_ptr<Printer> printer;
    switch (to) {
      case ListingTo::ProgramFile:
        printer = makePrinter(out.string(), prompt);
        break;
      case ListingTo::Discard:
        printer = std::make_unique<DiscardingPrinter>();
        break;
      case ListingTo::BlockFile:
        printer = std::make_unique<BlockFilePrinter>(out);
        break;
    }
    s.app.outside.printer = printer.get();
    s.keys.drive(nullptr, nullptr);
    state.ResumeTiming();
    PRT_REPORT(s.app);
    state.PauseTiming();
    s.app.outside.printer = nullptr;
    printer.reset();
    state.ResumeTiming();
    if (failed(state, s.app.errors)) break;
  }
  if (to != ListingTo::Discard)
    state.counters["bytes"] = static_cast<double>(fs::file_size(out, ec));
  fs::remove(out, ec);
  state.counters["cards_per_s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

void pcx(benchmark::State& state, const std::string& name, int bytesPerPixel) {
  auto bytes = readFile(dataRoot() / name);
  if (!bytes) {
    state.SkipWithError(("missing picture " + (dataRoot() / name).string()).c_str());
    return;
  }
  std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                     bytes->size());
  std::int64_t pixels = 0;
  for (auto _ : state) {
    PcxResult r = decodePcx(file);
    if (!r.complete) {
      state.SkipWithError(r.error.c_str());
      break;
    }
    pixels = static_cast<std::int64_t>(r.image.width) * r.image.height;
    benchmark::DoNotOptimize(r.image.rgba.data());
  }
  // Bytes of pixels as the file holds them (1 a pixel for 8 bits, 3 for 24).
  state.SetBytesProcessed(state.iterations() * pixels * bytesPerPixel);
  state.counters["Mpixel_per_s"] = benchmark::Counter(
      static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- Registration

void registerAll() {
  const std::pair<const char*, Op> ops[] = {
      {"set+next", Op::SetNext},  {"setAtKey", Op::SetAtKey}, {"setAtKey+next", Op::SetAtKeyNext},
      {"next", Op::Next},         {"previous", Op::Previous}, {"skip+5", Op::SkipForward},
      {"skip-5", Op::SkipBack},   {"eof", Op::Eof},           {"bof", Op::Bof},
      {"get_by_number", Op::Get}, {"getKey", Op::GetKey}};
  const std::vector<std::int64_t> all = sizes();
  for (std::int64_t n : all) {
    const std::string size = "/" + std::to_string(n);
    for (auto [name, op] : ops) {
      benchmark::RegisterBenchmark(("file/" + std::string(name) + "/service" + size).c_str(),
                                   [n, op = op](benchmark::State& s) { serviceOp(s, n, op); });
      benchmark::RegisterBenchmark(("file/" + std::string(name) + "/raw" + size).c_str(),
                                   [n, op = op](benchmark::State& s) { rawOp(s, n, op); });
    }
  }
  for (std::int64_t n : all) {
    for (auto& [name, plan] : keyPlans(n))
      benchmark::RegisterBenchmark(
          ("key/" + name + "/" + std::to_string(n)).c_str(),
          [n, plan = plan](benchmark::State& s) { browseKeys(s, n, plan); })
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
  }
  for (std::int64_t n : all) {
    const std::string size = "/" + std::to_string(n);
    const std::pair<const char*, Write> writes[] = {
        {"add", Write::Add}, {"change", Write::Change}, {"delete", Write::Delete}};
    for (auto [name, w] : writes) {
      benchmark::RegisterBenchmark(("write/" + std::string(name) + "/service" + size).c_str(),
                                   [n, w = w](benchmark::State& s) { serviceWrite(s, n, w); })
          ->Iterations(WriteIterations)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("write/" + std::string(name) + "/raw" + size).c_str(),
                                   [n, w = w](benchmark::State& s) { rawWrite(s, n, w); })
          ->Iterations(WriteIterations)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  for (std::int64_t n : all)
    benchmark::RegisterBenchmark(("open_for_reading/" + std::to_string(n)).c_str(),
                                 [n](benchmark::State& s) { openForReading(s, n); })
        ->Unit(benchmark::kMicrosecond);
  for (std::int64_t n : all) {
    const std::string size = "/" + std::to_string(n);
    benchmark::RegisterBenchmark(("rebuild" + size).c_str(),
                                 [n](benchmark::State& s) { rebuild(s, n); })
        ->Iterations(n >= 100000 ? 1 : 10)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    const std::pair<const char*, ListingTo> listings[] = {
        {"listing", ListingTo::ProgramFile},
        {"listing_discarded", ListingTo::Discard},
        {"listing_block_file", ListingTo::BlockFile}};
    for (auto [name, to] : listings)
      benchmark::RegisterBenchmark((name + size).c_str(),
                                   [n, to = to](benchmark::State& s) { listing(s, n, to); })
          ->Iterations(n >= 100000 ? 1 : 20)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("pcx/640x480x8", [](benchmark::State& s) {
    pcx(s, "pic640x480x8.pcx", 1);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pcx/1024x768x24", [](benchmark::State& s) {
    pcx(s, "pic1024x768x24.pcx", 3);
  })->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace qb::bench

namespace qb::bench {
namespace {

// --callgrind=PLAN:CARDS:STEPS runs STEPS measured steps of a key plan with callgrind collecting
// inside the steps only (run under valgrind --tool=callgrind --collect-atstart=no): the total
// instruction count divided by STEPS is the instructions per key.
int callgrindRun(const std::string& plan) {
  std::size_t a = plan.find(':'), b = plan.rfind(':');
  if (a == std::string::npos || a == b) return 2;
  const std::string name = plan.substr(0, a);
  const std::int64_t n = std::stoll(plan.substr(a + 1, b - a - 1));
  const std::int64_t steps = std::stoll(plan.substr(b + 1));
  for (auto& [planName, plan] : keyPlans(n)) {
    if (planName != name) continue;
    std::int64_t left = steps, measured = 0;
    bool failed = false;
    runKeys(n, plan,
            {.more = [&] { return left-- > 0; },
             .measured =
                 [&](std::int64_t) {
                   toggleCollect();
                   ++measured;
                 },
             .started = [] { toggleCollect(); },
             .error =
                 [&](const char* e) {
                   std::fprintf(stderr, "%s\n", e);
                   failed = true;
                 }});
    closeAll();
    std::printf("steps %lld\n", static_cast<long long>(measured));
    return failed || measured != steps ? 1 : 0;
  }
  std::fprintf(stderr, "no key plan %s\n", name.c_str());
  return 2;
}

}  // namespace
}  // namespace qb::bench

int main(int argc, char** argv) {
  using namespace qb::bench;
  if (argc == 2 && std::string(argv[1]).rfind("--callgrind=", 0) == 0)
    return callgrindRun(std::string(argv[1]).substr(12));
  benchmark::Initialize(&argc, argv);
  for (std::int64_t n : sizes()) {
    if (!std::filesystem::exists(sizeDir(n) / "CARDS.DAT")) {
      std::fprintf(stderr, "qb_bench: no files for %lld cards in %s; run qb_bench_generate\n",
                   static_cast<long long>(n), sizeDir(n).c_str());
      return 1;
    }
  }
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (std::int64_t n : sizes()) dropScratch(n);
  return 0;
}
