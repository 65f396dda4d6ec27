// The routines of a list screen over a keyed file: page fill, reading the highlighted record,
// locate, re-find and the paging keys. The card table uses them with a page of six rows, the
// configuration table with a page of one.
//
// The list keeps no copy of the file: its rows on the screen are the only one.
// Invariant (whenever the screen waits for a key): the file's cursor is on the record shown on
// the last used row of the page. Every routine below keeps it or re-establishes it.
#pragma once

#include <cstdint>
#include <vector>

#include "services/screen/ui.h"
#include "services/storage/keyed_file.h"

namespace qb {

class Browse {
 public:
  // `list` is the number of the window's list field, whose rows are the page; `highlight` is the
  // variable the list field writes the bar's row to.
  Browse(KeyedFile& file, const Errors& errors, Window& w, int list, int& highlight);

  const int pageSize;
  int& highlight;               // the bar's row, 1..pageSize
  std::int64_t rowsInUse = 0;   // used rows of a full page: the key's entries, at most pageSize
  std::int64_t remembered = 0;  // the record the next page fill highlights; 0 none

  // Shows up to a page of records starting with the entry after the cursor (the last page when
  // fewer follow), highlighting the remembered record; leaves the cursor on the last one shown.
  void pageFill();
  // The record on the highlighted row into the buffer, with the cursor on it.
  void readHighlighted();
  // Positions on the key value in the buffer and fills a page that starts with the record found
  // (or ends with it, near the end of the file), highlighted.
  void locate();
  // After a called screen: positions on the current record again, ready for a page fill that
  // shows it on the top row (or on the last page), highlighted.
  void refind();
  // After a form that wrote the record now in the buffer: the page starts with it, highlighted.
  void showWritten();
  // Back onto the last shown record after reading the highlighted one.
  void backToLastRow();

  // The paging keys.
  void down();  // the bar on the bottom row: one record scrolls in from below
  void up();    // the bar on the top row: one record scrolls in from above
  void pageDown();
  void pageUp();
  void lastPage();   // Ctrl-PgDn
  void firstPage();  // Ctrl-PgUp

  // Checks the invariant (debug builds).
  void checkInvariant() const;

 private:
  void scroll(int n);
  void blankRows(int from);

  KeyedFile& file_;
  const Errors& errors_;
  Window& w_;
  const int list_;
  // The record number shown on each row, kept only to check the invariant.
  std::vector<std::int64_t> shown_;
};

}  // namespace qb
