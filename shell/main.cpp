// The program's entry point: the command line, the commands that are not screens, and the
// program itself on the real terminal, wired in wiring/, until its normal end.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "report/listing_format.h"
#include "services/system/printer.h"
#include "shell/start_up.h"
#include "wiring/wiring.h"

namespace {

using namespace qb;

// Printed for --help or -h only, through written(). The compiler joins the adjacent literals into
// one string, so a line that lacks its own \n runs into the next. The text names options, defaults
// and exit statuses that main() and the commands decide on their own, so a change there has to be
// repeated here by hand.
constexpr const char* Usage =
    "Usage: quellbase [--printer DEST] [--printer-format FORMAT] [--paper PAPER]\n"
    "       quellbase listing [--format FORMAT] [--paper PAPER] [FILE|-]\n"
    "       quellbase picture FILE [--png OUT]\n"
    "       quellbase export FILE.csv\n"
    "       quellbase import FILE.csv [--dry-run]\n"
    "       quellbase backup DIR\n"
    "       quellbase restore DIR\n"
    "       quellbase stats [--csv]\n"
    "       quellbase --help | --version\n"
    "\n"
    "Quellbase keeps a collection of baseball cards in CARDS.DAT and FIGURATE.DAT in the\n"
    "current directory (SQLite databases, created on the first run).\n"
    "\n"
    "  --printer DEST   where the listing goes: a file or device (the bytes are appended),\n"
    "                   or \"|command\", a command that gets them on its standard input, for\n"
    "                   example \"|lp\". Default: $QUELLBASE_PRINTER, else the file\n"
    "                   LISTING.PRN in the current directory.\n"
    "  --printer-format FORMAT\n"
    "                   the listing's form: epson (the default: the byte stream of an\n"
    "                   Epson-compatible printer, for \"|lp -o raw\"), text (the same without\n"
    "                   the printer's codes, form feeds kept) or pdf (the same pages as a\n"
    "                   PDF, which CUPS prints on any printer: \"|lp\"). Default:\n"
    "                   $QUELLBASE_PRINTER_FORMAT, else epson.\n"
    "  --paper PAPER    the PDF's paper, letter or a4. Default: $QUELLBASE_PAPER, else the\n"
    "                   locale's paper (LC_PAPER).\n"
    "  listing [FILE]   writes the listing of the cards to FILE (\"-\" or none: standard\n"
    "                   output) without the screen; --format FORMAT as --printer-format.\n"
    "  picture FILE     shows a picture (PCX, PNG, JPEG, PNM) in the terminal until a key;\n"
    "                   with --png OUT writes it, at its own size, as a PNG file instead.\n"
    "  export FILE.csv  writes every card to FILE.csv (\"-\": standard output) as CSV in\n"
    "                   UTF-8: a header of the field names, then one card a row, amounts in\n"
    "                   dollars and cents (12.50), the memo in column NOTES.\n"
    "  import FILE.csv  adds the cards of such a file (\"-\": standard input) to the cards\n"
    "                   there are, in one transaction: a bad row is reported with its line\n"
    "                   and reason, and then nothing is imported. --dry-run lists what would\n"
    "                   be imported and changes nothing.\n"
    "  backup DIR       copies CARDS.DAT and FIGURATE.DAT as they are at one moment into the\n"
    "                   directory DIR (made if missing); files there are never replaced.\n"
    "  restore DIR      puts such a backup back: the current files and their logs are moved\n"
    "                   aside, never deleted, as CARDS.DAT.replaced-DATE-TIME (-wal ...).\n"
    "                   Restore with this, never by copying the files: a log left beside\n"
    "                   them would be applied to the copies.\n"
    "  stats            the number of cards and the totals of their prices and values, over\n"
    "                   all cards, per company and per year; --csv writes them as CSV.\n"
    "  listing, export, import, backup, restore and stats work on the files in the current\n"
    "  directory and refuse to while Quellbase (or another program) is using them; export,\n"
    "  backup and stats only read them, and read a write-protected file too.\n"
    "\n"
    "Keys that a terminal may not send have other forms: Ctrl-J for Ctrl-Enter, Ctrl-] or\n"
    "Alt-Esc for Ctrl-Esc, Alt-1 ... Alt-0 for F1 ... F10.\n"
    "The mouse: a click on a menu item chooses it; on a row of a list it moves the bar there,\n"
    "and a click on the highlighted row acts as Enter; the wheel moves the bar; a click on\n"
    "\"<ESC> Exits\", \"<F1> Help\" and the other keys a screen names acts as that key.\n"
    "Environment: QUELLBASE_PRINTER, QUELLBASE_PRINTER_FORMAT, QUELLBASE_PAPER,\n"
    "QUELLBASE_MOUSE (off: no mouse), QUELLBASE_GRAPHICS (kitty, sixel or symbols),\n"
    "QUELLBASE_COLOURS (truecolor, 256 or 16), QUELLBASE_PALETTE (dos or terminal),\n"
    "QUELLBASE_QUERY_WAIT (milliseconds to wait for the terminal's answers; 0 asks none),\n"
    "QUELLBASE_DRIVE_C (and the other letters: where a drive letter of a path leads),\n"
    "QUELLBASE_DATA (where the help file, logo and character set are looked for), COMSPEC.\n"
    "\n"
    "Exit status: 0 at a normal end; 1 when a command fails (output that cannot be written\n"
    "among its failures); 2 for a bad command line, a picture that cannot be read, or\n"
    "standard input and output that are not a terminal (or a terminal that cannot be set\n"
    "up); 3 when Quellbase is ended with Esc at its Program Stop message (a data file that\n"
    "cannot be opened, or a failure you chose to quit on); 128 plus the number of the signal\n"
    "that ended it.\n";

// The status after writing to standard output: 0, or 1 with a message when it could not be
// written (a full disk, a closed pipe).
int written(int result) {
  // The result is what fputs or printf returned, negative on failure. Standard output is buffered,
  // so a full disk may show up only when the buffer is flushed; without the fflush a lost text
  // would still count as status 0. ferror catches an error that an earlier write left on the
  // stream.
  if (result >= 0 && std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "quellbase: cannot write the standard output: %s\n", std::strerror(errno));
  return 1;
}

// START_UP runs inside onTerminal, which supplies the Program it works on. What onTerminal returns
// goes back through main() as the exit status.
int run(const std::string& printerSetting, const ListingSettings& listing) {
  return onTerminal(
      printerSetting, [](Program& p) { START_UP(p.app); }, listing);
}

}  // namespace

int main(int argc, char** argv) {
  // The program's own name is left out, so args[0] is the first word the user typed.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string printerSetting;
  std::string printerFrom = "QUELLBASE_PRINTER";  // where the setting came from, for a message
  // The environment is read before the command line, so a --printer found later overwrites it.
  // getenv gives null for an unset variable, which a std::string must not be assigned from; the
  // setting then stays empty.
  if (const char* p = std::getenv("QUELLBASE_PRINTER")) printerSetting = p;
  ListingSettings listing;
  // This comes before any command or option is looked at, so a wrong value in the environment ends
  // every use with status 2, --help and stats included. QUELLBASE_PRINTER is tested only after the
  // option loop, and so does not stop the commands.
  if (auto wrong = settingsFromEnvironment(listing)) {
    std::fprintf(stderr, "quellbase: %s\n", wrong->c_str());
    return 2;
  }
  // A command counts only as the first word. In "--printer x listing" the loop below takes x as
  // the destination and then meets "listing" as an unknown command.
  if (!args.empty()) {
    // begin() + 1 is valid only because args is not empty here. For a command typed alone the
    // range is empty, and the command gets an empty list.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // Only this command is handed the settings read from the environment; the others get just
    // their own arguments.
    if (args[0] == "listing") return listingCommand(rest, listing);
    if (args[0] == "picture") return pictureCommand(rest);
    if (args[0] == "export") return exportCommand(rest);
    if (args[0] == "import") return importCommand(rest);
    if (args[0] == "backup") return backupCommand(rest);
    if (args[0] == "restore") return restoreCommand(rest);
    if (args[0] == "stats") return statsCommand(rest);
  }
  // Arguments are taken from left to right and the first that ends the program wins: "--help
  // --bogus" prints the help, while "--bogus --help" reports the unknown option. Of several
  // --printer options the last one holds.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return written(std::fputs(Usage, stdout));
    if (args[i] == "--version") return written(std::printf("quellbase 1.0.0\n"));
    if (args[i] == "--printer" && i + 1 < args.size()) {
      // ++i uses up the value too, whatever it looks like: "--printer --help" makes "--help" the
      // destination and shows no help.
      printerSetting = args[++i];
      printerFrom = "--printer";
    } else if (args[i].rfind("--printer=", 0) == 0) {
      // The prefix "--printer=" is 10 characters long, so "--printer=|lp" leaves "|lp".
      // "--printer-format=pdf" does not come here, as it has "-" where the prefix has "=".
      printerSetting = args[i].substr(10);
      printerFrom = "--printer";
    } else if (args[i] == "--printer") {
      // Reached only when --printer is the last argument, since the first branch has taken it
      // wherever a value follows.
      return usage("quellbase [--printer DEST]");
    } else if (auto setting = listingOption(args, i, listing, "--printer-format")) {
      // An empty string means the option was taken, and the loop goes on; other text is the
      // message to report. No value at all means that it was not such an option, and the next
      // branch rejects it.
      if (!setting->empty()) return wrongUsage(*setting);
    } else {
      // Only the first character decides the wording: "-x" is an unknown option, "foo" an unknown
      // command. An empty argument has no first character and is called a command.
      return wrongUsage((args[i].rfind('-', 0) == 0 ? "unknown option '" : "unknown command '") +
                        args[i] + "'");
    }
  }
  // A setting that names no destination would drop every listing without a word.
  if (auto problem = printerSettingProblem(printerSetting)) {
    // The message names the place the user has to correct: the option, or else the variable whose
    // name printerFrom has held from the start.
    if (printerFrom == "--printer") return wrongUsage("--printer: " + *problem);
    std::fprintf(stderr, "quellbase: %s: %s\n", printerFrom.c_str(), problem->c_str());
    return 2;
  }
  // By now each argument has been used and the destination has passed its test.
  return run(printerSetting, listing);
}
