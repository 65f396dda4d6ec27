// The data files' record buffers.
#include "app/records.h"

#include <cassert>
#include <cstddef>

namespace qb {

std::string_view CardRecord::NOTELINES(int i) const {
  assert(i >= 1 && i <= NoteLines);
  return NOTES.view().substr(static_cast<std::size_t>((i - 1) * NoteLineWidth), NoteLineWidth);
}

}  // namespace qb
