// The NFS-e printing and e-mail, and their installation.
#include "robot/processor/nfse/ImpressaoNFSe.h"

#include "common/Paths.h"
#include "fiscal/nfse/qbkNFSe.h"
#include "fiscal/nfse/qbkNfsePrint.h"
#include "robot/AGENTE_V05.h"
#include "robot/LogsRobo.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/processor/nfse/ProcessarNFSe.h"
#include "robot/processor/nfse/UImpressao_nfs.h"
#include "robot/processor/shared/uExtracaoTexto.h"
#include "robot/uUtilitarios.h"
#include "robot/processor/shared/PdfBanco.h"

#include <QScopeGuard>

namespace robo {

using namespace conversoes;

namespace fs = std::filesystem;

namespace {

// The print object is reached through its base type, so the cast both checks and narrows it. A
// null pointer or another class raises ERobo here, and each use in these routines sits inside a
// try block that turns that into a reported failure. Callers can therefore use the reference
// without testing it.
fb::nfse::TqbkNfsePrint& impressaoDe(fb::nfse::TqbkNFSe& nfse) {
  auto* p = dynamic_cast<fb::nfse::TqbkNfsePrint*>(nfse.GetNfsePrint());
  if (!p) throw ERobo("Objeto de impressão da NFS-e não disponível");
  return *p;
}

// One row's columns by name (invalid when the row or the column is missing).
std::function<QVariant(const QString&)> leitor(const db::Resultado& r) {
  // The row set is captured by value because the callers pass the temporary result of a query. A
  // reference would dangle as soon as that statement ended, while the reader is called later, when
  // the fields are filled.
  return [r](const QString& coluna) {
    if (r.vazio()) return QVariant();
    const int i = r.indiceColuna(coluna);
    return i < 0 ? QVariant() : r.valor(0, i);
  };
}

}  // namespace

// The processor is dereferenced here, so the form must already have one. The form, the mailer and
// the processor are kept as references and must outlive this object.
TImpressaoNFSe::TImpressaoNFSe(TFAgente& form, IEnvioEmail& email)
    : form_(form), email_(email), proc_(*form.Processador) {}

// With `rastro` the debug log receives the very line shown on the screen, time stamp included, so
// the two can be matched.
void TImpressaoNFSe::tela(const QString& texto, bool rastro) {
  const QString linha = dataHoraLog() + texto;
  form_.adicionarLinhaTela(linha);
  if (rastro) form_.LogDebug(linha);
}

// The name depends on the registro alone, so exporting the same note again targets the same file.
fs::path TImpressaoNFSe::arquivoPdf(const QVariant& registro) const {
  return form_.inicio().home / "PDF" / s(Registro15(registro) + "-nfs.PDF");
}

bool TImpressaoNFSe::ConfigurarImpressaoNFSe(ContextoComando& c, const QVariant& empresa, std::string_view xml,
                                             const QVariant& cabecalho) {
  try {
    fb::nfse::TqbkNFSe& nfse = *form_.qbkNFSe1;
    // Modes 0 and 1 are replaced by 2 and 3, and the form keeps the new value for later notes. A
    // form at 0 becomes 2, which the next test leaves alone, so the field filling further down
    // runs for it.
    if (form_.ModoImpressaoNFSe == 0) form_.ModoImpressaoNFSe = 2;
    if (form_.ModoImpressaoNFSe == 1) form_.ModoImpressaoNFSe = 3;
    fb::nfse::TConfiguracoesImpressao& conf = nfse.GetConfiguracoesImpressao();
    conf.SetModoImpressao(static_cast<fb::nfse::TqbkModoImpressaoNFSe>(form_.ModoImpressaoNFSe));
    const ParametrosPagina par = form_.parametros();
    db::Conexao& banco = form_.Servidor;
    const db::SqlDialeto& d = banco.dialeto();
    // The company's coat of arms names a file of the partner-logo folder; anything else (or a
    // failing query) falls back to the setting.
    QString brasao;
    try {
      const db::Resultado r = banco.consultar(sql_impressao_nfse::brasao(d), {empresa});
      const QString nome = r.vazio() ? QString() : TextoColuna(r.valor(0, 0)).trimmed();
      if (!nome.isEmpty()) brasao = q(ArquivoLogoParceiro(form_.PastaLogosParceiro, nome).string());
    } catch (const std::exception&) {
    }
    // A blank name in the company's row counts as none, since it was trimmed before the test. When
    // the setting is blank too, the print object simply receives an empty text.
    if (brasao.isEmpty()) brasao = par.brasaoCidade.trimmed();
    fb::nfse::TqbkNfsePrint& impressao = impressaoDe(nfse);
    impressao.CarregarXml(xml);
    impressao.DefinirValorConfig("BrasaoMunicipio", s(brasao));
    impressao.DefinirValorConfig("LogotipoEmitente", s(par.logoEmitente.trimmed()));
    impressao.DefinirValorConfig("Titulo", s(par.tituloNFSe.trimmed()));
    impressao.DefinirValorConfig("SecretariaResponsavel", "SECRETARIA MUNICIPAL DE FINANÇAS PÚBLICAS");
    impressao.DefinirValorConfig("SubtituloNFSe", "NOTA FISCAL DE SERVIÇOS ELETRÔNICA - NFS-e");
    impressao.DefinirValorConfig("SubtituloRPS", "RECIBO PROVISÓRIO DE SERVIÇO - RPS");
    impressao.DefinirValorConfig("ArquivoMunicipios",
                                 (fs::path(nfse.GetDiretorioTemplates()) / "Impressao" / "municipios.txt").string());
    // The mode is read back from the component's settings, not from the form. Modes other than 2
    // and 3 skip both queries and the filling of the fields.
    const int modo = static_cast<int>(conf.GetModoImpressao());
    if (modo == 2 || modo == 3) {
      FontesCamposImpressaoNFSe fontes;
      fontes.empresa = leitor(banco.consultar(sql_impressao_nfse::printRps(d), {empresa}));
      // Only the TX2 road has a header row; the eDOC road's header and value fields stay empty
      // texts and zero values.
      if (cabecalho.isValid())
        fontes.cabecalho = leitor(banco.consultar(sql_impressao_nfse::cabecalho(d), {cabecalho}));
      PreencherCamposImpressao(impressao, q(nfse.GetCidade()), modo, fontes);
    }
    return true;
  } catch (const std::exception& ex) {
    proc_.LogFalha(c, " Erro ao Tentar configurar " + erro(ex));
    c.ErroImpressao = true;
    return false;
  }
}

void TImpressaoNFSe::ImprimirNFSe(ContextoComando& c, const QString& impressora, const QVariant& empresa,
                                  const RespostaXml& xml, const QVariant& registro, const QVariant& cabecalho) {
  // Cleared ahead of the early return, so a note that is not printed does not keep the flag of an
  // earlier call.
  c.ErroImpressao = false;
  if (!form_.parametros().emitirNFSe || c.Situacao != situacao::Autorizada) return;
  ConfigurarImpressaoNFSe(c, empresa, xml.vista(), cabecalho);
  fb::nfse::TqbkNFSe& nfse = *form_.qbkNFSe1;
  form_.LogDebug("Zorlen:Imprime_nfs-e - ArquivoMunicipios: " + q(nfse.GetConfiguracoesImpressao().GetArquivoMunicipios()));
  form_.LogDebug("Zorlen:Imprime_nfs-e - ArquivoRtm: " + q(nfse.GetConfiguracoesImpressao().GetArquivoRtm()));
  tela(" Preparando Impressão da NFS-e", true);
  const QString nome = impressora.trimmed();
  // Trimming and upper-casing make " pdf " select the export just as "PDF" does.
  const bool pdf = nome.toUpper() == "PDF";
  const fs::path arquivo = arquivoPdf(registro);
  // Shared by the PDF-only choice and by the copy kept after printing. It creates the folder first
  // and lets exceptions through, so each caller reports the failure with its own message.
  const auto exportar = [&] {
    fs::create_directories(arquivo.parent_path());
    impressaoDe(nfse).ExportarDocumentoParaPDF(std::string(), std::string(), arquivo.string(), 1);
  };
  try {
    if (!pdf) {
      // An unknown printer is not an exception: it sets its own status and the run goes on to the
      // PDF below.
      if (form_.ImpressoraDoRobo(nome)) {
        tela(" Emissão da NFS-e em: " + nome, true);
        impressaoDe(nfse).ImprimirDocumento(std::string(), std::string(), s(nome));
        proc_.StatusImpressao = situacao::Impressa;
      } else {
        tela(" Impressora não Encontradda " + nome);
        proc_.StatusImpressao = situacao::ImpressoraNaoEncontrada;
      }
    } else {
      tela(" Emissão da NFS-e em PDF", true);
      // The path travels in the command because the final status write takes the file from there
      // to store it in the database.
      c.ArquivoPDF = q(arquivo.string());
      form_.LogDebug("Zorlen: @P1QUILLBROOK: " + q(nfse.GetConfiguracoesImpressao().GetLogotipoEmitente()));
      exportar();
      proc_.StatusImpressao = situacao::Impressa;
    }
  } catch (const std::exception& ex) {
    // The failure stops here, so a printer error does not prevent the PDF export that follows.
    proc_.FalhaImpressao(c, " Erro ao Tentar Imprimir " + erro(ex));
  }
  // For "PDF" the file was already attempted above; going on would export it a second time.
  if (pdf) return;
  // A printed note (or one whose printer is unknown) is kept as PDF as well.
  try {
    tela(" Gera PDF da Danfe", true);
    c.ArquivoPDF = q(arquivo.string());
    tela(" Arquivo: " + c.ArquivoPDF);
    exportar();
    // A successful export ends as Impressa, which also replaces the status left by an unknown
    // printer.
    proc_.StatusImpressao = situacao::Impressa;
  } catch (const std::exception& ex) {
    proc_.FalhaImpressao(c, " Erro ao Tentar Salvar PDF " + erro(ex));
  }
}

void TImpressaoNFSe::EnviarEmailNFSe(ContextoComando& c, const QString& destinatario, const QVariant& empresa,
                                     const RespostaXml& xml, const QString& numero, const QVariant& cabecalho) {
  enviar(c, destinatario, form_.parametros().emailCC, empresa, xml, numero, cabecalho, false);
}

// The invalid header value makes the print set-up skip the header query. With no copy to fall back
// on, an empty recipient means nothing is sent.
void TImpressaoNFSe::EnviarEmailNFSeEdoc(ContextoComando& c, const QString& destinatario, const QVariant& empresa,
                                         const RespostaXml& xml, const QString& numero) {
  enviar(c, destinatario, QString(), empresa, xml, numero, QVariant(), true);
}

// Common to both roads: it builds the texts, fills the component's settings, writes the two
// attachments once and then tries the delivery until one attempt succeeds. `edoc` selects the
// texts and decides whether a failed XML write is fatal. The recipient and the copy come by value
// because they may be rearranged.
void TImpressaoNFSe::enviar(ContextoComando& c, QString destinatario, QString copia, const QVariant& empresa,
                            const RespostaXml& resposta, const QString& numero, const QVariant& cabecalho, bool edoc) {
  const ParametrosPagina par = form_.parametros();
  // With no recipient and a copy X, X becomes the recipient and the copy is emptied, so X is not
  // addressed twice. This must precede the test below, which would otherwise drop the mail.
  if (destinatario.isEmpty() && !copia.isEmpty()) {
    destinatario = copia;
    copia.clear();
  }
  if (!par.enviarEmailNFSe || destinatario.isEmpty()) return;
  fb::nfse::TqbkNFSe& nfse = *form_.qbkNFSe1;
  // Both stay empty until their names are known, which tells the cleanup that there is nothing to
  // delete when a step fails earlier.
  fs::path anexoPdf, anexoXml;
  // The attachments leave the folder however the sending ends.
  const auto apagarAnexos = qScopeGuard([&] {
    // The error-code form of remove keeps a file that cannot be deleted from throwing out of the
    // guard.
    std::error_code ec;
    if (!anexoPdf.empty()) fs::remove(anexoPdf, ec);
    if (!anexoXml.empty()) fs::remove(anexoXml, ec);
  });
  try {
    tela(" Enviando E-Mail com XML e RPS/NFS-e para o Destinatário");
    // A copy, so that the city and texts of this note do not stay in the shared link settings.
    AjustesEmailNFSe a = enderecos;
    a.cidade = q(nfse.GetCidade());
    a.remetente = par.emailRemetente;
    a.assunto = par.assuntoEmail;
    a.corpoEdoc = par.mensagemEmail;
    const EmailNFSe e = edoc ? MontarEmailNFSeEdoc(resposta, numero, a) : MontarEmailNFSe(resposta, numero, a);
    form_.LogDebug("Zorlen: EmailSettings");
    fb::nfse::TqbkEmailSettings& conf = nfse.GetEmailSettings();
    conf.ServidorSmtp = s(par.servidorSmtp.trimmed());
    conf.Usuario = s(par.usuarioEmail);
    conf.Senha = s(par.senhaEmail);
    conf.EmailRemetente = s(par.emailRemetente);
    conf.EmailDestinatario = s(destinatario.trimmed());
    if (!edoc) conf.CC = s(q(conf.CC).trimmed());
    conf.Autenticacao = par.requerAutenticacao;
    conf.Assunto = s(e.assunto);
    conf.Mensagem = s(e.corpo);
    // Only the SMTP type (the component's own e-mail) uses the port.
    if (par.tipoEmail == ParametrosPagina::TipoEmail::Padrao) conf.Porta = PortaSmtp(par);

    // The print object is set up again because printing may have been skipped: ImprimirNFSe
    // returns before its own set-up when the print setting is off.
    ConfigurarImpressaoNFSe(c, empresa, resposta.vista(), cabecalho);
    const fs::path pasta = form_.inicio().home / "PDF";
    fs::create_directories(pasta);
    anexoPdf = pasta / s(e.nomeAnexo + ".PDF");
    anexoXml = pasta / s(e.nomeAnexo + ".XML");
    impressaoDe(nfse).ExportarDocumentoParaPDF(std::string(), std::string(), anexoPdf.string(), 1);
    try {
      gravarTextoArquivoUtf8(anexoXml, resposta.vista());
      resposta.liberarPaginas();
    } catch (const std::exception&) {
      // On the eDOC road the sending goes on after a failed XML write. On the TX2 road the
      // exception reaches the outer handler and the e-mail is marked as failed.
      if (!edoc) throw;
    }

    bool enviado = false;
    QString falha;
    // With zero attempts the loop does not run: the status becomes failed with an empty reason and
    // no failure line. With three, a success on the second skips the third.
    const int tentativas = email_.QuantidadeTentativasEmail();
    for (int i = 1; i <= tentativas && !enviado; ++i) {
      try {
        // Emptied before each attempt, since a text found after the call counts as failure: an
        // error left by attempt 1 would otherwise condemn a successful attempt 2.
        c.ErroEmail.clear();
        // A true result means the delivery type handled the mail, though its error text must still
        // be checked. A false one hands the sending to the component, with the settings filled
        // above.
        if (email_.EnviarEmailPorTipo(&c, destinatario.trimmed(), copia.trimmed(), "S", e.corpo,
                                      IEnvioEmail::ArquivoParaBase64(anexoPdf), IEnvioEmail::ArquivoParaBase64(anexoXml),
                                      e.nomeAnexo, e.assunto)) {
          // The delivery type reports its failure in the command: a failed attempt.
          if (!c.ErroEmail.isEmpty()) throw ERobo(c.ErroEmail);
        } else {
          fb::StringList anexos;
          anexos.Add(anexoPdf.string());
          anexos.Add(anexoXml.string());
          if (!nfse.EnviarEmail(conf.EmailDestinatario, anexos)) throw ERobo("E-mail não enviado");
        }
        enviado = true;
      } catch (const std::exception& ex) {
        // Each failed attempt overwrites the reason, so the last one is what gets reported.
        falha = erro(ex);
      }
    }
    if (!enviado) {
      // Every attempt failed (or none was allowed): the note was not sent, and says so.
      if (tentativas > 0) proc_.LogFalha(c, " ERRO AO CHAMAR O MÉTODO EnviarNotaDestinatario - ERRO:" + falha);
      c.ErroEmail = falha;
      c.StatusEmail = situacao::EmailFalhou;
      return;
    }
    tela(" Enviado E-Mail com XML e RPS/NFS-e para o Destinatário");
    c.ErroEmail.clear();
    c.StatusEmail = situacao::EmailEnviado;
  } catch (const std::exception& ex) {
    // Reached by failures outside the attempts, such as building the texts or exporting the PDF;
    // those are not retried.
    proc_.LogFalha(c, " Erro ao Enviar E-Mail." + erro(ex));
    c.ErroEmail = erro(ex);
    c.StatusEmail = situacao::EmailFalhou;
  }
}

}  // namespace robo
