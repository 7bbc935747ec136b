// The DAMDFE printing and the manifest's e-mail, and their installation.
#include "robot/processor/mdfe/ImpressaoMDFe.h"

#include "common/Paths.h"
#include "fiscal/mdfe/qbkMDFe.h"
#include "robot/AGENTE_V05.h"
#include "robot/LogsRobo.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/processor/shared/EnvioEmail.h"
#include "robot/processor/mdfe/ProcessarMDFe.h"
#include "robot/processor/shared/uExtracaoTexto.h"
#include "robot/uUtilitarios.h"
#include "robot/processor/shared/PdfBanco.h"

namespace robo {

using namespace conversoes;

namespace fs = std::filesystem;

namespace {

// The issuer number the designer's DAMDFE item sets the component up with: the demo company's.
const QString kCnpjEmissorExemplo = "11222333000181";

}  // namespace

// Only references are kept, so the form, the workflow and the e-mail object must outlive this one.
// The form must already have its Processador, because it is dereferenced here.
TImpressaoMDFe::TImpressaoMDFe(TFAgente& form, TFluxoMDFe& mdfe, IEnvioEmail& email)
    : form_(form), mdfe_(mdfe), email_(email), proc_(*form.Processador) {}

void TImpressaoMDFe::tela(const QString& texto) { form_.adicionarLinhaTela(dataHoraLog() + texto); }

// For a 44-digit key this must give the same name, capitals of ".PDF" included, as the path
// EnviarEmailMDFe builds. That is how the e-mail finds the file the printing exported instead of
// exporting it again.
fs::path TImpressaoMDFe::arquivoPdf(const QString& chave, const QVariant& registro) const {
  const QString nome = ChaveAcesso44(chave) ? chave : Registro15(registro);
  return form_.inicio().home / "PDF" / s(nome + "-mdfe.PDF");
}

std::string TImpressaoMDFe::gabarito() const {
  const QString g = form_.parametros().gabaritoMDFe.trimmed();
  if (g.isEmpty()) return std::string();
  // The configured text is converted before the test for a relative path, which follows the
  // platform's own path rules.
  const fs::path p(fb::toPosixPath(s(g)));
  return (p.is_relative() ? form_.inicio().home / p : p).string();
}

void TImpressaoMDFe::ImprimirMDFe(ContextoComando& c, const QString& impressora, const QString& xml,
                                  const QString& numero, const QVariant& registro) {
  (void)numero;
  // Reset before the setting is tested, so a command that prints nothing does not carry an earlier
  // failure.
  c.ErroImpressao = false;
  const ParametrosPagina par = form_.parametros();
  // Leaves StatusImpressao as the caller set it; in the issue workflow that is ImpressaoPendente.
  if (!par.emitirDamdfe) return;
  fb::mdfe::TqbkMDFe& mdfe = *mdfe_.qbkMDFe1;
  // Every emission type is printed: only authorised or stored manifests come here.
  const auto exportar = [&] {
    const fs::path pdf = arquivoPdf(c.ChaveAcesso, registro);
    // GravarStatusFinalMDFe stores the file named here in the manifest's row. The name is set
    // before the export, so it stays in the command even when the export throws.
    c.ArquivoPDF = QString::fromStdString(pdf.string());
    fs::create_directories(pdf.parent_path());
    mdfe.ExportarMDFe(s(xml), gabarito(), 1, pdf.string());
  };
  try {
    tela(" Preparando Impressão da DAMDFE");
    const QString nome = impressora.trimmed();
    if (nome.toUpper() != "PDF") {
      // An unknown printer is a status and not an exception, so the PDF step below still runs for
      // it.
      if (form_.ImpressoraDoRobo(nome)) {
        tela(" Emissão da DAMDFE em: " + nome);
        mdfe.ImprimirMDFe(s(xml), gabarito(), s(nome));
        proc_.StatusImpressao = situacao::Impressa;
      } else {
        tela(" Impressora não Encontradda " + nome);
        proc_.StatusImpressao = situacao::ImpressoraNaoEncontrada;
      }
      // A failed PDF gets its own message here, apart from a failed print. When ImprimirMDFe
      // throws, control goes straight to the outer handler and no PDF is made.
      try {
        if (c.GuardarPdfBanco) {
          tela(" Gera PDF da Danfe");
          form_.LogDebug(dataHoraLog() + " Gera PDF da Danfe");
          exportar();
          // An unknown printer keeps its "6": the PDF is stored, nothing was printed.
          if (proc_.StatusImpressao != situacao::ImpressoraNaoEncontrada) proc_.StatusImpressao = situacao::Impressa;
        }
      } catch (const std::exception& ex) {
        proc_.FalhaImpressao(c, " Erro ao Tentar Salvar PDF " + erro(ex));
      }
    } else {
      tela(" Emissão da DAMDFE em PDF");
      // Here the export is the print itself, so it does not depend on GuardarPdfBanco.
      exportar();
      proc_.StatusImpressao = situacao::Impressa;
    }
  } catch (const std::exception& ex) {
    proc_.FalhaImpressao(c, " Erro ao Tentar Imprimir " + erro(ex));
  }
}

void TImpressaoMDFe::EnviarEmailMDFe(ContextoComando& c, const QString& email, const QString& chave) {
  c.ErroEmail.clear();
  const ParametrosPagina par = form_.parametros();
  // Leaves StatusEmail as the caller set it, with the error text already cleared.
  if (!par.enviarEmailMDFe || email.trimmed().isEmpty()) return;
  tela(" Enviando E-Mail com XML e DAMDFE para o Destinatário");
  fb::mdfe::TqbkMDFe& mdfe = *mdfe_.qbkMDFe1;
  const fs::path home = form_.inicio().home;
  // The log gets the context and the message together, while the command's ErroEmail keeps the
  // message alone.
  const auto falhou = [&](const QString& texto, const QString& mensagem) {
    proc_.LogFalha(c, texto + mensagem);
    c.ErroEmail = mensagem;
    c.StatusEmail = situacao::EmailFalhou;
  };
  try {
    // Only a complete key names the files.
    if (!ChaveAcesso44(chave)) throw ERobo("Chave de acesso inválida para o e-mail da MDF-e: " + chave);
    const fs::path pdf = home / "PDF" / s(chave + "-mdfe.PDF");
    // etapaFinal calls this method before the final status is written, so a PDF made only for the
    // e-mail is stored in the row too.
    c.ArquivoPDF = QString::fromStdString(pdf.string());
    // Filled in for both kinds of delivery, since the component also sends when the delivery type
    // returns false below.
    fb::mdfe::TqbkEmailSettings& e = mdfe.EmailSettings();
    e.Autenticacao = par.requerAutenticacao;
    e.Assunto = "DAMDFE E XML DO DESTINATÁRIO";
    e.Mensagem = s(par.mensagemEmail);
    e.EmailRemetente = s(par.emailRemetente);
    e.EmailDestinatario = s(email.trimmed());
    // Only the SMTP type (the component's own e-mail) uses the port.
    if (par.tipoEmail == ParametrosPagina::TipoEmail::Padrao) e.Porta = PortaSmtp(par);
    e.ServidorSmtp = s(par.servidorSmtp);
    e.Usuario = s(par.usuarioEmail);
    e.Senha = s(par.senhaEmail);
    try {
      // The recipient XML the issue wrote under the key (the reply holds the same manifest).
      const QString xml = LerXmlDestinatario(home, chave + "-mdfe.xml");
      // Exported once, ahead of the attempts: a failure here ends the e-mail without a retry.
      if (!fs::exists(pdf)) {
        fs::create_directories(pdf.parent_path());
        mdfe.ExportarMDFe(s(xml), gabarito(), 1, pdf.string());
      }
      const int tentativas = email_.QuantidadeTentativasEmail();
      // With 3 attempts, failures 1 and 2 are swallowed and the third is rethrown to the handler
      // that sets the failed status.
      for (int i = 1; i <= tentativas; ++i) {
        try {
          if (par.tipoEmail != ParametrosPagina::TipoEmail::Padrao) {
            // The lookup ignores case because the same file is also named with "-mdfe.XML", as in
            // etapaFinal.
            const fs::path arquivoXml = fb::resolveNoCase(home / "XmlDestinatario" / s(chave + "-mdfe.xml"));
            // Cleared for each attempt; otherwise the text left by attempt 1 would make a
            // successful attempt 2 count as failed.
            c.ErroEmail.clear();
            if (email_.EnviarEmailPorTipo(&c, email.trimmed(), QString(), "S", "Encaminhado a DANDFE.",
                                          IEnvioEmail::ArquivoParaBase64(pdf), IEnvioEmail::ArquivoParaBase64(arquivoXml),
                                          "DAMDFE " + chave, "DAMDFE em PDF e XML")) {
              // The delivery type reports its failure in the command: a failed attempt.
              if (!c.ErroEmail.isEmpty()) throw ERobo(c.ErroEmail);
              break;
            }
          }
          // Reached for the Padrao type, or within the same attempt when the delivery type
          // returned false.
          mdfe.EnviaEmailXMLMDFe(s(xml), pdf.string(), std::string());
          break;
        } catch (const std::exception&) {
          if (i >= tentativas) throw;
        }
      }
    } catch (const std::exception& ex) {
      falhou(" ERRO AO CHAMAR O MÉTODO EnviaEmailXMLMDFe - ERRO:", erro(ex));
      return;
    }
    tela(" Enviado E-Mail com XML e DAMDFE para o Destinatário");
    // A delivery type that returned false may have left its text here before the component sent
    // the message.
    c.ErroEmail.clear();
    c.StatusEmail = situacao::EmailEnviado;
  } catch (const std::exception& ex) {
    falhou(" Erro ao Enviar E-Mail.", erro(ex));
  }
}

// ----------------------------------------------------------------------------- installation

std::shared_ptr<TImpressaoMDFe> InstalarImpressaoMDFe(TFAgente& form, std::shared_ptr<TFluxoMDFe> mdfe,
                                                      std::shared_ptr<IRecursosImpressao> recursos) {
  auto impressao = std::make_shared<TImpressaoMDFe>(form, *mdfe, recursos->EnvioEmail());
  // The sections below capture this object but not mdfe, which it only references. The workflow
  // must be kept alive elsewhere, as the PROCESSAR_MDF section of InstalarFluxoMDFe does.
  auto filas = std::make_shared<TFilasGenericas>(form, *mdfe, *impressao);
  // The hooks and sections hold what they were given too: its e-mail object sends for them.
  mdfe->ImprimirMDFe = [impressao, recursos](ContextoComando& c, const QString& p, const QString& xml, const QString& n,
                                        const QVariant& r) { impressao->ImprimirMDFe(c, p, xml, n, r); };
  mdfe->EnviarEmailMDFe = [impressao, recursos](ContextoComando& c, const QString& email, const QString& chave) {
    impressao->EnviarEmailMDFe(c, email, chave);
  };
  TProcessadorComandos& p = *form.Processador;
  p.registrarSecao({"PROCESSAR_REIMPRESSAO"},
                   [filas, impressao, recursos](ContextoComando& c) { filas->ProcessarReimpressao(c); });
  p.registrarSecao({"PROCESSAR_REENVIOEMAIL"},
                   [filas, impressao, recursos](ContextoComando& c) { filas->ProcessarReenvioEmail(c); });

  // The designer's DAMDFE item: the component set up for the demo company, then the layout of
  // "Gabarito da MDF-e" (empty: the component's own) over the chosen manifest.
  if (ItensEditorModelos* editor = recursos->EditorModelos()) {
    // Weak pointers keep the editor from prolonging the life of the workflow or the printing
    // object; both are locked at each use.
    std::weak_ptr<TFluxoMDFe> m = mdfe;
    std::weak_ptr<TImpressaoMDFe> i = impressao;
    editor->EditarModeloMDFe = [m, i](const std::string& xml) {
      const auto fluxo = m.lock();
      const auto imp = i.lock();
      if (!fluxo || !imp) throw ERobo("MDF-e não instalado nesta versão do robô");
      ContextoComando c;
      // Company 1 and emission type 1, on a context of its own. The component is shared with the
      // issue workflow, which configures it again for each command before signing or sending.
      fluxo->ConfigurarMDFe(c, 1, 1, kCnpjEmissorExemplo);
      // The layout is read from the settings at each opening, so a changed setting applies without
      // a new installation.
      fluxo->qbkMDFe1->EditarModeloMDFe(xml, imp->gabarito());
    };
  }
  // The hooks and sections already share ownership, so the caller may drop this pointer.
  return impressao;
}

}  // namespace robo
