// The card file under injected storage faults: for every N, the N-th I/O operation of an open,
// a create, an add, a put, a delete or a key rebuild fails (once, or from then on), the disk
// runs full at the N-th growing write, or the power goes and every unsynced write is lost. Each
// time the operation completes or reports its error, and afterwards the file opens, passes
// SQLite's integrity check and holds every card wholly as it was before or as it was written.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/files.h"
#include "support/fault_vfs.h"
#include "support/files.h"
#include "support/sql.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::FaultVfs;
using Mode = FaultVfs::Mode;

// The cards of a file by record number, each as all its fields joined.
using Cards = std::map<std::int64_t, std::string>;

std::string describe(const CardRecord& c) {
  return c.LASTNAME.clip() + "|" + c.FIRSTNAME.clip() + "|" + c.COMPANY.clip() + "|" +
         c.NUMBER.clip() + "|" + std::to_string(c.YEAR.scaled) + "|" +
         std::to_string(c.PRICE.scaled) + "|" + std::to_string(c.VALUE.scaled) + "|" +
         c.SCANIMAGE.clip() + "|" + c.NOTES.clip();
}

void fillCard(CardRecord& c, int i) {
  c.LASTNAME = "Last" + std::to_string(i * 7919 % 1000);
  c.FIRSTNAME = "First" + std::to_string(i);
  c.COMPANY = "Topps";
  c.NUMBER = std::to_string(i);
  c.YEAR = 1950 + i % 40;
  c.PRICE.scaled = 125 * i;
  c.VALUE.scaled = 9999 * i;
  c.SCANIMAGE = "C" + std::to_string(i) + ".PCX";
  c.NOTES = "Notes of card " + std::to_string(i) + std::string(80, '.');
}

std::vector<std::string> sql(const std::string& statement) {
  return test::sql("CARDS.DAT", statement);
}

using test::readBytes;

void removeFiles() {
  for (const char* f : {"CARDS.DAT", "CARDS.DAT-wal", "CARDS.DAT-shm", "CARDS.DAT.new",
                        "CARDS.DAT.new-wal", "CARDS.DAT.new-journal"})
    fs::remove(f);
}

// Opens the card file through the service as the program does (a key that must be rebuilt is
// rebuilt) and reads every card by walking the key; the walk must visit each record once, in key
// order, and agree with the kept count and with reads by record number.
Cards readAll(std::string& problem) {
  Errors errors;
  DataFiles files(errors);
  KeyedFile& f = files.CARDS;
  f.open();
  if (errors.code() == err::KeyMustBeRebuilt) f.build();
  if (errors.code() != 0) {
    problem = "open: " + std::to_string(errors.code()) + " " + std::string(errors.text());
    return {};
  }
  Cards cards;
  std::string lastKey;
  for (f.set(), f.next(); errors.code() == 0; f.next()) {
    const CardRecord& c = files.CAR;
    std::string key = c.LASTNAME.clip() + "\x01" + c.FIRSTNAME.clip();
    for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (!cards.empty() && key < lastKey) problem = "key order broken at " + key;
    lastKey = key;
    if (!cards.emplace(f.pointer(), describe(c)).second)
      problem = "record " + std::to_string(f.pointer()) + " walked twice";
  }
  if (errors.code() != err::RecordNotAvailable) problem = "walk: " + std::string(errors.text());
  if (static_cast<std::int64_t>(cards.size()) != f.records())
    problem =
        "kept count " + std::to_string(f.records()) + ", walked " + std::to_string(cards.size());
  for (const auto& [recno, card] : cards) {
    f.get(recno);
    if (errors.code() != 0 || describe(files.CAR) != card)
      problem = "record " + std::to_string(recno) + " reads otherwise than walked";
  }
  f.close();
  return cards;
}

// One operation under test: the file before it, what it does, and the cards it leaves.
struct Operation {
  const char* name;
  int cards;                                // cards in the file before the operation (-1: no file)
  bool damageKey;                           // the file's key must be rebuilt before the operation
  bool openFirst;                           // the file is open when the operation starts
  std::function<void(DataFiles&)> prepare;  // before the faults: positions, buffer
  std::function<void(DataFiles&)> act;
  std::function<Cards(Cards)> expected;             // the cards after it, from the cards before
  std::function<void(DataFiles&)> retry = nullptr;  // after a failure; null: prepare and act
  bool silent = false;  // the operation reports no failure (closing has nobody to tell)
};

const CardRecord& newCard() {
  static CardRecord c = [] {
    CardRecord r;
    r.LASTNAME = "Newcomb";
    r.FIRSTNAME = "Lola";
    r.COMPANY = "Fleer";
    r.NUMBER = "N-1";
    r.YEAR = 1977;
    r.PRICE.scaled = 4200;
    r.VALUE.scaled = 123456;
    r.SCANIMAGE = "NEW.PCX";
    r.NOTES = std::string(120, '#');
    return r;
  }();
  return c;
}

const Operation Operations[] = {
    {"open", 5, false, false, nullptr, [](DataFiles& d) { d.CARDS.open(); },
     [](Cards before) { return before; }},
    {"create", -1, false, false, nullptr, [](DataFiles& d) { d.CARDS.create(); },
     [](Cards) { return Cards{}; },
     [](DataFiles& d) {
       // A create that failed after its file was in place has left a file to open.
       if (fs::exists("CARDS.DAT"))
         d.CARDS.open();
       else
         d.CARDS.create();
     }},
    {"add", 5, false, true, [](DataFiles& d) { d.CAR = newCard(); },
     [](DataFiles& d) { d.CARDS.add(); },
     [](Cards before) {
       before[6] = describe(newCard());
       return before;
     }},
    {"put", 5, false, true,
     [](DataFiles& d) {
       d.CARDS.get(3);
       d.CAR.LASTNAME = "Zimmer";  // a new place in key order
       d.CAR.NOTES = std::string(120, '*');
       d.CAR.VALUE.scaled = 777;
     },
     [](DataFiles& d) { d.CARDS.put(); },
     [](Cards before) {
       CardRecord c;
       fillCard(c, 3);
       c.LASTNAME = "Zimmer";
       c.NOTES = std::string(120, '*');
       c.VALUE.scaled = 777;
       before[3] = describe(c);
       return before;
     }},
    {"delete", 5, false, true, [](DataFiles& d) { d.CARDS.get(2); },
     [](DataFiles& d) { d.CARDS.remove(); },
     [](Cards before) {
       before.erase(2);
       return before;
     }},
    // Closing checkpoints the log into the file; the add before it was reported done.
    {"close after an add", 5, false, true,
     [](DataFiles& d) {
       d.CAR = newCard();
       d.CARDS.add();
     },
     [](DataFiles& d) { d.CARDS.close(); },
     [](Cards before) {
       before[6] = describe(newCard());
       return before;
     },
     [](DataFiles&) {}, true},
    // 300 cards: the rebuild reads and writes them in more than one chunk.
    {"key rebuild", 300, true, true, nullptr, [](DataFiles& d) { d.CARDS.build(); },
     [](Cards before) { return before; }},
};

// The file each case starts from, made once per operation (without the fault VFS) and copied.
struct BaseFile {
  bool exists = false;
  std::string bytes;
  Cards cards;
};

BaseFile makeBase(const Operation& op) {
  BaseFile base;
  if (op.cards < 0) return base;
  removeFiles();
  Errors errors;
  {
    DataFiles d(errors);
    d.CARDS.create();
    for (int i = 1; i <= op.cards; ++i) {
      d.CARDS.clear();
      fillCard(d.CAR, i);
      d.CARDS.add();
      EXPECT_EQ(errors.code(), 0);
    }
    d.CARDS.close();
  }
  std::string problem;
  base.cards = readAll(problem);
  EXPECT_EQ(problem, "");
  if (op.damageKey) sql("DROP INDEX CARDS_NAME_KEY");
  base.exists = true;
  base.bytes = readBytes("CARDS.DAT");
  EXPECT_FALSE(fs::exists("CARDS.DAT-wal"));
  return base;
}

void restoreBase(const BaseFile& base) {
  removeFiles();
  if (!base.exists) return;
  std::ofstream out("CARDS.DAT", std::ios::binary);
  out << base.bytes;
}

struct FaultCase {
  const Operation* op;
  Mode mode;
  unsigned keepOneIn;  // PowerCut: keep one in this many unsynced changes (0: lose them all)
};

std::string modeName(Mode m) {
  switch (m) {
    case Mode::FailOnce:
      return "FailOnce";
    case Mode::FailFrom:
      return "FailFromThenOn";
    case Mode::DiskFull:
      return "DiskFull";
    case Mode::PowerCut:
      return "PowerCut";
    case Mode::ReadOnly:
      return "ReadOnly";
    case Mode::Off:
      break;
  }
  return "Off";
}

std::string caseName(const FaultCase& c) {
  std::string n = std::string(c.op->name) + "_" + modeName(c.mode);
  if (c.keepOneIn) n += "KeepingOneIn" + std::to_string(c.keepOneIn);
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << caseName(c);
}

class StorageFault : public ::testing::TestWithParam<FaultCase> {
 protected:
  test::TempDir dir;
};

TEST_P(StorageFault, EveryOperationCompletesOrReportsAndNoCardIsLost) {
  const FaultCase& fc = GetParam();
  const Operation& op = *fc.op;
  const BaseFile base = makeBase(op);
  const Cards before = base.cards;
  const Cards after = op.expected(before);
  FaultVfs vfs;
  int reportedFailures = 0, seenWithoutFault = 0;
  std::int64_t n = 1;
  for (;; ++n) {
    SCOPED_TRACE("fault at operation " + std::to_string(n));
    ASSERT_LT(n, 5000) << "the operation never ran to its end without the fault";
    restoreBase(base);
    bool fired = false, done = false;
    std::string at, text;
    {
      Errors errors;
      DataFiles d(errors);
      if (op.openFirst) {
        d.CARDS.open();
        if (op.damageKey) {
          ASSERT_EQ(errors.code(), err::KeyMustBeRebuilt);
        } else {
          ASSERT_EQ(errors.code(), 0) << errors.text();
        }
      }
      if (op.prepare) {
        op.prepare(d);
        ASSERT_EQ(errors.code(), 0) << errors.text();
      }
      vfs.arm(fc.mode, n);
      op.act(d);
      vfs.disarm();
      fired = vfs.fired();
      at = vfs.firedAt();
      done = errors.code() == 0;
      text = std::string(errors.text());
      SCOPED_TRACE(at);
      if (!done) {
        // A failure is reported with its code and a text the stop message can show.
        ++reportedFailures;
        EXPECT_FALSE(text.empty()) << "error " << errors.code() << " without a text";
        EXPECT_LE(text.size(), 37u);
        if (fc.mode == Mode::DiskFull) {
          EXPECT_EQ(text, "DISK FULL");
        }
        EXPECT_TRUE(fired) << "failed without a fault: " << text;
      }
      if (fc.mode != Mode::PowerCut && !done) {
        // The file goes on working: the same operation, tried again, succeeds.
        if (op.retry) {
          op.retry(d);
        } else {
          if (op.prepare) op.prepare(d);
          op.act(d);
        }
        EXPECT_EQ(errors.code(), 0) << "the retry failed: " << errors.text();
        done = errors.code() == 0;
      }
      // A power cut comes after the operation at the latest: what it reported done must be on
      // the disk without the checkpoint that closing makes.
      if (fc.mode == Mode::PowerCut && !vfs.powerCut()) vfs.cutPower();
      d.CARDS.close();
    }
    if (fc.mode == Mode::PowerCut) vfs.restoreUnsynced(fc.keepOneIn, static_cast<unsigned>(n));
    SCOPED_TRACE(at + (done ? ", reported done" : ", reported: " + text));

    // The file after the fault: sound, and every card wholly old or wholly new.
    if (!fs::exists("CARDS.DAT")) {
      EXPECT_FALSE(base.exists) << "the data file is gone";
      EXPECT_FALSE(done) << "a create reported done left no file";
    } else {
      EXPECT_EQ(sql("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
      std::string problem;
      Cards now = readAll(problem);
      EXPECT_EQ(problem, "");
      if (done) {
        EXPECT_TRUE(now == after) << "a write reported done is not there as written";
      } else {
        EXPECT_TRUE(now == before || now == after) << "the file holds a partial change";
      }
    }
    if (HasFailure()) return;
    if (!fired) {
      ++seenWithoutFault;
      break;  // the operation ran to its end before the N-th operation
    }
  }
  // The loop went through the whole operation, and faults were hit and reported along the way.
  EXPECT_EQ(seenWithoutFault, 1);
  if (op.silent) {
    EXPECT_EQ(reportedFailures, 0);
  } else {
    EXPECT_GT(n, 3);
    if (fc.mode == Mode::FailFrom || fc.mode == Mode::DiskFull) {
      EXPECT_GT(reportedFailures, 0);
    }
  }
  RecordProperty("operations", static_cast<int>(n));
}

std::vector<FaultCase> allCases() {
  std::vector<FaultCase> cases;
  for (const Operation& op : Operations)
    for (Mode m : {Mode::FailOnce, Mode::FailFrom, Mode::DiskFull, Mode::PowerCut})
      cases.push_back({&op, m, 0});
  // Power cuts that keep some unsynced writes, as a disk that reorders them may.
  for (const Operation& op : Operations)
    for (unsigned keep : {2u, 3u}) cases.push_back({&op, Mode::PowerCut, keep});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(, StorageFault, ::testing::ValuesIn(allCases()),
                         [](const auto& info) { return caseName(info.param); });

}  // namespace
}  // namespace qb
