#include "robot/uDMInstabilidade.h"

#include "robot/db/Conexao.h"

#include <stdexcept>

namespace robo {

void TDMInstabilidade::criarTabela() {
  if (!Servidor) throw std::runtime_error("Sem conexão com o banco de dados");
  if (Servidor->tipo() == db::TipoBanco::SqlServer) {
    Servidor->executarLote(
        "IF OBJECT_ID('NFE_INSTABILIDADE_SEFAZ') IS NULL\n"
        "BEGIN\n"
        "    CREATE TABLE NFE_INSTABILIDADE_SEFAZ (REGISTRO_NFE numeric(15, 0) NULL, DATA_HORA datetime NULL,"
        " TIPO varchar(80) NULL);\n"
        "END;\n"
        "IF EXISTS (SELECT 1 FROM sys.columns WHERE object_id = OBJECT_ID('NFE_INSTABILIDADE_SEFAZ')"
        " AND name = 'REGISTRO_NFE' AND precision < 15)\n"
        "    ALTER TABLE NFE_INSTABILIDADE_SEFAZ ALTER COLUMN REGISTRO_NFE numeric(15, 0) NULL;\n");
  } else {
    Servidor->executar(
        "CREATE TABLE IF NOT EXISTS NFE_INSTABILIDADE_SEFAZ (REGISTRO_NFE NUMERIC(15,0), DATA_HORA DATETIME,"
        " TIPO VARCHAR(80))");
  }
}

}  // namespace robo
