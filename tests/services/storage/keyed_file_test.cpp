// Tests of the keyed record file service: the cursor over the key, the results of open on good,
// damaged and foreign files, crash safety of adds, the stored columns and the query plans.
#include "services/storage/keyed_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/sql.h"
#include "support/unprivileged.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using K = Var::Kind;

// A card-like layout with a key of last name, first name and year, and a memo.
struct Card {
  Str<20> LASTNAME;
  Str<15> FIRSTNAME;
  Str<20> COMPANY;
  Dec<5, 0> YEAR;
  Dec<9, 2> PRICE;
  Str<40> NOTES;
};

const FileDef TestCards{
    .label = "CARDS",
    .path = "CARDS.DAT",
    .keyName = "NAME_KEY",
    .fields = {{"LASTNAME", K::String, 20},
               {"FIRSTNAME", K::String, 15},
               {"COMPANY", K::String, 20},
               {"YEAR", K::Decimal, 5, 0},
               {"PRICE", K::Decimal, 9, 2}},
    .keyFields = {0, 1, 3},
    .memoName = "NOTES",
    .memoSize = 40,
};

// The same table keyed by first name only: a file written with TestCards has another key.
const FileDef FirstNameKeyed{
    .label = "CARDS",
    .path = "CARDS.DAT",
    .keyName = "NAME_KEY",
    .fields = TestCards.fields,
    .keyFields = {1},
    .memoName = "NOTES",
    .memoSize = 40,
};

// The same layout with the fields held in the key's index, as the card file has them.
const FileDef HeldCards = [] {
  FileDef d = TestCards;
  d.indexHoldsFields = true;
  return d;
}();

// A record buffer with its file, as the program's data files bind them.
struct CardFile {
  explicit CardFile(const FileDef& def = TestCards)
      : file(def,
             {Var::of(rec.LASTNAME), Var::of(rec.FIRSTNAME), Var::of(rec.COMPANY),
              Var::of(rec.YEAR), Var::of(rec.PRICE)},
             Var::of(rec.NOTES), errors) {}

  // Adds a card given as "LAST/FIRST/YEAR" (first name and year optional); its memo and company
  // are derived from it so that reads can be checked field by field.
  std::int64_t add(const std::string& card) {
    set(card);
    file.add();
    return errors.code() == 0 ? file.pointer() : -errors.code();
  }
  void set(const std::string& card) {
    file.clear();
    std::stringstream in(card);
    std::string last, first, year;
    std::getline(in, last, '/');
    std::getline(in, first, '/');
    std::getline(in, year, '/');
    rec.LASTNAME = last;
    rec.FIRSTNAME = first;
    rec.YEAR = year.empty() ? 0 : std::stoll(year);
    rec.COMPANY = "Co " + last;
    rec.NOTES = "memo of " + last;
  }

  Card rec;
  Errors errors;
  KeyedFile file;
};

bool sameCard(const Card& a, const Card& b) {
  return a.LASTNAME == b.LASTNAME && a.FIRSTNAME == b.FIRSTNAME && a.COMPANY == b.COMPANY &&
         a.YEAR == b.YEAR && a.PRICE == b.PRICE && a.NOTES == b.NOTES;
}

using test::sql;

using test::readBytes;
using test::writeBytes;

// Each test runs in a fresh temporary directory, the current directory while it runs.
class KeyedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    char tmpl[] = "/tmp/qb-kf-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Creates CARDS.DAT holding the given cards (record numbers 1, 2, ... in order) and closes it.
  void makeFile(const std::vector<std::string>& cards, const FileDef& def = TestCards) {
    CardFile f(def);
    f.file.create();
    ASSERT_EQ(f.errors.code(), 0) << f.errors.text();
    for (std::size_t i = 0; i < cards.size(); ++i)
      ASSERT_EQ(f.add(cards[i]), static_cast<std::int64_t>(i + 1));
    f.file.close();
  }

  // The record numbers in key order, read with set and next.
  static std::string walk(CardFile& f) {
    std::string out;
    f.file.set();
    for (;;) {
      f.file.next();
      if (f.errors.code()) break;
      out += (out.empty() ? "" : " ") + std::to_string(f.file.pointer());
    }
    EXPECT_EQ(f.errors.code(), err::RecordNotAvailable);
    return out;
  }

  fs::path old_;
  fs::path dir_;
};

// ---- The cursor

struct CursorCase {
  const char* name;
  std::vector<std::string> cards;  // "LAST/FIRST/YEAR", added in order: record numbers 1, 2, ...
  const char* script;
  const char* expected;
};

// Key order A3 B8 C5 D1 E9 F6 G10 H2 I7 J4 (name, record number).
const std::vector<std::string> Ten = {"D", "H", "A", "J", "C", "F", "I", "B", "E", "G"};
// A3 B6 C4 D1 E5 F2.
const std::vector<std::string> Six = {"D", "F", "A", "C", "E", "B"};
// A2 B3 C1.
const std::vector<std::string> Three = {"C", "A", "B"};
// Jones 2; Smith John -5 8, 999 7, 1989 5, 1990 1 3 4 (case ignored); Smith Johnny 6.
const std::vector<std::string> Dups = {"Smith/John/1990", "Jones/Al/1985",   "Smith/John/1990",
                                       "smith/john/1990", "Smith/John/1989", "Smith/Johnny/1990",
                                       "Smith/John/999",  "SMITH/JOHN/-5"};
// a3 A5 (equal), b6, Z4, then '[' 2, '_' 1, '`' 7: only a-z fold.
const std::vector<std::string> Symbols = {"_", "[", "a", "Z", "A", "b", "`"};

// Script words: set; at:NAME (setAtKey on last name NAME, first name blank, year 0); n, p (next,
// previous: the record number read, or E<code>); s+N, s-N (skip); eof, bof (T or F); get:N;
// key:LAST/FIRST/YEAR (getKey: the record number, or E<code>); add:LAST/FIRST/YEAR (+number);
// put:NAME (rename the buffer's card and rewrite it); del (remove); ptr (@pointer); cnt (#records);
// f (nextFields: the record number of the entry read, or E<code>). Every script runs on the
// layout with the key alone in the index and on the one with the fields held there.
const CursorCase CursorCases[] = {
    {"EmptyKey", {}, "set eof bof n p s+3 s-3 eof bof cnt", "T T E33 E33 T T #0"},
    {"PageFillOne", {"M"}, "set s+5 eof set s-6 n n n n n n eof", "T 1 E33 E33 E33 E33 E33 T"},
    {"PageFillThree", Three, "set s+5 eof set s-6 n n n n n n eof", "T 2 3 1 E33 E33 E33 T"},
    {"PageFillSix", Six, "set s+5 eof set s-6 n n n n n n eof", "F 3 6 4 1 5 2 T"},
    {"PageFillTen", Ten, "set s+5 eof set s-6 n n n n n n eof", "F 9 6 10 2 7 4 T"},
    {"PageFillFromMiddle", Ten, "set s+3 s+5 eof s-5 n n n n n n", "F 1 9 6 10 2 7"},
    {"StartReadsFirstAndLast", Ten, "set n set p set bof eof", "3 4 T F"},
    {"WalkBackPastFirst", Ten, "set n n n p p p n", "3 8 5 8 3 E33 3"},
    {"NextPastLastThenPrevious", Ten, "set s+9 n n p", "4 E33 4"},
    {"SkipPastBothEnds", Ten, "set s+20 eof bof p s-20 bof eof n", "T F 7 T F 3"},
    {"SkipFromBeforeFirst", Ten, "set n p s+2 n", "3 E33 5"},
    {"SkipBackAfterSetOnThree", Three, "set s-6 bof eof n", "T F 2"},
    // On the first and the last entry, reached by steps from Start (which begin no scan).
    {"EndsReachedFromStart", Ten, "set n bof eof set p eof bof", "3 T F 4 T F"},
    {"SetAtKey", Ten, "at:E s-1 n at:e n at:E s+1 n at:DZ n at:E p", "9 9 6 9 1"},
    {"SetAtFirstKey", Ten, "at:A bof s-1 bof n", "T T 3"},
    {"SetAtKeyBeyondLast", Ten, "at:Z eof bof p at:Z n", "T F 4 E33"},
    {"RemoveKeepsPlace", Ten, "set n n n del s-1 n set n n n del n set n n del p",
     "3 8 5 1 3 8 1 9 3 8 3"},
    {"RemoveLastThenPrevious", Ten, "set p del p eof", "4 7 T"},
    {"RemoveCountsAndClearsCurrent", Ten, "get:5 del cnt del ptr", "#9 E33 @0"},
    {"GetDoesNotMove", Ten, "set n get:4 n key:H n ptr", "3 8 2 5 @5"},
    {"GetMissing", Ten, "get:0 get:11 get:-1 key:Q ptr", "E35 E35 E35 E35 @0"},
    {"PutCursorFollows", Ten, "at:C n put:Z eof p", "5 T 4"},
    {"PutCursorElsewhereStays", Ten, "set n get:5 put:Z n", "3 8"},
    {"NoCurrentRecord", Ten, "put:X del set put:X", "E33 E33 E33"},
    {"AddReusesLowestFreed", Six, "get:5 del get:2 del add:X add:Y add:W cnt", "+2 +5 +7 #7"},
    {"AddToEmptiedFileGetsOne", {"M"}, "get:1 del cnt add:N ptr cnt", "#0 +1 @1 #1"},
    {"AddKeepsCursor", Ten, "set n add:AA n", "3 +11 11"},
    {"DuplicatesForward", Dups, "set n n n n n n n n n", "2 8 7 5 1 3 4 6 E33"},
    {"DuplicatesBackward", Dups, "set p p p p p p p p p", "6 4 3 1 5 7 8 2 E33"},
    {"DuplicatesSkip", Dups, "set s+5 n s-2 n", "3 1"},
    {"DuplicatesSeek", Dups, "at:SMITH n key:smith/JOHN/1990 key:Smith/John/1991", "8 1 E35"},
    {"DuplicateRemoved", Dups, "set s+5 n del n p", "3 4 1"},
    {"SymbolsAfterLetters", Symbols, "set n n n n n n n n", "3 5 6 4 2 1 7 E33"},
    {"SymbolsSeek", Symbols, "at:[ n at:z n at:^ n", "2 4 1"},
    // Runs of steps and short skips read through a scan each way, with its look ahead; where
    // a skip meets an end, and past the scans' length, the ends are found as from anywhere.
    {"BackwardRunLooksAhead", Ten, "set p p bof p bof p p", "4 7 F 2 F 10 6"},
    {"ScanThenSkipBothWays", Ten, "set n n s+3 n s-2 p", "3 8 6 5"},
    {"SkipsFromAScanMeetTheEnds", Ten, "set n n n s+10 eof n p p s-10 bof n",
     "3 8 5 T E33 4 7 T 3"},
    // Forward the skip stops on the last entry, not past it: previous then reads the one before.
    {"ForwardSkipsFromAScanStopOnTheLast", Ten, "set n n n s+10 p set n s+64 p", "3 8 5 7 3 7"},
    {"SkipsTakeTheRowLookedAhead", Ten, "set n eof s+2 n bof s-1 p", "3 F 1 F 8"},
    {"SkipsFromAnEnd", Ten, "set p s+3 eof p set n s-2 bof n", "4 T 7 3 T 3"},
    {"LongSkipsSearch", Ten, "set n s+70 eof set n n s-65 bof n", "3 T 3 8 T 3"},
    {"AWriteEndsTheScans", Ten, "set p p bof get:2 put:Z p p", "4 7 F 10 6"},
    // nextFields reads as next does, the fields alone, through a scan of its own.
    {"PageFillFieldsSix", Six, "set s+5 eof set s-6 f f f f f f eof", "F 3 6 4 1 5 2 T"},
    {"PageFillFieldsFromMiddle", Ten, "set s+3 s+5 eof s-5 f f f f f f", "F 1 9 6 10 2 7"},
    {"FieldsPastTheLast", Three, "set s+1 f f f eof p", "3 1 E33 T 1"},
    {"FieldsFromStartAndBetweenEntries", Ten, "set f f at:E f f", "3 8 9 6"},
    {"FieldsMixedWithSteps", Ten, "set f n f p s+2 f eof s-1 f", "3 8 5 8 9 F 9"},
    {"FieldsNoCurrentRecord", Ten, "set f ptr put:X del", "3 @0 E33 E33"},
    {"FieldsDuplicates", Dups, "set f f f f f f f f f", "2 8 7 5 1 3 4 6 E33"},
    {"AWriteEndsTheFieldsScan", Ten, "set f f eof get:9 put:Z get:8 f f", "3 8 F 5 1"},
};

void PrintTo(const CursorCase& c, std::ostream* os) {
  *os << c.name << ": " << c.script;
}

class KeyedFileCursor : public KeyedFileTest, public ::testing::WithParamInterface<CursorCase> {
 protected:
  void runScript(const CursorCase& c, const FileDef& def);
};

TEST_P(KeyedFileCursor, Script) {
  const CursorCase& c = GetParam();
  for (const FileDef* def : {&TestCards, &HeldCards}) {
    SCOPED_TRACE(def->indexHoldsFields ? "fields in the index" : "the key alone in the index");
    fs::remove("CARDS.DAT");
    ASSERT_NO_FATAL_FAILURE(runScript(c, *def));
  }
}

void KeyedFileCursor::runScript(const CursorCase& c, const FileDef& def) {
  ASSERT_NO_FATAL_FAILURE(makeFile(c.cards, def));
  CardFile f(def);
  f.file.open();
  ASSERT_EQ(f.errors.code(), 0) << f.errors.text();

  // What each record number holds, to check every read's buffer.
  std::map<std::int64_t, std::string> model;
  for (std::size_t i = 0; i < c.cards.size(); ++i)
    model[static_cast<std::int64_t>(i + 1)] = c.cards[i];
  auto checkRead = [&](const std::string& word) {
    std::int64_t n = f.file.pointer();
    ASSERT_TRUE(model.count(n)) << word << " read record " << n;
    CardFile expect;
    expect.set(model[n]);
    EXPECT_TRUE(sameCard(f.rec, expect.rec)) << word << ": buffer does not hold record " << n;
  };

  std::string out;
  auto emit = [&](const std::string& s) { out += (out.empty() ? "" : " ") + s; };
  std::stringstream words(c.script);
  std::string w;
  while (words >> w) {
    SCOPED_TRACE("at word " + w);
    Card before = f.rec;
    std::string arg = w.find(':') == std::string::npos ? "" : w.substr(w.find(':') + 1);
    bool reads = false, readsFields = false;
    bool quiet = true;  // no output unless it fails
    if (w == "set") {
      f.file.set();
    } else if (w.rfind("at:", 0) == 0) {
      f.set(arg);
      before = f.rec;
      f.file.setAtKey();
    } else if (w == "n" || w == "p") {
      w == "n" ? f.file.next() : f.file.previous();
      reads = true;
      quiet = false;
    } else if (w == "f") {
      f.file.nextFields();
      readsFields = true;
      quiet = false;
    } else if (w[0] == 's') {
      f.file.skip(std::stoll(w.substr(1)));
    } else if (w == "eof" || w == "bof") {
      emit((w == "eof" ? f.file.eof() : f.file.bof()) ? "T" : "F");
      continue;
    } else if (w.rfind("get:", 0) == 0) {
      f.file.get(std::stoll(arg));
      reads = true;
    } else if (w.rfind("key:", 0) == 0) {
      f.set(arg);
      before = f.rec;
      f.file.getKey();
      reads = true;
      quiet = false;
    } else if (w.rfind("add:", 0) == 0) {
      std::int64_t n = f.add(arg);
      if (n > 0) model[n] = arg;
      emit(n > 0 ? "+" + std::to_string(n) : "E" + std::to_string(-n));
      continue;
    } else if (w.rfind("put:", 0) == 0) {
      std::int64_t n = f.file.pointer();
      f.rec.LASTNAME = arg;
      before = f.rec;
      f.file.put();
      if (f.errors.code() == 0) {
        model[n] = arg + model[n].substr(std::min(model[n].find('/'), model[n].size()));
        f.rec.COMPANY = "Co " + arg;  // what the model derives for the renamed card
        f.rec.NOTES = "memo of " + arg;
        f.file.put();
      }
    } else if (w == "del") {
      std::int64_t n = f.file.pointer();
      f.file.remove();
      if (f.errors.code() == 0) model.erase(n);
    } else if (w == "ptr") {
      emit("@" + std::to_string(f.file.pointer()));
      continue;
    } else if (w == "cnt") {
      EXPECT_EQ(f.file.records(), f.file.keyRecords());
      emit("#" + std::to_string(f.file.records()));
      continue;
    } else {
      FAIL() << "unknown script word " << w;
    }
    int code = f.errors.code();
    if (code) {
      emit("E" + std::to_string(code));
      EXPECT_LE(f.errors.text().size(), 37u);
      EXPECT_TRUE(sameCard(f.rec, before)) << "a failed operation changed the buffer";
    } else {
      EXPECT_TRUE(f.errors.text().empty());
      if (reads) checkRead(w);
      if (readsFields) {
        // The entry's fields, the memo blank, no record current.
        const std::int64_t n = f.file.cursorRecord();
        ASSERT_TRUE(model.count(n)) << w << " read record " << n;
        CardFile expect;
        expect.set(model[n]);
        expect.rec.NOTES = "";
        EXPECT_TRUE(sameCard(f.rec, expect.rec)) << w << ": buffer does not hold record " << n;
        EXPECT_EQ(f.file.pointer(), 0);
        emit(std::to_string(n));
      } else if (!quiet) {
        emit(std::to_string(f.file.pointer()));
      }
    }
  }
  EXPECT_EQ(out, c.expected) << "script: " << c.script;
  EXPECT_EQ(f.file.records(), static_cast<std::int64_t>(model.size()));
  f.file.close();
}

INSTANTIATE_TEST_SUITE_P(, KeyedFileCursor, ::testing::ValuesIn(CursorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Open results

struct OpenCase {
  const char* name;
  std::function<void()> prepare;  // makes CARDS.DAT as the case needs it
  int code;
  const char* text;
};

TEST_F(KeyedFileTest, OpenRejectsWhatIsNotAGoodDataFile) {
  auto valid = [this] {
    std::vector<std::string> cards;
    for (int i = 0; i < 300; ++i) cards.push_back("Name" + std::to_string(i) + "/First/1990");
    makeFile(cards);
  };
  const OpenCase cases[] = {
      {"missing", [] {}, err::FileNotFound, "FILE NOT FOUND"},
      {"text file", [] { writeBytes("CARDS.DAT", "LASTNAME,FIRSTNAME\nSmith,John\n"); },
       err::NotADataFile, "NOT A QUELLBASE DATA FILE"},
      {"empty file", [] { writeBytes("CARDS.DAT", ""); }, err::NotADataFile,
       "NOT A QUELLBASE DATA FILE"},
      {"directory", [] { fs::create_directory("CARDS.DAT"); }, err::NotADataFile,
       "DATA FILE IS A DIRECTORY"},
      {"another application's database",
       [] {
         int rc = 0;
         sqlite3* db = nullptr;
         sqlite3_open("CARDS.DAT", &db);
         rc = sqlite3_exec(db, "CREATE TABLE CARDS (LASTNAME TEXT); INSERT INTO CARDS VALUES ('x')",
                           nullptr, nullptr, nullptr);
         sqlite3_close(db);
         ASSERT_EQ(rc, SQLITE_OK);
       },
       err::NotADataFile, "NOT A QUELLBASE DATA FILE"},
      {"truncated database",
       [&] {
         valid();
         fs::resize_file("CARDS.DAT", fs::file_size("CARDS.DAT") / 2);
       },
       err::FileDamaged, "DATA FILE IS DAMAGED"},
      {"truncated header",
       [&] {
         valid();
         fs::resize_file("CARDS.DAT", 60);
       },
       err::FileDamaged, "DATA FILE IS DAMAGED"},
      {"newer version",
       [&] {
         valid();
         sql("CARDS.DAT", "PRAGMA user_version = 3");  // the next version
       },
       err::NewerFormat, "FILE WRITTEN BY A NEWER QUELLBASE"},
      {"column missing",
       [&] {
         valid();
         sql("CARDS.DAT", "ALTER TABLE CARDS DROP COLUMN COMPANY");
       },
       err::FileDamaged, "DATA FILE LAYOUT DOES NOT MATCH"},
      {"a dangling symbolic link", [] { fs::create_symlink("nowhere/CARDS.DAT", "CARDS.DAT"); },
       err::NotADataFile, "DATA FILE IS A DANGLING SYMLINK"},
      // What another tool added that would act on the service's writes, or changed of its own.
      {"a trigger of another tool",
       [&] {
         valid();
         sql("CARDS.DAT",
             "CREATE TRIGGER every_other AFTER INSERT ON CARDS "
             "BEGIN DELETE FROM CARDS WHERE RECNO % 2 = 0; END");
       },
       err::FileDamaged, "DATA FILE ALTERED BY ANOTHER TOOL"},
      {"a trigger on a table of another tool",
       [&] {
         valid();
         sql("CARDS.DAT",
             "CREATE TABLE LOG (X); CREATE TRIGGER logged AFTER INSERT ON LOG "
             "BEGIN DELETE FROM CARDS; END");
       },
       err::FileDamaged, "DATA FILE ALTERED BY ANOTHER TOOL"},
      {"our trigger changed",
       [&] {
         valid();
         sql("CARDS.DAT",
             "DROP TRIGGER CARDS_ADDED; CREATE TRIGGER CARDS_ADDED AFTER INSERT ON CARDS "
             "BEGIN UPDATE QB_META SET \"VALUE\" = \"VALUE\" + 2 WHERE NAME = 'records'; END");
       },
       err::FileDamaged, "DATA FILE ALTERED BY ANOTHER TOOL"},
      {"the key's index over another column",
       [&] {
         valid();
         sql("CARDS.DAT",
             "DROP INDEX CARDS_NAME_KEY; CREATE INDEX CARDS_NAME_KEY ON CARDS (LASTNAME)");
       },
       err::FileDamaged, "DATA FILE ALTERED BY ANOTHER TOOL"},
      {"a column added",
       [&] {
         valid();
         sql("CARDS.DAT", "ALTER TABLE CARDS ADD COLUMN OWNER TEXT NOT NULL DEFAULT 'me'");
       },
       err::FileDamaged, "DATA FILE ALTERED BY ANOTHER TOOL"},
      {"the free list changed",
       [&] {
         valid();
         sql("CARDS.DAT",
             "DROP TABLE QB_FREE; CREATE TABLE QB_FREE (RECNO INTEGER PRIMARY KEY "
             "CHECK (RECNO > 1000))");
       },
       err::FileDamaged, "DATA FILE ALTERED BY ANOTHER TOOL"},
      {"a unique index added",
       [&] {
         valid();
         sql("CARDS.DAT", "CREATE UNIQUE INDEX one_per_name ON CARDS (lastname)");
       },
       err::FileDamaged, "DATA FILE ALTERED BY ANOTHER TOOL"},
      {"a record number of 0",
       [&] {
         valid();
         sql("CARDS.DAT",
             "INSERT INTO CARDS (RECNO, LASTNAME, NAME_KEY) VALUES (0, 'Zero', x'00')");
       },
       err::FileDamaged, "RECORD NUMBER BELOW 1 IN THE FILE"},
      {"a negative record number",
       [&] {
         valid();
         sql("CARDS.DAT",
             "INSERT INTO CARDS (RECNO, LASTNAME, NAME_KEY) VALUES (-5, 'Minus', x'00')");
       },
       err::FileDamaged, "RECORD NUMBER BELOW 1 IN THE FILE"},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all("CARDS.DAT", ec);
    ASSERT_NO_FATAL_FAILURE(c.prepare());
    const std::string bytes = fs::is_regular_file("CARDS.DAT") ? readBytes("CARDS.DAT") : "";
    for (bool reading : {false, true}) {
      SCOPED_TRACE(reading ? "for reading" : "for writing");
      CardFile f;
      if (reading)
        f.file.openReadOnly();
      else
        f.file.open();
      EXPECT_EQ(f.errors.code(), c.code);
      EXPECT_EQ(f.errors.text(), c.text);
      EXPECT_FALSE(f.file.isOpen());
      if (fs::is_regular_file("CARDS.DAT")) {
        EXPECT_EQ(readBytes("CARDS.DAT"), bytes) << "open changed the file";
      }
      EXPECT_FALSE(fs::exists("CARDS.DAT-wal"));
    }
  }
}

// Run as root, the opens without permission are made as an unprivileged user that owns the file
// and its directory (root may read and write any file, so the modes would bind no one).
TEST_F(KeyedFileTest, OpenWithoutPermissionIsAccessDenied) {
  makeFile({"A", "B"});
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(".", test::AsUnprivilegedUser::Uid, test::AsUnprivilegedUser::Gid), 0);
    ASSERT_EQ(::chown("CARDS.DAT", test::AsUnprivilegedUser::Uid, test::AsUnprivilegedUser::Gid),
              0);
  }
  for (auto mode : {fs::perms::none, fs::perms::owner_read}) {
    SCOPED_TRACE(mode == fs::perms::none ? "no permission" : "read only");
    fs::permissions("CARDS.DAT", mode);
    std::optional<test::AsUnprivilegedUser> user;
    if (root) {
      user.emplace();
      if (!user->failure().empty())
        GTEST_SKIP() << "run as root, and root's rights cannot be given up here ("
                     << user->failure() << "): no file is out of reach";
    }
    CardFile f;
    f.file.open();
    EXPECT_EQ(f.errors.code(), err::AccessDenied);
    EXPECT_EQ(f.errors.text(), "ACCESS DENIED");
    EXPECT_FALSE(f.file.isOpen());
  }
  fs::permissions("CARDS.DAT", fs::perms::owner_read | fs::perms::owner_write);
  CardFile f;
  f.file.open();
  EXPECT_EQ(f.errors.code(), 0);
  EXPECT_EQ(walk(f), "1 2");
}

// Each kind of key damage is reported as 46 with the file open; build() repairs it, keeps every
// record, and the next open is clean.
TEST_F(KeyedFileTest, DamagedKeyIsReportedAndRebuilt) {
  struct Case {
    const char* name;
    const char* damage;
    const FileDef* openAs;
    const char* order;  // record numbers in key order after the rebuild
    std::int64_t records;
  };
  // Cards: 1 Dell/Zed, 2 Baker/Amy, 3 Egan/Bob, 4 Abel/Yul, 5 Cole/Cat.
  const Case cases[] = {
      {"index dropped", "DROP INDEX CARDS_NAME_KEY", &TestCards, "4 2 5 1 3", 5},
      {"trigger dropped", "DROP TRIGGER CARDS_DELETED", &TestCards, "4 2 5 1 3", 5},
      {"count lost", "DELETE FROM QB_META WHERE NAME = 'records'", &TestCards, "4 2 5 1 3", 5},
      {"count raised by another tool",
       "UPDATE QB_META SET \"VALUE\" = \"VALUE\" + 3 WHERE NAME = 'records'", &TestCards,
       "4 2 5 1 3", 5},
      {"count lowered by another tool",
       "UPDATE QB_META SET \"VALUE\" = \"VALUE\" - 2 WHERE NAME = 'records'", &TestCards,
       "4 2 5 1 3", 5},
      {"free list table lost", "DROP TABLE QB_FREE", &TestCards, "4 2 5 1 3", 5},
      {"row added by another tool",
       "INSERT INTO CARDS (LASTNAME, FIRSTNAME, YEAR) VALUES ('Aaron', 'Hank', 1954)", &TestCards,
       "6 4 2 5 1 3", 6},
      {"key written as text", "UPDATE CARDS SET NAME_KEY = 'EGAN' WHERE RECNO = 3", &TestCards,
       "4 2 5 1 3", 5},
      // A blob, but another card's key: only its bytes tell it from the right one.
      {"key of another card",
       "UPDATE CARDS SET NAME_KEY = (SELECT NAME_KEY FROM CARDS WHERE RECNO = 4) WHERE RECNO = 1;"
       "DROP INDEX CARDS_NAME_KEY",
       &TestCards, "4 2 5 1 3", 5},
      {"another key definition", "", &FirstNameKeyed, "2 3 5 4 1", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove("CARDS.DAT", ec);
    ASSERT_NO_FATAL_FAILURE(makeFile(
        {"Dell/Zed/1990", "Baker/Amy/1991", "Egan/Bob/1992", "Abel/Yul/1993", "Cole/Cat/1994"}));
    if (*c.damage) sql("CARDS.DAT", c.damage);
    {
      CardFile f(*c.openAs);
      f.file.open();
      EXPECT_EQ(f.errors.code(), err::KeyMustBeRebuilt);
      EXPECT_EQ(f.errors.text(), "KEY FILE MUST BE REBUILT");
      ASSERT_TRUE(f.file.isOpen());
      f.file.build();
      EXPECT_EQ(f.errors.code(), 0) << f.errors.text();
      EXPECT_EQ(f.file.records(), c.records);
      EXPECT_EQ(walk(f), c.order);
      // The repaired triggers and free list work: a removed number is reused.
      f.file.get(2);
      f.file.remove();
      EXPECT_EQ(f.file.records(), c.records - 1);
      EXPECT_EQ(f.add("Baker/Amy/1991"), 2);
      f.file.close();
    }
    CardFile again(*c.openAs);
    again.file.open();
    EXPECT_EQ(again.errors.code(), 0) << again.errors.text();
    EXPECT_EQ(again.file.records(), c.records);
    EXPECT_EQ(walk(again), c.order);
  }
}

// A key value that is not a blob (text written by another tool: the open reports 46 until build)
// is outside the key's order both ways: no step, scan, skip, eof or bof finds its record. Text
// sorts before every blob, so that only the backward searches need their bound.
TEST_F(KeyedFileTest, AKeyNotABlobIsOutsideTheOrderBothWays) {
  ASSERT_NO_FATAL_FAILURE(makeFile({"D", "B", "E", "A", "C"}));  // A4 B2 C5 D1 E3
  sql("CARDS.DAT", "UPDATE CARDS SET NAME_KEY = 'B' WHERE RECNO = 2");
  CardFile f;
  f.file.open();
  ASSERT_EQ(f.errors.code(), err::KeyMustBeRebuilt);
  ASSERT_TRUE(f.file.isOpen());
  EXPECT_EQ(walk(f), "4 5 1 3");
  auto back = [&](const char* moves) {
    std::string out;
    for (const char* m = moves; *m; ++m) {
      if (*m == 'p') {
        f.file.previous();
        out += f.errors.code() ? " E" + std::to_string(f.errors.code())
                               : " " + std::to_string(f.file.pointer());
      } else if (*m == 'b') {
        out += f.file.bof() ? " T" : " F";
      } else if (*m == 's') {
        f.file.set();
      } else if (*m == 'n') {
        f.file.next();
      } else if (*m == 'k') {
        f.file.skip(-2);
      }
    }
    return out.substr(1);
  };
  // bof on the first entry from a step (no scan), from the backward scan, and after a skip.
  EXPECT_EQ(back("snbp"), "T E33");
  EXPECT_EQ(back("spppbpbp"), "3 1 5 F 4 T E33");
  EXPECT_EQ(back("snnnkbp"), "T E33");
}

TEST_F(KeyedFileTest, FileHeldByAnotherProcessIsInUse) {
  ASSERT_NO_FATAL_FAILURE(makeFile({"A", "B"}));
  test::HeldElsewhere other([](const test::HeldElsewhere::Held& held) {
    // The other copy of the program: opens the file and holds it.
    CardFile f;
    f.file.open();
    held(f.errors.code() == 0);
    f.file.close();
  });
  ASSERT_TRUE(other.holding());
  {
    CardFile f;
    f.file.open();
    EXPECT_EQ(f.errors.code(), err::FileInUse);
    EXPECT_EQ(f.errors.text(), "QUELLBASE IS ALREADY RUNNING ON IT");
    EXPECT_FALSE(f.file.isOpen());
    f.file.openReadOnly();
    EXPECT_EQ(f.errors.code(), err::FileInUse);
    EXPECT_FALSE(f.file.isOpen());
  }
  int rc = 0;
  sql("CARDS.DAT", "SELECT count(*) FROM CARDS", &rc);
  EXPECT_EQ(rc, SQLITE_BUSY) << "another tool could read the held file";
  EXPECT_TRUE(other.release());
  CardFile f;
  f.file.open();
  EXPECT_EQ(f.errors.code(), 0) << "released at close";
  EXPECT_EQ(walk(f), "1 2");
}

TEST_F(KeyedFileTest, CreateNeverReplacesAFile) {
  ASSERT_NO_FATAL_FAILURE(makeFile({"A", "B"}));
  CardFile f;
  f.file.create();
  EXPECT_EQ(f.errors.code(), err::WriteFault);
  EXPECT_EQ(f.errors.text(), "FILE ALREADY EXISTS");
  EXPECT_FALSE(f.file.isOpen());
  f.file.open();
  EXPECT_EQ(walk(f), "1 2");
  EXPECT_FALSE(fs::exists("CARDS.DAT.new"));
}

// Text goes into its column as UTF-8: printable ASCII as it is, a control code and code 127 as
// their glyphs (1 is U+263A, 127 U+2302), code page 437's letters as theirs; each reads back as
// the code it was.
TEST_F(KeyedFileTest, TextIsStoredAsTheGlyphsOfItsCodes) {
  {
    CardFile f;
    f.file.create();
    f.set(
        "A\x01"
        "B\x7F"
        "C\x81/plain");
    f.rec.NOTES = "memo \x02";
    f.file.add();
    ASSERT_EQ(f.errors.code(), 0) << f.errors.text();
    f.file.close();
  }
  EXPECT_EQ(sql("CARDS.DAT", "SELECT hex(LASTNAME), FIRSTNAME, hex(NOTES) FROM CARDS"),
            std::vector<std::string>{"41E298BA42E28C8243C3BC|plain|6D656D6F20E298BB"});
  CardFile f;
  f.file.open();
  f.file.get(1);
  EXPECT_EQ(f.rec.LASTNAME.clip(),
            "A\x01"
            "B\x7F"
            "C\x81");
  EXPECT_EQ(f.rec.NOTES.clip(), "memo \x02");
}

// forEachRecord reads whole records (fields and memo) in record-number order, a reused number in
// its place, each once; it stops when asked, and the cursor goes on from where it stood.
TEST_F(KeyedFileTest, ForEachRecordReadsInRecordNumberOrder) {
  ASSERT_NO_FATAL_FAILURE(makeFile({"C/x/1990", "A", "B", "D/y/2001"}));
  CardFile f;
  f.file.open();
  f.file.get(2);
  f.file.remove();
  ASSERT_EQ(f.add("E/z/1954"), 2);  // the freed number again
  f.file.set();
  f.file.next();  // B, the first in key order
  ASSERT_EQ(f.file.pointer(), 3);
  std::string seen;
  bool whole = true;
  auto each = [&](std::size_t stopAfter) {
    seen.clear();
    f.file.forEachRecord([&] {
      const std::string last = f.rec.LASTNAME.clip();
      seen += (seen.empty() ? "" : " ") + std::to_string(f.file.pointer()) + ":" + last + "/" +
              f.rec.FIRSTNAME.clip() + "/" + std::to_string(f.rec.YEAR.whole());
      // The company and the memo, as add() derived them from the name.
      whole = whole && f.rec.COMPANY == "Co " + last && f.rec.NOTES == "memo of " + last;
      return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), ':')) < stopAfter;
    });
  };
  each(99);
  EXPECT_EQ(f.errors.code(), 0) << f.errors.text();
  EXPECT_EQ(seen, "1:C/x/1990 2:E/z/1954 3:B//0 4:D/y/2001");
  EXPECT_TRUE(whole) << "every field and the memo read";
  each(2);
  EXPECT_EQ(seen, "1:C/x/1990 2:E/z/1954");
  f.file.next();  // the cursor stood on B: C follows in key order
  EXPECT_EQ(f.file.pointer(), 1);
  f.file.next();
  EXPECT_EQ(f.file.pointer(), 4);
}

// forEachByKey reads the fields in key order (ties by record number), with the memo blank and no
// record current while it runs; at the end the last record read is whole, current, and the
// cursor stands on it as after set() and a run of next(). The same with or without the fields in
// the index, and on a file of the earlier version (its index the key alone) read as it is.
TEST_F(KeyedFileTest, ForEachByKeyReadsTheFieldsInKeyOrder) {
  const std::vector<std::string> cards = {"C/x/1990", "A", "B/q/5", "A", "D/y/2001"};
  struct Case {
    const char* what;
    const FileDef* def;
    bool firstVersion;  // the file made as the earlier version made it, opened for reading
  };
  for (const Case& c : {Case{"the key alone in the index", &TestCards, false},
                        Case{"fields in the index", &HeldCards, false},
                        Case{"a file of the first version", &HeldCards, true}}) {
    SCOPED_TRACE(c.what);
    fs::remove("CARDS.DAT");
    ASSERT_NO_FATAL_FAILURE(makeFile(cards, *c.def));
    if (c.firstVersion)
      sql("CARDS.DAT",
          "DROP INDEX CARDS_NAME_KEY; CREATE INDEX \"CARDS_NAME_KEY\" ON \"CARDS\" "
          "(\"NAME_KEY\"); PRAGMA user_version = 1");
    CardFile f(*c.def);
    c.firstVersion ? f.file.openReadOnly() : f.file.open();
    ASSERT_EQ(f.errors.code(), 0) << f.errors.text();
    EXPECT_EQ(f.file.indexHoldsFields(), c.def->indexHoldsFields && !c.firstVersion);
    auto run = [&](std::size_t stopAfter) {
      std::string seen;
      std::size_t read = 0;
      bool memoBlank = true, noneCurrent = true;
      f.file.forEachByKey([&] {
        const std::string last = f.rec.LASTNAME.clip();
        seen += (seen.empty() ? "" : ", ") + last + "/" + f.rec.FIRSTNAME.clip() + "/" +
                std::to_string(f.rec.YEAR.whole()) + "/" + f.rec.COMPANY.clip();
        memoBlank = memoBlank && f.rec.NOTES.clip().empty();
        noneCurrent = noneCurrent && f.file.pointer() == 0;
        return ++read < stopAfter;
      });
      EXPECT_EQ(f.errors.code(), 0) << f.errors.text();
      EXPECT_TRUE(memoBlank);
      EXPECT_TRUE(noneCurrent);
      return seen;
    };
    EXPECT_EQ(run(99), "A//0/Co A, A//0/Co A, B/q/5/Co B, C/x/1990/Co C, D/y/2001/Co D");
    // The last record read, whole and current; nothing follows it.
    EXPECT_EQ(f.file.pointer(), 5);
    EXPECT_EQ(f.rec.NOTES.clip(), "memo of D");
    EXPECT_TRUE(f.file.eof());
    // Stopped after the second: the second A (record 4), and the cursor goes on from there.
    EXPECT_EQ(run(2), "A//0/Co A, A//0/Co A");
    EXPECT_EQ(f.file.pointer(), 4);
    EXPECT_EQ(f.rec.NOTES.clip(), "memo of A");
    f.file.next();
    EXPECT_EQ(f.file.pointer(), 3);
    f.file.close();
  }
  // An empty file: nothing read, a blank buffer, the cursor at the start.
  fs::remove("CARDS.DAT");
  ASSERT_NO_FATAL_FAILURE(makeFile({}, HeldCards));
  CardFile f(HeldCards);
  f.file.open();
  f.rec.LASTNAME = "left over";
  int calls = 0;
  f.file.forEachByKey([&] { return ++calls, true; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(f.errors.code(), 0);
  EXPECT_EQ(f.file.pointer(), 0);
  EXPECT_TRUE(f.rec.LASTNAME.clip().empty());
}

// A file of the first version, whose index holds the key alone: read as it is, and brought to
// this version (the index made again with the fields) when it is opened for writing, its records
// and their order kept. This version's file with such an index was altered by another tool.
TEST_F(KeyedFileTest, AFileOfTheFirstVersionGetsItsIndexMadeAgainWhenWritten) {
  const std::string firstIndex = "CREATE INDEX \"CARDS_NAME_KEY\" ON \"CARDS\" (\"NAME_KEY\")";
  auto indexSql = [] {
    auto rows = sql("CARDS.DAT", "SELECT sql FROM sqlite_master WHERE name = 'CARDS_NAME_KEY'");
    return rows.empty() ? std::string() : rows[0];
  };
  auto version = [] { return sql("CARDS.DAT", "PRAGMA user_version").at(0); };
  ASSERT_NO_FATAL_FAILURE(makeFile(Ten, HeldCards));
  const std::string held = indexSql();
  ASSERT_NE(held.find("\"RECNO\", \"LASTNAME\""), std::string::npos) << held;
  sql("CARDS.DAT", "DROP INDEX CARDS_NAME_KEY; " + firstIndex + "; PRAGMA user_version = 1");
  {
    CardFile f(HeldCards);
    f.file.openReadOnly();
    ASSERT_EQ(f.errors.code(), 0) << f.errors.text();
    EXPECT_EQ(walk(f), "3 8 5 1 9 6 10 2 7 4");
  }
  EXPECT_EQ(version(), "1");
  EXPECT_EQ(indexSql(), firstIndex);
  {
    CardFile f(HeldCards);
    f.file.open();
    ASSERT_EQ(f.errors.code(), 0) << f.errors.text();
    EXPECT_EQ(f.file.records(), 10);
    EXPECT_EQ(walk(f), "3 8 5 1 9 6 10 2 7 4");
  }
  EXPECT_EQ(version(), "2");
  EXPECT_EQ(indexSql(), held);
  // This version's file with the first version's index.
  sql("CARDS.DAT", "DROP INDEX CARDS_NAME_KEY; " + firstIndex);
  CardFile f(HeldCards);
  f.file.open();
  EXPECT_EQ(f.errors.code(), err::FileDamaged);
  EXPECT_FALSE(f.file.isOpen());
}

// Every operation on a file that is not open fails with 40; the tests answer "nothing there".
TEST_F(KeyedFileTest, OperationsOnAClosedFileFail) {
  ASSERT_NO_FATAL_FAILURE(makeFile({"A"}));
  const std::pair<const char*, std::function<void(KeyedFile&)>> ops[] = {
      {"close", [](KeyedFile& k) { k.close(); }},
      {"build", [](KeyedFile& k) { k.build(); }},
      {"get", [](KeyedFile& k) { k.get(1); }},
      {"getKey", [](KeyedFile& k) { k.getKey(); }},
      {"set", [](KeyedFile& k) { k.set(); }},
      {"setAtKey", [](KeyedFile& k) { k.setAtKey(); }},
      {"next", [](KeyedFile& k) { k.next(); }},
      {"previous", [](KeyedFile& k) { k.previous(); }},
      {"skip", [](KeyedFile& k) { k.skip(1); }},
      {"add", [](KeyedFile& k) { k.add(); }},
      {"put", [](KeyedFile& k) { k.put(); }},
      {"remove", [](KeyedFile& k) { k.remove(); }},
      {"forEachRecord", [](KeyedFile& k) { k.forEachRecord([] { return true; }); }},
      {"forEachByKey", [](KeyedFile& k) { k.forEachByKey([] { return true; }); }},
  };
  for (bool wasOpen : {false, true}) {
    CardFile f;
    if (wasOpen) {
      f.file.open();
      f.file.get(1);
      f.file.close();
    }
    for (const auto& [name, op] : ops) {
      SCOPED_TRACE(std::string(name) + (wasOpen ? " after close" : " never opened"));
      f.errors.clear();
      op(f.file);
      EXPECT_EQ(f.errors.code(), err::FileNotOpen);
      EXPECT_EQ(f.errors.text(), "FILE NOT OPEN");
      EXPECT_TRUE(f.file.eof());
      EXPECT_TRUE(f.file.bof());
      EXPECT_EQ(f.file.pointer(), 0);
      EXPECT_EQ(f.file.records(), 0);
    }
  }
}

// ---- Crash safety

struct Report {
  std::int64_t recno;
  std::int32_t round;
  std::int32_t serial;
};

std::string crashName(const Report& r) {
  return "R" + std::to_string(r.round) + "N" + std::to_string(r.serial);
}

// A writer killed at random moments loses no add it saw complete, and leaves a sound file.
TEST_F(KeyedFileTest, KilledWriterLosesNoReportedAdd) {
  ASSERT_NO_FATAL_FAILURE(makeFile({}));
  std::random_device seedSource;
  const unsigned seed = seedSource();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::map<std::int64_t, std::string> reported;
  const int rounds = 6;
  for (int round = 0; round < rounds; ++round) {
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipeFd[0]);
      CardFile f;
      f.file.open();
      if (f.errors.code()) ::_exit(10);
      for (std::int32_t i = 0;; ++i) {
        Report r{0, round, i};
        f.set(crashName(r) + "/First/" + std::to_string(1900 + i % 100));
        f.file.add();
        if (f.errors.code()) ::_exit(11);
        r.recno = f.file.pointer();
        if (::write(pipeFd[1], &r, sizeof r) != sizeof r) ::_exit(12);
      }
    }
    ::close(pipeFd[1]);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 200)(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;
    Report r{};
    while (::read(pipeFd[0], &r, sizeof r) == sizeof r) {
      EXPECT_FALSE(reported.count(r.recno)) << "record number " << r.recno << " given twice";
      reported[r.recno] = crashName(r);
    }
    ::close(pipeFd[0]);

    EXPECT_EQ(sql("CARDS.DAT", "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    CardFile f;
    f.file.open();
    ASSERT_EQ(f.errors.code(), 0) << f.errors.text();
    EXPECT_GE(f.file.records(), static_cast<std::int64_t>(reported.size()));
    for (const auto& [recno, name] : reported) {
      f.file.get(recno);
      ASSERT_EQ(f.errors.code(), 0) << "reported record " << recno << " lost";
      EXPECT_EQ(f.rec.LASTNAME.clip(), name);
    }
    // The kept count is the number of rows, and the key holds every one of them.
    std::int64_t walked = 0;
    for (f.file.set(), f.file.next(); f.errors.code() == 0; f.file.next()) ++walked;
    EXPECT_EQ(walked, f.file.records());
    f.file.close();
    EXPECT_EQ(sql("CARDS.DAT", "SELECT count(*) FROM CARDS"),
              std::vector<std::string>{std::to_string(walked)});
  }
  EXPECT_GT(reported.size(), 0u) << "no add completed before the kills";
}

// ---- The stored columns

TEST_F(KeyedFileTest, StoredColumnsReadWithTheSqliteTool) {
  ASSERT_TRUE(test::toolInstalled("sqlite3"));
  {
    CardFile f;
    f.file.create();
    ASSERT_EQ(f.errors.code(), 0);
    f.set("M\x81ller/Hans/1990");  // 0x81 is u with diaeresis in code page 437
    f.rec.PRICE.scaled = 125000;   // 1250 cents
    f.file.add();
    f.set("O'Neil/Paul/1985");
    f.rec.PRICE.scaled = 1255;  // not whole in units: stored as a real
    f.file.add();
    ASSERT_EQ(f.errors.code(), 0);
    EXPECT_FALSE(fs::exists("CARDS.DAT-shm")) << "exclusive locking needs no shared memory";
    f.file.close();
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(".")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"CARDS.DAT"}) << "the log is folded in at close";

  auto tool = [](const std::string& statement) {
    std::string out;
    FILE* p = ::popen(("sqlite3 CARDS.DAT \"" + statement + "\"").c_str(), "r");
    EXPECT_NE(p, nullptr);
    if (!p) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    EXPECT_EQ(::pclose(p), 0) << statement;
    return out;
  };
  EXPECT_EQ(tool("select LASTNAME, YEAR, PRICE from CARDS order by RECNO"),
            "M\xC3\xBCller|1990|1250\nO'Neil|1985|12.55\n");
  EXPECT_EQ(tool("select typeof(PRICE), length(LASTNAME), NOTES from CARDS order by RECNO"),
            "integer|6|memo of M\xC3\xBCller\nreal|6|memo of O'Neil\n");

  // A card entered with the tool comes in through a key rebuild, converted to code page 437.
  tool(
      "insert into CARDS (LASTNAME, FIRSTNAME, YEAR, PRICE, NOTES) values "
      "('\xC3\x86r\xC3\xB8', 'Bo', 1977, 3.5, 'entered by hand')");
  CardFile f;
  f.file.open();
  EXPECT_EQ(f.errors.code(), err::KeyMustBeRebuilt);
  f.file.build();
  EXPECT_EQ(walk(f), "1 2 3");  // M\x81ller, O'Neil, then 0x92 after the letters
  f.file.get(3);
  EXPECT_EQ(f.rec.LASTNAME.clip(), "\x92r?");  // 0x92 is AE; o with stroke is not in the set
  EXPECT_EQ(f.rec.YEAR.whole(), 1977);
  EXPECT_EQ(f.rec.PRICE.scaled, 350);
  EXPECT_EQ(f.rec.NOTES.clip(), "entered by hand");
  f.file.get(2);
  EXPECT_EQ(f.rec.PRICE.scaled, 1255);
  f.file.get(1);
  EXPECT_EQ(f.rec.LASTNAME, Str<20>("M\x81ller"));
  EXPECT_EQ(f.rec.PRICE.scaled, 125000);
}

// ---- Query plans and full disk, watched through every connection the service opens

std::vector<std::string>* captured = nullptr;
int pageLimit = 0;

int traceStatement(unsigned type, void*, void* stmt, void* text) {
  // Statements inside triggers are reported as "-- TRIGGER name"; their parent is captured.
  if (type == SQLITE_TRACE_STMT && captured && std::strncmp(static_cast<char*>(text), "--", 2))
    captured->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
  return 0;
}

int watchConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, traceStatement, nullptr);
  if (pageLimit > 0)
    sqlite3_exec(db, ("PRAGMA max_page_count = " + std::to_string(pageLimit)).c_str(), nullptr,
                 nullptr, nullptr);
  return SQLITE_OK;
}

// Registers watchConnection for the connections opened while it lives.
struct Watch {
  Watch() { sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(watchConnection)); }
  ~Watch() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)(void)>(watchConnection));
    captured = nullptr;
    pageLimit = 0;
  }
};

// Every statement the service runs from open to close searches an index or the record number;
// none scans a table or sorts. Where the index holds the fields, the walk by key reads it alone.
TEST_F(KeyedFileTest, QueriesSearchTheIndex) {
  struct Case {
    const FileDef* def;
    const char* tieSearch;  // how a search for the same key and the next record number reads
  };
  for (const Case& c : {Case{&TestCards, "(NAME_KEY=? AND rowid>?)"},
                        Case{&HeldCards, "(NAME_KEY=? AND RECNO>?)"}}) {
    SCOPED_TRACE(c.def->indexHoldsFields ? "fields in the index" : "the key alone in the index");
    fs::remove("CARDS.DAT");
    std::vector<std::string> cards;
    for (int i = 0; i < 40; ++i)
      cards.push_back("N" + std::to_string(i % 7) + "/F/" + std::to_string(i % 3));
    ASSERT_NO_FATAL_FAILURE(makeFile(cards, *c.def));
    std::vector<std::string> statements;
    {
      Watch watch;
      captured = &statements;
      CardFile f(*c.def);
      f.file.open();
      ASSERT_EQ(f.errors.code(), 0);
      f.file.set();
      f.file.next();
      f.file.next();
      f.file.previous();
      f.file.skip(5);
      f.file.skip(-7);
      f.file.set();
      f.file.previous();
      f.file.skip(-3);
      (void)f.file.bof();
      f.set("N3/F/1");
      f.file.setAtKey();
      f.file.next();
      f.file.previous();
      (void)f.file.eof();
      (void)f.file.bof();
      f.file.getKey();
      f.file.get(7);
      f.file.remove();
      f.add("N9/F/2");
      f.rec.LASTNAME = "N0";
      f.file.put();
      f.add("N9/F/3");
      f.file.forEachByKey([] { return true; });
      f.file.set();
      f.file.next();
      f.file.nextFields();  // the scan's point's own key
      f.file.skip(5);
      f.file.nextFields();
      f.file.nextFields();  // and the keys beyond
      ASSERT_EQ(f.errors.code(), 0);
      f.file.close();
    }
    std::map<std::string, std::vector<std::string>> plans;
    for (const std::string& s : statements) {
      if (s.rfind("PRAGMA", 0) == 0 || s.find("sqlite_master") != std::string::npos ||
          s.rfind("BEGIN", 0) == 0 || s == "COMMIT" || s == "ROLLBACK" || plans.count(s))
        continue;
      plans[s] = sql("CARDS.DAT", "EXPLAIN QUERY PLAN " + s);
    }
    int searchesOnKey = 0;
    bool tieStep = false, walked = false;
    int fieldScans = 0;
    for (const auto& [statement, plan] : plans) {
      SCOPED_TRACE(statement);
      // The walk by key and nextFields' scan: the fields (and key) and the record number.
      const bool walk = statement.find("\"PRICE\", RECNO FROM") != std::string::npos ||
                        statement.find("\"PRICE\", \"NAME_KEY\", RECNO FROM") != std::string::npos;
      fieldScans += statement.find("\"PRICE\", \"NAME_KEY\", RECNO FROM") != std::string::npos;
      walked = walked || walk;
      for (const std::string& row : plan) {
        EXPECT_EQ(row.find("SCAN"), std::string::npos) << row;
        EXPECT_EQ(row.find("TEMP B-TREE"), std::string::npos) << row;
        if (row.find("USING COVERING INDEX CARDS_NAME_KEY") != std::string::npos) ++searchesOnKey;
        tieStep = tieStep || row.find(c.tieSearch) != std::string::npos;
        if (walk) {
          EXPECT_EQ(row.find("COVERING INDEX") != std::string::npos, c.def->indexHoldsFields)
              << row;
        }
      }
    }
    // Same key, next record number: one search on both (not a search on the key and a walk).
    EXPECT_TRUE(tieStep);
    EXPECT_TRUE(walked) << "the walk by key was not seen";
    EXPECT_EQ(fieldScans, 2) << "nextFields' two statements were not seen";
    EXPECT_GE(searchesOnKey, 6) << "the cursor's statements were not seen";
  }
}

TEST_F(KeyedFileTest, FullDiskFailsTheWriteAndKeepsTheFile) {
  ASSERT_NO_FATAL_FAILURE(makeFile({"A", "B", "C"}));
  auto pages = sql("CARDS.DAT", "PRAGMA page_count");
  ASSERT_EQ(pages.size(), 1u);
  std::int64_t added = 0;
  {
    Watch watch;
    pageLimit = std::stoi(pages[0]);
    CardFile f;
    f.file.open();
    ASSERT_EQ(f.errors.code(), 0) << f.errors.text();
    for (int i = 0; i < 500 && f.errors.code() == 0; ++i) {
      f.set("Filler" + std::to_string(i) + "/" + std::string(15, 'x'));
      f.rec.COMPANY = std::string(20, 'y');
      f.rec.NOTES = std::string(40, 'z');
      f.file.add();
      if (f.errors.code() == 0) ++added;
    }
    EXPECT_EQ(f.errors.code(), err::DiskFull);
    EXPECT_EQ(f.errors.text(), "DISK FULL");
    EXPECT_EQ(f.file.records(), 3 + added);
    // The file goes on working after the failed write.
    f.file.get(2);
    EXPECT_EQ(f.errors.code(), 0);
    f.file.remove();
    EXPECT_EQ(f.errors.code(), 0);
    EXPECT_EQ(f.file.records(), 2 + added);
    f.file.close();
  }
  EXPECT_EQ(sql("CARDS.DAT", "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  CardFile f;
  f.file.open();
  ASSERT_EQ(f.errors.code(), 0);
  EXPECT_EQ(f.file.records(), 2 + added);
  std::int64_t walked = 0;
  for (f.file.set(), f.file.next(); f.errors.code() == 0; f.file.next()) ++walked;
  EXPECT_EQ(walked, 2 + added);
}

}  // namespace
}  // namespace qb
