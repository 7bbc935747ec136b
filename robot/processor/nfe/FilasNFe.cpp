// The e-mail and reprint queues of authorised notes: the note's stored recipient XML is e-mailed
// or printed again through the issue workflow's set-up, printing and e-mail; the queue rows are
// never changed and no closing call is made.
#include "robot/processor/nfe/EventosNFe.h"

#include "common/Paths.h"
#include "fiscal/nfe/component/qbkNFe.h"
#include "robot/AGENTE_V05.h"
#include "robot/LogsRobo.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/processor/nfe/EmailNFe.h"
#include "robot/processor/nfe/ImpressaoNFe.h"
#include "robot/processor/nfe/ProcessarNFe.h"
#include "robot/processor/shared/uExtracaoTexto.h"
#include "robot/processor/shared/PdfBanco.h"

#include <filesystem>

namespace robo {

using namespace conversoes;

namespace fs = std::filesystem;

namespace {

// The queue's columns are all read as text through this one helper, so numbers and flags are
// compared or converted from the same text form.
QString textoFila(const QVariant& v) { return TextoColuna(v); }

// The 44 characters after `<infNFe Id="NFe` of a note's XML.
QString chaveDoConteudo(const QString& xml) {
  // The match is literal: `Id` must directly follow `infNFe` with one space and double quotes. XML
  // written otherwise, or empty, gives an empty key, and XML cut short gives fewer than 44
  // characters; the caller's ChaveAcesso44 test turns both into an error.
  const QString marca = "<infNFe Id=\"NFe";
  const int i = xml.indexOf(marca);
  return i < 0 ? QString() : xml.mid(i + marca.size(), 44);
}

}  // namespace

// Works in two stages. The first reads the queue row and returns on an empty result or a failure,
// before any log row exists. The second writes the XML file, sets the component up, sends, and
// records the outcome in the log and in the note's e-mail status; from there on a failure ends in
// both places.
void TEventosNFe::EnviarEmailFila(ContextoComando& c) {
  db::Conexao& b = form_.Servidor;
  QVariant registroNfe;
  TLogFamilia log(logs_familia::NFE_Log);
  // Until the row has been read registroNfe is null and there is no note to mark, so the status is
  // written only for a number above zero.
  auto falhou = [&] {
    if (textoFila(registroNfe).toDouble() > 0) gravar(sql_eventos_nfe::statusEmail(), {situacao::EmailFalhou, registroNfe});
  };
  db::Resultado r;
  try {
    proc_.MostrarStatus(c, "Re-Envio de E-mail da NFe");
    r = b.consultar(sql_eventos_nfe::reenvioEmail(b.dialeto(), c.verbo), {c.registroValor()});
    if (r.vazio()) {
      proc_.MostrarStatus(c, "Não a Registro para Re-Envio de E-mail da NFe");
      return;
    }
    registroNfe = r.valor(0, "REGISTRO_NFE");
    c.TipoEmissao = textoFila(r.valor(0, "TIPO_EMISSAO")).toInt();
    c.XmlContingencia = r.valor(0, "XML_CONTINGENCIA").toString();
  } catch (const std::exception& ex) {
    // Marking the note may fail for the same reason as the read, such as a lost connection. That
    // second error is dropped so that the first one still reaches the log line below.
    try {
      falhou();
    } catch (const std::exception&) {
    }
    log.descartar();
    proc_.LogFalha(c, " Falha ao Abrir Tabela de Reenvio de Email " + erro(ex));
    return;
  }
  auto col = [&](const QString& nome) { return r.valor(0, nome); };
  const QString xml = col("CONTEUDO").toString();
  try {
    // The stored recipient XML, written where the component's e-mail takes it from (only a
    // complete key names a file).
    const QString chave = chaveDoConteudo(xml);
    // The raise lands in the catch below, which opens the log row, records the message and marks
    // the e-mail as failed.
    if (!ChaveAcesso44(chave)) throw ERobo("Chave de acesso inválida no XML do destinatário: " + chave);
    c.ChaveAcesso = chave;
    const fs::path pasta = form_.inicio().home / "XmlDestinatario";
    fs::create_directories(pasta);
    fb::writeFileAtomic(pasta / s(chave + "-nfe.xml"), s(xml));
    proc_.MostrarStatus(c, "Processando NFe - Registro:" + c.registroTexto() + " -> Enviando e-mail para Destinatário");
    proc_.IncluirLog(c, log, registroNfe, "Envio da DANFE e XML Destinatário por e-mail");
    logoParceiro(textoFila(col("LOGO_PARCEIRO")));
    const QString modelo = textoFila(col("MODELO_DANFE")), tpImp = textoFila(col("XML_tpImp_B21")),
                  cnpj = textoFila(col("XML_CNPJ_C02"));
    // The set-up follows the note's own emission type, 4 going through DPEC. ReimprimirFila
    // differs here: it passes 1 for the other types.
    if (c.TipoEmissao == 4) {
      nfe_->ConfigurarDPEC(c, col("EMPRESA"), modelo, tpImp, cnpj);
    } else if (c.TipoEmissao == 1 || c.TipoEmissao == 2 || c.TipoEmissao == 5 || c.TipoEmissao == 6 ||
               c.TipoEmissao == 7) {
      nfe_->ConfigurarNFe(c, col("EMPRESA"), c.TipoEmissao, "NFE", modelo, tpImp, cnpj);
    }
    // The whole row goes to the mail body: colunasCabecalho keeps the column order, cabecalho
    // gives the value by name. A column added to the query therefore reaches the body without a
    // change here.
    DadosCorpoEmail dados;
    for (int i = 0; i < r.colunas.size(); ++i) {
      dados.colunasCabecalho << r.colunas[i];
      dados.cabecalho[r.colunas[i]] = r.valor(0, i);
    }
    const QString email = textoFila(col("EMAIL"));
    const QString semEnvio = nfe_->email->EnviarEmailNFe(c, email, textoFila(col("EMAIL_CC")), textoFila(col("EMAIL_CCO")), textoFila(col("OBSERVACAO")), xml,
                                dados, registroNfe.toLongLong());
    // Nothing sent is never recorded as sent.
    if (c.ErroEmail.isEmpty() && !c.EmailEntregue && !c.EmailParalelo)
      c.ErroEmail = "E-mail da DANFE não enviado: " + (semEnvio.isEmpty() ? QString("nada foi entregue") : semEnvio);
    // Three outcomes are told apart: an error marks the note as failed, a parallel job leaves both
    // log and status to that job, and a delivery finished here is logged and marked as sent.
    if (!c.ErroEmail.isEmpty()) {
      proc_.GravarLogErro(c, log, c.ErroEmail);
      falhou();
    } else if (c.EmailParalelo) {
      // The mail program's job writes the row and the status once the server has answered.
      log.descartar();
    } else {
      proc_.GravarLog(c, log, "E-MAIL ENVIADO", email);
      gravar(sql_eventos_nfe::statusEmail(), {situacao::EmailEnviado, registroNfe});
    }
  } catch (const std::exception& ex) {
    proc_.LogFalha(c, " ERRO AO Salvar o conteudo do Re-Envio de E-Mail - ERRO:" + erro(ex));
    // An error before IncluirLog, such as an invalid key or a file that cannot be written, leaves
    // no pending log row. One is opened here so that GravarLogErro has a row to complete.
    if (!log.pendente()) proc_.IncluirLog(c, log, registroNfe, "Envio da DANFE e XML Destinatário por e-mail");
    proc_.GravarLogErro(c, log, erro(ex));
    try {
      falhou();
    } catch (const std::exception& ex2) {
      proc_.LogFalha(c, erro(ex2));
    }
  }
  // Reached after a delivery, a failure or a parallel job alike; in the last case the row was
  // already discarded above.
  proc_.PostarLogOuMostrar(c, log);
}

// Reads the note and its extra fields first, then prints through ImprimirNFe and stores the PDF
// that it leaves behind. A failure of either stage becomes a log line and is not raised to the
// caller.
void TEventosNFe::ReimprimirFila(ContextoComando& c) {
  db::Conexao& b = form_.Servidor;
  db::Resultado r;
  QVariant registroNfe;
  QString xml, chave;
  try {
    r = b.consultar(sql_eventos_nfe::reimpressao(b.dialeto(), c.verbo), {c.registroValor()});
    if (r.vazio()) {
      proc_.MostrarStatus(c, "Reimpressão de NFe não encontrada");
      return;
    }
    registroNfe = r.valor(0, "REGISTRO_NFE");
    xml = r.valor(0, "CONTEUDO").toString();
    chave = ObterChaveAcesso(xml, 2);
    // The extra DANFE fields of the note's contributor observations.
    const db::Resultado obs = b.consultar(sql_eventos_nfe::observacoes(b.dialeto()), {registroNfe});
    // An observation with field "Pedido" and text "123" becomes the line "Pedido=123"; one with
    // either part empty is left out. With no observation rows the extra-fields file is not
    // touched.
    if (!obs.vazio()) {
      QStringList campos;
      for (int i = 0; i < obs.tamanho(); ++i) {
        const QString campo = textoFila(obs.valor(i, "XML_xCampo_Z05")), valor = textoFila(obs.valor(i, "XML_xTexto_Z06"));
        if (!campo.isEmpty() && !valor.isEmpty()) campos << campo + "=" + valor;
      }
      nfe_->GravarCamposExtraDanfe(chave, campos);
    }
  } catch (const std::exception&) {
    proc_.LogFalha(c, " Erro ao Abrir Registro de Re-Impressão");
    return;
  }
  auto col = [&](const QString& nome) { return r.valor(0, nome); };
  try {
    proc_.MostrarStatus(c, "Processando Reimpressão de NFe - Registro:" + textoFila(registroNfe));
    c.TipoEmissao = textoFila(col("TIPO_EMISSAO")).toInt();
    c.XmlContingencia = col("XML_CONTINGENCIA").toString();
    c.ChaveAcesso = chave;
    logoParceiro(textoFila(col("LOGO_PARCEIRO")));
    const QString modelo = textoFila(col("MODELO_DANFE")), tpImp = textoFila(col("XML_tpImp_B21")),
                  cnpj = textoFila(col("XML_CNPJ_C02"));
    // Types 6 and 7 are set up as type 1 too, so that no earlier command's company prints them.
    if (c.TipoEmissao == 4) nfe_->ConfigurarDPEC(c, col("EMPRESA"), modelo, tpImp, cnpj);
    else if (c.TipoEmissao == 1 || c.TipoEmissao == 2 || c.TipoEmissao == 5 || c.TipoEmissao == 6 || c.TipoEmissao == 7)
      nfe_->ConfigurarNFe(c, col("EMPRESA"), 1, "NFE", modelo, tpImp, cnpj);
    // With "S" and queue number 57 the PDF goes to PDF/57/, the folder from which ImprimirNFe
    // builds its path. The flag also makes it export a PDF when the note goes to a real printer.
    if (textoFila(col("GUARDAR_PDF")) == "S") {
      c.GuardarPdfBanco = true;
      // The queue's number as the subfolder (a number never leaves the PDF folder).
      const QString pasta = textoFila(col("REIMPRESSAO"));
      c.PastaPDF = "PDF/" + pasta + "/";
      fs::create_directories(form_.inicio().home / "PDF" / s(pasta));
    } else {
      c.GuardarPdfBanco = false;
    }
    // Cleared so that the test after printing sees only a path set by this reprint, not one left
    // from before.
    c.ArquivoPDF.clear();
    NotaImpressao n;
    n.impressora = textoFila(col("IMPRESSORA"));
    n.xmlDestinatario = xml;
    n.numero = col("XML_nNF_B08").toDouble();
    n.registro = registroNfe;
    nfe_->impressao->ImprimirNFe(c, n);
    // ImprimirNFe sets the path before it exports, so the path alone does not prove that a file
    // exists; ErroImpressao must be clear too. With the DANFE switched off on the settings page
    // the path stays empty and nothing is stored.
    if (!c.ArquivoPDF.isEmpty() && !c.ErroImpressao) {
      form_.adicionarLinhaTela(dataHoraLog() + "Gravando PDF no BD");
      // Caught apart from the printing, so that a database failure is logged as such and not as a
      // failed reprint.
      try {
        gravar(sql_eventos_nfe::pdfReimpressao(),
               {arquivoPdfBanco(fb::toPosixPath(s(c.ArquivoPDF)), b.tipo()), situacao::ReimpressaoPdf, registroNfe});
      } catch (const std::exception&) {
        proc_.LogFalha(c, " Falha ao Gravar PDF na Base");
      }
    }
  } catch (const std::exception& ex) {
    proc_.LogFalha(c, " Erro ao Tentar Re-Imprimir " + erro(ex));
  }
}

}  // namespace robo
