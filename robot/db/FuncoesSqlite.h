// Functions of the ERP that the embedded SQLite database provides on each connection.
#pragma once

struct sqlite3;

namespace robo::db {

// so_numero(text): the digits of the text ("PROCESSAR_NFE=123" gives "123"); NULL for NULL.
void registrarFuncoesErp(sqlite3* db);

}  // namespace robo::db
