// The list routines shared by the card table and the configuration table.
#include "cards/browse.h"

#include <algorithm>
#include <cassert>

namespace qb {

Browse::Browse(KeyedFile& file, const Errors& errors, Window& w, int list, int& highlight)
    : pageSize(w.fieldHeight(list)),
      highlight(highlight),
      file_(file),
      errors_(errors),
      w_(w),
      list_(list),
      shown_(static_cast<std::size_t>(pageSize + 1), 0) {}

void Browse::pageFill() {
  file_.skip(pageSize - 1);
  if (file_.eof()) {  // fewer than a page follow: show the last page
    file_.set();
    file_.skip(-pageSize);
  } else {
    file_.skip(-(pageSize - 1));
  }
  // The rows show fields alone: the records are read without their memos (the buffer is
  // cleared after the page anyway).
  int rememberedRow = highlight;
  for (int row = 1; row <= pageSize; ++row) {
    if (file_.eof()) break;
    file_.nextFields();
    w_.showRow(list_, row);
    const std::int64_t shown = file_.cursorRecord();
    shown_[static_cast<std::size_t>(row)] = shown;
    if (shown == remembered) rememberedRow = row;
  }
  highlight = rememberedRow;
  file_.clear();
  std::int64_t n = file_.keyRecords();
  if (n < pageSize) blankRows(static_cast<int>(n) + 1);
}

void Browse::blankRows(int from) {
  for (int row = from; row <= pageSize; ++row) {
    w_.blank(w_.fieldRow(list_) + row - 1, w_.fieldCol(list_), 1, w_.fieldWidth(list_));
    shown_[static_cast<std::size_t>(row)] = 0;
  }
}

void Browse::readHighlighted() {
  file_.skip(-(rowsInUse - highlight + 1));
  file_.next();
}

void Browse::backToLastRow() {
  file_.skip(rowsInUse - highlight);
}

void Browse::locate() {
  file_.setAtKey();
  if (file_.eof()) {
    file_.previous();
  } else {
    file_.next();
  }
  remembered = file_.pointer();
  file_.skip(-1);
  pageFill();
}

void Browse::refind() {
  remembered = file_.pointer();
  file_.get(remembered);
  file_.setAtKey();
  file_.skip(-1);
}

void Browse::showWritten() {
  remembered = file_.pointer();
  file_.setAtKey();
  file_.skip(-1);
  pageFill();
}

void Browse::scroll(int n) {
  w_.scroll(w_.fieldRow(list_), w_.fieldCol(list_), pageSize, w_.fieldWidth(list_), n);
  if (n > 0) {
    std::rotate(shown_.begin() + 1, shown_.begin() + 2, shown_.end());
  } else {
    std::rotate(shown_.begin() + 1, shown_.end() - 1, shown_.end());
  }
}

void Browse::down() {
  if (file_.eof()) return;
  scroll(1);
  file_.next();
  w_.showRow(list_, highlight);
  shown_[static_cast<std::size_t>(highlight)] = file_.pointer();
}

void Browse::up() {
  file_.skip(-(pageSize - 1));  // onto the top row's record
  if (!file_.bof()) {
    file_.previous();
    if (errors_.code() == err::None) {
      scroll(-1);
      w_.showRow(list_, highlight);
      shown_[static_cast<std::size_t>(highlight)] = file_.pointer();
    } else if (errors_.code() == err::RecordNotAvailable) {
      file_.next();  // undo
    }
  }
  file_.skip(pageSize - 1);
}

void Browse::pageDown() {
  if (file_.eof()) {
    highlight = static_cast<int>(rowsInUse);
  } else {
    pageFill();
  }
}

void Browse::pageUp() {
  file_.skip(-(pageSize - 1));
  if (file_.bof()) {
    highlight = 1;
    file_.skip(pageSize - 1);
  } else {
    file_.skip(-(pageSize + 1));
    pageFill();
  }
}

void Browse::lastPage() {
  highlight = static_cast<int>(rowsInUse);
  if (!file_.eof()) {
    file_.set();
    file_.skip(-pageSize);
    pageFill();
  }
}

void Browse::firstPage() {
  file_.set();
  highlight = 1;
  pageFill();
}

void Browse::checkInvariant() const {
#ifndef NDEBUG
  // A file service that fails (the disk gone) can leave the cursor elsewhere; the rows then show
  // what was read last, and the invariant is only asked of a service that works.
  if (rowsInUse > 0 && errors_.code() == err::None) {
    std::int64_t last = shown_[static_cast<std::size_t>(rowsInUse)];
    assert(file_.cursorRecord() == last && "the cursor is on the last shown row's record");
  }
#endif
}

}  // namespace qb
