// The benchmarks' shared pieces: generated cards and files, the raw connection, clocks, and the
// key source driven by a benchmark loop.
#include "bench/support.h"

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "app/files.h"
#include "services/base/cp437.h"
#include "services/base/errors.h"

namespace qb::bench {

namespace fs = std::filesystem;

// A non-empty QB_BENCH_DATA wins. The result is made absolute because generateFiles changes the
// working directory, after which a relative path would name another place.
fs::path dataRoot() {
  if (const char* d = std::getenv("QB_BENCH_DATA"); d && *d) return fs::absolute(d);
  // Beside the build's bench folder, so that the files stay in the build tree.
  std::error_code ec;
  // The link names the running program, so /build/bench/x gives /build/bench-data after two steps
  // up. Where the link cannot be read, the folder falls under the current directory instead.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::absolute("bench-data");
  return exe.parent_path().parent_path() / "bench-data";
}

fs::path sizeDir(std::int64_t cards) {
  return dataRoot() / ("cards-" + std::to_string(cards));
}

// Splits the list at commas and skips empty pieces, so "1000,,5" gives 1000 and 5. A piece that
// does not begin with a number makes std::stoll throw.
std::vector<std::int64_t> sizes() {
  std::vector<std::int64_t> r;
  const char* s = std::getenv("QB_BENCH_SIZES");
  std::string text = s && *s ? s : "1000,100000,1000000";
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find(',', i);
    if (end == std::string::npos) end = text.size();
    if (end > i) r.push_back(std::stoll(text.substr(i, end - i)));
    i = end + 1;
  }
  return r;
}

// ---- Generated cards

namespace {

// splitmix64: a fixed, well-mixed sequence for every card index.
std::uint64_t mix(std::uint64_t x) {
  // Without this addition an input of 0 would stay 0 through the shifts and multiplications below.
  // The unsigned arithmetic wraps, which the sequence relies on.
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// The stated length must match the entries: a shorter list would leave null pointers at its end,
// from which no string can be built. The order matters too, since cards pick names by position.
constexpr std::array<const char*, 48> RealLast = {
    "Aaron",    "Banks",   "Berra",    "Boggs",    "Brett",  "Carew",   "Clemente", "Cobb",
    "DiMaggio", "Feller",  "Ford",     "Gehrig",   "Gibson", "Griffey", "Gwynn",    "Henderson",
    "Jackson",  "Johnson", "Kaline",   "Koufax",   "Mantle", "Maris",   "Mathews",  "Mays",
    "McCovey",  "Morgan",  "Musial",   "Ott",      "Palmer", "Puckett", "Ripken",   "Robinson",
    "Rose",     "Ruth",    "Ryan",     "Schmidt",  "Seaver", "Snider",  "Spahn",    "Stargell",
    "Sutton",   "Wagner",  "Williams", "Winfield", "Yaz",    "Yount",   "Smith",    "Jones"};
constexpr std::array<const char*, 24> Stems = {
    "Ander", "Bar", "Cal", "Dar", "Ell",  "Fair", "Gar", "Hal", "Ing", "Jar", "Kel", "Lor",
    "Mac",   "Nor", "Oak", "Pen", "Quin", "Ram",  "Sal", "Tor", "Van", "Wes", "Yor", "Zan"};
constexpr std::array<const char*, 16> Middles = {"",    "a",   "e",   "i",   "o",   "u",
                                                 "ber", "den", "ing", "ley", "mer", "ris",
                                                 "sen", "ton", "vel", "win"};
constexpr std::array<const char*, 12> Ends = {"son", "ton",  "er",   "man", "ford", "ley",
                                              "ski", "berg", "wood", "ez",  "s",    "field"};
constexpr std::array<const char*, 40> Firsts = {
    "Al",    "Bill",   "Bob",    "Carl",    "Cal",    "Dave",   "Don",   "Duke",
    "Eddie", "Ernie",  "Frank",  "George",  "Hank",   "Harmon", "Jim",   "Joe",
    "John",  "Johnny", "Ken",    "Lou",     "Mickey", "Mike",   "Nolan", "Ozzie",
    "Pete",  "Reggie", "Rickey", "Roberto", "Rod",    "Roger",  "Sandy", "Stan",
    "Ted",   "Tom",    "Tony",   "Wade",    "Warren", "Willie", "Yogi",  "Whitey"};
constexpr std::array<const char*, 10> Companies = {"Topps",      "Bowman",    "Fleer", "Donruss",
                                                   "Upper Deck", "Score",     "Leaf",  "Goudey",
                                                   "Play Ball",  "O-Pee-Chee"};
constexpr std::array<const char*, 6> Notes = {"Corner wear, centred well.",
                                              "Signed in blue ink at a show.",
                                              "Rookie card; sharp edges.",
                                              "Off-centre print, light crease.",
                                              "From the 1989 set bought at the fair.",
                                              "Traded for two commons; gum stain on the back."};

// 48 real names and 24 * 16 * 12 = 4608 made ones.
constexpr std::uint64_t NameCount = RealLast.size() + Stems.size() * Middles.size() * Ends.size();

// Reads n as a mixed-radix number: the real names come first, then the stem changes fastest, the
// middle next and the ending slowest. For n = 73, taking off 48 leaves 25; 25 % 24 = 1 gives
// "Bar", 25 / 24 = 1 gives "a", and the remaining 0 gives "son", hence "Barason".
std::string lastName(std::uint64_t n) {
  n %= NameCount;
  if (n < RealLast.size()) return RealLast[n];
  n -= RealLast.size();
  std::string s = Stems[n % Stems.size()];
  n /= Stems.size();
  s += Middles[n % Middles.size()];
  n /= Middles.size();
  s += Ends[n % Ends.size()];
  return s;
}

}  // namespace

// Draws from the same pool as the cards but by a sequence of its own, so a small file may hold no
// card with the name returned.
std::string sampleLastName(std::uint64_t i) {
  return lastName(mix(i * 7919 + 17));
}

// The card depends on its index alone, so a file can be generated again with the same contents.
// Two mixed words supply the choices, each taken from a different bit offset so that the fields
// vary separately.
CardValues generateCard(std::uint64_t index) {
  std::uint64_t r = mix(index);
  std::uint64_t r2 = mix(r);
  CardValues c;
  // One card in four is of a well-known player, so that some names have many cards.
  c.last = (r & 3) == 0 ? RealLast[(r >> 2) % RealLast.size()] : lastName(r >> 8);
  c.first = Firsts[(r >> 20) % Firsts.size()];
  c.company = Companies[(r >> 28) % Companies.size()];
  // Years run from 1910 to 2025.
  c.year = 1910 + static_cast<std::int64_t>((r >> 32) % 116);
  c.number = '#';
  c.number += std::to_string(1 + (r2 % 792));
  // Prices are multiples of 5 cents, from 0 to 24995; values below go by single cents up to
  // 199999.
  c.priceCents = static_cast<std::int64_t>((r2 >> 10) % 5000) * 5;
  c.valueCents = static_cast<std::int64_t>((r2 >> 24) % 200000);
  if ((r2 >> 40) % 3 == 0) {
    c.scanImage = 'C';
    // The number has seven digits for every index, so the name keeps the DOS 8.3 form: index 42
    // gives C1000042.PCX.
    c.scanImage += std::to_string(1000000 + index % 9000000);
    c.scanImage += ".PCX";
  }
  if ((r2 >> 44) % 5 == 0) c.notes = Notes[(r2 >> 48) % Notes.size()];
  return c;
}

// ---- Generated files

namespace {

struct Fail : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Done and row are successes as well as OK. Call it straight after the SQLite call it judges,
// because the message is that of the connection's latest error.
void check(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw Fail(std::string(what) + ": " + sqlite3_errmsg(db));
}

// An amount as the file service stores it: the fields hold whole cents in their units (the two
// places are fractions of a cent, which the program never writes), so an integer of cents.
void bindMoney(sqlite3_stmt* s, int i, std::int64_t cents) {
  sqlite3_bind_int64(s, i, cents);
}

// Writes the cards straight into the file's table, in one transaction, with their key column
// left empty: the file service then finds the key invalid and rebuilds it. The column names are
// those of the file's declaration; only the service itself knows how it computes the key.
void insertCards(const fs::path& file, std::int64_t cards) {
  sqlite3* db = nullptr;
  // Opened without the create flag, so the file and its table must already have been made by the
  // file service.
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    throw Fail("cannot open " + file.string());
  }
  // Closes the connection on every way out, and a transaction still open is then rolled back. The
  // statement has to be finalized earlier, since sqlite3_close refuses while one is left.
  struct Closer {
    sqlite3* db;
    ~Closer() { sqlite3_close(db); }
  } closer{db};
  check(db, sqlite3_exec(db, "PRAGMA synchronous = OFF; BEGIN", nullptr, nullptr, nullptr),
        "begin");
  const FileDef& d = CardsFile;
  // Parameter 1 is the record number, the declared fields follow in order from 2, and the memo
  // comes last. The fixed numbers bound in the loop depend on this order, so a change to the
  // declaration's fields must be matched there.
  std::string cols = "RECNO", params = "?1";
  int n = 2;
  for (const FieldDef& f : d.fields) {
    cols += std::string(", \"") + f.name + "\"";
    params += ", ?" + std::to_string(n++);
  }
  cols += std::string(", \"") + d.memoName + "\"";
  params += ", ?" + std::to_string(n++);
  sqlite3_stmt* s = nullptr;
  check(db,
        sqlite3_prepare_v2(
            db,
            ("INSERT INTO \"" + std::string(d.label) + "\" (" + cols + ") VALUES (" + params + ")")
                .c_str(),
            -1, &s, nullptr),
        "prepare");
  auto text = [&](int i, const std::string& t) {
    // SQLite is told to copy the bytes, because the converted strings are temporaries that are
    // gone before the statement runs.
    sqlite3_bind_text(s, i, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
  };
  for (std::int64_t recno = 1; recno <= cards; ++recno) {
    CardValues c = generateCard(static_cast<std::uint64_t>(recno));
    sqlite3_bind_int64(s, 1, recno);
    text(2, cp437::toUtf8(c.last));
    text(3, cp437::toUtf8(c.first));
    text(4, cp437::toUtf8(c.company));
    text(5, c.number);
    sqlite3_bind_int64(s, 6, c.year);
    bindMoney(s, 7, c.priceCents);
    bindMoney(s, 8, c.valueCents);
    text(9, c.scanImage);
    text(10, c.notes);
    rc = sqlite3_step(s);
    // The statement must be reset before the next card can be bound; rc still holds the step's own
    // result.
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
      sqlite3_finalize(s);
      throw Fail(std::string("insert: ") + sqlite3_errmsg(db));
    }
  }
  sqlite3_finalize(s);
  check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "commit");
}

}  // namespace

// Returns true at once when the folder already holds a usable set, and otherwise builds one. Only
// the card count is compared, so after a change to generateCard the old files stay in use until
// they are deleted. rebuildSeconds is written only when the key is rebuilt, so the caller should
// give it a starting value.
bool generateFiles(const fs::path& dir, std::int64_t cards, std::string& message,
                   double* rebuildSeconds) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path previous = fs::current_path();
  // The files are named below without a folder, hence the move. The working directory belongs to
  // the whole process, so other threads must not depend on it meanwhile.
  if (::chdir(dir.c_str()) != 0) {
    message = "cannot enter " + dir.string();
    return false;
  }
  struct Back {
    const fs::path& to;
    ~Back() { (void)::chdir(to.c_str()); }
  } back{previous};
  try {
    Errors errors;
    DataFiles files(errors);
    bool ready = false;
    files.CARDS.open();
    if (errors.code() == err::None && files.CARDS.records() == cards) {
      files.FIGURATE.open();
      ready = errors.code() == err::None;
    }
    files.CARDS.close();
    files.FIGURATE.close();
    if (ready) return true;
    // The logs go with their databases, since SQLite looks for a log by the database's name. A
    // name that does not exist is no error here.
    for (const char* name : {"CARDS.DAT", "CARDS.DAT-wal", "FIGURATE.DAT", "FIGURATE.DAT-wal"})
      fs::remove(name, ec);

    files.CARDS.create();
    if (errors.code() != err::None) throw Fail("create CARDS.DAT: " + std::string(errors.text()));
    files.CARDS.close();
    insertCards("CARDS.DAT", cards);
    files.CARDS.open();
    // This error is the expected result: it shows that the service noticed the empty keys. Success
    // would mean that there was no rebuild to time.
    if (errors.code() != err::KeyMustBeRebuilt)
      throw Fail("CARDS.DAT was expected to need its key rebuilt");
    // Only build() is timed, by elapsed time; the inserts and the open stay outside.
    auto start = std::chrono::steady_clock::now();
    files.CARDS.build();
    if (rebuildSeconds)
      *rebuildSeconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (errors.code() != err::None) throw Fail("rebuild: " + std::string(errors.text()));
    if (files.CARDS.records() != cards) throw Fail("CARDS.DAT has the wrong number of cards");
    files.CARDS.close();

    files.FIGURATE.create();
    files.FIG.PICTUREPATH = "C:\\CARDS\\PICTURES";
    files.FIG.SCANNERPATH = "C:\\SCANNER";
    files.FIG.SCANNERNAME = "SCAN.EXE";
    files.FIGURATE.add();
    if (errors.code() != err::None) throw Fail("FIGURATE.DAT: " + std::string(errors.text()));
    files.FIGURATE.close();
    return true;
  } catch (const std::exception& e) {
    message = e.what();
    return false;
  }
}

// ---- The raw connection

RawDb::RawDb(const fs::path& file) {
  // Without SQLite's mutex the connection must not be used by two threads at once.
  int rc =
      sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(db_,
                      "PRAGMA locking_mode = EXCLUSIVE; PRAGMA journal_mode = WAL; "
                      "PRAGMA synchronous = FULL",
                      nullptr, nullptr, nullptr);
  // The claim writes, as the service's does (it sets the format version): with a frame in the
  // write-ahead log, SQLite takes the file's size from the log and need not ask the system for it
  // (an fstat) at every read transaction, which an empty log would cost.
  if (rc == SQLITE_OK) {
    sqlite3_stmt* v = nullptr;
    rc = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &v, nullptr);
    // The version is read so that the same number can be written back: the write is wanted, not a
    // change.
    const int version =
        rc == SQLITE_OK && sqlite3_step(v) == SQLITE_ROW ? sqlite3_column_int(v, 0) : 0;
    sqlite3_finalize(v);
    if (rc == SQLITE_OK)
      rc = sqlite3_exec(
          db_,
          ("BEGIN IMMEDIATE; PRAGMA user_version = " + std::to_string(version) + "; COMMIT")
              .c_str(),
          nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    // The message is copied first because it belongs to the connection. The close is needed here,
    // as the destructor does not run when a constructor throws.
    std::string m = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    throw std::runtime_error("raw open of " + file.string() + ": " + m);
  }
}

RawDb::~RawDb() {
  // Statements go first, or sqlite3_close would refuse and leave the connection open.
  for (sqlite3_stmt* s : stmts_) sqlite3_finalize(s);
  sqlite3_close(db_);
}

// The object keeps ownership of the statement: callers may reset it but must not finalize it, and
// it is valid only as long as the RawDb.
sqlite3_stmt* RawDb::prepare(const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
    throw std::runtime_error("prepare " + sql + ": " + sqlite3_errmsg(db_));
  stmts_.push_back(s);
  return s;
}

void RawDb::exec(const std::string& sql) {
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
}

// ---- Clocks

namespace {
std::int64_t nanos(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  // Widened before multiplying, so that the product is computed in 64 bits.
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
}  // namespace

// Counts only the calling thread's processor time, so sleeping costs nothing; subtract readings
// taken on the same thread only.
std::int64_t threadCpuNanos() {
  return nanos(CLOCK_THREAD_CPUTIME_ID);
}
std::int64_t processCpuNanos() {
  return nanos(CLOCK_PROCESS_CPUTIME_ID);
}
std::int64_t peakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Linux gives this in KiB. It is a high-water mark for the process and does not fall when memory
  // is freed.
  return u.ru_maxrss;
}

// ---- Driven keys

void DrivenKeys::drive(Driver driver, Measured measured, std::function<void()> started) {
  driver_ = std::move(driver);
  measured_ = std::move(measured);
  startedHook_ = std::move(started);
  keys_.clear();
  // No step is running yet, so the first poll reports no measurement.
  timing_ = false;
}

void DrivenKeys::type(std::string_view s) {
  // The cast keeps bytes above 127 from becoming negative key codes.
  for (char c : s) queue(static_cast<std::uint8_t>(c));
}

// Never waits, whatever time is given. If the driver queues three keys and returns true, polls
// succeed until those are taken; the next one finds the queue empty, reports the processor time
// used since the step began, and asks the driver for more.
bool DrivenKeys::poll(std::int64_t) {
  if (!keys_.empty()) return true;
  // The procedure waits with nothing queued: a measured step ends here.
  const std::int64_t now = threadCpuNanos();
  if (timing_ && measured_) measured_(now - started_);
  timing_ = driver_ && driver_(*this);
  // An empty queue ends the run, whatever the driver returned; the exception unwinds through the
  // procedure being driven.
  if (keys_.empty()) throw DriveEnded{};
  if (timing_ && startedHook_) startedHook_();
  // Read last, so that the time spent in the driver and the hook is not charged to the step.
  started_ = threadCpuNanos();
  return true;
}

// Does not call the driver, so looking ahead cannot end a measured step.
std::optional<KeyCode> DrivenKeys::peek() {
  if (keys_.empty()) return std::nullopt;
  return keys_.front();
}

KeyCode DrivenKeys::take() {
  // Taking from an empty queue also ends the current step, and DriveEnded may leave through here.
  if (keys_.empty()) poll(0);
  assert(!keys_.empty() && "poll queues keys or ends the run");
  KeyCode k = keys_.front();
  keys_.pop_front();
  return k;
}

}  // namespace qb::bench
