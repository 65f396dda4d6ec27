// The program's last error: the code and text that every file operation and printer write sets,
// and that the procedures read afterwards ("" when the last operation succeeded).
#pragma once

#include <string>
#include <string_view>

namespace qb {

// Error codes. 2, 33, 35 and 46 are the ones the procedures act on; the others name the ways an
// SQLite-backed file or a printer destination can fail here.
namespace err {
inline constexpr int None = 0;
inline constexpr int FileNotFound = 2;         // "FILE NOT FOUND"
inline constexpr int AccessDenied = 5;         // "ACCESS DENIED"
inline constexpr int FileInUse = 32;           // held by another running copy of the program
inline constexpr int FileLocked = 41;          // held by another program (an sqlite3 session)
inline constexpr int RecordNotAvailable = 33;  // "RECORD NOT AVAILABLE": no entry in that direction
inline constexpr int RecordNotFound = 35;      // "RECORD NOT FOUND"
inline constexpr int NotADataFile = 36;        // not one of our databases
inline constexpr int FileDamaged = 37;         // a damaged database
inline constexpr int NewerFormat = 38;         // written by a newer version of the program
inline constexpr int KeyMustBeRebuilt = 46;    // "KEY FILE MUST BE REBUILT"
inline constexpr int DiskFull = 39;            // "DISK FULL"
inline constexpr int FileNotOpen = 40;         // an operation on a file that is not open
inline constexpr int WriteFault = 90;          // any other failed write or read
}  // namespace err

class Errors {
 public:
  void clear() {
    code_ = err::None;
    text_.clear();
  }
  void set(int code, std::string text) {
    code_ = code;
    text_ = std::move(text);
  }
  int code() const { return code_; }
  std::string_view text() const { return text_; }

 private:
  int code_ = err::None;
  std::string text_;
};

}  // namespace qb
