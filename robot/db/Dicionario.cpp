/*
 * Runs a fixed list of upkeep scripts against an ERP connection. Each script is read from the
 * embedded resources, parsed into steps, then sent as one T-SQL batch to SQL Server or carried out
 * step by step through the SQLite path. The demo ERP is built with the same loading code, followed
 * by its own SQL text and routines.
 */
#include "robot/db/Dicionario.h"

#include "robot/db/Conexao.h"

namespace robo::db {

const std::vector<TDataModule1::Script>& TDataModule1::scripts() {
  static const std::vector<Script> lista{
      {"1_nfe.txt", "ERRO: Atualizando Tabelas NF-E"},
      {"2_cte.txt", "ERRO: Atualizando Tabelas CTE-E"},
      {"3_lookup.txt", "ERRO: Atualizando Tabelas lockup"},
      {"4_funcoes.txt", "ERRO: Atualizando Procedures/Function"},
      {"5_mdf.txt", "ERRO: Atualizando Tabelas MDF-E"},
      {"6_lookup_mdf.txt", "ERRO: Atualizando Tabelas lockup MDF-E"},
  };
  return lista;
}

ScriptEsquema TDataModule1::carregar(const Script& s) {
  return lerScriptEsquema(s.arquivo, textoEsquema(s.arquivo));
}

void TDataModule1::AtualizarDicionario(Conexao& servidor, const std::function<void(const QString&)>& logErro) {
  for (const Script& s : scripts()) {
    // Loading is inside the try too, so a missing or malformed script is logged like a database
    // error.
    try {
      ScriptEsquema script = carregar(s);
      if (servidor.tipo() == TipoBanco::SqlServer)
        servidor.executarLote(gerarTsql(script));
      else
        aplicarSqlite(servidor, script);
    } catch (const std::exception& e) {
      if (logErro) logErro(s.linhaErro + QString::fromStdString(e.what()));
    }
  }
}

QString TDataModule1::notasVersao() { return textoEsquema("LeiameVersaoZizuZIz.txt"); }

void criarErpDemo(Conexao& conexao) {
  // Held over the script, the demo rows and the routines alike; an error in one of them leaves
  // before confirmar.
  Transacao t(conexao);
  // The CT-e header is the table the shipped upkeep script makes, as an ERP gets it from the
  // robot: the demo's rows go into it.
  aplicarSqliteNaTransacaoAberta(conexao, TDataModule1::carregar(TDataModule1::scripts()[1]));
  conexao.executarLote(textoEsquema("demo/erp-demo.sql"));
  for (const char* rotina : {"SP_FINAL_NFE", "USP_NF_PROCESSAR_PENDENTES", "PROCESSAMENTO_NFE"})
    gravarRotinaSqlite(conexao, rotina, textoEsquema(QString("demo/%1.sql").arg(rotina)), true);
  t.confirmar();
}

}  // namespace robo::db
