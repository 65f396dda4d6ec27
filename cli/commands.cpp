// The command-line commands that are not screens: export, import, backup, restore, stats,
// listing and picture, each on the data files in the current directory or on one picture, with
// one-line messages (what they quote of files and names made visible) and the program's exit
// statuses.
#include "cli/commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/files.h"
#include "cli/card_csv.h"
#include "cli/listing.h"
#include "cli/stats.h"
#include "cli/transfer.h"
#include "scan/graph.h"
#include "services/base/cp437.h"
#include "services/base/durable.h"
#include "services/base/format.h"
#include "services/graphics/picture.h"
#include "services/graphics/png_writer.h"
#include "services/storage/backup.h"
#include "wiring/wiring.h"

namespace qb {

namespace {

namespace fs = std::filesystem;

// One line on standard error, whatever bytes of files and names it quotes made visible.
void say(const std::string& message) {
  std::fprintf(stderr, "quellbase: %s\n", visible(message).c_str());
}

int fail(const std::string& message) {
  say(message);
  return 2;
}

// Runtime errors of the card commands: one line, status 1.
int error(const std::string& message) {
  say(message);
  return 1;
}

std::string why(int e) {
  return std::strerror(e);
}

// Everything written to standard output reached it: the status the command ends with (1, and
// the reason on standard error, when it did not, a full disk say).
int finish(int status) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  const int e = errno ? errno : EIO;
  std::clearerr(stdout);
  return error("cannot write the standard output: " + why(e));
}

// The message for a data file that failed: held by the program or another, missing, or another
// error.
int fileError(const Errors& errors, const std::string& file) {
  switch (errors.code()) {
    case err::FileInUse:
      return error(file +
                   " is in use by Quellbase running in this directory; end it and try again");
    case err::FileLocked:
      return error(file +
                   " is in use by another program (an sqlite3 session, say); end it and try again");
    case err::FileNotFound:
      return error("there is no " + file + " in this directory");
    default:
      return error(file + ": " + std::string(errors.text()));
  }
}

// The message for a backup or restore that failed: the files held by the program or another, or
// `otherwise`.
int copyError(const Errors& errors, const std::string& otherwise) {
  if (errors.code() == err::FileInUse)
    return error(
        "the data files are in use by Quellbase running in this directory; end it and try again");
  if (errors.code() == err::FileLocked)
    return error(std::string(errors.text()) + " (an sqlite3 session, say); end it and try again");
  return error(otherwise);
}

// The companions a new data file found without their file, moved aside: said on standard error.
void sayMovedAside(const std::vector<MovedAside>& moved) {
  for (const MovedAside& m : moved)
    say(m.from + " lay there without its data file (an old log, which the new file would have " +
        "taken in): moved aside as " + m.to);
}

// One line of the cards an import would add.
std::string listLine(const ImportRow& r) {
  auto cell = [](std::string_view cp437, std::size_t width) {
    std::string s(cp437);
    s.resize(width, ' ');
    return cp437::toUtf8(s) + "  ";
  };
  const CardRecord& c = r.card;
  std::string line = cell(c.LASTNAME.view(), 20) + cell(c.FIRSTNAME.view(), 15) +
                     cell(c.COMPANY.view(), 20) + cell(c.NUMBER.view(), 8);
  char out[512];
  std::snprintf(out, sizeof out, "%6d  %s%5lld  %10s  %10s\n", r.line, line.c_str(),
                static_cast<long long>(c.YEAR.whole()), formatCents(c.PRICE.whole()).c_str(),
                formatCents(c.VALUE.whole()).c_str());
  return out;
}

// Bytes from a descriptor, as CardReader reads them.
CardReader::Source fromDescriptor(int fd) {
  return [fd](char* buf, std::size_t n) -> long {
    for (;;) {
      ssize_t r = ::read(fd, buf, n);
      if (r < 0 && errno == EINTR) continue;
      return static_cast<long>(r);
    }
  };
}

// A file the command reads, or standard input for "-"; closed when it goes.
struct Input {
  explicit Input(const std::string& name) {
    if (name == "-") {
      fd = STDIN_FILENO;
      return;
    }
    do {
      fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) openError = errno;
  }
  ~Input() {
    if (fd > STDIN_FILENO) ::close(fd);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  int fd = -1;
  int openError = 0;
};

}  // namespace

// A wrong command line: what is wrong in one line, then where the whole usage is; status 2.
int wrongUsage(const std::string& what) {
  std::fprintf(stderr, "quellbase: %s\nTry 'quellbase --help' for more information.\n",
               visible(what).c_str());
  return 2;
}

int usage(const char* form) {
  return wrongUsage(std::string("usage: ") + form);
}

// quellbase export FILE.csv
int exportCommand(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage("quellbase export FILE.csv");
  const std::string& to = args[0];
  const std::string toName = to == "-" ? "the standard output" : to;
  Errors errors;
  DataFiles data(errors);
  if (!openCardFile(data, errors, false, true)) return fileError(errors, CardsFile.path);
  durable::OutputFile out;
  if (int e = out.open(to))
    return error(e == EISDIR ? to + " is a directory; name a file to export to"
                             : "cannot write " + toName + ": " + why(e));
  int writeError = 0;
  // The notes are said once the export is written; until then they wait in a file of their own,
  // so that an export of many cards that CSV cannot hold as stored keeps none of them in memory.
  // Without that file they are said as they come.
  std::unique_ptr<FILE, int (*)(FILE*)> notes(nullptr, std::fclose);
  bool noNotesFile = false;
  auto note = [&](const ExportNote& n) {
    const std::string line = (to == "-" ? std::string("standard output") : to) + ":" +
                             std::to_string(n.line) + ": " + n.what;
    if (!notes && !noNotesFile) {
      notes.reset(std::tmpfile());
      noNotesFile = !notes;
    }
    if (notes)
      std::fprintf(notes.get(), "quellbase: %s\n", visible(line).c_str());
    else
      say(line);
  };
  std::optional<std::int64_t> n = exportCards(
      data, errors, [&](std::string_view csv) { return (writeError = out.write(csv)) == 0; }, note);
  if (!n && errors.code() != err::None) return fileError(errors, CardsFile.path);
  data.CARDS.close();
  if (writeError == 0) writeError = out.commit();
  if (writeError) return error("cannot write " + toName + ": " + why(writeError));
  if (notes) {
    std::rewind(notes.get());
    char buf[1 << 16];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, notes.get())) > 0)
      std::fwrite(buf, 1, got, stderr);
  }
  if (to != "-")
    std::printf("exported %lld cards to %s\n", static_cast<long long>(*n), visible(to).c_str());
  return finish(0);
}

// quellbase import FILE.csv [--dry-run]: read, checked and added row by row in one transaction,
// undone whole when any row is bad; a dry run lists the cards once every row is known good.
int importCommand(const std::vector<std::string>& args) {
  std::string file;
  bool dryRun = false;
  for (const std::string& a : args) {
    if (a == "--dry-run" && !dryRun)
      dryRun = true;
    else if (file.empty() && !a.empty() && (a == "-" || a[0] != '-'))
      file = a;
    else
      return usage("quellbase import FILE.csv [--dry-run]");
  }
  if (file.empty()) return usage("quellbase import FILE.csv [--dry-run]");

  // The card file first: a running copy of the program is reported before anything is read. A
  // missing one is made (under a temporary name, put in place once every row is in) only for
  // a real import.
  Errors errors;
  std::optional<DataFiles> data;
  data.emplace(errors);
  const bool missing =
      !openCardFile(*data, errors, false, dryRun) && errors.code() == err::FileNotFound;
  if (errors.code() != err::None && !missing) return fileError(errors, CardsFile.path);
  errors.clear();
  const std::string newFile =
      std::string(CardsFile.path) + ".importing-" + std::to_string(::getpid());
  auto removeNew = [&] {
    data.reset();
    for (const char* s : {"", "-wal", "-shm", "-journal"}) ::unlink((newFile + s).c_str());
  };
  if (missing && !dryRun) {
    data.emplace(errors, newFile);
    data->CARDS.create();
    if (errors.code() != err::None) {
      removeNew();
      return fileError(errors, CardsFile.path);
    }
  }

  Input input(file);
  if (input.fd < 0) {
    if (missing && !dryRun) removeNew();
    return error("cannot read " + file + ": " + why(input.openError));
  }
  // A dry run's listing waits in a file of its own until the last row is read: nothing is listed
  // when a row is bad.
  FILE* listing = dryRun ? std::tmpfile() : nullptr;
  if (dryRun && !listing) return error("cannot make a temporary file: " + why(errno));
  if (!dryRun) data->CARDS.begin();
  const std::size_t shown = 20;
  std::int64_t count = 0, bad = 0;
  CardReader reader(fromDescriptor(input.fd));
  ImportRow row{};
  BadRow badRow{};
  std::string failure;  // why the import stopped, when it did
  for (bool more = errors.code() == err::None; more;) {
    switch (reader.next(row, badRow)) {
      case CardReader::Row::Card:
        ++count;
        if (bad > 0) break;
        if (dryRun) {
          std::fputs(listLine(row).c_str(), listing);
        } else {
          data->CAR = row.card;
          data->CARDS.add();
          if (errors.code() != err::None) more = false;
        }
        break;
      case CardReader::Row::Bad:
        if (++bad <= static_cast<std::int64_t>(shown))
          say(file + ":" + std::to_string(badRow.line) + ": " + badRow.reason);
        break;
      case CardReader::Row::ReadFailed:
        failure = "cannot read " + file + ": " + why(reader.readError());
        more = false;
        break;
      case CardReader::Row::End:
        more = false;
        break;
    }
  }
  auto undo = [&] {
    if (listing) std::fclose(listing);
    if (!dryRun) {
      const int code = errors.code();
      const std::string text(errors.text());
      data->CARDS.rollback();
      errors.set(code, text);
    }
    if (missing && !dryRun) removeNew();
  };
  if (errors.code() != err::None) {
    const std::string text(errors.text());
    undo();
    return error(std::string(CardsFile.path) + ": " + text + "; nothing imported");
  }
  if (!failure.empty()) {
    undo();
    return error(failure + "; nothing imported");
  }
  if (bad > 0) {
    undo();
    if (bad > static_cast<std::int64_t>(shown))
      say(file + ": " + std::to_string(bad - static_cast<std::int64_t>(shown)) + " more bad rows");
    return error("nothing imported: " + std::to_string(bad) +
                 (bad == 1 ? " bad row" : " bad rows"));
  }
  const long long before = missing ? 0 : static_cast<long long>(data->CARDS.records());
  if (dryRun) {
    std::printf("%6s  %-20s  %-15s  %-20s  %-8s  %5s  %10s  %10s\n", "Line", "Last name",
                "First name", "Company", "Number", "Year", "Price", "Value");
    std::rewind(listing);
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, listing)) > 0) std::fwrite(buf, 1, n, stdout);
    const bool listed = !std::ferror(listing);
    std::fclose(listing);
    if (!listed) return error("cannot read the temporary file of the listing");
    std::printf("would import %lld cards into %s%s (it holds %lld)\n",
                static_cast<long long>(count), missing ? "a new " : "", CardsFile.path, before);
    return finish(0);
  }
  data->CARDS.commit();
  if (errors.code() != err::None) {
    const std::string text(errors.text());
    undo();
    return error(std::string(CardsFile.path) + ": " + text + "; nothing imported");
  }
  const long long now = static_cast<long long>(data->CARDS.records());
  if (missing) {
    data->CARDS.close();
    std::vector<MovedAside> moved;
    if (int e = placeDataFile(newFile, CardsFile.path, moved)) {
      removeNew();
      return error(e == EEXIST ? std::string(CardsFile.path) +
                                     " was made meanwhile (Quellbase started?); nothing imported"
                               : std::string("cannot put ") + CardsFile.path +
                                     " in place: " + why(e) + "; nothing imported");
    }
    sayMovedAside(moved);
  }
  std::printf("imported %lld cards into %s (it now holds %lld)\n", static_cast<long long>(count),
              CardsFile.path, now);
  return finish(0);
}

// quellbase backup DIR: DIR is a directory that receives CARDS.DAT and FIGURATE.DAT.
int backupCommand(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty()) return usage("quellbase backup DIR");
  const fs::path dir = args[0];
  std::error_code ec;
  if (!fs::exists(CardsFile.path))
    return error(std::string("there is no ") + CardsFile.path + " in this directory");
  bool made = false;
  if (!fs::exists(dir, ec)) {
    if (!fs::create_directory(dir, ec)) return error("cannot make the directory " + args[0]);
    made = true;
  } else if (!fs::is_directory(dir, ec)) {
    return error(args[0] + " is not a directory");
  } else if (fs::equivalent(dir, ".", ec)) {
    return error(args[0] + " is the current directory; back up into another one");
  }
  std::vector<BackupCopy> copies;
  std::string names;
  for (const char* f : {CardsFile.path, FigurateFile.path}) {
    // FIGURATE.DAT is made when the program first runs; cards may have been imported before.
    if (std::string_view(f) != CardsFile.path && !fs::exists(f)) continue;
    copies.push_back({f, (dir / f).string()});
    names += (names.empty() ? "" : " and ") + std::string(f);
  }
  Errors errors;
  if (!backupDatabases(copies, errors)) {
    if (made) fs::remove(dir, ec);
    return copyError(errors, std::string(errors.text()));
  }
  std::printf("backed up %s to %s\n", names.c_str(), visible(args[0]).c_str());
  return finish(0);
}

// quellbase restore DIR: the backup in DIR put back in place of the data files, which are kept.
int restoreCommand(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty()) return usage("quellbase restore DIR");
  const fs::path dir = args[0];
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return error(args[0] + " is not a directory");
  if (fs::equivalent(dir, ".", ec))
    return error(args[0] + " is the current directory; restore from the backup's directory");
  if (!fs::exists(dir / CardsFile.path, ec))
    return error("there is no " + (dir / CardsFile.path).string() + ": not a backup");
  std::vector<RestoreCopy> copies;
  std::string names;
  for (const FileDef* def : {&CardsFile, &FigurateFile}) {
    // A backup made before the program first ran has no FIGURATE.DAT: the one here is kept.
    if (def == &FigurateFile && !fs::exists(dir / def->path, ec)) continue;
    copies.push_back({def, (dir / def->path).string()});
    names += (names.empty() ? "" : " and ") + std::string(def->path);
  }
  Errors errors;
  std::vector<MovedAside> moved;
  const bool ok = restoreDatabases(copies, moved, errors);
  for (const MovedAside& m : moved)
    std::printf("kept %s as %s\n", visible(m.from).c_str(), visible(m.to).c_str());
  if (!ok)
    return copyError(errors,
                     std::string(errors.text()) + (moved.empty() ? "; nothing restored" : ""));
  std::printf("restored %s from %s\n", names.c_str(), visible(args[0]).c_str());
  return finish(0);
}

// quellbase stats [--csv]
int statsCommand(const std::vector<std::string>& args) {
  if (args.size() > 1 || (args.size() == 1 && args[0] != "--csv"))
    return usage("quellbase stats [--csv]");
  Errors errors;
  DataFiles data(errors);
  if (!openCardFile(data, errors, false, true)) return fileError(errors, CardsFile.path);
  std::optional<CardStats> s = collectStats(data, errors);
  if (!s) return fileError(errors, CardsFile.path);
  std::string out = args.empty() ? statsTable(*s) : statsCsv(*s);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return finish(0);
}

// quellbase picture FILE [--png OUT]. Both ways read the file as the program's picture display
// does and agree: a file that cannot be read or holds no picture is reported, with status 2,
// before the terminal is taken; a picture cut short is shown (or written) as far as it goes and
// its reason reported once the terminal is given back, with status 0.
int pictureCommand(const std::vector<std::string>& args) {
  if (args.empty() || args.size() == 2 || args.size() > 3 ||
      (args.size() == 3 && args[1] != "--png"))
    return usage("quellbase picture FILE [--png OUT]");
  const std::string& file = args[0];
  auto bytes = loadPicture(file);
  if (!bytes) return fail("cannot read " + file);
  PcxResult r = decodePicture(*bytes);
  if (r.image.empty()) return fail(file + ": " + r.error);
  if (args.size() == 3) {
    std::string why;
    if (!writePng(r.image, args[2], &why)) return fail(args[2] + ": " + why);
  } else {
    const int rc = onTerminal({}, [&](Program& p) {
      Graph g(p.video);
      g.SETHIRES(0);
      g.PICREAD(0, 0, 0, file);
      p.ui.readKey();
      g.SETTEXT();
      p.ui.present();
    });
    if (rc != 0) return rc;
  }
  if (!r.complete) say(file + ": " + r.error);
  return 0;
}

std::optional<std::string> listingOption(const std::vector<std::string>& args, std::size_t& i,
                                         ListingSettings& s, const std::string& formatOption) {
  const std::string& a = args[i];
  const bool format = a == formatOption || a.rfind(formatOption + "=", 0) == 0;
  const bool paper = a == "--paper" || a.rfind("--paper=", 0) == 0;
  if (!format && !paper) return std::nullopt;
  std::string value;
  if (a.find('=') != std::string::npos) {
    value = a.substr(a.find('=') + 1);
  } else if (i + 1 < args.size()) {
    value = args[++i];
  } else {
    return std::string("option '") + a + "' needs a value";
  }
  if (format) {
    auto f = parseListingFormat(value);
    if (!f) return "unknown format '" + value + "' (epson, text or pdf)";
    s.format = *f;
  } else {
    auto p = parsePaper(value);
    if (!p) return "unknown paper '" + value + "' (letter or a4)";
    s.paper = *p;
  }
  return std::string();
}

// quellbase listing [--format FORMAT] [--paper PAPER] [FILE|-]
int listingCommand(const std::vector<std::string>& args, ListingSettings settings) {
  std::optional<std::string> file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (auto wrong = listingOption(args, i, settings, "--format")) {
      if (!wrong->empty()) return wrongUsage(*wrong);
    } else if (!file && !args[i].empty() && (args[i] == "-" || args[i][0] != '-')) {
      file = args[i];
    } else {
      return usage("quellbase listing [--format epson|text|pdf] [--paper letter|a4] [FILE|-]");
    }
  }
  const std::string to = file.value_or("-");
  if (to == "-" && settings.format == ListingFormat::Pdf && isatty(STDOUT_FILENO))
    return error("a PDF is not written to a terminal: name a FILE or redirect the output");
  Errors errors;
  ListingResult r = writeListing(settings, to, errors);
  if (r.failure == ListingResult::Failure::CardFile) return fileError(errors, CardsFile.path);
  if (r.failure != ListingResult::Failure::None) return error(r.message);
  if (to != "-")
    std::printf("wrote the listing of %lld cards (%d %s, %s) to %s\n",
                static_cast<long long>(r.cards), r.pages, r.pages == 1 ? "page" : "pages",
                formatName(settings.format), visible(to).c_str());
  return 0;
}

}  // namespace qb
