// Schema upkeep on the embedded database, the demo ERP, and the T-SQL batches for SQL Server.
#include "BancoTeste.h"
#include "VerificacaoTsql.h"

#include "robot/db/Dicionario.h"
#include "robot/db/EsquemaScript.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>

using namespace robo::db;

namespace {

QStringList atualizar(Conexao& c) {
  QStringList erros;
  TDataModule1::AtualizarDicionario(c, [&](const QString& l) { erros << l; });
  return erros;
}

// Every object of the database and every row, as one digest.
QByteArray retrato(Conexao& c) {
  QCryptographicHash h(QCryptographicHash::Sha256);
  Resultado obj = c.consultar("SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
  for (const auto& l : obj.linhas) {
    for (const auto& v : l) h.addData(v.toString().toUtf8() + "|");
    if (l[0].toString() == "table") {
      Resultado linhas = c.consultar("SELECT * FROM " + l[1].toString());
      for (const auto& r : linhas.linhas)
        for (const auto& v : r) h.addData(v.toString().toUtf8() + ",");
    }
  }
  return h.result().toHex();
}

QString tipoColuna(Conexao& c, const QString& tabela, const QString& coluna) {
  Resultado r = c.consultar("SELECT type FROM pragma_table_info(?) WHERE name = ?", {tabela, coluna});
  return r.vazio() ? QString() : r.valor(0, 0).toString();
}

// The columns a script gives a table (its creation and every step that adds to it): upper-case
// name -> type.
QMap<QString, QString> colunasDoScript(const ScriptEsquema& s, const QString& tabela) {
  QMap<QString, QString> r;
  for (const PassoEsquema& p : s.passos)
    if ((p.tipo == PassoEsquema::Tipo::Tabela || p.tipo == PassoEsquema::Tipo::Colunas) &&
        p.tabela.compare(tabela, Qt::CaseInsensitive) == 0)
      for (const ColunaEsquema& c : p.colunas)
        if (!r.contains(c.nome.toUpper())) r[c.nome.toUpper()] = c.tipo;
  return r;
}

QString arquivoFonte(const char* caminho) {
  QFile f(QString(FISCO_SOURCE_DIR) + "/" + caminho);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The CT-e header's fields of the 3.00 reader: the field table's rows of the dataset "CTe" under
// enviCTe. The access key's Id and check digit are the robot's, the QR code the component's.
QStringList camposCabecalhoCTe() {
  QStringList r;
  const QString texto = arquivoFonte("docs/cte-fields.md");
  const QString secao = texto.mid(texto.indexOf("## enviCTe"), texto.indexOf("## rodo") - texto.indexOf("## enviCTe"));
  static const QRegularExpression linha(R"(^\| (\w+) \| CTe \| )", QRegularExpression::MultilineOption);
  for (auto it = linha.globalMatch(secao); it.hasNext();) {
    const QString nome = it.next().captured(1);
    if (nome != "Id_3" && nome != "cDV_16" && nome != "qrCodCTe_1500") r << nome;
  }
  return r;
}

// The MDF-e fields whose XPath in the mapping starts with `grupo` (only its own elements when
// `diretos`).
QStringList camposMDFe(const QString& grupo, bool diretos = false) {
  QStringList r;
  static const QRegularExpression linha(R"(^(\w+)=(\S+)$)", QRegularExpression::MultilineOption);
  const QString texto = arquivoFonte("fiscal/mdfe/dados/Mapping.txt");
  for (auto it = linha.globalMatch(texto.left(texto.indexOf("[mdfeProc]"))); it.hasNext();) {
    const auto m = it.next();
    const QString xpath = m.captured(2);
    if (xpath.startsWith(grupo) && !(diretos && xpath.mid(grupo.size()).contains('/')) && !r.contains(m.captured(1)))
      r << m.captured(1);
  }
  return r;
}

// The fields of a part of the NF-e 4.00 dictionary whose name holds `marca`.
QStringList camposNFe(const QString& parte, const QString& marca) {
  const QString texto = arquivoFonte("fiscal/nfe/model/templates/vm60/Conversor/NFeDataSets.xml");
  const int inicio = texto.indexOf("<" + parte + ">");
  const QString bloco = texto.mid(inicio, texto.indexOf("</" + parte + ">", inicio) - inicio);
  QStringList r;
  static const QRegularExpression campo(R"re(<campo nome="(\w+)")re");
  for (auto it = campo.globalMatch(bloco); it.hasNext();) {
    const QString nome = it.next().captured(1);
    if (nome.contains(marca) && !nome.startsWith("handle")) r << nome;
  }
  return r;
}

}  // namespace

TEST(Dicionario, EmptyDatabaseGetsTheRobotsTablesLookupsAndRoutinesButNoErpColumns) {
  BancoTeste b;
  EXPECT_EQ(atualizar(*b).join("\n").toStdString(), "");

  for (const char* t : {"NFE_ROBO_PENDENTES", "NFE_ROBOS_ATIVOS", "NFE_ROBO_IMPRESSORAS", "MANAGER_EDOC_IMPRESSORAS",
                        "NFE_ROBO_CERTIFICADOS", "MANAGER_EDOCS", "NFS_CABECALHO", "NFE_GNRE", "NFE_GNRE_LOG",
                        "CTE_CABECALHO", "CTE_CANCELAMENTOS", "MDFe_TIPOS_TRANSPORTADORES"})
    EXPECT_TRUE(b->tabelaExiste(t)) << t;
  // Child tables of the invoice header and the MDF-e group tables need their parent.
  for (const char* t : {"NFE_CABECALHO", "NFE_REFERENCIADAS", "NFE_RASTROS", "NFE_FORMAS_PAGAMENTOS"})
    EXPECT_FALSE(b->tabelaExiste(t)) << t;
  EXPECT_TRUE(b->tabelaExiste("MDFe_PERI_CTE"));  // its parent MANAGER_EDOCS is the robot's own

  EXPECT_EQ(b->consultar("SELECT DESCRICAO FROM NFE_ROBO_TIPO_CERTIFICADO WHERE TIPO_CERTIFICADO = 1").valor(0, 0).toString(),
            "Cartão");
  EXPECT_EQ(b->consultar("SELECT COUNT(*) FROM NFE_TIPOS_FORMAS_PAGAMENTOS").valor(0, 0).toInt(), 12);
  Resultado esquema = b->consultar(
      "SELECT DESCRICAO, ORDEM_VALIDACAO, EXECUTAR_VALIDACAO FROM NFE_ROBO_VERSAO_ESQUEMA_NFE WHERE VERSAO_ESQUEMA_NFE = 'pl_008e'");
  EXPECT_EQ(esquema.valor(0, 0).toString(), "VERSAO 3.10 Resolução 13: FCI (NT 2013/006)");
  EXPECT_EQ(esquema.valor(0, 1).toInt(), 5);
  // Without the ERP's MDF-e groups the MDF-e lookups add nothing.
  EXPECT_EQ(b->consultar("SELECT COUNT(*) FROM MDFe_TIPOS_TRANSPORTADORES").valor(0, 0).toInt(), 0);

  // The stub procedure answers an empty list with the column NFE_COMANDO.
  Resultado pend = b->chamarProcedimento("USP_NF_PROCESSAR_PENDENTES", {{"TIPO", 1}, {"PORTA", "221"}});
  EXPECT_TRUE(pend.vazio());
  EXPECT_EQ(pend.colunas, QStringList{"NFE_COMANDO"});

  // The pending-commands table keys each command by its digits.
  b->executar("INSERT INTO NFE_ROBO_PENDENTES (COMANDO, IP, PORTA, PORTA_HTTP) VALUES (?, ?, ?, ?)",
              {"PROCESSAR_NFE=123", "10.0.0.1", "221", "5075"});
  EXPECT_EQ(b->consultar("SELECT CHAVE_COMANDO FROM NFE_ROBO_PENDENTES").valor(0, 0).toString(), "123");
  // The dispatcher's delete after each command finds the rows through an index, not a scan.
  Resultado plano = b->consultar(
      "EXPLAIN QUERY PLAN DELETE FROM NFE_ROBO_PENDENTES WHERE COMANDO = ? AND IP = ? AND PORTA = ? AND PORTA_HTTP = ?",
      {"PROCESSAR_NFE=123", "10.0.0.1", "221", "5075"});
  EXPECT_TRUE(plano.valor(0, "detail").toString().contains("USING INDEX IX_NFE_ROBO_PENDENTES_COMANDO"))
      << plano.valor(0, "detail").toString().toStdString();
}

TEST(Dicionario, DemoErpGetsTheColumnsAndGroupsAndASecondRunChangesNothing) {
  BancoTeste b;
  criarErpDemo(*b);
  EXPECT_EQ(atualizar(*b).join("\n").toStdString(), "");

  EXPECT_EQ(tipoColuna(*b, "NFE_CABECALHO", "XML_hashCSRT_ZD09"), "VARCHAR(28)");
  EXPECT_EQ(tipoColuna(*b, "NFE_CABECALHO", "XML_CONTINGENCIA"), "TEXT");
  EXPECT_EQ(tipoColuna(*b, "NFE_ITENS", "XML_vICMSEfet_N37"), "NUMERIC(15,2)");
  EXPECT_EQ(tipoColuna(*b, "NFE_RODAPE", "XML_indProc_Z12"), "VARCHAR(1)");
  EXPECT_EQ(tipoColuna(*b, "NFE_LOG", "CONTEUDO_ENVIO"), "TEXT");
  EXPECT_EQ(tipoColuna(*b, "EMPRESAS_USUARIAS", "CERTIFICADO_GNRE"), "VARCHAR(255)");
  EXPECT_EQ(tipoColuna(*b, "MDFe_GRUPOS", "FK_PAI"), "VARCHAR(50)");
  EXPECT_EQ(tipoColuna(*b, "CTE", "VM300"), "VARCHAR(1)");
  EXPECT_EQ(tipoColuna(*b, "CTE_CABECALHO", "XML_CONTINGENCIA"), "TEXT");
  EXPECT_TRUE(b->tabelaExiste("NFE_REFERENCIADAS"));
  EXPECT_TRUE(b->tabelaExiste("NFE_RASTROS"));
  // NFS-e numbers of 15 digits and protocols of 50 characters.
  EXPECT_EQ(tipoColuna(*b, "NFS_CABECALHO", "PROTOCOLO"), "VARCHAR(50)");
  EXPECT_EQ(tipoColuna(*b, "NFS_CABECALHO", "NF_NUMERO"), "NUMERIC(15)");
  EXPECT_EQ(tipoColuna(*b, "MANAGER_EDOCS", "PROTOCOLO"), "VARCHAR(50)");
  EXPECT_EQ(tipoColuna(*b, "MANAGER_EDOCS", "NF_NUMERO"), "NUMERIC(15)");

  // Defaults of the added status columns hold for new invoices.
  b->executar("INSERT INTO NFE_CABECALHO (EMPRESA) VALUES (1)");
  Resultado nota = b->consultar("SELECT STATUS_IMPRESSAO, STATUS_EMAIL, TRANSMITIR_GNRE FROM NFE_CABECALHO");
  EXPECT_EQ(nota.valor(0, 0).toString(), "5");
  EXPECT_EQ(nota.valor(0, 1).toString(), "7");
  EXPECT_EQ(nota.valor(0, 2).toString(), "N");

  Resultado grupos = b->consultar("SELECT TABELA, ORDEM, GRUPO_PAI, FILHO, FK_PAI FROM MDFe_GRUPOS ORDER BY ORDEM");
  ASSERT_EQ(grupos.tamanho(), 20);
  EXPECT_EQ(grupos.valor(0, 0).toString(), "MDFe_INFMUNCARREGA");
  EXPECT_EQ(grupos.valor(3, 2).toString(), "rodo");
  EXPECT_EQ(grupos.valor(7, 0).toString(), "MDFe_INFCTE");
  EXPECT_EQ(grupos.valor(7, 4).toString(), "XML_cMunDescarga_46");
  EXPECT_EQ(grupos.valor(19, 1).toInt(), 20);
  EXPECT_EQ(b->consultar("SELECT COUNT(*) FROM MDFe_TIPOS_TRANSPORTADORES").valor(0, 0).toInt(), 3);

  // The demo ERP's own pending-commands procedure is kept, not replaced by the stub.
  b->executar("UPDATE PARAMETROS SET NFE_PORTA = 221");
  Resultado pend = b->chamarProcedimento("USP_NF_PROCESSAR_PENDENTES", {{"TIPO", 1}, {"PORTA", "221"}});
  ASSERT_EQ(pend.tamanho(), 1);
  EXPECT_EQ(pend.valor(0, "NFE_COMANDO").toString(), "PROCESSAR_NFE=1");

  QByteArray antes = retrato(*b);
  EXPECT_EQ(atualizar(*b).join("\n").toStdString(), "");
  EXPECT_EQ(retrato(*b), antes);
}

// Each table that the upkeep makes for a reader has a column for every field that reader fills
// from it (the header of a 3.00 CT-e, the NF-e's and the MDF-e's group tables), and every CEP,
// access key, IE, phone, CNPJ and CPF column of the scripts is text: a number column would drop
// the leading zeros the layouts require.
TEST(Dicionario, EveryFieldTheReadersFillHasItsColumnAndLeadingZerosAreKept) {
  struct Tabela {
    int script;
    QString nome;
    QStringList campos;
  };
  const QString ide = "enviMDFe/MDFe/infMDFe/";
  const Tabela tabelas[] = {
      {1, "CTE_CABECALHO", camposCabecalhoCTe()},
      {0, "NFE_REFERENCIADAS", camposNFe("NREF", "_BA")},
      {0, "NFE_FORMAS_PAGAMENTOS", camposNFe("YA", "_YA")},
      {0, "NFE_RASTROS", camposNFe("I80", "_I8")},
      {0, "NFE_OBSCONTRIBUINTES", camposNFe("OBSCONT", "_Z")},
      {4, "MDFe_PERI_CTE", camposMDFe(ide + "infDoc/infMunDescarga/infCTe/peri/")},
      {4, "MDFe_PERI_NFE", camposMDFe(ide + "infDoc/infMunDescarga/infNFe/peri/")},
      {4, "MDFe_infMDFeTransp", camposMDFe(ide + "infDoc/infMunDescarga/infMDFeTransp/", true)},
      {4, "MDFE_INFRESP", camposMDFe(ide + "seg/infResp/")},
      {4, "MDFE_INFSEG", camposMDFe(ide + "seg/infSeg/")},
      {4, "MDFE_LACRODO", camposMDFe("rodo/lacRodo/")},
  };
  for (const Tabela& t : tabelas) {
    SCOPED_TRACE(t.nome.toStdString());
    EXPECT_GE(t.campos.size(), 1);
    const auto colunas = colunasDoScript(TDataModule1::carregar(TDataModule1::scripts()[t.script]), t.nome);
    for (const QString& campo : t.campos) EXPECT_TRUE(colunas.contains("XML_" + campo.toUpper())) << campo.toStdString();
  }
  EXPECT_GE(camposCabecalhoCTe().size(), 220);

  static const QRegularExpression zeros(R"(^XML_(CEP|IE|fone|CNPJ|CPF|ISUF|ch[A-Z]|chave|ref)\w*_)");
  int conferidas = 0;
  for (const auto& s : TDataModule1::scripts())
    for (const PassoEsquema& p : TDataModule1::carregar(s).passos)
      for (const ColunaEsquema& c : p.colunas)
        if (zeros.match(c.nome).hasMatch()) {
          ++conferidas;
          EXPECT_TRUE(c.tipo.startsWith("varchar")) << p.tabela.toStdString() << "." << c.nome.toStdString() << " "
                                                    << c.tipo.toStdString();
        }
  EXPECT_GT(conferidas, 100);
}

TEST(Dicionario, AFailingScriptIsLoggedAndTheNextOnesStillRun) {
  BancoTeste b;
  // A view under the name of one of the robot's tables makes its creation fail.
  b->executar("CREATE VIEW NFE_ROBOS_ATIVOS AS SELECT 1 AS X");
  QStringList erros = atualizar(*b);
  ASSERT_EQ(erros.size(), 1);
  EXPECT_TRUE(erros[0].startsWith("ERRO: Atualizando Tabelas NF-E")) << erros[0].toStdString();
  EXPECT_TRUE(b->tabelaExiste("NFE_ROBO_PENDENTES"));  // the rest of the script ran
  EXPECT_EQ(b->consultar("SELECT COUNT(*) FROM NFE_ROBO_AMBIENTES").valor(0, 0).toInt(), 2);
}

TEST(Dicionario, AColumnNamedTwiceKeepsItsFirstDefinition) {
  ScriptEsquema s = lerScriptEsquema("t", R"(
table T
    K numeric(15) identity
columns T
    XML_nDI_I19 varchar(10)
    XML_nDI_I19 varchar(12)
columns T
    xml_ndi_i19 numeric(3)
)");
  QString tsql = gerarTsql(s);
  EXPECT_EQ(tsql.count("ADD XML_nDI_I19 varchar(10)"), 1);
  EXPECT_FALSE(tsql.contains("varchar(12)"));
  EXPECT_FALSE(tsql.contains("numeric(3)"));

  BancoTeste b;
  aplicarSqlite(*b, s);
  EXPECT_EQ(tipoColuna(*b, "T", "XML_nDI_I19"), "VARCHAR(10)");
}

TEST(Dicionario, MalformedScriptNamesTheLine) {
  try {
    lerScriptEsquema("x", "table T\n    A varchar(1) sideways\n");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("linha 2"), std::string::npos);
  }
}

TEST(Dicionario, VerificaSituacaoErroFindings) {
  BancoTeste b;
  criarErpDemo(*b);
  ASSERT_EQ(atualizar(*b).join("\n").toStdString(), "");
  b->executar("INSERT INTO NFE_CABECALHO (REGISTRO_NFE, EMPRESA, TAB_MASTER_ORIGEM, REG_MASTER_ORIGEM) VALUES (500, 1, 10, 77)");

  struct Caso {
    const char* nome;
    std::vector<std::tuple<QString, QString, QString, QString>> log;  // STATUS, MENSAGEM, CONTEUDO, CONTEUDO_ENVIO
    int esperado;
  };
  const std::vector<Caso> casos = {
      {"no log rows", {}, 0},
      {"only generated and message rows", {{"XML GERADO", "", "", ""}, {"MENSAGEM", "x", "", ""}}, 0},
      {"503 in English", {{"ERRO", "HTTP Service Unavailable (503)", "", ""}}, 1},
      {"503 in Portuguese", {{"ERRO", "serviço Não Disponível (503)", "", ""}}, 1},
      {"uncatalogued", {{"NF-e INCONSISTENTE", "", "Erro não catalogado pela Sefaz", ""}}, 1},
      {"status 999", {{"NF-e INCONSISTENTE", "", "<cStat>999</cStat>", ""}}, 1},
      {"exactly two rows", {{"ERRO", "a", "", ""}, {"ERRO", "b", "", ""}}, 1},
      {"three plain errors", {{"ERRO", "a", "", ""}, {"ERRO", "b", "", ""}, {"ERRO", "c", "", ""}}, 0},
      {"time-out", {{"erro", "Connection timed out", "", ""}}, 1},
      {"tempo", {{"ERRO", "tempo esgotado", "", ""}}, 1},
      {"inconsistent time-out", {{"NF-E INCONSISTENTE", "", "TIMEOUT", ""}}, 1},
      {"instability", {{"ERRO", "Sefaz com instabilidade para consultas nf-e. Aguarde normalizar e faça o reenvio da Nota pelo retaguarda", "", ""}}, 1},
      {"sent and authorised",
       {{"XML ENVIADO", "", "", "<enviNFe/>"}, {"NF-e AUTORIZADA", "", "", ""}, {"ERRO", "x", "", ""}}, 1},
      {"sent without content and authorised",
       {{"XML ENVIADO", "", "", ""}, {"NF-e AUTORIZADA", "", "", ""}, {"ERRO", "x", "", ""}}, 0},
      {"processing", {{"PROCESSANDO NO SEFAZ", "", "", ""}}, 1},
      {"plain rejection", {{"NF-E REJEITADA", "Rejeicao: CNPJ invalido", "", ""}}, 0},
  };
  for (const Caso& c : casos) {
    b->executar("DELETE FROM NFE_LOG");
    for (const auto& [st, msg, cont, env] : c.log)
      b->executar("INSERT INTO NFE_LOG (REGISTRO_NFE, STATUS, MENSAGEM, CONTEUDO, CONTEUDO_ENVIO) VALUES (500, ?, ?, ?, ?)",
                  {st, msg, cont, env});
    // By the invoice's own number, and through its origin row when the number is 0.
    EXPECT_EQ(b->chamarFuncao("NFE_VERIFICA_SITUACAO_ERRO", {{"TABELA", "X"}, {"REGISTRO", 0}, {"REGISTRO_NFE", 500}}).toInt(),
              c.esperado)
        << c.nome;
    EXPECT_EQ(b->chamarFuncao("NFE_VERIFICA_SITUACAO_ERRO",
                              {{"TABELA", "PEDIDOS_VENDAS"}, {"REGISTRO", 77}, {"REGISTRO_NFE", 0}})
                  .toInt(),
              c.esperado)
        << c.nome;
  }
  // An origin row without an invoice.
  EXPECT_EQ(b->chamarFuncao("NFE_VERIFICA_SITUACAO_ERRO", {{"TABELA", "PEDIDOS_VENDAS"}, {"REGISTRO", 78}, {"REGISTRO_NFE", 0}})
                .toInt(),
            0);
}

namespace {

// The shape of a statement: names, literals and numbers blanked out.
QString forma(QString s) {
  s.replace(QRegularExpression("N?'(?:[^']|'')*'"), "'x'");
  s.replace(QRegularExpression(R"(\b(TABLE|ADD|INTO|ON|INDEX|FROM|COLUMN|UPDATE)\s+[A-Za-z_]\w*)"), "\\1 X");
  s.replace(QRegularExpression(R"((?m)^(\s+)[A-Za-z_]\w*(?= ))"), "\\1X");
  s.replace(QRegularExpression(R"(\d+)"), "0");
  return s;
}

// The statement with every column line whose shape an earlier line of it already has left out,
// so that a table of 300 columns is checked by the forms of its columns.
QString semColunasRepetidas(const QString& s) {
  QStringList saida;
  QSet<QString> vistas;
  for (const QString& l : s.split('\n')) {
    bool coluna = l.startsWith("        ") && l.endsWith(',');
    if (coluna && vistas.contains(forma(l))) continue;
    if (coluna) vistas.insert(forma(l));
    saida << l;
  }
  return saida.join('\n');
}

}  // namespace

// The T-SQL batches parse with sqlfluff's T-SQL dialect: every statement of the scripts, and
// every statement they run through sp_executesql. To keep the check fast, statements of the
// same shape (the same step on other names) are checked once. sqlfluff cannot parse computed
// columns ("name AS expression"), so the two statements that add one are checked only as the
// string literal they travel in.
TEST(Dicionario, TsqlScriptsPassTheSyntaxCheck) {
  QSet<QString> formas;
  QStringList textos;
  int calculadas = 0, comandos = 0;
  auto verificar = [&](QString comando) {
    ++comandos;
    comando = semColunasRepetidas(comando);
    if (formas.contains(forma(comando))) return;
    formas.insert(forma(comando));
    textos << comando;
  };
  for (const auto& s : TDataModule1::scripts()) {
    ScriptEsquema script = TDataModule1::carregar(s);
    QString lote = gerarTsql(script);
    EXPECT_FALSE(lote.contains("\nGO"));
    for (const QString& unidade : lote.split("\nEND;\n", Qt::SkipEmptyParts))
      if (unidade.contains("IF ")) verificar(unidade.mid(unidade.indexOf("IF ")) + "\nEND;");
    for (const QString& d : comandosDinamicosTsql(script)) {
      if (d.contains(QRegularExpression(R"(\w AS (dbo\.|\())"))) {
        ++calculadas;
        continue;
      }
      verificar(d);
    }
  }
  EXPECT_EQ(calculadas, 2);  // NFE_ROBO_PENDENTES.CHAVE_COMANDO, NFS_CABECALHO.DESCRICAO_TIPO_CONSULTA
  EXPECT_GT(comandos, 400);
  std::cout << textos.size() << " statements of " << comandos << " checked\n";
  VerificarTextosTsql(textos);
}

TEST(Dicionario, TsqlGuardsEveryStepAndNarrowsOnlyWhenTheDataFits) {
  QString lote = gerarTsql(TDataModule1::carregar(TDataModule1::scripts()[0]));
  EXPECT_TRUE(lote.contains("IF NOT EXISTS (SELECT 1 FROM sys.tables WHERE name = 'NFE_ROBO_PENDENTES')"));
  EXPECT_TRUE(lote.contains("IF EXISTS (SELECT 1 FROM sys.tables WHERE name = 'NFE_CABECALHO')\n    AND NOT EXISTS "
                            "(SELECT 1 FROM sys.columns WHERE object_id = OBJECT_ID('NFE_CABECALHO') AND name = 'PDF')"));
  EXPECT_TRUE(lote.contains("max_length = 60"));
  EXPECT_TRUE(lote.contains("IF NOT EXISTS (SELECT 1 FROM NFE_RODAPE WHERE LEN(XML_indProc_Z12) > 1) "
                            "ALTER TABLE NFE_RODAPE ALTER COLUMN XML_indProc_Z12 varchar(1) NULL"));
  EXPECT_TRUE(lote.contains("IF NOT EXISTS (SELECT 1 FROM sys.procedures WHERE name = 'USP_NF_PROCESSAR_PENDENTES')"));
  EXPECT_TRUE(lote.contains("NOT EXISTS (SELECT 1 FROM sys.tables WHERE name = 'NFE_REFERENCIADAS') AND EXISTS "
                            "(SELECT 1 FROM sys.tables WHERE name = 'NFE_CABECALHO')"));
  EXPECT_TRUE(lote.contains("IX_NFE_ROBO_PENDENTES_COMANDO"));
  // Only a varchar of the old width is resized (an nvarchar of the same bytes holds other texts).
  EXPECT_TRUE(lote.contains("name = 'XML_indProc_Z12' AND system_type_id = TYPE_ID('varchar') AND max_length = 60"));

  // The NFS-e number and protocol columns of an older database are widened once, a number by its
  // digits, a required column staying required.
  EXPECT_TRUE(lote.contains("OBJECT_ID('MANAGER_EDOCS') AND name = 'NF_NUMERO' AND (system_type_id = TYPE_ID('numeric') "
                            "AND precision BETWEEN 1 AND 14))\nBEGIN\n    EXEC sp_executesql "
                            "N'ALTER TABLE MANAGER_EDOCS ALTER COLUMN NF_NUMERO numeric(15) NOT NULL'"));
  EXPECT_TRUE(lote.contains("N'ALTER TABLE NFS_CABECALHO ALTER COLUMN NF_NUMERO numeric(15) NULL'"));
  EXPECT_TRUE(lote.contains("OBJECT_ID('NFS_CABECALHO') AND name = 'PROTOCOLO' AND (system_type_id = TYPE_ID('varchar') "
                            "AND max_length BETWEEN 1 AND 49 OR system_type_id = TYPE_ID('numeric') AND scale = 0 "
                            "AND precision <= 50))\nBEGIN\n    EXEC sp_executesql "
                            "N'ALTER TABLE NFS_CABECALHO ALTER COLUMN PROTOCOLO varchar(50) NULL'"));
  EXPECT_TRUE(lote.contains("N'ALTER TABLE MANAGER_EDOCS ALTER COLUMN PROTOCOLO varchar(50) NULL'"));
  // A CEP that an older CT-e table keeps as a number becomes text.
  const QString cte = gerarTsql(TDataModule1::carregar(TDataModule1::scripts()[1]));
  EXPECT_TRUE(cte.contains("OBJECT_ID('CTE_CABECALHO') AND name = 'XML_CEP_106' AND (system_type_id = TYPE_ID('varchar') "
                           "AND max_length BETWEEN 1 AND 7 OR system_type_id = TYPE_ID('numeric') AND scale = 0 AND "
                           "precision <= 8))\nBEGIN\n    EXEC sp_executesql "
                           "N'ALTER TABLE CTE_CABECALHO ALTER COLUMN XML_CEP_106 varchar(8) NULL'"));

  // SQL Server refuses an identity on a nullable column, also in a table without a key.
  for (const auto& s : TDataModule1::scripts()) {
    const QString t = gerarTsql(TDataModule1::carregar(s));
    EXPECT_FALSE(t.contains(QRegularExpression(R"(IDENTITY \(1, 1\) NULL)"))) << s.arquivo.toStdString();
  }
  EXPECT_TRUE(lote.contains("REGISTRO numeric(15) IDENTITY (1, 1) NOT NULL,\n        DATA_HORA datetime"));
  // The carrier types need the ERP's MDF-e groups, like the groups themselves.
  EXPECT_TRUE(gerarTsql(TDataModule1::carregar(TDataModule1::scripts()[5]))
                  .contains("IF EXISTS (SELECT 1 FROM sys.tables WHERE name = 'MDFe_TIPOS_TRANSPORTADORES') AND EXISTS "
                            "(SELECT 1 FROM sys.tables WHERE name = 'MDFe_GRUPOS')"));
}

// The dialect's digits-only and ISO date forms give on the embedded database what the ERP's
// SQL Server gives: "12345678000199" and "2026-12-14T10:11:12", NULL staying NULL.
TEST(Dialeto, DigitsOnlyAndIsoDateTimeFormsOnTheEmbeddedDatabase) {
  BancoTeste b;
  const SqlDialeto& d = b->dialeto();
  Resultado r = b->consultar("SELECT " + d.soNumero("?") + " AS A, " + d.soNumero("NULL") + " AS B, " +
                                 d.dataHoraIso("?") + " AS C, " + d.dataHoraIso("?") + " AS D",
                             {"12.345.678/0001-99", "2026-12-14 10:11:12", "2026-12-14T10:11:12.345"});
  ASSERT_EQ(r.tamanho(), 1);
  EXPECT_EQ(r.valor(0, "A").toString(), "12345678000199");
  EXPECT_TRUE(r.valor(0, "B").isNull());
  EXPECT_EQ(r.valor(0, "C").toString(), "2026-12-14T10:11:12");
  EXPECT_EQ(r.valor(0, "D").toString(), "2026-12-14T10:11:12");
  const auto t = criarDialeto(TipoBanco::SqlServer);
  EXPECT_EQ(t->soNumero("B.INSCRICAO_FEDERAL"), "DBO.SO_NUMERO(B.INSCRICAO_FEDERAL)");
  EXPECT_EQ(t->dataHoraIso("A.DATA_HORA_EVENTO"), "CONVERT(VARCHAR(19),A.DATA_HORA_EVENTO,126)");
}

// The columns with decimals of a table and their scale, from the declared types on the embedded
// database as from the catalogue on SQL Server.
TEST(Dialeto, ColumnsWithDecimalsOnTheEmbeddedDatabase) {
  BancoTeste b;
  b->executar("CREATE TABLE LAYOUT_TESTE (REGISTRO INTEGER, XML_Valor NUMERIC(15,2), XML_Texto VARCHAR(5), "
              "XML_Aliquota NUMERIC(5, 4), XML_Numero NUMERIC(15), XML_Zero NUMERIC(9,0))");
  const Resultado r = b->consultar(b->dialeto().consultaDefinicaoCampos(), {"LAYOUT_TESTE"});
  QStringList campos;
  for (int i = 0; i < r.tamanho(); ++i) campos << r.valor(i, "CAMPO").toString() + "=" + r.valor(i, "DECIMAL").toString();
  EXPECT_EQ(campos, QStringList({"XML_Valor=2", "XML_Aliquota=4"}));
}

// A change committed without waiting for the disk leaves the connection as it was: every other
// commit waits again, also after the change failed, and inside a transaction it is the caller's
// commit (or rollback) that decides.
TEST(Conexao, AChangeThatNeedNotWaitForTheDiskLeavesEveryOtherCommitWaiting) {
  BancoTeste b;
  const auto sincronismo = [&] { return b->consultar("PRAGMA synchronous").valor(0, 0).toInt(); };
  ASSERT_EQ(sincronismo(), 2);
  b->executar("CREATE TABLE T (A INTEGER)");
  for (int a : {1, 2}) b->executar("INSERT INTO T (A) VALUES (?)", {a});
  EXPECT_EQ(b->executarSemEsperarDisco("DELETE FROM T WHERE A = ?", {1}), 1);
  EXPECT_EQ(sincronismo(), 2);
  EXPECT_THROW(b->executarSemEsperarDisco("DELETE FROM SEM_TABELA WHERE A = ?", {1}), ErroBanco);
  EXPECT_EQ(sincronismo(), 2);
  b->iniciarTransacao();
  EXPECT_EQ(b->executarSemEsperarDisco("DELETE FROM T WHERE A = ?", {2}), 1);
  b->desfazer();
  EXPECT_EQ(b->consultar("SELECT A FROM T").tamanho(), 1);
  EXPECT_EQ(sincronismo(), 2);
}

// One large transaction (a log row holding a reply of many MB) does not keep its room in the
// write-ahead log for as long as the connection lives: after the checkpoint the file is cut back
// to the connection's limit, also while the connection stays open and writes on.
TEST(Conexao, TheWriteAheadLogShrinksBackAfterALargeTransaction) {
  BancoTeste b;
  EXPECT_EQ(b->consultar("PRAGMA journal_size_limit").valor(0, 0).toLongLong(), robo::db::Conexao::kLimiteJournalBytes);
  const std::filesystem::path wal = b.pasta.path() / "erp.db-wal";
  b->executar("CREATE TABLE T (A BLOB)");
  // Twelve times the limit, a third of the disk a 50 MB reply took.
  const qint64 grande = 12 * robo::db::Conexao::kLimiteJournalBytes;
  b->executar("INSERT INTO T (A) VALUES (zeroblob(?))", {grande});
  ASSERT_GT(static_cast<qint64>(std::filesystem::file_size(wal)), grande);
  b->consultar("PRAGMA wal_checkpoint(PASSIVE)");
  b->executar("DELETE FROM T");
  b->consultar("PRAGMA wal_checkpoint(PASSIVE)");
  b->executar("INSERT INTO T (A) VALUES (x'00')");
  EXPECT_LE(static_cast<qint64>(std::filesystem::file_size(wal)), robo::db::Conexao::kLimiteJournalBytes);
}

// A text given as UTF-8 is stored as the same text as the QString it stands for, beside values of
// every other kind bound in the same statement: the same type (TEXT), the same bytes, NULL for a
// null one, an empty text for an empty one; a failure names the database's reason.
TEST(Conexao, ATextGivenAsUtf8IsStoredAsTheSameTextAsAQString) {
  BancoTeste b;
  b->executar("CREATE TABLE T (LINHA INTEGER, DATA_HORA DATETIME, GRANDE TEXT, NULO VARCHAR(10), VAZIO TEXT, "
              "NUMERO NUMERIC(15,0), VALOR NUMERIC(15,2), CURTO VARCHAR(20))");
  QString grande;
  for (int i = 0; i < 60000; ++i) grande += QString("<xMotivo>Autorização nº %1 😀 \u00e7</xMotivo>\n").arg(i);
  const QDateTime quando(QDate(2026, 12, 17), QTime(8, 30, 15));
  const auto linha = [&](int n, const QVariant& g, const QVariant& nulo, const QVariant& vazio) {
    return QVariantList{n, quando, g, nulo, vazio, QVariant::fromValue<qlonglong>(123456789012345), 12.5, "Situação"};
  };
  const QString sql = "INSERT INTO T (LINHA, DATA_HORA, GRANDE, NULO, VAZIO, NUMERO, VALOR, CURTO) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
  b->executar(sql, linha(1, grande, QVariant(QMetaType::fromType<QString>()), QString("")));
  EXPECT_EQ(b->executar(sql, linha(2, QVariant::fromValue(TextoUtf8{grande.toUtf8()}), QVariant::fromValue(TextoUtf8{}),
                                   QVariant::fromValue(TextoUtf8{QByteArray("")}))),
            1);
  const auto colunas = [&](int n) {
    Resultado r = b->consultar(
        "SELECT typeof(DATA_HORA), CAST(DATA_HORA AS BLOB), typeof(GRANDE), CAST(GRANDE AS BLOB), typeof(NULO), "
        "typeof(VAZIO), CAST(VAZIO AS BLOB), typeof(NUMERO), NUMERO, typeof(VALOR), VALOR, typeof(CURTO), "
        "CAST(CURTO AS BLOB) FROM T WHERE LINHA = ?",
        {n});
    return r.linhas.at(0);
  };
  const QVariantList comoTexto = colunas(1), comoUtf8 = colunas(2);
  EXPECT_EQ(comoUtf8, comoTexto);
  EXPECT_EQ(comoUtf8[2].toString(), "text");
  EXPECT_EQ(comoUtf8[3].toByteArray(), grande.toUtf8());
  EXPECT_EQ(comoUtf8[4].toString(), "null");
  EXPECT_EQ(comoUtf8[5].toString(), "text");
  // Read back as Qt reads any text column, the text is the one given.
  EXPECT_EQ(b->consultar("SELECT GRANDE FROM T WHERE LINHA = 2").valor(0, 0).toString(), grande);
  try {
    b->executar("INSERT INTO SEM_TABELA (A) VALUES (?)", {QVariant::fromValue(TextoUtf8{"x"})});
    ADD_FAILURE() << "a statement on a missing table went through";
  } catch (const ErroBanco& e) {
    EXPECT_THAT(e.mensagem().toStdString(), ::testing::HasSubstr("no such table: SEM_TABELA"));
    EXPECT_FALSE(e.conexaoPerdida());
  }
}

// A row whose texts are kept in files is inserted as the same row: its texts TEXT, with their bytes,
// found by = and LIKE as the ERP searches its log rows; the file's pages let go once written. Where
// the placeholders would be read (a trigger) or cannot be written in place (an indexed column),
// the row goes as a plain INSERT; a row refused leaves nothing, and a rolled-back transaction
// takes it back.
TEST(Conexao, ARowWithTextsKeptInFilesIsInsertedAsTheSameRow) {
  BancoTeste b;
  std::string grande;
  for (int i = 0; grande.size() < (5u << 20) / 2; ++i) grande += "<Discriminacao>Serviço nº " + std::to_string(i) + " 😀</Discriminacao>";
  const std::string outro = "<getRetornoConsultaLoteNFSe>" + grande + "</getRetornoConsultaLoteNFSe>";
  const auto emArquivo = [&](const std::string& t) {
    auto a = fb::FileBackedText::create(t, b.pasta.path().string());
    EXPECT_TRUE(a);
    return QVariant::fromValue(TextoUtf8{QByteArray::fromRawData(a->view().data(), static_cast<qsizetype>(a->view().size())), a});
  };
  const auto caso = [&](const QString& tabela, const QString& extra) {
    SCOPED_TRACE(tabela.toStdString());
    b->executar("CREATE TABLE " + tabela + " (ID INTEGER PRIMARY KEY, STATUS VARCHAR(40) NOT NULL, CONTEUDO TEXT, CONVERTIDO TEXT)");
    if (!extra.isEmpty()) b->executar(extra);
    const QVariant conteudo = emArquivo(grande), convertido = emArquivo(outro);
    b->inserirLinha(tabela, {"STATUS", "CONTEUDO", "CONVERTIDO"}, {"NFS-e AUTORIZADA", conteudo, convertido});
    EXPECT_EQ(fb::residentFileBackedBytes(*conteudo.value<TextoUtf8>().arquivo), 0u);
    const Resultado r = b->consultar("SELECT typeof(CONTEUDO), typeof(CONVERTIDO), CAST(CONTEUDO AS BLOB), CAST(CONVERTIDO AS BLOB), "
                                     "CONTEUDO LIKE '%nº 12345 😀%', CONTEUDO = ?, STATUS FROM " + tabela,
                                     {QString::fromStdString(grande)});
    ASSERT_EQ(r.tamanho(), 1);
    EXPECT_EQ(r.valor(0, 0).toString(), "text");
    EXPECT_EQ(r.valor(0, 1).toString(), "text");
    EXPECT_TRUE(r.valor(0, 2).toByteArray() == QByteArray::fromStdString(grande));
    EXPECT_TRUE(r.valor(0, 3).toByteArray() == QByteArray::fromStdString(outro));
    EXPECT_EQ(r.valor(0, 4).toInt(), 1);
    EXPECT_EQ(r.valor(0, 5).toInt(), 1);
    EXPECT_EQ(r.valor(0, 6).toString(), "NFS-e AUTORIZADA");
    // Refused: nothing of it stays.
    EXPECT_THROW(b->inserirLinha(tabela, {"STATUS", "CONTEUDO"}, {QVariant(QMetaType::fromType<QString>()), conteudo}), ErroBanco);
    b->iniciarTransacao();
    b->inserirLinha(tabela, {"STATUS", "CONTEUDO"}, {"XML ENVIADO", conteudo});
    b->desfazer();
    EXPECT_EQ(b->consultar("SELECT COUNT(*) FROM " + tabela).valor(0, 0).toInt(), 1);
  };
  caso("NFS_LOG", QString());
  b->executar("CREATE TABLE COPIAS (CONTEUDO TEXT)");
  caso("COM_GATILHO", "CREATE TRIGGER COPIAR AFTER INSERT ON COM_GATILHO BEGIN INSERT INTO COPIAS VALUES (NEW.CONTEUDO); END");
  EXPECT_EQ(b->consultar("SELECT COUNT(*) FROM COPIAS WHERE CONTEUDO = ?", {QString::fromStdString(grande)}).valor(0, 0).toInt(), 1);
  caso("COM_INDICE", "CREATE INDEX COM_INDICE_CONTEUDO ON COM_INDICE (CONTEUDO)");
  EXPECT_EQ(b->consultar("SELECT COUNT(*) FROM COM_INDICE INDEXED BY COM_INDICE_CONTEUDO WHERE CONTEUDO = ?",
                         {QString::fromStdString(grande)}).valor(0, 0).toInt(), 1);
}

namespace {

// Sets an environment variable for one scope and puts back what was there.
class VariavelTemporaria {
 public:
  VariavelTemporaria(const char* nome, const std::optional<std::string>& valor) : nome_(nome) {
    if (const char* v = std::getenv(nome)) antes_ = v;
    if (valor) setenv(nome, valor->c_str(), 1);
    else unsetenv(nome);
  }
  ~VariavelTemporaria() {
    if (antes_) setenv(nome_, antes_->c_str(), 1);
    else unsetenv(nome_);
  }

 private:
  const char* nome_;
  std::optional<std::string> antes_;
};

}  // namespace

TEST(VerificacaoTsql, VerdictsAreKeptInTheUsersCacheFolderOrElseInTheBuildTree) {
  TempDir casa;
  const std::filesystem::path arquivo = casa / "arquivo";
  std::ofstream(arquivo) << "x";
  const std::filesystem::path doBuild = std::filesystem::path(FISCO_BINARY_DIR) / "tsql-verificadas";
  VariavelTemporaria home("HOME", casa.path().string());
  struct Caso {
    std::optional<std::string> cache, xdg;
    std::filesystem::path esperada;
  } casos[] = {
      {(casa / "proprio").string(), (casa / "xdg").string(), casa / "proprio"},
      {std::nullopt, (casa / "xdg").string(), casa / "xdg" / "fisco" / "tsql-verificadas"},
      {"", "relativa/cache", casa / ".cache" / "fisco" / "tsql-verificadas"},
      {(arquivo / "sob-um-arquivo").string(), std::nullopt, doBuild},
      {std::nullopt, (arquivo / "sob-um-arquivo").string(), doBuild},
  };
  for (const Caso& c : casos) {
    VariavelTemporaria cache("FISCO_TSQL_CACHE", c.cache), xdg("XDG_CACHE_HOME", c.xdg);
    EXPECT_EQ(PastaVeredictosTsql(), c.esperada) << c.cache.value_or("-") << " " << c.xdg.value_or("-");
    EXPECT_TRUE(std::filesystem::is_directory(c.esperada));
  }
}

TEST(VerificacaoTsql, ATextThatDoesNotParseFailsAtTheCallerAndOnlyTextsThatParseAreRemembered) {
  TempDir cache;
  VariavelTemporaria variavel("FISCO_TSQL_CACHE", (cache / "v").string());
  testing::TestPartResultArray falhas;
  int linha = 0;
  {
    testing::ScopedFakeTestPartResultReporter reporter(testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                       &falhas);
    linha = __LINE__ + 1;
    VerificarTextosTsql({"SELECT CODIGO FROM NFE_ROBO WHERE CODIGO = 1", "SELECT CODIGO\nFROM NFE_ROBO WHERE CODIGO = = 1"});
  }
  ASSERT_EQ(falhas.size(), 1);
  const testing::TestPartResult& f = falhas.GetTestPartResult(0);
  EXPECT_TRUE(f.nonfatally_failed());
  EXPECT_TRUE(std::string(f.file_name()).ends_with("EsquemaTest.cpp")) << f.file_name();
  EXPECT_EQ(f.line_number(), linha);
  EXPECT_THAT(f.message(), testing::HasSubstr("T-SQL text 1 does not parse: t1.sql:2:"));
  EXPECT_THAT(f.message(), testing::HasSubstr("WHERE CODIGO = = 1"));
  // Only the text that parsed has a verdict; the broken one is parsed again next time.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache / "v"), std::filesystem::directory_iterator()), 1);
}

// A write that waited for a lock another program keeps: the refusal names the file, the process
// and the lock it holds, and what to do; once that program ends, the write goes through.
TEST(Conexao, AWriteRefusedForALockNamesTheProcessThatHoldsIt) {
  BancoTeste b;
  b->executar("CREATE TABLE T (A INTEGER)");
  ParametrosConexao p = b->parametros();
  p.esperaTravaMs = 300;
  b->configurar(p);
  b->abrir();
  const QString arquivo = b->arquivoSqlite();
  QProcess outro;
  outro.start("/usr/bin/python3", {"-c",
                                   "import sqlite3, sys, time\n"
                                   "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                   "c.execute('BEGIN IMMEDIATE')\n"
                                   "print('travado', flush=True)\n"
                                   "sys.stdin.read()\n",
                                   arquivo});
  ASSERT_TRUE(outro.waitForReadyRead(60000)) << outro.errorString().toStdString();
  try {
    b->executar("INSERT INTO T (A) VALUES (1)");
    ADD_FAILURE() << "the write went through the other program's lock";
  } catch (const ErroBanco& e) {
    const QString esperado = "o banco de dados " + arquivo + " não pode ser gravado: travado por outro programa "
                             "(database is locked): o processo " + QString::number(outro.processId()) + " (";
    EXPECT_TRUE(e.semGravacao().startsWith(esperado)) << e.semGravacao().toStdString();
    EXPECT_TRUE(e.semGravacao().endsWith(") segura a trava de gravação do banco (" + arquivo +
                                         "-shm); encerre esse programa ou termine a transação que ele deixou aberta"))
        << e.semGravacao().toStdString();
  }
  outro.closeWriteChannel();
  ASSERT_TRUE(outro.waitForFinished(60000));
  EXPECT_EQ(b->executar("INSERT INTO T (A) VALUES (1)"), 1);
}
