/*
 * Gives the CT-e operations their common ground: the choice of state and environment, folders, the
 * servers and configuration INIs, the certificate, templates, schema validation, logs and the
 * unwrapping of replies. GetKarstX and GetKarstUtils create the layer's objects on first use and
 * bring them up to date with the current settings on each call, so the layer has to be reached
 * through them for a changed setting to take effect. Ambiente picks the servers file and Local the
 * section in it, from which ObterUrlServico reads a service's address. Errors raised here carry
 * the folder given by DiretorioLogErro, which is resolved and created at that moment.
 */
#include "fiscal/cte/qbkCustomCTe.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/cte/qbkCTeCaminhos.h"
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/cte/qbkCTeUtils.h"
#include "fiscal/cte/qbkCTeVersao.h"
#include "fiscal/cte/qbkCTeXMLUtils.h"

namespace fb::cte {
namespace fs = std::filesystem;

using caminho::ComBarra;
using caminho::EhArquivo;
using caminho::EhPasta;

TqbkCustomCTe::TqbkCustomCTe() {
  arquivoServidoresProd_ = "cteServidoresProd.ini";
  // Giving the certificate a name loads it at once, with the PIN, password, path and type set at
  // that time, so those have to be set before the name. The lambda holds this, so the object must
  // stay at its address.
  nomeCertificado_.SetOnTextChange([this](const std::string& texto) {
    // Stored before the load because AplicarConfiguracoes hands this member to the signer and to
    // the HTTP settings. If the load throws, the new name stays; a blank name is stored without
    // loading.
    certificadoSelecionado_ = texto;
    if (!fb::trim(texto).empty()) SelecionarCertificado();
  });
}

TqbkCustomCTe::~TqbkCustomCTe() = default;

// ---- state ------------------------------------------------------------------------------------

void TqbkCustomCTe::SetLocal(const std::string& valor) {
  // An empty or unlisted value raises and leaves the former local_ in place. The accepted one is
  // kept in upper case, the form in which ObterCodigoUF looks up its code.
  if (valor.empty() || localList_.IndexOfName(valor) < 0)
    throw CreateFmt<EqbkCTeException>("Valor inválido para Local: %s", DiretorioLogErro(), valor);
  local_ = fb::upper(valor);
}

std::string TqbkCustomCTe::ObterCodigoUF() const { return localList_.Values(local_); }

std::string TqbkCustomCTe::ObterTpAmb() const { return Ambiente == akProducao ? "1" : "2"; }

std::string TqbkCustomCTe::Versao() const { return kVersaoComponenteCTe; }

// ---- files and folders ------------------------------------------------------------------------

std::string TqbkCustomCTe::ResolverPasta(const std::string& valor, const std::string& padrao) {
  // The default replaces only an empty value, and it goes through the same path resolution as a
  // given one.
  return ComBarra(TqbkCTEUtils::ObterCaminhoAbsoluto(valor.empty() ? padrao : valor));
}

void TqbkCustomCTe::CriarPasta(const std::string& pasta) const {
  // With an error code the call does not throw, so a folder that could not be created goes
  // unnoticed here; GravarLog checks for its folder itself.
  std::error_code ec;
  if (!pasta.empty()) fs::create_directories(pasta, ec);
}

std::string TqbkCustomCTe::ArquivoServidoresHom() {
  if (arquivoServidoresHom_.empty()) arquivoServidoresHom_ = "cteServidoresHom.ini";
  return TqbkCTEUtils::ObterCaminhoAbsoluto(arquivoServidoresHom_);
}

std::string TqbkCustomCTe::ArquivoServidoresProd() {
  if (arquivoServidoresProd_.empty()) arquivoServidoresProd_ = "cteServidoresProd.ini";
  return TqbkCTEUtils::ObterCaminhoAbsoluto(arquivoServidoresProd_);
}

// Returns the servers file of the current environment, opened once and kept while its path is the
// same. After a change of Ambiente or of the file name the next call replaces the object, so a
// reference from an earlier call must not be kept.
fb::IniFile& TqbkCustomCTe::ServersIni() {
  const std::string nome = Ambiente == akProducao ? ArquivoServidoresProd() : ArquivoServidoresHom();
  const std::string arquivo = caminho::ArquivoExistente(nome);
  if (arquivo.empty())
    throw CreateFmt<EqbkCTeFileNotFoundException>("O arquivo de servidores informado não existe: %s", DiretorioLogErro(),
                                                  nome);
  if (!serversIni_ || serversIni_->fileName() != fs::path(arquivo)) {
    // The servers refresh replaces the file while the object is held: it is read again then.
    fb::IniFile::Options o;
    o.reloadOnChange = true;
    serversIni_ = std::make_unique<fb::IniFile>(arquivo, o);
  }
  return *serversIni_;
}

std::string TqbkCustomCTe::DiretorioLog() {
  std::string r = ResolverPasta(diretorioLog_, "Log\\");
  CriarPasta(r);
  return r;
}

// Has a side effect: the folder is created on each call, and so also whenever an exception here is
// being built.
std::string TqbkCustomCTe::DiretorioLogErro() {
  std::string r = ResolverPasta(diretorioLogErro_, "LogErro\\");
  CriarPasta(r);
  return r;
}

void TqbkCustomCTe::SetDiretorioLogErro(const std::string& v) {
  diretorioLogErro_ = v;
  if (!v.empty()) {
    // Resolved when set, so the member holds the full path; an empty value is stored as it is and
    // makes DiretorioLogErro use its default.
    diretorioLogErro_ = ResolverPasta(v, {});
    CriarPasta(diretorioLogErro_);
  }
}

std::string TqbkCustomCTe::DiretorioTemporario() {
  // Unset, it is the layer's private temporary folder (readable by the robot's user only).
  std::string r = diretorioTemporario_.empty() ? ComBarra(TqbkCTEUtils::ObterPastaSistema(1))
                                               : ResolverPasta(diretorioTemporario_, {});
  CriarPasta(r);
  return r;
}

std::string TqbkCustomCTe::DiretorioTemplates() const { return ResolverPasta(diretorioTemplates_, "Templates\\"); }

void TqbkCustomCTe::SetDiretorioTemplates(const std::string& v) {
  diretorioTemplates_ = v;
  // The signer's file of allowed elements follows the templates folder. AplicarConfiguracoes
  // passes this name on, so a new folder reaches the signer at the next GetKarstX.
  arquivoElementosPermitidos_ = DiretorioTemplates() + "elementospermitidos.bin";
}

std::string TqbkCustomCTe::DiretorioEsquemas() const { return ResolverPasta(diretorioEsquemas_, "\\Esquemas"); }

TqbkEmailSettings& TqbkCustomCTe::EmailSettings() {
  if (!emailSettings_) emailSettings_ = std::make_unique<TqbkEmailSettings>();
  return *emailSettings_;
}

// ---- configuration INI ------------------------------------------------------------------------

namespace {

std::unique_ptr<fb::IniFile> abrirConfiguracao(const std::string& arquivo) {
  // The file holds the encoded secrets: readable by its owner only after every write.
  fb::IniFile::Options o;
  o.secret = true;
  o.reloadOnChange = true;
  return std::make_unique<fb::IniFile>(arquivo, o);
}

}  // namespace

// Opens the default file on first use. Once SaveConfig has been called with a name, this returns
// that other file instead.
fb::IniFile& TqbkCustomCTe::ConfigINI() {
  if (!configIni_) configIni_ = abrirConfiguracao(ObterArquivoConfiguracao({}));
  return *configIni_;
}

std::string TqbkCustomCTe::ObterArquivoConfiguracao(const std::string& nome) const {
  const char* const padrao = "cteConfig.ini";
  if (nome.empty()) return DiretorioPrograma() + padrao;
  const std::string caminho = TqbkCTEUtils::ObterCaminhoAbsoluto(nome);
  if (EhArquivo(caminho)) return caminho;
  const auto barra = caminho.rfind('/');
  const std::string pasta = barra == std::string::npos ? std::string() : caminho.substr(0, barra + 1);
  if (EhPasta(pasta)) return pasta + padrao;
  const std::string configuracao = ComBarra(fb::platform::TqbkCTeKarstUtils().ObterPastaConfiguracao());
  const std::string arquivo = barra == std::string::npos ? caminho : caminho.substr(barra + 1);
  if (!arquivo.empty() && EhArquivo(configuracao + arquivo)) return configuracao + arquivo;
  return configuracao + padrao;
}

// Writes the settings as one update of the INI. A name given here also becomes the file ConfigINI
// returns from then on, and the former object is destroyed, so references to it end.
void TqbkCustomCTe::SaveConfig(const std::string& nome) {
  try {
    try {
      if (!nome.empty()) configIni_ = abrirConfiguracao(ObterArquivoConfiguracao(nome));
      fb::IniFile& ini = ConfigINI();
      ini.beginUpdate();
      try {
        SalvarConfiguracoes(ini);
      } catch (...) {
        // The update has to be closed on the failing path too, before the error goes on.
        ini.endUpdate();
        throw;
      }
      ini.endUpdate();
    } catch (const std::exception& e) {
      // Thrown inside the inner handler so that the outer try catches it: callers get an
      // EqbkCTeException whose text starts with "Erro ao salvar configurações: ".
      throw EqbkCTeConfigINIException(std::string("Erro ao salvar configurações: ") + e.what(), DiretorioLogErro());
    }
  } catch (const EqbkCTeConfigINIException& e) {
    throw EqbkCTeException(e.what(), DiretorioLogErro());
  }
}

// Writes nothing at this level; SaveConfig calls it while the update is open.
void TqbkCustomCTe::SalvarConfiguracoes(fb::IniFile&) {}

// ---- outside server ---------------------------------------------------------------------------

fb::platform::TqbkCTeKarstX& TqbkCustomCTe::GetKarstX() {
  if (!karstX_) {
    karstX_ = std::make_unique<fb::platform::TqbkCTeKarstX>();
    // The same signer option every component sets; the layer keeps it without effect.
    karstX_->SignerSettings().Opcao = 3;
    karstX_->TipoDocumento = "CTE";
  }
  // Runs on each call, not only the first, so properties changed since the last call reach the
  // layer. Both methods use karstX_ unchecked and need it created above.
  AplicarConfiguracoesEmail();
  AplicarConfiguracoes();
  return *karstX_;
}

fb::platform::TqbkCTeKarstUtils& TqbkCustomCTe::GetKarstUtils() {
  if (!karstUtils_) {
    karstUtils_ = std::make_unique<fb::platform::TqbkCTeKarstUtils>();
    karstUtils_->SetOnLogContent(
        [this](const std::string& tipo, const std::string& conteudo, const std::string& arquivo, const std::string& id) {
          // The handler is looked up when content arrives, so one assigned after this object was
          // created is still called.
          if (const auto& h = OnLogContent()) h(tipo, conteudo, arquivo, id);
        });
  }
  karstUtils_->DefinirSalvarLogs(LogConteudoAtivo());
  return *karstUtils_;
}

void TqbkCustomCTe::AplicarConfiguracoes() {
  auto& sig = karstX_->SignerSettings();
  auto& http = karstX_->HttpSettings();
  // Values that both signing and the connection need are assigned to the two settings together, so
  // that they cannot differ.
  sig.PinCode = http.PinCode = PinCode;
  http.Proxy = Proxy;
  http.ConexaoSegura = ConexaoSegura;
  http.TimeOut = TimeOut;
  http.Senha = Senha;
  http.Usuario = Usuario;
  sig.NomeCertificado = http.NomeCertificado = certificadoSelecionado_;
  sig.ArquivoElementosPermitidos = arquivoElementosPermitidos_;
  // The layer verifies the server all the same unless its own settings allow otherwise.
  http.IgnoreInvalidCertificates = IgnoreInvalidCertificates;
  sig.TipoCertificado = http.TipoCertificado = static_cast<int>(TipoCertificado);
  // An empty path or password is not copied, so the layer keeps what it already holds.
  if (!CaminhoCertificado.empty()) sig.CaminhoCertificado = http.CaminhoCertificado = CaminhoCertificado;
  if (!SenhaCertificado.empty()) sig.SenhaCertificado = http.SenhaCertificado = SenhaCertificado;
  karstX_->DiagnosticMode = DiagnosticMode;
  // The default is written back to the property itself, so a caller reading HttpLibs afterwards
  // sees it.
  if (fb::trim(HttpLibs).empty()) HttpLibs = "wininet,sbb";
  karstX_->DefinirParametro("HttpLibs", HttpLibs);
}

void TqbkCustomCTe::AplicarConfiguracoesEmail() {
  auto& e = karstX_->EmailSettings();
  const auto& s = EmailSettings();
  e.Assunto = s.Assunto;
  e.Autenticacao = s.Autenticacao;
  e.CC = s.CC;
  e.CCo = s.CCo;
  e.EmailRemetente = s.EmailRemetente;
  e.Mensagem = s.Mensagem;
  e.Porta = s.Porta;
  e.Senha = s.Senha;
  e.ServidorSmtp = s.ServidorSmtp;
  e.TimeOut = s.TimeOut;
  e.Usuario = s.Usuario;
  e.ConteudoHtml = s.ConteudoHtml;
}

void TqbkCustomCTe::CarregarCertificado() { GetKarstX().VerificarCertificado(); }

// Loads the certificate for a newly set name. It differs from CheckCertificate only in the class
// given to foreign errors; CT-e exceptions pass unchanged, keeping their own class and text.
void TqbkCustomCTe::SelecionarCertificado() {
  try {
    CarregarCertificado();
  } catch (const EqbkCTeBaseException&) {
    throw;
  } catch (const std::exception& e) {
    throw EqbkCTeCertStoreException(e.what(), DiretorioLogErro());
  }
}

void TqbkCustomCTe::CheckCertificate() {
  try {
    CarregarCertificado();
  } catch (const EqbkCTeBaseException&) {
    throw;
  } catch (const std::exception& e) {
    throw EqbkCTeChecaCertificadoException(e.what(), DiretorioLogErro());
  }
}

// ---- what every web-service operation shares --------------------------------------------------

std::string TqbkCustomCTe::ObterUrlServico(const std::string& chave) {
  fb::IniFile& ini = ServersIni();
  // Trimmed first, so an entry holding only blanks is refused like a missing one.
  const std::string url = fb::trim(ini.readString(Local(), chave));
  if (url.empty())
    throw CreateFmt<EqbkCTeAddressException>(kMsgServidorNaoDefinido, DiretorioLogErro(), chave, ini.fileName().string());
  return url;
}

std::string TqbkCustomCTe::CarregarTemplate(const std::string& arquivo) {
  const std::string nome = TqbkCTEUtils::ObterCaminhoAbsoluto(arquivo);
  const std::string achado = caminho::ArquivoExistente(nome);
  if (achado.empty()) throw CreateFmt<EqbkCTeTemplateNotFoundException>(kMsgTemplateNaoEncontrado, DiretorioLogErro(), nome);
  // Accents are removed from the whole template, so "ção" in the file is handed out as "cao".
  return TqbkCTEUtils::RemoverAcentos(GetKarstUtils().LerArquivo(achado));
}

namespace {

// The validator's error text, one error a line, as the list of errors.
void guardarErros(std::vector<std::string>& lista, const std::string& erros) {
  lista.clear();
  // Blank lines are dropped and the right end trimmed, which also removes the CR of a CR LF:
  // "a\r\n\nb\n" gives the two entries "a" and "b".
  for (const auto& l : fb::split(erros, '\n'))
    if (!fb::trim(l).empty()) lista.push_back(fb::trimRight(l));
}

}  // namespace

void TqbkCustomCTe::ValidarEsquema(const std::string& xml) {
  // Cleared before the switch is looked at, so with validation off the list is empty instead of
  // showing an earlier document's errors.
  errosValidador_.clear();
  if (!ValidarEsquemaAntesEnvio) return;
  std::string erros;
  try {
    TqbkCTeXmlUtils::ValidarEsquemaPasta(xml, DiretorioEsquemas(), erros);
  } catch (...) {
    // The list is filled before the exception goes on, so a caller that catches it can still read
    // each error, not just the one in the exception's text.
    guardarErros(errosValidador_, erros);
    throw;
  }
  guardarErros(errosValidador_, erros);
}

// Works as ValidarEsquema does, but against the one XSD named by the caller and its namespace.
void TqbkCustomCTe::ValidarEsquemaArquivo(const std::string& xml, const std::string& ns, const std::string& arquivoXsd) {
  errosValidador_.clear();
  if (!ValidarEsquemaAntesEnvio) return;
  std::string erros;
  try {
    TqbkCTeXmlUtils::ValidarEsquemaXml(xml, ns, erros, arquivoXsd);
  } catch (...) {
    guardarErros(errosValidador_, erros);
    throw;
  }
  guardarErros(errosValidador_, erros);
}

std::string TqbkCustomCTe::GerarNomeArquivoLog(const std::string& tipo, const std::string& id) {
  using fb::platform::TqbkKarstUtils;
  // The stamp comes first, so names sort by time. With id 123 and type env-lot the rest is
  // "-123-env-lot.xml"; without an id it is "-env-lot.xml", provided nomeSeguro leaves the parts
  // as they are.
  const std::string carimbo = fb::formatDateTime("yyyy-mm-dd-hh-nn-ss-z", fb::DateTime::now());
  const std::string parteId = id.empty() ? std::string() : "-" + TqbkKarstUtils::nomeSeguro(id);
  return fb::formatMessage("%s%s-%s.xml", carimbo, parteId, TqbkKarstUtils::nomeSeguro(tipo));
}

std::string TqbkCustomCTe::GravarLog(const std::string& xml, const std::string& tipo, const std::string& id,
                                     const std::string& arquivo) {
  auto& u = GetKarstUtils();
  // A given name is a name, never a path: the file stays in the log folder.
  std::string nome = fb::trim(arquivo).empty() ? u.NomearLog(tipo, id)
                                               : fs::path(fb::toPosixPath(arquivo)).filename().string();
  std::string pasta;
  // With logs off the folder stays empty and is neither created nor checked; the returned path is
  // then the bare name.
  if (LogConteudoAtivo()) {
    pasta = DiretorioLog();
    if (!caminho::EhPasta(pasta)) throw CreateFmt<EqbkCTeLogException>(kMsgDiretorioLog, DiretorioLogErro(), pasta);
  }
  try {
    // Writes the file (when logs are on) and relays the content to OnLogContent, once.
    u.SalvarLog(xml, tipo, pasta, nome, id);
  } catch (const EqbkCTeBaseException&) {
    throw;
  } catch (const std::exception& e) {
    // The original exception stays nested inside the new one, so its class can still be reached.
    std::throw_with_nested(EqbkCTeLogException(e.what(), DiretorioLogErro()));
  }
  const std::string completo = pasta + nome;
  // The side is told from parts of the file name: "1-ped-sit.xml" goes to UltimoLogEnvio,
  // "1-sit.xml" to UltimoLogRetorno.
  const bool envio = nome.find("env-lot") != std::string::npos || nome.find("ped") != std::string::npos ||
                     nome.find("envi-dfe") != std::string::npos;
  (envio ? UltimoLogEnvio : UltimoLogRetorno) = completo;
  // OnLog is told even when logs are off and no file was written.
  DoLog(tipo, id, completo);
  return completo;
}

void TqbkCustomCTe::DoLog(const std::string& tipo, const std::string& id, const std::string& arquivo) {
  if (OnLog) OnLog(tipo, id, arquivo);
}

std::string TqbkCustomCTe::ExtrairRetorno(const std::string& resposta) {
  // Pairs a service's result element with the answer inside it; the first pair found, in this
  // order, decides.
  static constexpr std::pair<const char*, const char*> kPares[] = {
      {"cteRetRecepcaoResult", "retConsReciCTe"},     {"cteInutilizacaoCTResult", "retInutCTe"},
      {"cteRecepcaoLoteResult", "retEnviCte"},        {"cteStatusServicoCTResult", "retConsStatServCte"},
      {"cteConsultaCTResult", "retConsSitCTe"},       {"cteDistDFeInteresse", "distDFeInt"},
  };
  try {
    // Read once, for its elements: the answer taken out carries no comment of the reply.
    const TqbkCTeLeitorResposta leitor(resposta);
    const std::string raiz = leitor.NamespaceRaiz();
    const std::string ns = raiz.empty() ? std::string() : fb::formatMessage("xmlns:soap=\"%s\"", raiz);
    std::string achado;
    for (const auto& [resultado, resposta_] : kPares) {
      // Matching by local-name() makes the reply's prefixes and its SOAP namespace irrelevant to
      // the search.
      const std::string xpath = fb::formatMessage(
          "//*[local-name()=\"Envelope\"]/*[local-name()=\"Body\"]/*[local-name()=\"%s\"]/*[local-name()=\"%s\"]",
          resultado, resposta_);
      // The false asks for the element's XML, not its text.
      if (leitor.ConsultarXPath(xpath, false, ns, achado)) return achado;
    }
    // The layer hands back the content of the result element: the same answer, written alike.
    for (const auto& [resultado, resposta_] : kPares)
      if (leitor.ConsultarXPath(fb::formatMessage("/*[local-name()=\"%s\"]", resposta_), false, "", achado))
        return achado;
  } catch (const std::exception& e) {
    // A reply that does not parse ends here, with the whole text in the message.
    throw CreateFmt<EqbkCTeException>("Não foi possível desenvelopar o XML. Erro: %s  XML: %s", DiretorioLogErro(),
                                      std::string(e.what()), resposta);
  }
  // Well-formed XML holding none of the listed answers is returned as it came, comments included.
  return resposta;
}

}  // namespace fb::cte
