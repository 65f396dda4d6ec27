// Shared libraries loaded when they are first needed (dlopen) rather than linked, so that the
// commands that do not use them do not pay for mapping them at start; and the lookup of their
// functions.
#pragma once

#include <optional>
#include <string>

namespace qb::loaded {

// The library `library` (a name as the loader searches it, or a path), its symbols kept to
// itself; nullptr when it cannot be loaded, with the loader's reason in `error`. Never unloaded
// unless close() is called.
void* open(const char* library, std::string& error);
void close(void* handle);

// Sets `address` to the symbol `name` of `handle`, or says in `error` why it cannot.
bool findAddress(void* handle, const char* name, void*& address, std::string& error);

// Sets `f` to the function `name` of `handle` (F: a pointer of that function's type), or says
// why it cannot.
template <class F>
bool find(void* handle, const char* name, F& f, std::string& error) {
  void* address = nullptr;
  if (!findAddress(handle, name, address, error)) return false;
  f = reinterpret_cast<F>(address);
  return true;
}

// Sets `variable` to the address of the variable `name` of `handle` (where the library itself
// reads and writes it), or says why it cannot.
template <class T>
bool findVariable(void* handle, const char* name, T*& variable, std::string& error) {
  void* address = nullptr;
  if (!findAddress(handle, name, address, error)) return false;
  variable = static_cast<T*>(address);
  return true;
}

// Loads `library` and fills a table of its functions (and variables) with `findAll` (which sets
// each member through find() or findVariable()): the table, or nullopt with the reason in `error`,
// the library then closed again. The caller keeps the table (once, under its own lock) for the rest
// of the process.
template <class Table>
std::optional<Table> table(const char* library, bool (*findAll)(void*, Table&, std::string&),
                           std::string& error) {
  void* handle = open(library, error);
  if (!handle) return std::nullopt;
  Table t;
  if (!findAll(handle, t, error)) {
    close(handle);
    return std::nullopt;
  }
  return t;
}

}  // namespace qb::loaded
