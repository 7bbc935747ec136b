// What an SQLite failure means for the operator: the file, the cause found on the system and the
// fix, in Portuguese. SQLite's own texts ("disk I/O error", "database is locked", "attempt to
// write a readonly database") name neither the file nor the cause: a read-only file system, a
// folder the robot's user may not write, a disk error and a lock held by another program each
// give the same few texts.
#pragma once

#include <QString>

namespace robo::db {

struct CausaSqlite {
  // "o banco de dados <file> não pode ser gravado: <cause>; <fix>" (or, for a file that is not a
  // database or cannot be opened, a text of the same form); empty when the code has no cause of
  // its own to name.
  QString texto;
  // The database takes no write (as opposed to a file that is no database at all).
  bool semGravacao = false;
};

// The cause of SQLite's result `codigo` (extended or primary) on `arquivo`, with `errnoSistema`
// the system's error SQLite met (0 when unknown) and `textoSqlite` SQLite's message, kept in
// brackets. The file system is looked at as it is now: whether a file can be made in the file's
// folder (a read-only file system or missing rights), whether the file takes writes, and, for a
// lock, which other process holds which of SQLite's locks on the file (from /proc/locks, without
// opening the file: closing a descriptor of it would drop this process's own locks).
CausaSqlite explicarFalhaSqlite(const QString& arquivo, int codigo, int errnoSistema, const QString& textoSqlite);

// The user the program runs as, by name when the system has one.
QString usuarioDoProcesso();

// Whether a file can be made in `pasta` now: 0, or the system's error (EROFS on a read-only file
// system, EACCES without the right to write the folder, ENOSPC...). The file made is removed at once.
int errnoAoCriarEm(const QString& pasta);

}  // namespace robo::db
