/*
 * Prints a note's DANFE or exports it as PDF, then prints the reports linked to the note.
 * ImprimirNFe leads: the printer name picks paper or PDF, each way tries up to 20 times, and the
 * linked reports follow only when no error was flagged. The outcome travels in the processor's
 * StatusImpressao and in the command's ErroImpressao and ArquivoPDF, which callers read
 * afterwards. The log lines carry the note number held in registroLog_, set when ImprimirNFe
 * starts. The extra DANFE fields are written to a text file by a separate call.
 */
#include "robot/processor/nfe/ImpressaoNFe.h"

#include "common/Encoding.h"
#include "common/Paths.h"
#include "fiscal/nfe/component/qbkNFe.h"
#include "fiscal/nfe/component/qbkNFeDPEC.h"
#include "platform/server/KarstX.h"
#include "robot/AGENTE_V05.h"
#include "robot/LogsRobo.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/processor/shared/uExtracaoTexto.h"
#include "robot/processor/shared/PdfBanco.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace robo {

using namespace conversoes;

namespace fs = std::filesystem;

namespace {

bool chave44Impressao(const QString& t) { return ChaveAcesso44(t); }

// An empty number becomes "0", so that log lines and file names never have a gap where the number
// belongs.
QString numeroRegistro(const QVariant& registro) {
  const QString t = db::textoNumero(registro);
  return t.isEmpty() ? QString("0") : t;
}

// Fills up but never cuts: a number already at the width or beyond comes back whole, so two long
// numbers cannot be shortened to the same file name.
QString zeros(const QString& numero, int largura) {
  return numero.size() >= largura ? numero : CompletarZeros(numero, largura);
}

// A column value as print-data text (binary values as base64).
std::string textoCampo(const QVariant& v) {
  if (v.typeId() == QMetaType::QByteArray) return v.toByteArray().toBase64().toStdString();
  return s(TextoColuna(v));
}

// Turns each column of a row into a parameter of the same name, which lets a detail query refer to
// any column of its master row.
db::ParametrosNomeados parametrosDaLinha(const db::Resultado& r, int linha) {
  db::ParametrosNomeados p;
  for (int i = 0; i < r.colunas.size(); ++i) p.emplace_back(r.colunas[i], r.valor(linha, i));
  return p;
}

// A row becomes an array of name and value pairs in column order, not an object, so
// ImprimirVinculados can append the detail datasets to it as further fields.
nlohmann::json registroJson(const db::Resultado& r, int linha) {
  nlohmann::json campos = nlohmann::json::array();
  for (int i = 0; i < r.colunas.size(); ++i)
    campos.push_back({{"Name", s(r.colunas[i])}, {"Value", textoCampo(r.valor(linha, i))}});
  return campos;
}

}  // namespace

namespace sql_impressao {

// A null flag counts as 0, which means the note is printed here.
QString pularImpressao(const db::SqlDialeto& d) {
  return "SELECT COALESCE(PARAMETRO_PULAR_IMPRESSAO, 0) AS PARAMETRO_PULAR_IMPRESSAO FROM " +
         d.semBloqueio("NFE_CABECALHO") + " WHERE REGISTRO_NFE = ?";
}

// ORDER BY 2 means the second selected column, DATA_HORA, so the row kept is the newest stored
// XML. A column added before the date would silently change the order.
QString xmlDestinatario(const db::SqlDialeto& d) {
  const QString coluna = d.tipo() == db::TipoBanco::SqlServer ? "CONVERT(XML, A.CONTEUDO) AS XML" : "A.CONTEUDO AS XML";
  return d.primeiraLinha(coluna + ", A.DATA_HORA",
                         "FROM " + d.semBloqueio("NFE_LOG", "A") +
                             " WHERE A.STATUS = 'XML DO DESTINATARIO' AND A.REGISTRO_NFE = ? AND "
                             "A.CONTEUDO IS NOT NULL ORDER BY 2 DESC");
}

// The order by NFE_IMPRESSAO_VINCULADA settles both the printing sequence and the index in the PDF
// names. The inner join drops a link whose report is not in the dictionary.
QString vinculados(const db::SqlDialeto& d, const QString& dicionario) {
  return "SELECT B.RELATORIO, B.DESCRICAO, B.SQL AS SQL_MASTER, B.SQL_SUB01, B.SQL_SUB02, B.SQL_SUB03, B.SQL_SUB04, "
         "B.SQL_SUB05, B.PARAMETROS, A.QUANTIDADE_VIAS FROM " +
         d.semBloqueio("NFE_IMPRESSOES_VINCULADAS", "A") + " JOIN " +
         d.semBloqueio(d.tabelaDeOutroBanco(dicionario, "RELATORIOS"), "B") +
         " ON B.RELATORIO = A.RELATORIO WHERE A.REGISTRO_NFE = ? ORDER BY A.NFE_IMPRESSAO_VINCULADA";
}

QString envioXmlPdf() {
  return "INSERT INTO ENVIO_XML_PDF (EMAIL, NOME_ARQUIVO, XML, PDF, CONVERTIDO_BASE64_XML) VALUES (?, ?, ?, ?, ?)";
}

}  // namespace sql_impressao

// Case is ignored because the known messages write both "XML" and "xml".
bool ErroDeclaracaoXml(const QString& mensagem) {
  // libxml2 says "parsing XML declaration: '?>' expected" or "XML declaration allowed only at the
  // start of the document"; the Windows parser said "Invalid xml declaration".
  return mensagem.contains("xml declaration", Qt::CaseInsensitive);
}

// The processor is bound by reference here, so the form must already hold one when this object is
// built.
TImpressaoNFe::TImpressaoNFe(TFAgente& form) : form_(form), proc_(*form.Processador) {}

// Each line also shows StatusImpressao as it stands at that moment, so a status has to be set
// before the line that announces it. A log that cannot be written goes to the debug log and never
// stops a print.
void TImpressaoNFe::LogImpressao(const QString& mensagem) {
  try {
    form_.logs().LogExtendido("logImpressao.log", dataHoraLog() + " | REGISTRO_NFE: " + registroLog_ + " | " + mensagem +
                                                      " | STATUS_IMPRESSAO: " + proc_.StatusImpressao);
  } catch (const std::exception& ex) {
    form_.LogDebug("logImpressao: " + QString::fromUtf8(ex.what()));
  }
}

// The comparison is exact and the callers pass the name trimmed and in upper case, so the list
// must hold upper-case names to match. Its entries run from 1 to 300; an empty name is refused
// first, since it would match an unused entry.
bool TImpressaoNFe::impressoraInstalada(const QString& p) const {
  if (p.isEmpty()) return false;
  for (int i = 1; i <= 300; ++i)
    if (form_.ImpressorasRobo[i] == p) return true;
  return false;
}

// A complete key names the file; without one, the note's number filled to 15 digits does, so note
// 123 gives 000000000000123-nfe.PDF. ReimprimirFila reads the file from this same path through
// ArquivoPDF.
fs::path TImpressaoNFe::arquivoPdfDanfe(const ContextoComando& c, const QVariant& registro) const {
  const QString nome = chave44Impressao(c.ChaveAcesso) ? c.ChaveAcesso : zeros(numeroRegistro(registro), 15);
  return form_.inicio().home / fb::toPosixPath(s(c.PastaPDF)) / s(nome + "-nfe.PDF");
}

// Path characters are removed before "..", and the order matters: "./." turns into ".." once the
// slash is gone, and the second step then removes it. The number and index in front keep the name
// distinct whatever remains of the report's name.
fs::path TImpressaoNFe::arquivoPdfVinculado(const QVariant& registro, int indice, const QString& relatorio) const {
  static const QRegularExpression caminho(R"([/\\:*?"<>|\x00-\x1f])");
  QString nome = relatorio;
  nome.remove(caminho);
  nome.replace("..", "");
  return form_.inicio().home / "PDF" /
         s(zeros(numeroRegistro(registro), 15) + "-" + zeros(QString::number(indice), 6) + "-Vinculado-" + nome + ".PDF");
}

void TImpressaoNFe::falha(ContextoComando& c, const QString& texto, const std::exception& ex) {
  proc_.FalhaImpressao(c, texto + QString::fromUtf8(ex.what()));
}

// The 20 export attempts of steps 5.3 and 6.
void TImpressaoNFe::exportar(ContextoComando& c, const NotaImpressao& n, const fs::path& pdf) {
  fs::create_directories(pdf.parent_path());
  // The number passes through an integer because QString::number on a double keeps six digits by
  // default: 1234567 would come out as 1.23457e+06.
  const std::string numero = s(zeros(QString::number(static_cast<qlonglong>(n.numero)), 7));
  const std::string modelo = s(proc_.ArquivoModelo);
  // A success returns at once and a failure goes straight to the next attempt, without a pause.
  // The twentieth failure is raised to the caller, which flags the error.
  for (int i = 1; i <= 20; ++i) {
    try {
      switch (c.TipoEmissao) {
        case 1: case 2: case 5: case 6: case 7: {
          // Contingency types 2 and 5 use the contingency XML on every attempt. The others
          // alternate: attempts 1, 3, 5 take the XML handed in, attempts 2, 4, 6 read it again
          // from NFE_LOG, so a damaged copy in memory does not spoil all 20. A failed read counts
          // as a failed attempt.
          const QString xml = (c.TipoEmissao == 2 || c.TipoEmissao == 5)
                                  ? c.XmlContingencia
                                  : (i % 2 == 1 ? n.xmlDestinatario : ObterXMLDestinatario(n.registro));
          form_.qbkNFe1->ExportarDANFE(numero, s(xml), modelo, 1, pdf.string(), false);
          LogImpressao("PDF emitido com sucesso após " + QString::number(i) + " tentativa(s)");
          return;
        }
        case 4:
          form_.qbkNFeDPEC1->ExportarDANFE(s(c.XmlContingencia), s(n.numeroDPEC), pdf.string(), 1, modelo,
                                           s(n.dataDPEC));
          return;
        default:
          break;
      }
    } catch (const std::exception& ex) {
      const QString m = QString::fromUtf8(ex.what());
      if (i < 20) {
        LogImpressao("Exportar PDF tentativa " + QString::number(i) + " Erro: " + m);
      } else {
        LogImpressao("Maximo (20) de tentativas de exportar PDF alcançadas. Erro :" + m);
        throw;
      }
    }
  }
}

// Runs up to three steps in order: the DANFE on the printer or as PDF, the extra PDF for the
// database, and the linked reports. Errors of the first two are caught and recorded, so the caller
// learns the result from ErroImpressao, StatusImpressao and ArquivoPDF and not from an exception.
void TImpressaoNFe::ImprimirNFe(ContextoComando& c, const NotaImpressao& n) {
  registroLog_ = numeroRegistro(n.registro);
  const ParametrosPagina par = form_.parametros();
  LogImpressao("Inicio de impressão | REGISTRO_NFE: " + registroLog_ + " " + "NF_NUMERO: " +
               db::textoNumero(n.numero) + " IMPRESSORA : " + n.impressora);
  // Reset before the early return, so that a command with the DANFE switched off does not carry an
  // older failure.
  c.ErroImpressao = false;
  if (!par.emitirDanfe) return;
  form_.adicionarTela("Preparando Impressão da DANFE");
  // The upper-case form serves only to compare with "PDF" and the printer list; the component
  // receives the name as it was written, trimmed.
  const QString p = n.impressora.trimmed().toUpper();
  const QString emissao = QString::number(c.TipoEmissao);
  // Shared by the printer and PDF ways. An XML declaration error is also recorded as an
  // instability of the note, since it points at the stored XML and not at the printer.
  auto registrarFalha = [&](const std::exception& ex) {
    falha(c, " Erro ao Tentar Imprimir ", ex);
    const QString m = QString::fromUtf8(ex.what());
    LogImpressao("Falha na impressão ! " + m + " | " + typeid(ex).name());
    if (ErroDeclaracaoXml(m)) form_.DMInstabilidade.GravaInstabilidade(TDMInstabilidade::TipoXmlInvalido, registroLog_);
  };

  if (p != "PDF") {
    try {
      // An unknown printer is a status, not an exception: ErroImpressao stays clear, so the PDF
      // for the database is still made below.
      if (!impressoraInstalada(p)) {
        form_.adicionarTela("Impressora não Encontradda " + n.impressora);
        proc_.StatusImpressao = situacao::ImpressoraNaoEncontrada;
        LogImpressao("Impressora não encontrada");
      } else {
        form_.adicionarTela("Emissão da DANFE em: " + n.impressora);
        LogImpressao("Impressão DANFE | CHAVE_NFE : " + c.ChaveAcesso + " | EMISSÃO : " + emissao);
        const std::string impressora = s(n.impressora.trimmed());
        const std::string modelo = s(proc_.ArquivoModelo);
        for (int i = 1; i <= 20; ++i) {
          try {
            // When the note is flagged for the label robot nothing is printed here, yet the loop
            // ends normally and the status becomes printed.
            if (PularImpressao(n.registro)) {
              LogImpressao("Emissão DANFE Simplificado via Robô de Etiquetas.");
              break;
            }
            LogImpressao("Emissão DANFE A4 via Robô NFe.");
            // Inside the switch, break leaves only the switch; this flag carries the success out
            // to end the attempts, which would otherwise print the DANFE again.
            bool impresso = true;
            switch (c.TipoEmissao) {
              case 1: case 6: case 7: {
                const QString xml = i % 2 == 1 ? n.xmlDestinatario : ObterXMLDestinatario(n.registro);
                form_.qbkNFe1->ImprimirDanfe(s(xml), impressora, modelo);
                LogImpressao("DANFE emitido com sucesso após " + QString::number(i) + " tentativa(s)");
                break;
              }
              case 2: case 5:
                form_.qbkNFe1->ImprimirDanfe(s(c.XmlContingencia), impressora, modelo);
                break;
              case 4:
                form_.qbkNFeDPEC1->ImprimirDanfe(s(c.XmlContingencia), s(n.numeroDPEC), impressora, std::string(),
                                                 s(n.dataDPEC));
                break;
              default:
                impresso = false;
                break;
            }
            if (impresso) break;
          } catch (const std::exception& ex) {
            const QString m = QString::fromUtf8(ex.what());
            if (i < 20) {
              LogImpressao("Impressão DANFE tentativa " + QString::number(i) + " Erro: " + m);
            } else {
              LogImpressao("Maximo (20) de tentativas de impressão DANFE alcançadas. Erro :" + m);
              // Leaves the loop for the outer catch and so passes over the lines that set the
              // status to printed.
              throw;
            }
          }
        }
        proc_.StatusImpressao = situacao::Impressa;
        LogImpressao("Finalizado Impressão DANFE");
        LogImpressao("Alteração da situação de impressão para 9");
      }
    } catch (const std::exception& ex) {
      registrarFalha(ex);
    }
  } else {
    try {
      form_.adicionarTela("Emissão da DANFE em PDF");
      LogImpressao("Impressão em PDF | CHAVE_NFE : " + c.ChaveAcesso + " | EMISSÃO : " + emissao);
      const fs::path pdf = arquivoPdfDanfe(c, n.registro);
      // Set before the export, so after a failure it names a file that may not exist; readers must
      // check ErroImpressao as well.
      c.ArquivoPDF = QString::fromStdString(pdf.string());
      exportar(c, n, pdf);
      proc_.StatusImpressao = situacao::Impressa;
      LogImpressao("Finalizado Impressão em PDF");
    } catch (const std::exception& ex) {
      registrarFalha(ex);
    }
  }

  // The PDF kept in the database. A printer that failed or is unknown keeps its "6".
  if (p != "PDF" && c.GuardarPdfBanco) {
    // Runs even when the printer is unknown or failed, with 20 attempts of its own. An error here
    // is flagged like a printing error and therefore also holds back the linked reports.
    try {
      form_.adicionarTela("Gera PDF da Danfe");
      LogImpressao("Gerar PDF Banco de dados | CHAVE_NFE : " + c.ChaveAcesso + " | EMISSÃO : " + emissao);
      const fs::path pdf = arquivoPdfDanfe(c, n.registro);
      c.ArquivoPDF = QString::fromStdString(pdf.string());
      exportar(c, n, pdf);
      if (proc_.StatusImpressao != situacao::ImpressoraNaoEncontrada) {
        proc_.StatusImpressao = situacao::Impressa;
        LogImpressao("Alteração da situação de impressão para 9");
      }
    } catch (const std::exception& ex) {
      falha(c, " Erro ao Tentar Salvar PDF ", ex);
      LogImpressao("Falha ao gerar PDF banco de dados");
    }
  }

  if (par.relatorioVinculado && !c.ErroImpressao) ImprimirVinculados(c, n.impressora, n.registro);
}

// Any doubt ends in printing: a database without the column, a note not found and a failed query
// all answer false. Only a value of exactly 1 skips the DANFE.
bool TImpressaoNFe::PularImpressao(const QVariant& registro) {
  LogImpressao("Verificando modelo do DANFE | Registro : " + numeroRegistro(registro));
  try {
    db::Conexao& b = form_.Servidor;
    if (!b.colunaExiste("NFE_CABECALHO", "PARAMETRO_PULAR_IMPRESSAO")) return false;
    const db::Resultado r = b.consultar(sql_impressao::pularImpressao(b.dialeto()), {registro});
    return !r.vazio() && r.valor(0, 0).toInt() == 1;
  } catch (const std::exception&) {
    return false;
  }
}

// Gives an empty text when the log has no such XML. A query error is raised and, called from
// inside the attempt loops, uses up one attempt.
QString TImpressaoNFe::ObterXMLDestinatario(const QVariant& registro) {
  db::Conexao& b = form_.Servidor;
  const db::Resultado r = b.consultar(sql_impressao::xmlDestinatario(b.dialeto()), {registro});
  return r.vazio() ? QString() : r.valor(0, "XML").toString();
}

void TImpressaoNFe::GravarCamposExtraDanfe(const QString& chave, const QStringList& linhas) {
  // The key is part of the file name, so without a complete one nothing is written.
  if (!chave44Impressao(chave)) return;
  try {
    // The component's own recipient folder comes first; the XmlDestinatario folder under the
    // program's home serves when the component is absent or has none set.
    const std::string pasta = form_.qbkNFe1 ? form_.qbkNFe1->DiretorioXmlDestinatario() : std::string();
    const fs::path dir = pasta.empty() ? form_.inicio().home / "XmlDestinatario" : fs::path(fb::toPosixPath(pasta));
    const fs::path arquivo = dir / s("CamposExtraDanfe_" + chave + ".txt");
    // With an error code a failed removal does not throw, and a missing file is no error. The old
    // file goes first so that a write that fails does not leave earlier fields behind for this
    // key.
    std::error_code ec;
    fs::remove(arquivo, ec);
    if (ec) form_.LogDebug("CamposExtraDanfe: " + QString::fromStdString(ec.message()));
    fs::create_directories(dir);
    QString texto;
    for (const QString& l : linhas) texto += l + "\r\n";
    // The text is stored in Windows-1252 with CR LF line ends, where an "é" takes one byte instead
    // of the two of UTF-8.
    fb::writeFileAtomic(arquivo, fb::utf8ToWindows1252(s(texto)));
  } catch (const std::exception& ex) {
    form_.LogDebug("CamposExtraDanfe: " + QString::fromUtf8(ex.what()));
  }
}

// For each linked report, runs its queries, builds the data as JSON and hands it with the layout
// to the report renderer. The first error ends the whole run, leaving later reports unprinted; it
// is only shown on the screen and does not change the DANFE's result.
void TImpressaoNFe::ImprimirVinculados(ContextoComando& c, const QString& impressora, const QVariant& registro) {
  (void)c;
  db::Conexao& b = form_.Servidor;
  const db::SqlDialeto& d = b.dialeto();
  const QString p = impressora.trimmed().toUpper();
  db::Resultado rels;
  try {
    QString dicionario = form_.parametros().dicionario.trimmed();
    // SQLite has no other database to name in a query, so the dictionary's file is attached first
    // and its alias replaces the configured name.
    if (b.tipo() == db::TipoBanco::SQLite) {
      b.anexarBanco(form_.UniConnectionDicionario.arquivoSqlite(), "DICIONARIO");
      dicionario = "DICIONARIO";
    }
    rels = b.consultar(sql_impressao::vinculados(d, dicionario), {registro});
  } catch (const std::exception& ex) {
    form_.adicionarTela("Falha na Impressao Relatorio Vinculado " + QString::fromUtf8(ex.what()));
    return;
  }
  // Kept outside the loop: a report whose PARAMETROS is empty uses the layout of the last one that
  // had its own.
  QByteArray layout;
  for (int i = 0; i < rels.tamanho(); ++i) {
    // Names the query in progress for the error line. It is cleared once the data is ready, so
    // that later errors are shown as printing failures.
    QString etapa = "SQLMaster:";
    try {
      // Master rows, each with the rows of the detail queries that its fields select.
      nlohmann::json master = nlohmann::json::array();
      // Without a master query the dataset stays empty and the report is still produced.
      if (!rels.valor(i, "SQL_MASTER").isNull()) {
        const db::Resultado m =
            b.consultarPorNome(rels.valor(i, "SQL_MASTER").toString(), {{"REGISTRO_NFE", registro}});
        for (int r = 0; r < m.tamanho(); ++r) {
          nlohmann::json campos = registroJson(m, r);
          const db::ParametrosNomeados chaves = parametrosDaLinha(m, r);
          for (int k = 1; k <= 5; ++k) {
            // The number is filled to two digits: 1 gives column SQL_SUB01 and, below, dataset
            // Sub01. An empty query is passed over, so the layout finds no dataset of that number.
            const QString sub = QString("SQL_SUB%1").arg(k, 2, 10, QChar('0'));
            const QString sql = rels.valor(i, sub).toString();
            if (sql.trimmed().isEmpty()) continue;
            etapa = QString("SQL_Sub%1:").arg(k, 2, 10, QChar('0'));
            const db::Resultado det = b.consultarPorNome(sql, chaves);
            nlohmann::json itens = nlohmann::json::array();
            for (int dl = 0; dl < det.tamanho(); ++dl) itens.push_back(registroJson(det, dl));
            // The detail rows join the master row's own field list as a field of type dataset,
            // which nests them under that row.
            campos.push_back({{"Name", s(QString("Sub%1").arg(k, 2, 10, QChar('0')))},
                              {"Type", "dataset"},
                              {"Items", itens}});
          }
          master.push_back(std::move(campos));
        }
      }
      etapa.clear();
      const QByteArray novo = bytesPdfBanco(rels.valor(i, "PARAMETROS"));
      if (!novo.isEmpty()) layout = novo;
      fb::platform::TPrintSettings ps;
      ps.DadosImpressao = nlohmann::json::array({{{"Name", "Master"}, {"Type", "dataset"}, {"Items", master}}}).dump();
      ps.ModeloBytes = layout.toStdString();
      auto renderer = fb::platform::TqbkKarstX::DefaultReportRenderer();
      if (!renderer) throw ERobo("Motor de impressão não instalado");
      if (p != "PDF") {
        form_.adicionarTela("Emissão do Rel. Vinculado em: " + impressora);
        // Skips only this report and goes on to the next; an unknown printer is not an error here
        // either.
        if (!impressoraInstalada(p)) continue;
        ps.Impressora = s(impressora.trimmed());
        // A null, zero or negative number of copies prints one; 3 prints three.
        ps.Copias = std::max(1, rels.valor(i, "QUANTIDADE_VIAS").toInt());
        renderer->Imprimir(ps);
      } else {
        form_.adicionarTela("Emissão do Rel. Vinculado em PDF");
        // The index starts at 1, so the first report of note 123 is
        // 000000000000123-000001-Vinculado- and its name. It keeps a report linked twice to one
        // note from overwriting its first file.
        const fs::path pdf = arquivoPdfVinculado(registro, i + 1, rels.valor(i, "RELATORIO").toString());
        fs::create_directories(pdf.parent_path());
        ps.ArquivoDestino = pdf.string();
        ps.FormatoExportacao = 1;
        ps.Titulo = "Robo NF-e Impressoes Vinculadas";
        ps.Autor = s(autorPdf);
        renderer->Exportar(ps);
      }
    } catch (const std::exception& ex) {
      const QString m = QString::fromUtf8(ex.what());
      if (!etapa.isEmpty()) form_.adicionarTela(etapa + "Erro ao Emitir Relatorio Vinculado " + m);
      else form_.adicionarTela("Falha na Impressao Relatorio Vinculado " + m);
      return;
    }
  }
}

}  // namespace robo
