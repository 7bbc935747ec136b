/*
 * Gives an SQLite connection the SQL function so_numero, which must be registered on it before a
 * query built with DialetoSqlite::soNumero can run.
 */
#include "robot/db/FuncoesSqlite.h"

#include <sqlite3.h>

#include <string>

namespace robo::db {

namespace {

void soNumero(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const unsigned char* texto = sqlite3_value_text(argv[0]);
  std::string digitos;
  for (const unsigned char* p = texto; p && *p; ++p)
    if (*p >= '0' && *p <= '9') digitos.push_back(static_cast<char>(*p));
  // SQLITE_TRANSIENT makes SQLite copy the digits, since digitos ends with this call. Text without
  // digits gives an empty string, not NULL.
  sqlite3_result_text(ctx, digitos.c_str(), static_cast<int>(digitos.size()), SQLITE_TRANSIENT);
}

}  // namespace

void registrarFuncoesErp(sqlite3* db) {
  sqlite3_create_function_v2(db, "so_numero", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             soNumero, nullptr, nullptr, nullptr);
}

}  // namespace robo::db
