// The reprint and resend queues of the ERP's electronic documents (MANAGER_EDOCS): the document's
// stored recipient XML is printed or e-mailed again through the MDF-e printing and e-mail; the
// document's row gets the PDF and the print or e-mail status, its log a row; the queue rows are
// never changed and no closing call is made.
#include "robot/processor/mdfe/ImpressaoMDFe.h"

#include "common/Paths.h"
#include "robot/AGENTE_V05.h"
#include "robot/LogsRobo.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/processor/mdfe/ProcessarMDFe.h"
#include "robot/processor/shared/uExtracaoTexto.h"
#include "robot/uUtilitarios.h"
#include "robot/processor/shared/PdfBanco.h"

namespace robo {

using namespace conversoes;

namespace fs = std::filesystem;

namespace {

QString textoFila(const QVariant& v) { return TextoColuna(v); }

// A document row that exists: its number is above 0.
bool documentoConhecido(const QVariant& registro) { return textoFila(registro).toDouble() > 0; }

// Takes `tamanho` characters right after the first occurrence of `marca`, or an empty text when
// the mark is absent. If the text ends sooner, `mid` returns what is left, so a cut-off document
// gives a short key rather than an error: callers that need a whole key must check it.
QString depois(const QString& xml, const QString& marca, int tamanho) {
  const int i = xml.indexOf(marca);
  return i < 0 ? QString() : xml.mid(i + marca.size(), tamanho);
}

}  // namespace

// The species is compared trimmed and in upper case, so " nfe " counts as "NFE". The NFE and CTE
// marks match literally: the Id must be the element's first attribute, one space after its name,
// in double quotes. Any other species gives an empty key.
QString ChaveDocumentoGenerico(const QString& especie, const QString& xml) {
  const QString e = especie.trimmed().toUpper();
  if (e == "NFE") return depois(xml, "<infNFe Id=\"NFe", 44);
  if (e == "CTE") return depois(xml, "<infCTe Id=\"CTe", 44);
  if (e == "MDF") return ExtrairEntre(xml, "Id=\"MDF", "\"><ide");
  return QString();
}

// `form.Processador` is dereferenced here, so it must already be set when the queues are built.
TFilasGenericas::TFilasGenericas(TFAgente& form, TFluxoMDFe& mdfe, TImpressaoMDFe& impressao)
    : form_(form), mdfe_(mdfe), impressao_(impressao), proc_(*form.Processador) {}

// Turns a write that still fails after the spaced attempts into an exception. `ultima` is
// overwritten by each message, so the ERobo thrown carries only the last one. Callers inside an
// error path must catch it themselves.
void TFilasGenericas::gravarDocumento(const QString& sql, const QVariantList& params) {
  QString ultima;
  if (!proc_.GravarComTentativas([&] { form_.Servidor.executar(sql, params); },
                                 [&](const QString& m) { ultima = m; }, 5, mdfe_.pausaGravacaoMs))
    throw ERobo(ultima);
}

// ----------------------------------------------------------------------------- PROCESSAR_REIMPRESSAO

void TFilasGenericas::ProcessarReimpressao(ContextoComando& c) {
  db::Conexao& b = form_.Servidor;
  db::Resultado r;
  try {
    // The command's number is the key of the queue row, not of the document; the document's own
    // number comes from REGISTRO_eDOC in the row found.
    r = b.consultar(sql_filas_genericas::reimpressao(b.dialeto()), {c.registroValor()});
  } catch (const std::exception&) {
    proc_.LogFalha(c, " Erro ao Abrir Registro de Re-Impressão");
    return;
  }
  if (r.vazio()) {
    proc_.MostrarStatus(c, "Reimpressão da DAMDFE não encontrada");
    return;
  }
  // Only row 0 is read: the query sorts the document's log rows newest first, so it holds the
  // latest stored recipient XML.
  auto col = [&](const QString& nome) { return r.valor(0, nome); };
  const QVariant registro = col("REGISTRO_eDOC");
  proc_.MostrarStatus(c, "Processando Reimpressão - Registro:" + textoFila(registro));
  TLogFamilia log(logs_familia::MANAGER_Log);
  const QString impressora = textoFila(col("IMPRESSORA"));
  // Common ending of a reprint that failed by exception. It opens a log row only if none is
  // pending, because the failure may come before or after step 4, then marks the document 13. That
  // last write has its own catch, since this runs inside the handlers below and an exception here
  // would leave the method before the log is posted.
  const auto falha = [&](const QString& mensagem) {
    if (!log.pendente()) proc_.IncluirLog(c, log, registro, "Reimpressão da DAMDFE em: " + impressora);
    proc_.GravarLogErro(c, log, mensagem);
    try {
      if (documentoConhecido(registro)) gravarDocumento(sql_filas_genericas::statusImpressao(), {13, registro});
    } catch (const std::exception& ex) {
      proc_.LogFalha(c, erro(ex));
    }
  };
  try {
    // 2.
    const QString especie = textoFila(col("NF_ESPECIE")).trimmed().toUpper();
    const QString xml = col("CONTEUDO").toString();
    c.ChaveAcesso = ChaveDocumentoGenerico(especie, xml);
    proc_.DefinirLogoParceiro(textoFila(col("LOGO_PARCEIRO")));
    // 3. The company's numbers.
    const db::Resultado emp = b.consultar(sql_filas_genericas::empresa(b.dialeto()), {col("EMPRESA")});
    const QString cnpj = emp.vazio() ? QString() : textoFila(emp.valor(0, "CNPJ"));
    // 4.
    proc_.IncluirLog(c, log, registro, "Reimpressão da DAMDFE em: " + impressora);
    // Read before the set-up below, which takes it as an argument. A null or non-numeric column
    // becomes 0.
    c.TipoEmissao = textoFila(col("TIPO_EMISSAO")).toInt();
    if (especie == "MDF") mdfe_.ConfigurarMDFe(c, col("EMPRESA"), c.TipoEmissao, cnpj);
    // 5.
    c.ArquivoPDF.clear();
    impressao_.ImprimirMDFe(c, impressora, xml, textoFila(col("NF_NUMERO")), registro);
    // 6.
    if (c.ArquivoPDF.isEmpty() || c.ErroImpressao) {
      // A print that ends without a PDF or with ErroImpressao set gives 12, while an exception
      // gives 13 through `falha`. If writing the 12 itself fails, the outer handler takes over and
      // tries 13.
      proc_.GravarLogErro(c, log, "ERRO: ReImpressão Verifique log");
      if (documentoConhecido(registro)) gravarDocumento(sql_filas_genericas::statusImpressao(), {12, registro});
    } else {
      try {
        proc_.GravarLog(c, log, "ReImpressão DAMDFE", impressora);
        form_.adicionarLinhaTela(dataHoraLog() + "Gravando PDF no BD");
        // The PDF and status 6 go in one UPDATE, so the document is not marked 6 without its file.
        // When this fails, the printing has already been done, yet the document still ends at 13.
        gravarDocumento(sql_filas_genericas::pdfImpressao(),
                        {arquivoPdfBanco(fb::toPosixPath(s(c.ArquivoPDF)), b.tipo()), 6, registro});
      } catch (const std::exception& ex) {
        proc_.LogFalha(c, " Falha ao Gravar PDF na Base");
        falha(erro(ex));
      }
    }
  } catch (const std::exception& ex) {
    proc_.LogFalha(c, " Erro ao Tentar Re-Imprimir " + erro(ex));
    falha(erro(ex));
  }
  proc_.PostarLogOuMostrar(c, log);
}

// ----------------------------------------------------------------------------- PROCESSAR_REENVIOEMAIL

void TFilasGenericas::ProcessarReenvioEmail(ContextoComando& c) {
  db::Conexao& b = form_.Servidor;
  db::Resultado r;
  proc_.MostrarStatus(c, "Re-Envio de E-mail da DAMDFE");
  try {
    r = b.consultar(sql_filas_genericas::reenvioEmail(b.dialeto()), {c.registroValor()});
  } catch (const std::exception& ex) {
    // The document is not known when its queue row cannot be read.
    proc_.LogFalha(c, " Falha ao Abrir Tabela de Reenvio de Email " + erro(ex));
    return;
  }
  if (r.vazio()) {
    proc_.MostrarStatus(c, "Não a Registro para ReEnvio de E-mail DAMDFE");
    return;
  }
  auto col = [&](const QString& nome) { return r.valor(0, nome); };
  const QVariant registro = col("REGISTRO_eDOC");
  const QString etapa = "Envio da DAMDFE e XML Destinatário por e-mail";
  const QString email = textoFila(col("EMAIL_DESTINATARIO"));
  TLogFamilia log(logs_familia::MANAGER_Log);
  // Skips the write when the queue row points to no real document (number null, zero or not
  // numeric). It can throw, through gravarDocumento.
  const auto statusEmail = [&](int status) {
    if (documentoConhecido(registro)) gravarDocumento(sql_filas_genericas::statusEmail(), {status, registro});
  };
  try {
    // 2. The stored XML beside the others (only a complete key names a file).
    c.TipoEmissao = textoFila(col("TIPO_EMISSAO")).toInt();
    const QString especie = textoFila(col("NF_ESPECIE")).trimmed().toUpper();
    const QString xml = col("CONTEUDO").toString();
    // If the check below rejects the key, no file has been written and no log row opened yet; the
    // handler at the end opens the row and marks the document 13.
    const QString chave = ChaveDocumentoGenerico(especie, xml);
    if (!ChaveAcesso44(chave))
      throw ERobo("Chave de acesso inválida no XML do documento " + especie + ": " + chave);
    c.ChaveAcesso = chave;
    const fs::path pasta = form_.inicio().home / "XmlDestinatario";
    fs::create_directories(pasta);
    // Written whatever the species, so an NFE or CTE also leaves its XML here although step 4 then
    // declines to send it.
    fb::writeFileAtomic(pasta / s(chave + ".XML"), s(xml));
    // The e-mail reads "<key>-mdfe.xml", which the issue wrote: put back from the row when gone.
    if (especie == "MDF" && !fb::findInFolderNoCase(pasta, s(chave + "-mdfe.xml")))
      fb::writeFileAtomic(pasta / s(chave + "-mdfe.xml"), s(xml));
    // 3.
    proc_.MostrarStatus(c, "Processando Envio Email - Registro:" + textoFila(registro) +
                               " -> Enviando e-mail para Destinatário");
    proc_.IncluirLog(c, log, registro, etapa);
    proc_.DefinirLogoParceiro(textoFila(col("LOGO_PARCEIRO")));
    // 4. Only a manifest is sent; nothing sent is never recorded as sent.
    c.ErroEmail.clear();
    if (especie == "MDF") {
      mdfe_.ConfigurarMDFe(c, col("EMPRESA"), c.TipoEmissao, textoFila(col("INSCRICAO_FEDERAL")));
      // Set to pending before the call so that only a change to EmailEnviado during it counts as
      // sent; a value left from earlier would hide an e-mail that never went out.
      c.StatusEmail = situacao::EmailPendente;
      impressao_.EnviarEmailMDFe(c, email, chave);
      // Nothing sent is said with its cause: the setting switched off, or the row without an address.
      if (c.ErroEmail.isEmpty() && c.StatusEmail != situacao::EmailEnviado) {
        // The setting is tested before the address, so with both at fault the message names the
        // setting. This general text stays when neither explains it.
        QString causa = "nada foi entregue";
        if (!form_.parametros().enviarEmailMDFe)
          causa = "envio de e-mail da MDF-e desligado (\"MDF-e - Envio de e-Mail Após Emissão\" na página \"Conf. E-Mail\")";
        else if (email.trimmed().isEmpty())
          causa = "sem destinatário (EMAIL_DESTINATARIO da fila vazio)";
        // Filling ErroEmail is what sends step 5 down its error branch, giving status 13 instead
        // of 10.
        c.ErroEmail = "E-mail da DAMDFE não enviado: " + causa;
      }
    } else {
      c.ErroEmail = "Reenvio de e-mail da DAMDFE não disponível para documentos " + especie;
    }
    // 5.
    if (!c.ErroEmail.isEmpty()) {
      proc_.GravarLogErro(c, log, c.ErroEmail);
      statusEmail(13);
    } else {
      proc_.GravarLog(c, log, "E-MAIL DAMDFE REENVIADO", email);
      statusEmail(10);
    }
  } catch (const std::exception& ex) {
    proc_.LogFalha(c, " ERRO AO Salvar o conteudo do ReEnvio de E-Mail - ERRO:" + erro(ex));
    // The failure may come before step 3 opened the log row, as with an invalid key, or after the
    // row was closed, as when writing the status fails.
    if (!log.pendente()) proc_.IncluirLog(c, log, registro, etapa);
    proc_.GravarLogErro(c, log, erro(ex));
    try {
      statusEmail(13);
    } catch (const std::exception& ex2) {
      proc_.LogFalha(c, erro(ex2));
    }
  }
  proc_.PostarLogOuMostrar(c, log);
}

// ----------------------------------------------------------------------------- SQL

namespace sql_filas_genericas {

namespace {
// Shared SELECT of both queues, with one result row per log row of the document. It stops before
// WHERE so callers can add joins, which must avoid the aliases A, B and C. `colunasFila` must not
// be empty or end in a comma, since the text after it begins with one.
QString documento(const db::SqlDialeto& d, const QString& fila, const QString& colunasFila) {
  return "SELECT A.REGISTRO_eDOC, B.CONTEUDO, " + colunasFila +
         ", C.NF_ESPECIE, C.NF_NUMERO, C.REG_MASTER_ORIGEM, C.LOGO_PARCEIRO, C.EMPRESA, C.MODELO_DANFE, "
         "C.TIPO_EMISSAO FROM " +
         d.semBloqueio(fila, "A") + " JOIN " + d.semBloqueio("MANAGER_EDOC_LOG", "B") +
         " ON B.REGISTRO_eDOC = A.REGISTRO_eDOC JOIN " + d.semBloqueio("MANAGER_EDOCS", "C") +
         " ON C.REGISTRO_eDOC = A.REGISTRO_eDOC";
}
}  // namespace

QString reimpressao(const db::SqlDialeto& d) {
  // The join to the log is an inner one: a document without a recipient XML row gives an empty
  // result, which ProcessarReimpressao reports as not found.
  return documento(d, "MANAGER_EDOCS_REIMPRESSAO", "A.IMPRESSORA") +
         " WHERE A.MANAGER_EDOC_REIMPRESSAO = ? AND B.STATUS = 'XML DO DESTINATARIO' ORDER BY B.REGISTRO_LOG DESC";
}

QString reenvioEmail(const db::SqlDialeto& d) {
  // LEFT JOINs keep the queue row when the company or its entity is missing; INSCRICAO_FEDERAL is
  // then null and the resend goes on.
  return documento(d, "MANAGER_EDOCS_REENVIO_EMAIL",
                   "A.OBSERVACAO, A.EMAIL_DESTINATARIO, " + d.soNumero("E.INSCRICAO_FEDERAL") + " AS INSCRICAO_FEDERAL") +
         " LEFT JOIN " + d.semBloqueio("EMPRESAS_USUARIAS", "D") + " ON D.EMPRESA_USUARIA = C.EMPRESA LEFT JOIN " +
         d.semBloqueio("ENTIDADES", "E") +
         " ON E.ENTIDADE = D.ENTIDADE WHERE A.MANAGER_EDOCS_REENVIO_EMAIL = ? AND B.STATUS = 'XML DO DESTINATARIO' "
         "ORDER BY B.REGISTRO_LOG DESC";
}

// Inner join: a company without an entity gives no row, which the reprint turns into an empty
// CNPJ.
QString empresa(const db::SqlDialeto& d) {
  return "SELECT " + d.soNumero("B.INSCRICAO_FEDERAL") + " AS CNPJ, " + d.soNumero("B.INSCRICAO_MUNICIPAL") +
         " AS INSCRICAO_MUNICIPAL FROM " + d.semBloqueio("EMPRESAS_USUARIAS", "A") + " JOIN " +
         d.semBloqueio("ENTIDADES", "B") + " ON B.ENTIDADE = A.ENTIDADE WHERE A.EMPRESA_USUARIA = ?";
}

// Parameters bind by position: the file, the status, then the document. The two statements below
// take the status first as well.
QString pdfImpressao() { return "UPDATE MANAGER_EDOCS SET PDF = ?, STATUS_IMPRESSAO = ? WHERE REGISTRO_eDOC = ?"; }
QString statusImpressao() { return "UPDATE MANAGER_EDOCS SET STATUS_IMPRESSAO = ? WHERE REGISTRO_eDOC = ?"; }
QString statusEmail() { return "UPDATE MANAGER_EDOCS SET STATUS_EMAIL = ? WHERE REGISTRO_eDOC = ?"; }

QStringList todas(const db::SqlDialeto& d) {
  return {reimpressao(d), reenvioEmail(d), empresa(d), pdfImpressao(), statusImpressao(), statusEmail()};
}

}  // namespace sql_filas_genericas

}  // namespace robo
