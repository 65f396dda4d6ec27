// The command-line commands that are not screens: export, import, backup, stats and picture,
// each on the data files in the current directory or on one picture, with one-line messages and
// the program's exit statuses.
#include "cli/commands.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>

#include "app/files.h"
#include "cli/stats.h"
#include "cli/transfer.h"
#include "scan/graph.h"
#include "services/base/cp437.h"
#include "services/base/durable.h"
#include "services/base/format.h"
#include "services/base/paths.h"
#include "services/graphics/picture.h"
#include "services/graphics/png_writer.h"
#include "services/storage/backup.h"
#include "wiring/wiring.h"

namespace qb {

namespace {

int fail(const char* message) {
  std::fprintf(stderr, "quellbase: %s\n", message);
  return 2;
}

// Runtime errors of the card commands: one line, status 1.
int error(const std::string& message) {
  std::fprintf(stderr, "quellbase: %s\n", message.c_str());
  return 1;
}

// The message for a data file that failed: held by a running copy, missing, or another error.
int fileError(const Errors& errors, const std::string& file) {
  if (errors.code() == err::FileInUse)
    return error(file + " is in use by Quellbase running in this directory; end it and try again");
  if (errors.code() == err::FileNotFound)
    return error("there is no " + file + " in this directory");
  return error(file + ": " + std::string(errors.text()));
}

// The cards an import would add, one line each.
void listCards(const std::vector<ImportRow>& cards) {
  auto cell = [](std::string_view cp437, std::size_t width) {
    std::string s(cp437);
    s.resize(width, ' ');
    return cp437::toUtf8(s) + "  ";
  };
  std::printf("%6s  %-20s  %-15s  %-20s  %-8s  %4s  %8s  %8s\n", "Line", "Last name", "First name",
              "Company", "Number", "Year", "Price", "Value");
  for (const ImportRow& r : cards) {
    const CardRecord& c = r.card;
    std::string line = cell(c.LASTNAME.view(), 20) + cell(c.FIRSTNAME.view(), 15) +
                       cell(c.COMPANY.view(), 20) + cell(c.NUMBER.view(), 8);
    std::printf("%6d  %s%4lld  %8s  %8s\n", r.line, line.c_str(),
                static_cast<long long>(c.YEAR.whole()), formatCents(c.PRICE.whole()).c_str(),
                formatCents(c.VALUE.whole()).c_str());
  }
}

}  // namespace

// A wrong command line: what is wrong in one line, then where the whole usage is; status 2.
int wrongUsage(const std::string& what) {
  std::fprintf(stderr, "quellbase: %s\nTry 'quellbase --help' for more information.\n",
               what.c_str());
  return 2;
}

int usage(const char* form) {
  return wrongUsage(std::string("usage: ") + form);
}

// quellbase export FILE.csv
int exportCommand(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage("quellbase export FILE.csv");
  Errors errors;
  DataFiles data(errors);
  if (!openCardFile(data, errors, false)) return fileError(errors, CardsFile.path);
  std::string csv;
  std::optional<std::int64_t> n = exportCards(data, errors, csv);
  if (!n) return fileError(errors, CardsFile.path);
  data.CARDS.close();
  if (args[0] == "-") {
    std::fwrite(csv.data(), 1, csv.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : error("cannot write the standard output");
  }
  if (durable::replaceFile(args[0], csv) != 0) return error("cannot write " + args[0]);
  std::printf("exported %lld cards to %s\n", static_cast<long long>(*n), args[0].c_str());
  return 0;
}

// quellbase import FILE.csv [--dry-run]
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

  // The card file first: a running copy of the program is reported before anything is read.
  Errors errors;
  DataFiles data(errors);
  const bool missing = !openCardFile(data, errors, false) && errors.code() == err::FileNotFound;
  if (errors.code() != err::None && !missing) return fileError(errors, CardsFile.path);

  std::string text;
  if (file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else if (auto bytes = readFile(file)) {
    text = std::move(*bytes);
  } else {
    return error("cannot read " + file);
  }
  ImportPlan plan = readCards(text);
  if (!plan.bad.empty()) {
    const std::size_t shown = 20;
    for (std::size_t i = 0; i < plan.bad.size() && i < shown; ++i)
      std::fprintf(stderr, "quellbase: %s:%d: %s\n", file.c_str(), plan.bad[i].line,
                   plan.bad[i].reason.c_str());
    if (plan.bad.size() > shown)
      std::fprintf(stderr, "quellbase: %s: %zu more bad rows\n", file.c_str(),
                   plan.bad.size() - shown);
    return error("nothing imported: " + std::to_string(plan.bad.size()) +
                 (plan.bad.size() == 1 ? " bad row" : " bad rows"));
  }
  const long long before = missing ? 0 : static_cast<long long>(data.CARDS.records());
  const auto count = static_cast<long long>(plan.cards.size());
  if (dryRun) {
    listCards(plan.cards);
    std::printf("would import %lld cards into %s%s (it holds %lld)\n", count,
                missing ? "a new " : "", CardsFile.path, before);
    return 0;
  }
  if (missing) {
    data.CARDS.create();
    if (errors.code() != err::None) return fileError(errors, CardsFile.path);
  }
  if (!addCards(data, errors, plan.cards))
    return error(std::string(CardsFile.path) + ": " + std::string(errors.text()) +
                 "; nothing imported");
  std::printf("imported %lld cards into %s (it now holds %lld)\n", count, CardsFile.path,
              static_cast<long long>(data.CARDS.records()));
  return 0;
}

// quellbase backup DIR: DIR is a directory that receives CARDS.DAT and FIGURATE.DAT.
int backupCommand(const std::vector<std::string>& args) {
  namespace fs = std::filesystem;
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
    if (errors.code() == err::FileInUse)
      return error(
          "the data files are in use by Quellbase running in this directory; end it "
          "and try again");
    return error(std::string(errors.text()));
  }
  std::printf("backed up %s to %s\n", names.c_str(), args[0].c_str());
  return 0;
}

// quellbase stats [--csv]
int statsCommand(const std::vector<std::string>& args) {
  if (args.size() > 1 || (args.size() == 1 && args[0] != "--csv"))
    return usage("quellbase stats [--csv]");
  Errors errors;
  DataFiles data(errors);
  if (!openCardFile(data, errors, false)) return fileError(errors, CardsFile.path);
  std::optional<CardStats> s = collectStats(data, errors);
  if (!s) return fileError(errors, CardsFile.path);
  std::string out = args.empty() ? statsTable(*s) : statsCsv(*s);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : error("cannot write the standard output");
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
  if (!bytes) return fail(("cannot read " + file).c_str());
  PcxResult r = decodePicture(*bytes);
  if (r.image.empty()) return fail((file + ": " + r.error).c_str());
  if (args.size() == 3) {
    std::string error;
    if (!writePng(r.image, args[2], &error)) return fail((args[2] + ": " + error).c_str());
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
  if (!r.complete) std::fprintf(stderr, "quellbase: %s: %s\n", file.c_str(), r.error.c_str());
  return 0;
}

}  // namespace qb
