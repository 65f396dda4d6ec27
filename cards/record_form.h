// The record forms' shared loop: a leave point before the first entry, a write point after the
// last, and a delete confirmation; GLO.REQUEST says what to write and reports what was written.
#pragma once

#include "app/app.h"

namespace qb {

// The message line's texts by request.
inline constexpr const char* AddMessage = "Record will be Added";
inline constexpr const char* ChangeMessage = "Record will be Changed";
inline constexpr const char* DeleteMessage = "Press Enter to Delete";

// Runs a record form over `file`: field 1 is the leave point, `writeField` the write point and
// `confirmField` the delete confirmation (a pause), the last field. Shown variable 1 is the
// message line. Returns with GLO.REQUEST 0 when the record was written, unchanged otherwise.
void runRecordForm(App& app, KeyedFile& file, ScreenTable table, int writeField, int confirmField);

}  // namespace qb
