// Key scripts typed into the card form and the card each must store: the field editor's keys at a
// field's end and over the notes, and what a save keeps of the fields the user did not touch;
// and the browse's search name after Shift-Tab or Left on its top row.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

#include "cards/card_table.h"
#include "cards/card_upd.h"
#include "support/app_harness.h"

namespace qb {
namespace {

using test::AppHarness;
using test::ScriptedKeys;

// Queues key presses, runs the card form or the browse on them and checks what is stored or shown.
// In the table of scripts, put fills the record the form is to change and read takes the stored
// one back as a Card, whose equality covers all its fields at once. Keys must be queued before
// CARD_UPD or CARD_TABLE is called, because the call itself uses them up. Probes queued among the
// keys look at the screen in mid-run.
struct Card {
  std::string last, first, company, number;
  // Price and value count hundredths: 1250 is 12.50.
  std::int64_t year = 0, price = 0, value = 0;
  std::string image, notes;
  friend bool operator==(const Card&, const Card&) = default;
  friend void PrintTo(const Card& c, std::ostream* os) {
    *os << "{" << c.last << "|" << c.first << "|" << c.company << "|" << c.number << "|" << c.year
        << "|" << c.price << "|" << c.value << "|" << c.image << "|notes \"" << c.notes << "\"}";
  }
};

// The notes as stored, without the blanks that pad them to 120 characters (those inside count).
// One line of the notes: 30 characters.
std::string line(std::string_view s) {
  // The padding puts the next line at its own cell: after "Hello" come 25 blanks, so the line
  // below starts at character 31.
  return formatText(pic::text(30), s);
}
// Only the blanks at the very end go: {"Hell", "x"} gives 31 characters, and an empty list gives
// an empty string.
std::string notes(std::initializer_list<std::string_view> lines) {
  std::string r;
  for (auto l : lines) r += line(l);
  return clip(r);
}

void put(CardRecord& c, const Card& v) {
  c.LASTNAME = v.last;
  c.FIRSTNAME = v.first;
  c.COMPANY = v.company;
  c.NUMBER = v.number;
  c.YEAR = v.year;
  c.PRICE = v.price;
  c.VALUE = v.value;
  c.SCANIMAGE = v.image;
  c.NOTES = v.notes;
}

// Clipping takes off the fields' padding, so a Card can be written with plain strings; a
// difference in trailing blanks alone does not show.
Card read(const CardRecord& c) {
  return {c.LASTNAME.clip(), c.FIRSTNAME.clip(), c.COMPANY.clip(),
          c.NUMBER.clip(),   c.YEAR.whole(),     c.PRICE.whole(),
          c.VALUE.whole(),   c.SCANIMAGE.clip(), c.NOTES.clip()};
}

// Enter n times: from LASTNAME, 8 reach NOTES.
std::vector<KeyCode> enters(int n) {
  // The parentheses ask for n copies; braces could be taken for a list of two keys.
  return std::vector<KeyCode>(static_cast<std::size_t>(n), key::Enter);
}
ScriptedKeys& press(ScriptedKeys& k, const std::vector<KeyCode>& ks) {
  for (KeyCode c : ks) k.key(c);
  return k;
}
// Enters counted from LASTNAME: NUMBER is 3, YEAR 4, SCANIMAGE 7, NOTES 8. Four more pass the
// notes' lines and take the form, 12 in all.
constexpr int ToYear = 4, ToPrice = 5, ToNotes = 8;

struct Script {
  const char* what;
  std::optional<Card> card;  // changed by the form; none: the form adds a card
  std::function<void(ScriptedKeys&)> keys;
  Card stored;
  // The exact count, so an unexpected beep fails a script too. LASTNAME holds 20 characters: 22
  // letters typed there beep twice.
  int beeps = 0;
};

// The notes' lines start with 0, 2, 4 and 1 blanks, so a save that trims or shifts a line shows
// up.
const Card Giants{
    "Mays", "Willie",   "Bowman",
    "261",  1951,       1250,
    150000, "MAYS.PCX", notes({"Traded in 1958", "  to the Giants", "    (second card)", " mint"})};

// Five digits of year, a price of 12345.67 and a value of -5.00: a save that read these back from
// the form's narrower fields would change them.
const Card Wide{"Snider", "Duke", "Topps", "", 12345, 1234567, -500, "", notes({})};

// Works on a copy, so the shared Giants and Wide stay as they are for the other scripts.
Card with(Card c, const std::function<void(Card&)>& change) {
  change(c);
  return c;
}

TEST(CardFormKeys, TheCardEachKeyScriptStores) {
  // 30 characters, a full line; the Z marks its last cell.
  const std::string full = std::string(29, 'A') + "Z";
  const std::string sentence = "The quick brown fox jumps over the lazy dog";  // 31st: a blank
  const Script scripts[] = {
      {"the notes' blanks at their lines' starts stay when the form is taken with Ctrl-Enter",
       Giants, [](auto& k) { k.key(key::CtrlEnter); }, Giants},
      {"... and when every field and line is passed with Enter", Giants,
       [](auto& k) { press(k, enters(ToNotes + 4)); }, Giants},
      {"a sentence whose 31st character is a blank is stored with it",
       std::nullopt,
       [&](auto& k) {
         press(k, enters(ToNotes)).type(sentence).keys({key::Enter, key::Enter, key::Enter});
       },
       {.notes = notes({sentence.substr(0, 30), sentence.substr(30)})}},
      {"blanks typed at the notes' start go; the other lines stay as typed",
       std::nullopt,
       [](auto& k) {
         k.type("Kaline");
         press(k, enters(ToNotes)).type("   Rookie").key(key::Enter).type("  signed");
         press(k, enters(3));
       },
       {.last = "Kaline", .notes = notes({"Rookie", "  signed"})}},
      {"a year, price and value too wide for their fields stay when another field changes", Wide,
       [](auto& k) {
         k.key(key::Enter).key(key::CtrlHome).type("Edwin");
         // One Enter was spent on reaching FIRSTNAME: 7 more reach NOTES and 4 pass its lines.
         press(k, enters(ToNotes - 1 + 4));
       },
       with(Wide, [](Card& c) { c.first = "Edwin"; })},
      {"... also when the form is taken with Ctrl-Enter", Wide,
       [](auto& k) { k.key(key::Enter).key(key::CtrlHome).type("Edwin").key(key::CtrlEnter); },
       with(Wide, [](Card& c) { c.first = "Edwin"; })},
      {"... also when the form is taken with Ctrl-Enter on the year itself", Wide,
       [](auto& k) { press(k, enters(ToYear)).key(key::CtrlEnter); }, Wide},
      {"a negative year passed with Enter stays as it is", with(Wide, [](Card& c) { c.year = -5; }),
       [](auto& k) { press(k, enters(ToNotes + 4)); }, with(Wide, [](Card& c) { c.year = -5; })},
      {"after Ins, digits fill the year, price and value from the left",
       std::nullopt,
       [](auto& k) {
         k.type("Ford").key(key::Ins);
         press(k, enters(ToYear - 0)).type("1985").key(key::Enter);
         // The amounts are typed without a point, the last two digits being hundredths: 001250 is
         // stored as 1250.
         k.type("001250").key(key::Enter).type("150000").key(key::CtrlEnter);
       },
       {.last = "Ford", .year = 1985, .price = 1250, .value = 150000}},
      {"End, then Backspace, in a full NUMBER deletes its last character",
       with(Giants, [](Card& c) { c.number = "12345678"; }),
       [](auto& k) {
         // NUMBER holds 8 characters, so there is no free cell behind the 8 for End to stand on;
         // Backspace must still take the 8 and not the 7.
         press(k, enters(3)).keys({key::End, key::Backspace, key::CtrlEnter});
       },
       with(Giants, [](Card& c) { c.number = "1234567"; })},
      {"typing past the end of a full LASTNAME beeps and keeps what was typed",
       std::nullopt,
       [](auto& k) { k.type("ABCDEFGHIJKLMNOPQRSTUV").key(key::CtrlEnter); },
       {.last = "ABCDEFGHIJKLMNOPQRST"},
       2},
      {"Backspace at a notes line's start deletes the last character of the full line above",
       with(Giants,
            [&](Card& c) {
              c.notes = notes({full, "next"});
            }),
       [](auto& k) {
         press(k, enters(ToNotes)).keys({key::Enter, key::Backspace, key::Backspace});
         k.key(key::CtrlEnter);
       },
       with(Giants,
            [](Card& c) {
              c.notes = notes({std::string(28, 'A'), "next"});
            })},
      {"... and below a line with room goes after its text: the next one deletes its last letter",
       with(Giants,
            [](Card& c) {
              c.notes = notes({"Hello", "x"});
            }),
       [](auto& k) {
         // The first Backspace only moves the cursor behind "Hello"; the second deletes the o.
         press(k, enters(ToNotes)).keys({key::Enter, key::Backspace, key::Backspace});
         k.key(key::CtrlEnter);
       },
       with(Giants,
            [](Card& c) {
              c.notes = notes({"Hell", "x"});
            })},
      {"End on a full notes line, then typing, goes on at the next line's start",
       with(Giants,
            [&](Card& c) {
              c.notes = notes({full, "xyz"});
            }),
       [](auto& k) { press(k, enters(ToNotes)).key(key::End).type("b").key(key::CtrlEnter); },
       with(Giants,
            [&](Card& c) {
              // The b replaces the x because the form opens in overwrite mode.
              c.notes = notes({full, "byz"});
            })},
      {"typing after the notes' last cell beeps and keeps them",
       with(Giants, [](Card& c) { c.notes = std::string(120, 'n'); }),
       [](auto& k) {
         // Three Downs and End reach cell 120. The x finds no room and beeps once, then Backspace
         // deletes the n in that last cell, leaving 119.
         press(k, enters(ToNotes)).keys({key::Down, key::Down, key::Down, key::End});
         k.type("x").key(key::Backspace).key(key::CtrlEnter);
       },
       with(Giants, [](Card& c) { c.notes = std::string(119, 'n'); }), 1},
      {"Ctrl-End in the notes blanks from the cursor to the notes' end",
       with(Giants,
            [](Card& c) {
              c.notes = std::string(30, 'a') + std::string(30, 'b') + std::string(30, 'c') +
                        std::string(30, 'd');
            }),
       [](auto& k) {
         press(k, enters(ToNotes)).key(key::Down);
         press(k, {key::Right, key::Right, key::Right, key::Right, key::Right});
         k.keys({key::CtrlEnd, key::CtrlEnter});
       },
       with(Giants, [](Card& c) { c.notes = std::string(30, 'a') + std::string(5, 'b'); })},
      {"Up on the notes' first line goes back to SCANIMAGE and keeps what was typed",
       std::nullopt,
       [](auto& k) {
         k.type("Ott");
         press(k, enters(ToNotes)).type("Giants").key(key::Up).key(key::CtrlEnter);
       },
       {.last = "Ott", .notes = notes({"Giants"})}},
  };
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.what);
    // A new harness for each script keeps cards, unused keys and beeps from reaching the next one.
    AppHarness h;
    CardRecord& CAR = h.app.data.CAR;
    if (s.card) {
      h.app.data.CARDS.clear();
      put(CAR, *s.card);
      h.app.data.CARDS.add();
      // The added card is read back as the current one before the form is asked to change it.
      h.app.data.CARDS.set();
      h.app.data.CARDS.next();
      h.app.GLO.REQUEST = request::Change;
    } else {
      h.app.data.CARDS.clear();
      h.app.GLO.REQUEST = request::Add;
    }
    s.keys(h.keys);
    // A form that still wants a key when none is left throws; catching it here fails this script
    // alone and lets the next ones run.
    try {
      CARD_UPD(h.app);
    } catch (const test::ScriptEnded&) {
      ADD_FAILURE() << "the form was still waiting when the keys ran out";
      continue;
    }
    // REQUEST carries the order into the form and its outcome back.
    EXPECT_EQ(h.app.GLO.REQUEST, request::Done);
    // Keys left over mean that the form closed earlier than the script expects.
    EXPECT_TRUE(h.keys.empty()) << h.keys.left() << " keys or probes were not used";
    EXPECT_EQ(h.display.beeps, s.beeps);
    // Stops the whole test, since the read below needs the one record.
    ASSERT_EQ(h.app.data.CARDS.records(), 1);
    // Reads the card anew, so the comparison sees what was stored and not what the form left in
    // CAR.
    h.app.data.CARDS.get(1);
    EXPECT_EQ(read(CAR), s.stored);
  }
}

TEST(CardFormKeys, AFormOpensInOverwriteModeWhateverTheLastOneWasLeftIn) {
  AppHarness h;
  h.addCard("Jones");
  h.app.data.CARDS.set();
  h.app.data.CARDS.next();
  h.ui.insertMode = true;  // Ins pressed in an earlier form
  // The probe runs before the first letter, while the cursor still has the shape the form opened
  // with.
  h.keys.probe([&] { EXPECT_EQ(h.display.cursor.shape, CursorShape::Underline); })
      .type("Smith")
      .key(key::CtrlEnter);
  h.app.GLO.REQUEST = request::Change;
  CARD_UPD(h.app);
  EXPECT_TRUE(h.keys.empty());
  h.app.data.CARDS.get(1);
  // Both names have five letters, so overwriting leaves nothing of "Jones"; inserting would have
  // kept it behind "Smith".
  EXPECT_EQ(h.app.data.CAR.LASTNAME.clip(), "Smith");
}

TEST(CardTableLocator, ShiftTabOrLeftOnTheTopRowKeepsTheTextShownUntilTheNextKey) {
  for (KeyCode back : {key::ShiftTab, key::Left}) {
    SCOPED_TRACE(back);
    AppHarness h;
    for (const char* name : {"Aaron", "Banks", "Clemente"}) h.addCard(name, "", 1990);
    auto locator = [&] { return test::rowText(h.ui.screen(), 15, 38, 20); };
    // Finds the selected row by its colours and returns the last name on it, or an empty string if
    // no row has them.
    auto barOn = [&] {
      for (int row = 8; row <= 13; ++row)
        if (h.ui.screen().at(row, 4).colour == colour::of(colour::Blue, colour::LightGray))
          return trim(test::rowText(h.ui.screen(), row, 21, 20));
      return std::string();
    };
    h.keys.type("a")
        .probe([] {})  // typed slowly: each letter repositions
        .type("a")
        .probe([&] {
          EXPECT_EQ(locator(), formatText(pic::text(20), "aa"));
          EXPECT_EQ(barOn(), "Aaron");  // on the top row
        })
        .key(back)
        .probe([&] {
          EXPECT_EQ(locator(), formatText(pic::text(20), "aa")) << "the text stays";
          EXPECT_EQ(h.ui.screen().cursor, (Cursor{15, 38, true})) << "at the locator's start";
        })
        .type("c")
        .probe([&] {
          // Had the c been added to the old text, the locator would show "aac".
          EXPECT_EQ(locator(), formatText(pic::text(20), "c")) << "a new name from the start";
          EXPECT_EQ(barOn(), "Clemente");
        })
        .key(key::CtrlEsc);
    // The queued probes run inside this call and use the locals above by reference; Ctrl-Esc at
    // the script's end leaves the browse.
    CARD_TABLE(h.app);
    EXPECT_TRUE(h.keys.empty());
  }
}

}  // namespace
}  // namespace qb
