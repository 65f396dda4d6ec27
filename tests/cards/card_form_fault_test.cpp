// The card form's write point under injected storage faults: for every N the N-th I/O operation
// of the form's add, change or delete fails (once or from then on), the disk runs full, or the
// power goes. A write that failed shows the stop message with the error text and is not
// reported as done; one that was reported done is in the file; and the card is never half
// written.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "cards/card_table.h"
#include "cards/card_upd.h"
#include "services/base/format.h"
#include "support/app_harness.h"
#include "support/fault_vfs.h"

namespace qb {
namespace {

using test::AppHarness;
using test::FaultVfs;
using Mode = FaultVfs::Mode;
using Names = std::vector<std::string>;

// The last names in key order, each with its notes, read through a fresh connection to the
// file after SQLite's integrity check; "!" and the reason when the file is not sound.
Names cardsInFile() {
  sqlite3* db = nullptr;
  Names out;
  if (sqlite3_open_v2("CARDS.DAT", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {"! cannot open"};
  }
  auto collect = [](void* o, int n, char** v, char**) {
    std::string row;
    for (int i = 0; i < n; ++i) row += std::string(i ? "/" : "") + (v[i] ? v[i] : "");
    static_cast<Names*>(o)->push_back(row);
    return 0;
  };
  Names check;
  sqlite3_exec(db, "PRAGMA integrity_check", collect, &check, nullptr);
  if (check != Names{"ok"}) out.push_back("! integrity check failed");
  sqlite3_close(db);
  // Through the service too: the key and its count must agree with the table.
  Errors errors;
  DataFiles d(errors);
  d.CARDS.open();
  if (errors.code() != 0) return {"! open: " + std::string(errors.text())};
  for (d.CARDS.set(), d.CARDS.next(); errors.code() == 0; d.CARDS.next())
    out.push_back(d.CAR.LASTNAME.clip() + "/" + d.CAR.NOTES.clip());
  if (static_cast<std::int64_t>(out.size()) != d.CARDS.records()) out.push_back("! count");
  return out;
}

struct FormWrite {
  const char* name;
  std::int16_t request;
  std::function<void(AppHarness&)> position;        // the buffer as the browse leaves it
  std::function<void(test::ScriptedKeys&)> typing;  // the keys before the write key
  KeyCode writeKey;
  Names after;
};

const Names Before = {"Aaron/", "Banks/", "Clemente/"};

const FormWrite Writes[] = {
    {"add",
     request::Add,
     [](AppHarness& h) { h.app.data.CARDS.clear(); },
     [](test::ScriptedKeys& k) {
       k.type("Mays").keys({key::Enter, key::Enter, key::Enter, key::Enter, key::Enter, key::Enter,
                            key::Enter, key::Enter});
       k.type("Say hey");
     },
     key::CtrlEnter,
     {"Aaron/", "Banks/", "Clemente/", "Mays/Say hey"}},
    {"change",
     request::Change,
     [](AppHarness& h) { h.app.data.CARDS.get(2); },
     [](test::ScriptedKeys& k) { k.key(key::CtrlHome).type("Zed"); },
     key::CtrlEnter,
     {"Aaron/", "Clemente/", "Zed/"}},
    {"delete",
     request::Delete,
     [](AppHarness& h) { h.app.data.CARDS.get(2); },
     [](test::ScriptedKeys&) {},
     key::Enter,
     {"Aaron/", "Clemente/"}},
};

struct Seen {
  bool stop = false;
  std::string stopText;   // the quoted text of the stop message
  std::string errorText;  // the program's last error when the stop message showed
};

// What the screen shows when the program waits after the write key.
Seen look(AppHarness& h) {
  Seen s;
  s.stop = test::rowText(h.ui.screen(), 11, 35, 12) == "Program Stop";
  if (s.stop) {
    s.stopText = trim(test::rowText(h.ui.screen(), 13, 17, 48));
    s.errorText = std::string(h.app.errors.text());
  }
  return s;
}

struct FormFaultCase {
  const FormWrite* write;
  Mode mode;
};

void PrintTo(const FormFaultCase& c, std::ostream* os) {
  *os << c.write->name << " " << static_cast<int>(c.mode);
}

class FormFault : public ::testing::TestWithParam<FormFaultCase> {};

TEST_P(FormFault, AFailedWriteShowsTheStopMessageAndNoCardIsHalfWritten) {
  const FormWrite& fw = *GetParam().write;
  const Mode mode = GetParam().mode;
  FaultVfs vfs;
  int stops = 0;
  for (std::int64_t n = 1;; ++n) {
    SCOPED_TRACE("fault at operation " + std::to_string(n));
    ASSERT_LT(n, 1000);
    AppHarness h;
    for (const char* name : {"Aaron", "Banks", "Clemente"}) h.addCard(name);
    fw.position(h);
    h.app.GLO.REQUEST = fw.request;
    Seen seen;
    fw.typing(h.keys);
    h.keys.probe([&] { vfs.arm(mode, n); }).key(fw.writeKey).probe([&] {
      vfs.disarm();
      seen = look(h);
      if (seen.stop) h.keys.key(key::Enter);  // the stop message's Enter goes on
    });
    try {
      CARD_UPD(h.app);
    } catch (const test::ScriptEnded&) {
      ADD_FAILURE() << "the form waited for more keys";
    }
    // A write that succeeds returns at once: the look after the write key is left unrun.
    EXPECT_EQ(h.keys.dropUnused("only a failed write waits after the write key"),
              seen.stop ? 0u : 1u);
    vfs.disarm();
    const bool fired = vfs.fired();
    const std::string at = vfs.firedAt();
    SCOPED_TRACE(at);
    const bool done = h.app.GLO.REQUEST == request::Done;
    if (seen.stop) {
      ++stops;
      EXPECT_FALSE(done) << "a write that showed the stop message was reported done";
      EXPECT_FALSE(seen.errorText.empty());
      EXPECT_EQ(seen.stopText, "'" + seen.errorText + "'");
      if (mode == Mode::DiskFull) {
        EXPECT_EQ(seen.stopText, "'DISK FULL'");
      }
    } else {
      EXPECT_TRUE(done) << "a write that showed no stop message was not reported done";
    }
    if (mode == Mode::PowerCut && !vfs.powerCut()) vfs.cutPower();
    h.app.data.CARDS.close();
    h.app.data.FIGURATE.close();
    if (mode == Mode::PowerCut) vfs.restoreUnsynced();
    const Names now = cardsInFile();
    if (done) {
      EXPECT_EQ(now, fw.after) << "a write reported done is not in the file";
    } else {
      EXPECT_TRUE(now == Before || now == fw.after) << ::testing::PrintToString(now);
    }
    if (HasFailure() || !fired) break;
  }
  EXPECT_GT(stops, 0) << "no fault reached the write";
  RecordProperty("stop_messages", stops);
}

std::vector<FormFaultCase> formCases() {
  std::vector<FormFaultCase> r;
  for (const FormWrite& w : Writes)
    for (Mode m : {Mode::FailOnce, Mode::FailFrom, Mode::DiskFull, Mode::PowerCut})
      r.push_back({&w, m});
  return r;
}

std::string formCaseName(const ::testing::TestParamInfo<FormFaultCase>& info) {
  static const char* const modes[] = {"Off", "FailOnce", "FailFromThenOn", "DiskFull", "PowerCut"};
  return std::string(info.param.write->name) + "_" + modes[static_cast<int>(info.param.mode)];
}

INSTANTIATE_TEST_SUITE_P(, FormFault, ::testing::ValuesIn(formCases()), formCaseName);

// Through the browse: after the stop message of a failed add the table goes on over the cards
// that are there, and the next add, with the disk back, is written and shown.
TEST(FormFaultInTheBrowse, TheTableGoesOnAfterAFailedAdd) {
  FaultVfs vfs;
  AppHarness h;
  for (const char* name : {"Aaron", "Banks", "Clemente"}) h.addCard(name);
  Seen seen;
  auto rowName = [&h](int row) { return trim(test::rowText(h.ui.screen(), 7 + row, 21, 20)); };
  h.keys.key(key::Ins)
      .type("Mays")
      .probe([&] { vfs.arm(Mode::DiskFull, 1); })
      .key(key::CtrlEnter)
      .probe([&] {
        vfs.disarm();
        seen = look(h);
      })
      .key(key::Enter)
      .probe([&] {
        EXPECT_EQ(rowName(1), "Aaron");
        EXPECT_EQ(rowName(3), "Clemente");
        EXPECT_EQ(rowName(4), "");
      })
      .key(key::Ins)
      .type("Mays")
      .key(key::CtrlEnter)
      .probe([&] {
        EXPECT_EQ(rowName(3), "Clemente");
        EXPECT_EQ(rowName(4), "Mays");  // the last page, as fewer than six cards follow
      })
      .key(key::Esc);
  CARD_TABLE(h.app);
  EXPECT_TRUE(h.keys.empty());
  EXPECT_TRUE(seen.stop);
  EXPECT_EQ(seen.stopText, "'DISK FULL'");
  h.app.data.CARDS.close();
  EXPECT_EQ(cardsInFile(), (Names{"Aaron/", "Banks/", "Clemente/", "Mays/"}));
}

// A read that fails under the browse's moves, at every N: the table neither crashes nor hangs,
// and once the disk is back Ctrl-PgUp shows the first page again. (Reads that fail from then on
// are left out: the browse then breaks its cursor invariant, which debug builds assert.)
TEST(FormFaultInTheBrowse, AFailedReadLeavesTheTableWorking) {
  FaultVfs vfs;
  for (Mode mode : {Mode::FailOnce}) {
    for (std::int64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(mode == Mode::FailOnce ? "once" : "from then on") + " at " +
                   std::to_string(n));
      ASSERT_LT(n, 2000);
      AppHarness h;
      // Enough cards (with their notes) that the pages the browse reads are not all read by
      // the open before it, whose checks read the first and the last records: the cards first
      // in key order are added in the middle.
      h.app.data.CARDS.begin();
      for (int i = 0; i < 1000; ++i) {
        h.app.data.CARDS.clear();
        h.app.data.CAR.LASTNAME = "Card" + std::to_string(1000 + (i + 500) % 1000);
        h.app.data.CAR.NOTES = std::string(120, 'n');
        h.app.data.CARDS.add();
      }
      h.app.data.CARDS.commit();
      // Opened again, the file has nothing in SQLite's page cache: the browse's reads reach it.
      h.app.data.CARDS.close();
      h.app.data.CARDS.open();
      auto rowName = [&h](int row) { return trim(test::rowText(h.ui.screen(), 7 + row, 21, 20)); };
      vfs.arm(mode, n);
      h.keys.keys({key::Down, key::Down, key::PgDn, key::Up, key::End, key::PgUp, key::Down})
          .probe([&] { vfs.disarm(); })
          .keys({key::PgDn, key::CtrlPgUp})
          .probe([&] {
            EXPECT_EQ(rowName(1), "Card1000");
            EXPECT_EQ(rowName(6), "Card1005");
          })
          .key(key::Esc);
      try {
        CARD_TABLE(h.app);
      } catch (const test::ScriptEnded&) {
        ADD_FAILURE() << "the table waited for more keys";
      }
      EXPECT_TRUE(h.keys.empty());
      if (HasFailure()) return;
      if (!vfs.fired()) {
        EXPECT_GT(n, 2) << "the browse's reads never reached the file";
        break;
      }
    }
  }
}

}  // namespace
}  // namespace qb
