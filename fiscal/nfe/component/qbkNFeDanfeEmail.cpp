// TqbkNFe: what the component hands to its DANFE print object (the parameter list, adjusted per
// XML) and the e-mails of notes and cancellations to their recipients.
#include <system_error>

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/component/qbkNFe.h"
#include "fiscal/nfe/component/qbkNFeXmlDestinatario.h"

namespace fb::nfe {
namespace fs = std::filesystem;

namespace {

// Encodes the flags of the parameter list, with true as "-1". The stripe parameters set in
// AjustarParametrosDanfe use a literal "1" instead.
const char* booleano(bool v) { return v ? "-1" : "0"; }

// The file of that path when it exists, found without regard to letter case; empty when not.
std::string existente(const std::string& caminho) {
  if (caminho.empty()) return {};
  std::error_code ec;
  fs::path p = fb::resolveNoCase(fb::toPosixPath(caminho));
  // A folder of that name, or an error during the check, also counts as not found; the error_code
  // overload keeps the check itself from throwing.
  return fs::is_regular_file(p, ec) ? p.string() : std::string();
}

// Ignores any failure, including a file that isn't there. The cleanup in the catch blocks relies
// on this, since a throw from here would replace the error being reported.
void apagar(const std::string& caminho) {
  std::error_code ec;
  fs::remove(caminho, ec);
}

// Copies over whatever is there: a stale file of an earlier run is never mailed.
void copiarSobre(const std::string& origem, const std::string& destino) {
  // This overload throws when the copy fails, so callers never go on with a file that was not
  // written.
  fs::copy_file(origem, destino, fs::copy_options::overwrite_existing);
}

}  // namespace

// ---- DANFE ----------------------------------------------------------------------------------

void TqbkCustomNFe::DefinirParametroDanfe(const std::string& chave, const std::string& valor) {
  // Replaces the value in place when the key exists and appends it otherwise, so a key defined
  // twice keeps one entry and its first position. The search is case-sensitive.
  for (auto& [k, v] : parametrosDanfe_)
    if (k == chave) {
      v = valor;
      return;
    }
  parametrosDanfe_.emplace_back(chave, valor);
}

// Returns an empty text both for an unknown key and for one whose value is blank, so callers can't
// tell the two apart.
std::string TqbkCustomNFe::ValorParametroDanfe(const std::string& chave) const {
  for (const auto& [k, v] : parametrosDanfe_)
    if (k == chave) return v;
  return {};
}

// Writes one key=value line per parameter, each ended by CR LF, such as "QtdeCopias=2" followed by
// "Versao=...". The result is a copy, so later changes to the list need another SetParams.
std::string TqbkCustomNFe::ParametrosDanfe() const {
  std::string t;
  for (const auto& [k, v] : parametrosDanfe_) t += k + "=" + v + "\r\n";
  return t;
}

// A model that isn't found comes back as it was given, so this method never reports a missing
// file. As it is const, it uses a temporary helper when karstUtils_ has not been created yet.
std::string TqbkCustomNFe::ResolverModelo(const std::string& modelo) const {
  if (modelo.empty()) return modelo;
  std::string p = existente(karstUtils_ ? karstUtils_->ExpandirCaminho(modelo)
                                        : fb::platform::TqbkNFeKarstUtils().ExpandirCaminho(modelo));
  return p.empty() ? modelo : p;
}

std::string TqbkCustomNFe::VerificarArquivosDanfe(const std::string& descricao, const std::string& arquivo,
                                            const std::string& arquivoPadrao) {
  // A blank setting stays blank and gets no default file here; AjustarParametrosDanfe supplies a
  // fallback for the cancellation and summary models.
  if (arquivo.empty()) return {};
  auto& u = ObterKarstUtils();
  // Tries the path as given, then the same name in the Danfe template folder, then the default
  // file there. With "meu.rtm" configured and absent, the portrait model ends up as
  // Danfe/retrato.rtm; the exception comes only when that is missing too.
  if (std::string p = existente(u.ExpandirCaminho(arquivo)); !p.empty()) return p;
  if (std::string p = existente(u.ExpandirCaminho(DiretorioTemplates() + "Danfe/" + arquivo)); !p.empty()) return p;
  if (std::string p = existente(u.ExpandirCaminho(DiretorioTemplates() + "Danfe/" + arquivoPadrao)); !p.empty())
    return p;
  throw CreateFmt<EqbkNFeException>("Arquivo de %s não encontrado: \"%s\"", DiretorioLogErro(), descricao, arquivo);
}

// Rebuilds the whole list from the settings. Everything specific to one job, such as printer,
// destination or protocol, has to be defined after this call.
void TqbkCustomNFe::ObterParametrosDanfe(bool logotipoDesligado) {
  auto& d = DanfeSettings();
  const std::string versao = VersaoManualToStr(versaoManual_);
  parametrosDanfe_.clear();
  // Appends without looking for an existing key. This keeps keys unique only because the list was
  // just cleared and each key appears once below.
  auto linha = [&](const char* k, const std::string& v) { parametrosDanfe_.emplace_back(k, v); };
  linha("QtdeCopias", std::to_string(d.QtdeCopias));
  linha("Versao", versao);
  linha("ModeloRetrato", VerificarArquivosDanfe("Modelo Retrato", d.ModeloRetrato, "retrato.rtm"));
  linha("ModeloPaisagem", VerificarArquivosDanfe("Modelo Paisagem", d.ModeloPaisagem, "paisagem.rtm"));
  linha("ModeloRetratoCancelamento",
        VerificarArquivosDanfe("Modelo Cancelamento", d.ModeloRetratoCancelamento, "RetratoCanc.rtm"));
  linha("ModeloDanfeXmlResumo", VerificarArquivosDanfe("Modelo Resumo", d.ModeloDanfeXmlResumo, "resumo.rtm"));
  // With the logo switched off the key is still sent, but with an empty value.
  linha("LogotipoEmitente", logotipoDesligado ? std::string() : d.LogotipoEmitente);
  linha("FraseContingencia", d.FraseContingencia);
  linha("FraseHomologacao", d.FraseHomologacao);
  linha("VersaoManual", versao);
  linha("LineDelimiter", d.LineDelimiter);
  linha("InfCplMaxCol", std::to_string(d.InfCplMaxCol()));
  linha("InfCplMaxRow", std::to_string(d.InfCplMaxRow()));
  linha("InfCplQuebrarLinhaAut", booleano(d.InfCplQuebrarLinhaAut));
  linha("ImprimirVolume", booleano(d.ImprimirVolume));
  linha("ImprimirDuplicata", booleano(d.ImprimirDuplicata));
  linha("MensagemPartilhaAutomatica", booleano(d.MensagemPartilhaAutomatica));
  linha("MensagemFCP", booleano(d.MensagemFCP));
  linha("ImprimirUnidadeTributada", booleano(d.ImprimirUnidadeTributada));
  linha("ModeloRTMCCe", d.ModeloRTMCCe);
  linha("ImprimirObsCont", booleano(d.ImprimirObsCont));
  // Any value other than the two duplex modes is sent as disabled.
  linha("ImprimirFrenteVerso", d.ImprimirFrenteVerso == fvVertical     ? "VERTICAL"
                               : d.ImprimirFrenteVerso == fvHorizontal ? "HORIZONTAL"
                                                                       : "DESABILITADO");
  linha("ImprimirLocalRetiradaEntrega", booleano(d.ImprimirLocalRetiradaEntrega));
  linha("ConfigTextoRodapeEsq", d.ConfigTextoRodapeEsq);
  linha("ConfigTextoRodapeDir", d.ConfigTextoRodapeDir);
  linha("MensagemIcmsDesonerado", booleano(d.MensagemIcmsDesonerado));
  linha("EmailEmitente", d.EmailEmitente);
}

// Applies the caller's model over the configured ones. It must run after ObterParametrosDanfe,
// which would otherwise overwrite these entries.
void TqbkCustomNFe::ValidarModeloDanfe(const std::string& modelo, const std::string& xml) {
  const std::string tpEmis = ObterValorTag("tpEmis", xml);
  const std::string dado = ResolverModelo(modelo);
  if (!modelo.empty()) {
    // The same model goes to both orientations, so the choice holds whichever way the page is
    // printed.
    DefinirParametroDanfe("ModeloRetrato", dado);
    DefinirParametroDanfe("ModeloPaisagem", dado);
  }
  if (DanfeSimplificadoConfig()) {
    // With the simplified DANFE configured, only emission types 1 and 3 pass. An XML with no
    // tpEmis is refused as well, and giving a model of one's own does not skip this check.
    if (tpEmis != "1" && tpEmis != "3")
      throw EqbkNFeException("Uso do Modelo RTM Danfe Simplificado apenas para NFe em modo Normal ou Scan.",
                             DiretorioLogErro());
    // A model given by the caller wins over the configured simplified one.
    if (modelo.empty()) {
      DefinirParametroDanfe("ModeloRetrato", DanfeSettings().ModeloDanfeSimplificado);
      DefinirParametroDanfe("ModeloPaisagem", DanfeSettings().ModeloDanfeSimplificado);
    }
  }
}

// Accepts either XML text or a file path and returns prepared XML in both cases.
std::string TqbkCustomNFe::ObterXmlImpressao(const std::string& xml) {
  auto& u = ObterKarstUtils();
  const std::string t = fb::trim(xml);
  std::string arquivo;
  // One line that doesn't start with a tag is tried as a path. If no such file exists, the text is
  // an error only when it holds no tag at all; otherwise it goes on to be read as XML.
  if (!t.empty() && t[0] != '<' && t.find('\n') == std::string::npos) arquivo = existente(u.ExpandirCaminho(t));
  // A text that holds no tag names a file, which must be there.
  if (arquivo.empty() && NomeDeArquivoXml(xml))
    throw CreateFmt<EqbkNFeException>("Arquivo XML não encontrado: \"%s\"", DiretorioLogErro(), t);
  if (arquivo.empty()) return u.PrepararXml(u.LerXml(xml));
  // A file's content counts exactly as the same text given in its place.
  std::string texto;
  // A failed read is raised again as the component's own exception type, keeping its message.
  try {
    texto = u.LerArquivo(arquivo);
  } catch (const std::exception& e) {
    throw EqbkNFeException(e.what(), DiretorioLogErro());
  }
  return u.PrepararXml(texto);
}

// Decides by shape alone, without touching the disk: "nota.xml" is a file name, "<NFe>" is not.
// Blank text gives false too, so it is not reported as a missing file.
bool TqbkCustomNFe::NomeDeArquivoXml(const std::string& xml) {
  const std::string t = fb::trim(xml);
  return !t.empty() && t.find('<') == std::string::npos && t.find('\n') == std::string::npos;
}

// Prepares the print object for one XML: rebuilds the parameters, resolves the text, applies the
// model, then picks a stripe or another model by the kind of document. The order matters, since
// each step overrides entries left by the one before.
void TqbkNFe::AjustarParametrosDanfe(const std::string& xml, const std::string& modelo, bool logotipoDesligado) {
  ObterParametrosDanfe(logotipoDesligado);
  const std::string texto = ObterXmlImpressao(xml);
  // A file that holds neither a note, nor an event of one, nor a note's summary prints nothing.
  if (NomeDeArquivoXml(xml) && fb::ifind(texto, "infNFe") == std::string::npos && ObterValorTag("chNFe", texto).empty())
    throw CreateFmt<EqbkNFeException>("O arquivo \"%s\" não contém NF-e para impressão.", DiretorioLogErro(),
                                      fb::trim(xml));
  ValidarModeloDanfe(modelo, texto);
  auto& danfe = ObterDanfe();
  danfe.SetXML(texto);
  // The text may hold several documents side by side, such as a note and its cancellation. The
  // wrapper gives them a single root, so tags can be searched across all of them.
  const std::string raiz = "<root>" + texto + "</root>";
  const std::string templates = DiretorioTemplates();
  // A cancellation event together with a street address means that the note itself came along with
  // the event, so the note is printed with the cancelled stripe, provided that both belong
  // together.
  if (ObterValorTag("tpEvento", raiz) == "110111" && !ObterValorTag("xLgr", raiz).empty()) {
    bool pertence = false;
    // Tries the notes one by one until the event matches a key. An empty result from ObterInfNFe
    // marks the end, so a text with no matching note leaves pertence false and is refused.
    for (int i = 0; !pertence; ++i) {
      std::string nota = TqbkNFeXmlUtils::ObterInfNFe(i, texto, true);
      if (nota.empty()) break;
      std::string chave = ObterChNFe(nota);
      // Falls back to the key taken from infNFe when ObterChNFe finds none.
      if (chave.empty()) chave = ObterChaveInfNFe(nota);
      pertence = !chave.empty() && VerificarEventoCancelamento(chave, texto);
    }
    if (!pertence)
      throw EqbkNFeReportException("Os XMLs de envio e cancelamento informados não pertencem a mesma NF-e",
                                   DiretorioLogErro());
    DefinirParametroDanfe("ImprimirTarjaCancelada", "1");
  } else if (ObterValorTag("tpEvento", texto) == "110111") {
    // The event came without its note, so the cancellation model is used: the caller's model
    // first, then the configured one, then RetratoCanc.rtm of the template folder.
    std::string m = !modelo.empty() ? ResolverModelo(modelo) : ValorParametroDanfe("ModeloRetratoCancelamento");
    if (m.empty()) m = ResolverModelo(templates + "DANFE/RetratoCanc.rtm");
    DefinirParametroDanfe("ModeloRetrato", m);
  } else if (const std::string c = ObterCStat(texto); c == "301" || c == "302") {
    DefinirParametroDanfe("ImprimirTarjaDenegada", "1");
  } else if (fb::ifind(texto, "<resNFe") != std::string::npos) {
    // A note's summary takes the summary model, with Resumo.rtm as fallback when none is
    // configured.
    std::string m = ValorParametroDanfe("ModeloDanfeXmlResumo");
    if (m.empty()) m = ResolverModelo(templates + "DANFE/Resumo.rtm");
    DefinirParametroDanfe("ModeloRetrato", m);
  }
  // Hands the list over here so that EditarModeloDanfe can go straight on. Methods that define
  // more parameters must call SetParams again.
  danfe.SetParams(ParametrosDanfe());
}

void TqbkNFe::ImprimirDanfe(const std::string& xml, const std::string& impressora, const std::string& modelo) {
  AjustarParametrosDanfe(xml, modelo, false);
  // Defined after the adjustment, which clears the list, and followed by a second SetParams
  // because the first one went out without the printer.
  DefinirParametroDanfe("Impressora", impressora);
  auto& danfe = ObterDanfe();
  danfe.SetParams(ParametrosDanfe());
  danfe.Imprimir();
}

void TqbkNFe::ExportarDANFE(const std::string& /*id*/, const std::string& xml, const std::string& modelo, int formato,
                            const std::string& arquivo, bool logotipoDesligado) {
  std::string nome = arquivo;
  // The callback is asked for a name only when the caller gave none and a callback is set.
  if (nome.empty() && EscolherArquivo) {
    TDialogoSalvarArquivo d;
    d.ExtensaoPadrao = "pdf";
    d.Filtro = "Arquivo PDF (*.pdf)|*.pdf";
    nome = EscolherArquivo(d);
  }
  AjustarParametrosDanfe(xml, modelo, logotipoDesligado);
  DefinirParametroDanfe("FormatoExportacao", std::to_string(formato));
  // With no file name, as when the dialog is cancelled, nothing is exported, but the XML has been
  // checked and the print object already holds it and its parameters.
  if (nome.empty()) return;
  DefinirParametroDanfe("SalvarComo", ObterKarstUtils().ExpandirCaminho(nome));
  auto& danfe = ObterDanfe();
  danfe.SetParams(ParametrosDanfe());
  danfe.Exportar();
}

void TqbkNFe::EditarModeloDanfe(const std::string& /*id*/, const std::string& xml, const std::string& modelo) {
  AjustarParametrosDanfe(xml, modelo, false);
  ObterDanfe().EditarModelo();
}

// ---- e-mail ---------------------------------------------------------------------------------

void TqbkNFe::ValidarEmailSettings() {
  auto& e = EmailSettings();
  // The table order decides what is reported: with both server and port missing, the message names
  // only ServidorSmtp. A port of 0 counts as not filled in.
  const std::pair<bool, const char*> campos[] = {
      {e.ServidorSmtp().empty(), "ServidorSmtp"}, {e.Porta() == 0, "Porta"}, {e.Usuario().empty(), "Usuário"},
      {e.Senha().empty(), "Senha"},               {e.Assunto().empty(), "Assunto"}, {e.Mensagem().empty(), "Mensagem"},
  };
  for (const auto& [vazio, nome] : campos)
    if (vazio)
      throw CreateFmt<EqbkNFeException>("O campo %s da configuração de e-mail está vazio.", DiretorioLogErro(), nome);
}

void TqbkNFe::EnviarEmail(const std::string& destinatarios, const std::vector<std::string>& anexos) {
  // The attachments travel as one text with a line per path; an empty list means a mail without
  // attachments.
  ObterKarstX().EnviarEmail(destinatarios, fb::join(anexos, "\n"));
}

// Sends a real test message. Success returns an empty text and a failure returns its description,
// so callers test the result instead of catching an exception.
std::string TqbkNFe::TestarEmailConfig() {
  try {
    ObterKarstX();
    AtualizarDadosNFe();
    ValidarEmailSettings();
    // Without a configured recipient the test goes to the sender's own address.
    const std::string para =
        !EmailSettings().EmailDestinatario().empty() ? EmailSettings().EmailDestinatario() : EmailSettings().EmailRemetente();
    EnviarEmail(para, {});
    return {};
  } catch (const std::exception& e) {
    return std::string("Erro ao testar configurações de email: ") + e.what();
  }
}

// The key becomes part of file names that are written, copied and deleted, so a separator, "." or
// ".." is refused: "a/b" would point into another folder. It must run before any path is built
// from the key.
void TqbkNFe::ValidarChaveArquivo(const std::string& chave) {
  const std::string t = fb::trim(chave);
  if (t.empty() || t == "." || t == ".." || t.find('/') != std::string::npos || t.find('\\') != std::string::npos)
    throw CreateFmt<EqbkNFeCheckParams>("Chave da NF-e inválida: %s", DiretorioLogErro(), chave);
}

// Mails the authorised note's XML, with the DANFE as PDF when AnexarDanfePDF is on. Work is done
// on temporary copies named after the key, which are removed on success and on failure alike.
void TqbkNFe::EnviarNotaDestinatario(const std::string& chave, const std::string& logEnvio,
                                     const std::string& logRetorno) {
  ObterKarstX();
  AtualizarDadosNFe();
  ValidarEmailSettings();
  ValidarChaveArquivo(chave);
  const std::string log = DiretorioLogErro();
  const std::string temp = PastaTemporariaTrabalho();
  const std::string xmlTemp = temp + chave + "-nfe.xml", pdfTemp = temp + chave + ".pdf";
  try {
    // An old PDF is removed first, so finding the file after the export proves that this run
    // produced it.
    apagar(pdfTemp);
    // One log path is enough to choose generation from the logs. With neither, a ready XML is
    // taken from the recipients' folder.
    if (!logEnvio.empty() || !logRetorno.empty()) {
      apagar(xmlTemp);
      GerarXMLEnvioDestinatario(chave, logEnvio, logRetorno, xmlTemp);
    } else {
      const std::string pasta = DiretorioXmlDestinatario();
      // The plain name is tried before the one with the "-nfe" suffix; if both exist, the plain
      // one is sent.
      std::string origem = existente(pasta + chave + ".xml");
      if (origem.empty()) origem = existente(pasta + chave + "-nfe.xml");
      if (origem.empty())
        throw CreateFmt<EqbkNFeException>("Xml da NFe: %s na pasta XMLDestinatário não encontrado.", log, chave);
      copiarSobre(origem, xmlTemp);
    }
    if (existente(xmlTemp).empty())
      throw CreateFmt<EqbkFileNotFoundException>("Arquivo não Encontrado: %s ", log, xmlTemp);
    const std::string texto = ObterKarstUtils().LerArquivo(xmlTemp);
    std::vector<std::string> anexos = {xmlTemp};
    if (AnexarDanfePDF) {
      // The id argument is ignored by ExportarDANFE, and the empty model leaves the configured
      // models in force. The file name is given, so no dialog is opened.
      ExportarDANFE("0000", texto, "", 1, pdfTemp, false);
      if (existente(pdfTemp).empty())
        throw CreateFmt<EqbkFileNotFoundException>("Arquivo não Encontrado: %s ", log, pdfTemp);
      anexos.push_back(pdfTemp);
    }
    // Only mail errors are wrapped here; failures in the earlier steps keep their own exception
    // type and message.
    try {
      EnviarEmail(EmailSettings().EmailDestinatario(), anexos);
    } catch (const std::exception& e) {
      // The recipient as the message names it, then why the mail layer refused (server, login,
      // TLS or the recipient itself), so each failure says what went wrong.
      throw CreateFmt<EqbkNFeEnviarNotaDestinatarioException>("Erro ao enviar e-mail ao destinatário: %s (%s)", log,
                                                              EmailSettings().EmailDestinatario(), e.what());
    }
  } catch (...) {
    // Catches everything just to clean up, then rethrows the same exception unchanged.
    apagar(xmlTemp);
    apagar(pdfTemp);
    throw;
  }
  apagar(xmlTemp);
  apagar(pdfTemp);
}

// Mails files the caller already has. They are attached from where they are, with no temporary
// copies, so nothing is deleted afterwards.
void TqbkNFe::EnviarNotaDestinatarioAnexos(const std::string& pdf, const std::string& xml, const std::string& outros) {
  ObterKarstX();
  AtualizarDadosNFe();
  const std::string log = DiretorioLogErro();
  auto& u = ObterKarstUtils();
  std::vector<std::string> anexos;
  if (!pdf.empty()) anexos.push_back(u.ExpandirCaminho(pdf));
  if (!xml.empty()) anexos.push_back(u.ExpandirCaminho(xml));
  // Extra files come as a comma-separated list; blanks are trimmed and empty items skipped, so
  // "a.txt, ,b.txt" adds two. One missing file stops the sending before any mail goes out.
  for (const auto& a : u.DividirTexto(outros, ",")) {
    std::string t = fb::trim(a);
    if (t.empty()) continue;
    std::string p = existente(u.ExpandirCaminho(t));
    if (p.empty())
      throw CreateFmt<EqbkNFeCheckParams>("Arquivo %s não encontrado para anexar ao email.", log, t);
    // Adds the path as found on disk, whose letter case may differ from the one typed.
    anexos.push_back(p);
  }
  if (pdf.empty() && xml.empty())
    throw EqbkCheckParams("É necessário informar pelo menos um arquivo para Anexar no Email", log);
  if (!pdf.empty() && existente(u.ExpandirCaminho(pdf)).empty())
    throw CreateFmt<EqbkFileNotFoundException>("Arquivo: [%s] PDF da danfe não foi encontrado", log, pdf);
  if (xml.empty() || existente(u.ExpandirCaminho(xml)).empty())
    throw CreateFmt<EqbkFileNotFoundException>("Arquivo: [%s] XML da NFe não foi encontrado", log, xml);
  try {
    EnviarEmail(EmailSettings().EmailDestinatario(), anexos);
  } catch (const std::exception& e) {
    throw EqbkNFeEnviarNotaDestinatarioException(std::string("Erro ao enviar e-mail ao destinatário: ") + e.what(), log);
  }
}

void TqbkNFe::EnviarNotaCanceladaDestinatario(const std::string& chave, const std::string& logEnvio,
                                              const std::string& logRetorno, const std::string& destinatario) {
  using E = EqbkNFeEnviarNotaCanceladaDestinatario;
  ObterKarstX();
  AtualizarDadosNFe();
  ValidarChaveArquivo(chave);
  const std::string log = DiretorioLogErro();
  auto& u = ObterKarstUtils();
  const std::string temp = PastaTemporariaTrabalho();
  const std::string pasta = DiretorioXmlDestinatario();
  // The suffix records the form of the cancellation: "-can" for the plain one, "-caneve" for the
  // one made as an event. Only one of the two files is produced per run.
  const std::string canTemp = temp + chave + "-can.xml", canEveTemp = temp + chave + "-caneve.xml";
  auto limpar = [&] {
    apagar(canTemp);
    apagar(canEveTemp);
  };
  // Clears leftovers before starting, because the attachment is chosen further down by which of
  // these files exists.
  limpar();
  try {
    if (!logEnvio.empty() || !logRetorno.empty()) {
      // Giving one log is enough to enter this branch, but both files must then exist.
      const std::string envio = existente(u.ExpandirCaminho(logEnvio)), retorno = existente(u.ExpandirCaminho(logRetorno));
      if (envio.empty() || retorno.empty()) throw E("O Log informado está errado ou inválido.", log);
      const std::string textoEnvio = TqbkNFeXMLLogs::CarregarLog(envio, DiretorioLog());
      std::string evento;
      try {
        // Looks for an evento element whatever its namespace prefix. If the query fails, the log
        // is treated as a plain cancellation.
        u.ConsultarXPath(textoEnvio, "//*[local-name()=\"evento\"]", false, "", evento);
      } catch (const std::exception&) {
        evento.clear();
      }
      const std::string sufixo = evento.empty() ? "-can.xml" : "-caneve.xml";
      const std::string arquivo = temp + chave + sufixo;
      // Generates into the temporary folder first, so the recipients' folder receives a copy only
      // after generation has returned without an exception.
      GerarXmlCancelamentoDestinatario(chave, textoEnvio, TqbkNFeXMLLogs::CarregarLog(retorno, DiretorioLog()),
                                       DiretorioLog(), DiretorioTemplates(), uf_, pasta, arquivo, versaoManual_, log);
      std::error_code ec;
      // A failure to create the folder is ignored here, since the copy on the next line throws if
      // the folder is not there.
      fs::create_directories(pasta, ec);
      copiarSobre(arquivo, pasta + chave + sufixo);
      // A cancellation's recipient XML written into the recipients' folder.
      if (OnXmlCanDestinatario) OnXmlCanDestinatario(pasta + chave + sufixo);
    } else {
      // The plain cancellation is preferred when both files are stored. The copy keeps the
      // matching suffix, which the choice of attachment depends on.
      if (std::string p = existente(pasta + chave + "-can.xml"); !p.empty())
        copiarSobre(p, canTemp);
      else if (std::string q = existente(pasta + chave + "-caneve.xml"); !q.empty())
        copiarSobre(q, canEveTemp);
      else
        throw CreateFmt<EqbkNFeException>(
            "Xml de Cancelamento da NFe: %s não foi encontrado na pasta XMLDestinatário.", log, chave);
    }
    // The address passed in wins over the configured one. The check comes after the XML was
    // stored, so a missing address stops the mail but leaves the copy in the recipients' folder.
    const std::string para = !destinatario.empty() ? destinatario : EmailSettings().EmailDestinatario();
    if (para.empty()) throw E("O endereço de email do destinatário deve ser preenchido antes de executar o envio.", log);
    const std::string anexo = !existente(canTemp).empty() ? canTemp : canEveTemp;
    try {
      EnviarEmail(para, {anexo});
    } catch (const std::exception& e) {
      throw CreateFmt<E>("Erro ao enviar e-mail ao destinatário: %s (%s)", log, para, e.what());
    }
  } catch (...) {
    // Removes just the temporary files; the copy in the recipients' folder stays even when the
    // mail fails.
    limpar();
    throw;
  }
  limpar();
}

}  // namespace fb::nfe
