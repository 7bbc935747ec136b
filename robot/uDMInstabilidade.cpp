/*
 * Keeps the list of held-back invoices in one table and moves them back to the pending state.
 * GravaInstabilidade adds a record, obterInstaveis lists those old enough for one robot, and
 * reprocessar takes one listed item and removes it together with the status change. The table must
 * exist first, which criarTabela ensures, and Servidor must be set before any of these run.
 */
#include "robot/uDMInstabilidade.h"

#include "robot/LogsRobo.h"
#include "robot/db/Conexao.h"

#include <stdexcept>

namespace robo {

namespace {
// Turns a connection that was not set into an exception the caller can report, instead of a null
// dereference.
db::Conexao& conexao(db::Conexao* c) {
  if (!c) throw std::runtime_error("Sem conexão com o banco de dados");
  return *c;
}
}  // namespace

void TDMInstabilidade::criarTabela() {
  db::Conexao& c = conexao(Servidor);
  // SQL Server needs the conditional batch, which can run again without effect once the column has
  // 15 digits: a precision of 9 is altered, 15 is left alone. The other branch creates the table
  // only when it is missing and widens nothing.
  if (c.tipo() == db::TipoBanco::SqlServer) {
    c.executarLote(
        "IF OBJECT_ID('NFE_INSTABILIDADE_SEFAZ') IS NULL\n"
        "BEGIN\n"
        "    CREATE TABLE NFE_INSTABILIDADE_SEFAZ (REGISTRO_NFE numeric(15, 0) NULL, DATA_HORA datetime NULL,"
        " TIPO varchar(80) NULL);\n"
        "END;\n"
        "IF EXISTS (SELECT 1 FROM sys.columns WHERE object_id = OBJECT_ID('NFE_INSTABILIDADE_SEFAZ')"
        " AND name = 'REGISTRO_NFE' AND precision < 15)\n"
        "    ALTER TABLE NFE_INSTABILIDADE_SEFAZ ALTER COLUMN REGISTRO_NFE numeric(15, 0) NULL;\n");
  } else {
    c.executar(
        "CREATE TABLE IF NOT EXISTS NFE_INSTABILIDADE_SEFAZ (REGISTRO_NFE NUMERIC(15,0), DATA_HORA DATETIME,"
        " TIPO VARCHAR(80))");
  }
}

void TDMInstabilidade::GravaInstabilidade(const QString& tipo, const QString& registro) {
  db::Conexao& c = conexao(Servidor);
  if (!c.consultar("SELECT 1 FROM NFE_INSTABILIDADE_SEFAZ WHERE REGISTRO_NFE = ?", {registro.toLongLong()}).vazio())
    return;
  // Reached only for an invoice not yet in the table, so repeated failures of the same invoice add
  // neither log lines nor rows.
  if (logs) logs->LogInstabilidade("TIPO: " + tipo, registro);
  c.executar("INSERT INTO NFE_INSTABILIDADE_SEFAZ (REGISTRO_NFE, DATA_HORA, TIPO) VALUES (?, " + c.dialeto().agora() + ", ?)",
             {registro.toLongLong(), tipo});
}

// The inner joins drop records whose invoice or company no longer exists. COALESCE turns a null
// address or port into empty text, since a null would never equal a parameter. The age test is
// strict: a record of 10:00:00 qualifies just after 10:05:00.
QString TDMInstabilidade::consultaInstaveis(const db::SqlDialeto& d) {
  return "SELECT A.REGISTRO_NFE, A.TIPO FROM " + d.semBloqueio("NFE_INSTABILIDADE_SEFAZ", "A") +
         " JOIN NFE_CABECALHO B ON B.REGISTRO_NFE = A.REGISTRO_NFE"
         " JOIN EMPRESAS_USUARIAS C ON C.EMPRESA_USUARIA = B.EMPRESA"
         " WHERE A.DATA_HORA < " + d.minutosAtras(5) +
         " AND COALESCE(C.NFE_IP, '') = ?"
         " AND COALESCE(CAST(C.NFE_PORTA AS VARCHAR(20)), '') = ?"
         " AND COALESCE(CAST(C.NFE_PORTA_HTTP AS VARCHAR(20)), '') = ?";
}

std::vector<TDMInstabilidade::Instavel> TDMInstabilidade::obterInstaveis(const QString& ip, const QString& porta,
                                                                         const QString& portaHttp) {
  db::Conexao& c = conexao(Servidor);
  // The values follow the order of the question marks in the query; swapping the two ports would
  // match the wrong companies.
  db::Resultado r = c.consultar(consultaInstaveis(c.dialeto()), {ip.trimmed(), porta.trimmed(), portaHttp.trimmed()});
  std::vector<Instavel> lista;
  for (int i = 0; i < r.tamanho(); ++i) lista.push_back({db::textoNumero(r.valor(i, 0)), r.valor(i, 1).toString()});
  return lista;
}

void TDMInstabilidade::reprocessar(const Instavel& i, const std::function<void()>& registrarComando) {
  db::Conexao& c = conexao(Servidor);
  const qlonglong registro = i.registro.toLongLong();
  db::Transacao t(c);
  // Any type other than TipoErro, even an unknown one, takes the fuller update.
  if (i.tipo == TipoErro)
    c.executar("UPDATE NFE_CABECALHO SET STATUS = 2 WHERE REGISTRO_NFE = ?", {registro});
  else
    c.executar("UPDATE NFE_CABECALHO SET STATUS = 2, CONSULTA_NFE_CHAVE = 1, RECUPERA_XML_DESTINATARIO = 1"
               " WHERE REGISTRO_NFE = ?",
               {registro});
  c.executar("DELETE FROM NFE_INSTABILIDADE_SEFAZ WHERE REGISTRO_NFE = ?", {registro});
  // Runs before the commit, so an exception from it leaves the record in place for a later
  // attempt. Its own writes are covered only if they go through this same connection.
  if (registrarComando) registrarComando();
  t.confirmar();
}

}  // namespace robo
