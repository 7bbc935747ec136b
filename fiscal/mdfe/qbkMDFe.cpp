/*
 * Holds the working base of the MDF-e component: it resolves folders and file names, checks and
 * saves the configuration, looks up service addresses and validates documents against the schemas.
 * The public settings are the shared state; the helper objects for signing, HTTP and validation
 * are created on first use, and the signing and HTTP settings are copied over again on each
 * request for them. Folder getters fill in a default when nothing is stored, and schema lookups
 * build on them through the version folder and its mapping file. Most failures of the helpers are
 * rethrown as the component's own exception types, so callers can tell the failed step by type.
 */
#include "fiscal/mdfe/qbkMDFe.h"

#include <filesystem>
#include <system_error>

#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/mdfe/qbkMDFeConsts.h"
#include "fiscal/mdfe/qbkMDFeException.h"
#include "fiscal/mdfe/qbkMDFeUtils.h"
#include "fiscal/mdfe/qbkMDFeVersao.h"
#include "platform/server/DownloadReplace.h"

namespace fb::mdfe {
namespace fs = std::filesystem;

namespace {

// Tests for a regular file, found without regard to case, so a folder of that name gives false.
// With the error code, a failed status query also counts as absent instead of throwing.
bool existeArquivo(const std::string& caminho) {
  std::error_code ec;
  return !caminho.empty() && fs::is_regular_file(fb::resolveNoCase(fb::toPosixPath(caminho)), ec);
}

// The stored text, or the default stored now; expanded.
std::string ler(std::string& guardado, const char* padrao) {
  // The reference is the component's own member, so the default stays there unexpanded, and
  // SaveConfig later writes "Temp/" rather than the full path.
  if (guardado.empty()) guardado = padrao;
  return ExpandirCaminho(guardado);
}

// The folder made when missing (with its parents), with a final "/" once it exists.
std::string criada(std::string pasta) {
  // A failed creation is not reported here: the path comes back without a separator being added,
  // and callers that need the folder must test it, as CheckConfig does for the log folder.
  std::error_code ec;
  if (!DiretorioExiste(pasta)) fs::create_directories(pasta, ec);
  if (DiretorioExiste(pasta)) IncluirBarraFinal(pasta);
  return pasta;
}

// Splits on LF after turning CRLF into LF and drops empty lines: "a\r\n\r\nb\n" gives "a" and "b".
std::vector<std::string> linhas(const std::string& texto) {
  std::vector<std::string> r;
  for (auto& l : fb::split(fb::replaceAll(texto, "\r\n", "\n"), '\n'))
    if (!l.empty()) r.push_back(l);
  return r;
}

}  // namespace

// The state codes are loaded once here, as "<UF>=<code>" lines that ObterCUF searches.
TqbkMDFe::TqbkMDFe() : damdfeSettings_(std::make_unique<TDAMDFESettings>()) { CarregarCodigosUF(ufs_); }

TqbkMDFe::~TqbkMDFe() = default;

std::string TqbkMDFe::Versao() const { return kVersaoComponenteMDFe; }

// Created on first request, so SaveConfig and AplicarConfiguracoesEmail can rely on it even when
// no e-mail setting was ever made.
TqbkEmailSettings& TqbkMDFe::EmailSettings() {
  if (!emailSettings_) emailSettings_ = std::make_unique<TqbkEmailSettings>();
  return *emailSettings_;
}

// ---- folders --------------------------------------------------------------------------------

std::string TqbkMDFe::DiretorioLog() {
  // Unlike the other folder getters, this one writes the expanded path back into the member, so a
  // SaveConfig after it stores the full path instead of "Log/".
  diretorioLog_ = criada(ler(diretorioLog_, "Log/"));
  return diretorioLog_;
}

std::string TqbkMDFe::DiretorioXmlDestinatario() { return criada(ler(diretorioXmlDestinatario_, "XmlDestinatario/")); }

// Schemas and templates are only read, so their folders are expanded but not created; a missing
// one shows up when a file in it is looked for.
std::string TqbkMDFe::DiretorioEsquemas() { return ler(diretorioEsquemas_, "Esquemas/"); }

std::string TqbkMDFe::DiretorioTemplates() { return ler(diretorioTemplates_, "Templates/"); }

std::string TqbkMDFe::DiretorioTemporario() {
  std::string r = criada(ler(diretorioTemporario_, "Temp/"));
  // Adds the separator even when the folder could not be made, the case in which criada leaves it
  // off, so callers can append a file name directly.
  IncluirBarraFinal(r);
  return r;
}

std::string TqbkMDFe::DiretorioLogErro() {
  std::string r = criada(ler(diretorioLogErro_, "LogErro/"));
  IncluirBarraFinal(r);
  return r;
}

// Goes through the getter so that the folder handed on is already expanded and, where possible,
// created. An empty value therefore selects the default "LogErro/".
void TqbkMDFe::SetDiretorioLogErro(const std::string& v) {
  diretorioLogErro_ = v;
  DefinirPastaLogErro(DiretorioLogErro());
}

// ---- derived texts ----------------------------------------------------------------------------

std::string TqbkMDFe::ObterTpAmb() const { return Ambiente == akProducao ? "1" : "2"; }

// Finds the state without regard to case: with UF "sp", the line "SP=35" has its "=" at 2, so the
// name is "SP" and the result "35". An unknown state gives an empty text.
std::string TqbkMDFe::ObterCUF() const {
  for (const auto& l : ufs_) {
    const auto eq = l.find('=');
    if (fb::iequals(l.substr(0, eq), UF)) return l.substr(eq + 1);
  }
  return {};
}

// The layout version drops the letter of manual "3.00a", while the schema folder keeps it: the
// same setting gives "3.00" here and a folder ending in "3.00a/" in ObterDiretorioEsquemasVersao.
std::string TqbkMDFe::ObterVersaoLeiaute() const {
  const std::string v = VersaoManualToStr(VersaoManual);
  return v == "3.00a" ? "3.00" : v;
}

std::string TqbkMDFe::ObterDiretorioEsquemasVersao() {
  std::string p = DiretorioEsquemas();
  IncluirBarraFinal(p);
  return p + VersaoManualToStr(VersaoManual) + "/";
}

std::string TqbkMDFe::ObterArquivoMapeamento() { return ObterDiretorioEsquemasVersao() + "Mapping.txt"; }

void TqbkMDFe::DoProgress(const std::string& mensagem) {
  if (OnProgress) OnProgress(mensagem);
}

void TqbkMDFe::DoXmlDestinatario(const std::string& arquivo, const std::string& xml, TTipoXMLDestinatario tipo) {
  if (OnXmlDestinatario) OnXmlDestinatario(arquivo, xml, tipo);
}

// ---- outside server ---------------------------------------------------------------------------

fb::platform::TqbkMDFeKarstX& TqbkMDFe::ObterKarstX() {
  // The object is created once, but the settings below are copied on every call, so a changed
  // property takes effect the next time a caller asks for it. Values set directly on these
  // settings are overwritten then.
  if (!karstX_) karstX_ = std::make_unique<fb::platform::TqbkMDFeKarstX>();
  auto& sig = karstX_->SignerSettings();
  auto& http = karstX_->HttpSettings();
  sig.TipoCertificado = TipoCertificado;
  http.TipoCertificado = TipoCertificado;
  sig.NomeCertificado = NomeCertificado;
  http.NomeCertificado = NomeCertificado;
  http.PinCode = PinCode;
  sig.PinCode = PinCode;
  http.TimeOut = TimeOut;
  // The proxy and its credentials, as the NF-e component hands them over.
  http.Proxy = Proxy;
  http.Usuario = UsuarioProxy;
  http.Senha = SenhaProxy;
  // Path and password are handed over only when filled; an empty one leaves whatever the signer
  // and HTTP settings already hold.
  if (!CaminhoCertificado.empty()) {
    http.CaminhoCertificado = CaminhoCertificado;
    sig.CaminhoCertificado = CaminhoCertificado;
  }
  if (!SenhaCertificado.empty()) {
    http.SenhaCertificado = SenhaCertificado;
    sig.SenhaCertificado = SenhaCertificado;
  }
  sig.Opcao = 0;
  // The default goes into the public property itself, so it is also what SaveConfig writes from
  // then on.
  if (fb::trim(HttpLibs).empty()) HttpLibs = "wininet,sbb";
  karstX_->DefinirParametro("HttpLibs", HttpLibs);
  // Has to come after the creation above, because it uses karstX_ without a test.
  AplicarConfiguracoesEmail();
  return *karstX_;
}

fb::platform::TqbkMDFeKarstUtils& TqbkMDFe::ObterKarstUtils() {
  if (!karstUtils_) {
    karstUtils_ = std::make_unique<fb::platform::TqbkMDFeKarstUtils>();
    // The handler reads OnLog when a log event arrives, so one assigned after this object was
    // created is still called. It captures this component by address, which must therefore stay in
    // place while the object lives.
    karstUtils_->SetOnLog([this](const std::string& sufixo, const std::string& id, const std::string& arquivo) {
      if (OnLog) OnLog(sufixo, id, arquivo);
    });
  }
  return *karstUtils_;
}

// Requires karstX_ to exist; ObterKarstX is the caller that ensures it. The recipient and the
// switch for attaching the PDF are not copied here, so they have to be read from EmailSettings.
void TqbkMDFe::AplicarConfiguracoesEmail() {
  auto& e = karstX_->EmailSettings();
  const auto& s = EmailSettings();
  e.EmailRemetente = s.EmailRemetente;
  e.ServidorSmtp = s.ServidorSmtp;
  e.Usuario = s.Usuario;
  e.Senha = s.Senha;
  e.Assunto = s.Assunto;
  e.Mensagem = s.Mensagem;
  e.Porta = s.Porta;
  e.Autenticacao = s.Autenticacao;
  e.CCo = s.CCo;
  e.CC = s.CC;
  e.TimeOut = s.TimeOut;
  e.ConteudoHtml = s.ConteudoHtml;
}

void TqbkMDFe::PrepararAssinatura(const std::string& elemento) {
  // ObterKarstX refreshes the certificate settings but leaves the element, attribute,
  // transformation and position set here alone, so they hold until the next call of this method.
  // Call it again before signing a different element.
  auto& sig = ObterKarstX().SignerSettings();
  sig.ElementoAssinar = elemento;
  sig.AtributoId = "Id";
  sig.ModoTransformacao = 3;
  // The layout orders MDFe as infMDFe, infMDFeSupl, Signature: the signature goes last there.
  sig.AssinaturaNoFimDoPai = elemento == "infMDFe";
}

// Copying the settings happens inside the try as well, so an error there is also reported as a
// certificate error, with its message unchanged.
void TqbkMDFe::CheckCertificate() {
  try {
    ObterKarstX().VerificarCertificado();
  } catch (const std::exception& e) {
    throw EqbkMDFeChecaCertificadoException(e.what());
  }
}

// ---- checks -----------------------------------------------------------------------------------

void TqbkMDFe::CheckConfig() {
  // Checks run in order and stop at the first failure, so the user sees one message at a time.
  if (UF.empty()) throw EqbkMDFeCheckConfigException("O campo UF está vazio.");
  if (CNPJ.empty()) throw EqbkMDFeCheckConfigException("O campo CNPJ está vazio.");
  // Only the length is tested, 14 for a CNPJ and 11 for a CPF. A CNPJ written with its punctuation
  // has 18 characters and is refused.
  if (CNPJ.size() != 14 && CNPJ.size() != 11)
    throw CreateFmt<EqbkMDFeCheckConfigException>("O CNPJ/CPF não possui 14 ou 11 digitos. %s", CNPJ);
  if (ArquivoServidoresHom.empty()) throw EqbkMDFeCheckConfigException("O ArquivoServidoresHom não pode ser vazio.");
  if (ArquivoServidoresProd.empty()) throw EqbkMDFeCheckConfigException("O ArquivoServidoresProd não pode ser vazio.");
  if (Ambiente != akProducao && Ambiente != akHomologacao)
    throw EqbkMDFeCheckConfigException("O Ambiente não pode ser vazio.");
  if (VersaoManualToStr(VersaoManual).empty()) throw EqbkMDFeCheckConfigException("Versao Manual nao pode ser vazio.");
  {
    // The getter already tries to create the folder, so this check fails only when it could not be
    // made. It also means that checking the configuration can change the disk.
    const std::string pasta = DiretorioLog();
    if (!DiretorioExiste(pasta))
      throw CreateFmt<EqbkMDFeCheckConfigException>("O diretório para salvar os Logs, é inválido. %s", pasta);
  }
  const std::string hom = ExpandirCaminho(ArquivoServidoresHom);
  // The homologation file must exist in either environment, the production file only when working
  // in production; its name, however, was required above in both cases.
  if (!existeArquivo(hom))
    throw CreateFmt<EqbkMDFeCheckConfigException>("Caminho dos servidores de Homologação inválido. %s", hom);
  const std::string prod = ExpandirCaminho(ArquivoServidoresProd);
  if (Ambiente == akProducao && !existeArquivo(prod))
    throw CreateFmt<EqbkMDFeCheckConfigException>("Caminho dos servidores de Produção inválido. %s", prod);
  if (MaxSizeLoteEnvio <= 0)
    throw EqbkMDFeCheckConfigException("O tamanho máximo para o lote está com valor menor que um.");
}

// ---- configuration file -----------------------------------------------------------------------

std::string TqbkMDFe::ObterArquivoConfig(const std::string& arquivo) {
  // Candidates are tried in order: the default name in the program folder, the file as given, the
  // default name inside a given folder, then the same file name in the program folder. When none
  // exists the expanded path is returned all the same, so SaveConfig can create a new file there.
  if (arquivo.empty()) return ObterDiretorioAplicacao() + kArquivoConfig;
  const std::string dado = fb::toPosixPath(arquivo);
  if (existeArquivo(dado)) return ExpandirCaminho(dado);
  if (DiretorioExiste(dado)) {
    // The folder named, whether or not it was written with its final separator.
    std::string pasta = ExpandirCaminho(dado);
    IncluirBarraFinal(pasta);
    return pasta + kArquivoConfig;
  }
  // Only the last part of the path is kept: "dados/mdfe.ini" is looked for as "mdfe.ini" beside
  // the program.
  const std::string noPrograma = ObterDiretorioAplicacao() + fs::path(dado).filename().string();
  if (!fs::path(dado).filename().empty() && existeArquivo(noPrograma)) return ExpandirCaminho(noPrograma);
  return ExpandirCaminho(dado);
}

void TqbkMDFe::SaveConfig(const std::string& arquivo) {
  // Declared outside the try because the closing progress message needs it after the file is
  // written.
  std::string nome;
  try {
    nome = ObterArquivoConfig(arquivo);
    DoProgressFmt("SaveConfig: Salvando as configurações do componente no arquivo %s", nome);
    auto& u = ObterKarstUtils();
    // Encodes the PIN and the passwords before they are written; an empty value stays empty, so
    // the file still shows that none was set.
    auto segredo = [&](const std::string& v) { return v.empty() ? v : u.CodificarPin(v); };
    fb::IniFile::Options o;
    o.secret = true;
    fb::IniFile ini(nome, o);
    ini.beginUpdate();
    const char* S = kSecaoMDFe;
    ini.writeString(S, "UF", UF);
    ini.writeString(S, "CNPJ", CNPJ);
    ini.writeString(S, "NomeCertificado", fb::trim(NomeCertificado));
    ini.writeString(S, "ArquivoServidoresHom", ArquivoServidoresHom);
    ini.writeString(S, "ArquivoServidoresProd", ArquivoServidoresProd);
    ini.writeString(S, "TipoCertificado", TipoCertificadoToStr(TipoCertificado));
    // The folders are written from the stored members, not through the getters, which would expand
    // the paths and create folders just by saving. A folder never set nor asked for is saved
    // empty.
    ini.writeString(S, "DiretorioEsquemas", diretorioEsquemas_);
    ini.writeString(S, "DiretorioTemplates", diretorioTemplates_);
    ini.writeString(S, "DiretorioLog", diretorioLog_);
    ini.writeString(S, "DiretorioTemporario", diretorioTemporario_);
    ini.writeString(S, "DiretorioLogErro", diretorioLogErro_);
    // Same values as ObterTpAmb: 1 for production, 2 for everything else.
    ini.writeInteger(S, "Ambiente", Ambiente == akProducao ? 1 : 2);
    ini.writeBool(S, "ValidarEsquemaAntesEnvio", ValidarEsquemaAntesEnvio);
    ini.writeString(S, "PINCODE", segredo(PinCode));
    ini.writeString(S, "VersaoManual", VersaoManualToStr(VersaoManual));
    ini.writeInteger(S, "MaxSizeLoteEnvio", MaxSizeLoteEnvio);
    ini.writeString(S, "DiretorioXmlDestinatario", diretorioXmlDestinatario_);
    ini.writeInteger(S, "TimeOut", TimeOut);
    ini.writeString(S, "UsuarioProxy", UsuarioProxy);
    ini.writeString(S, "SenhaProxy", segredo(SenhaProxy));
    ini.writeString(S, "Proxy", Proxy);
    ini.writeString(S, "ModoOperacao", ModoOperacaoToStr(ModoOperacao));
    ini.writeString(S, "CaracteresRemoverAcentos", CaracteresRemoverAcentos);
    ini.writeString(S, "CaminhoCertificado", CaminhoCertificado);
    ini.writeString(S, "SenhaCertificado", segredo(SenhaCertificado));
    ini.writeBool(S, "AtualizarArquivoServidores", AtualizarArquivoServidores);
    ini.writeString(S, "HttpLibs", HttpLibs);

    // The getter creates the settings if needed, so the e-mail section is written with their
    // initial values even when nothing was configured.
    const auto& e = EmailSettings();
    const char* M = kSecaoEmail;
    ini.writeBool(M, "AnexarDamdfePDF", e.AnexarDAMDFEPDF);
    ini.writeString(M, "Servidor", e.ServidorSmtp);
    ini.writeString(M, "EmailRemetente", e.EmailRemetente);
    ini.writeString(M, "EmailDestinatario", e.EmailDestinatario);
    ini.writeString(M, "CCo", e.CCo);
    ini.writeString(M, "CC", e.CC);
    ini.writeString(M, "Assunto", e.Assunto);
    ini.writeString(M, "Mensagem", e.Mensagem);
    ini.writeString(M, "Usuario", e.Usuario);
    ini.writeString(M, "Senha", segredo(e.Senha));
    ini.writeInteger(M, "Porta", e.Porta);
    ini.writeBool(M, "Autenticacao", e.Autenticacao);
    ini.writeInteger(M, "Timeout", e.TimeOut);
    ini.writeBool(M, "ConteudoHtml", e.ConteudoHtml);

    const auto& d = *damdfeSettings_;
    const char* D = kSecaoDAMDFE;
    ini.writeString(D, "LogotipoEmitente", d.LogotipoEmitente);
    ini.writeString(D, "FraseContingencia", d.FraseContingencia);
    ini.writeString(D, "FraseHomologacao", d.FraseHomologacao);
    ini.writeString(D, "ModeloRetrato", d.ModeloRetrato);
    ini.writeString(D, "ModeloPaisagem", d.ModeloPaisagem);
    ini.writeString(D, "LineDelimiter", d.LineDelimiter);
    ini.writeInteger(D, "QtdeCopias", d.QtdeCopias);
    ini.writeString(D, "ModeloImpressao", ModeloImpressaoToStr(d.ModeloImpressao()));
    ini.writeBool(D, "ImprimirComposicaoCarga", d.ImprimirComposicaoCarga);
    ini.endUpdate();
    ini.save();
  } catch (const std::exception& e) {
    throw CreateFmt<EqbkMDFeSaveConfigException>("Não foi possível salvar as configurações. %s", e.what());
  }
  // Reached only when the save succeeded, since every failure above leaves through the exception.
  DoProgress("SaveConfig: As configurações foram armazenadas em: " + nome);
}

// ---- servers files ----------------------------------------------------------------------------

std::string TqbkMDFe::ObterUrlServidor(const std::string& servico) {
  // The path is fully resolved first, because this same text is checked, compared with the open
  // file's name and shown in the error messages.
  const std::string arquivo =
      fb::resolveNoCase(fb::toPosixPath(ExpandirCaminho(Ambiente == akProducao ? ArquivoServidoresProd : ArquivoServidoresHom)))
          .string();
  if (!existeArquivo(arquivo))
    throw CreateFmt<EqbkMDFeArquivoNaoEncontradoException>("O arquivo de servidores informado não existe: %s", arquivo);
  // The open file is kept between calls and replaced only when the path differs, for instance
  // after Ambiente switches from homologation to production.
  if (!servidoresIni_ || servidoresIni_->fileName() != fs::path(arquivo)) {
    // The refresh replaces the file while the object is held: it is read again when it changes.
    fb::IniFile::Options o;
    o.reloadOnChange = true;
    servidoresIni_ = std::make_unique<fb::IniFile>(arquivo, o);
  }
  // The state is the section and the service the key. A missing entry and an empty one are treated
  // alike, as an undefined server.
  const std::string url = servidoresIni_->readString(UF, servico, "");
  if (url.empty())
    throw CreateFmt<EqbkMDFeEnderecoNaoEncontradoException>("Servidor para %s não definido no arquivo: %s", servico,
                                                             arquivo);
  return url;
}

void TqbkMDFe::UpdateIniServidores() {
  try {
    if (!AtualizarArquivoServidores) return;
    // Trailing slashes are removed because the paths appended below begin with one; an address
    // made only of slashes ends up empty and stops the refresh.
    std::string base = fb::trim(EnderecoAtualizacaoServidores);
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) return;
    const std::string prod = ExpandirCaminho(ArquivoServidoresProd), hom = ExpandirCaminho(ArquivoServidoresHom);
    // Both files are refreshed in one request, so a single missing name skips the pair.
    if (prod.empty() || hom.empty()) return;
    fb::platform::AtualizarArquivosAntigos(
        [this]() -> fb::platform::TqbkKarstX& { return ObterKarstX(); },
        {{base + "/ini-servidores/mdfe/mdfeServidoresProd.zip", prod, "endereco=" + PortalServidoresProducao, {}, {}, false},
         {base + "/ini-servidores/mdfe/mdfeServidoresHom.zip", hom, "endereco=" + PortalServidoresHomologacao, {}, {}, false}});
  } catch (...) {
    // A failed refresh leaves both files as they were; the operation goes on with them.
  }
}

// ---- templates and schemas --------------------------------------------------------------------

std::string TqbkMDFe::CarregarTemplate(const std::string& arquivo) {
  // The name may include a subfolder and is matched without regard to case. A missing template and
  // an unreadable one raise different exception types.
  std::string pasta = DiretorioTemplates();
  IncluirBarraFinal(pasta);
  const std::string caminho = fb::resolveNoCase(pasta + fb::toPosixPath(arquivo)).string();
  if (!existeArquivo(caminho))
    throw CreateFmt<EqbkMDFeArquivoNaoEncontradoException>("Arquivo de template não encontrado: %s", caminho);
  try {
    return fb::readFile(caminho);
  } catch (const std::exception& e) {
    throw CreateFmt<EqbkMDFeException>("Não foi possível ler o arquivo %s. Erro: %s", caminho, e.what());
  }
}

std::string TqbkMDFe::ObterArquivoEsquema(const std::string& comando) {
  // The mapping belongs to the manual version: for "3.00a" with the default folder it is
  // "Esquemas/3.00a/Mapping.txt". It is opened on each call, so a change of VersaoManual needs no
  // reset.
  const std::string mapeamento = fb::resolveNoCase(ObterArquivoMapeamento()).string();
  if (!existeArquivo(mapeamento))
    throw CreateFmt<EqbkMDFeArquivoNaoEncontradoException>(
        "Arquivo %s utilizado na validação de esquema, não foi encontrado", mapeamento);
  fb::IniFile ini(mapeamento);
  const std::string xsd = ini.readString("ValidarXML", comando, "");
  if (xsd.empty())
    throw CreateFmt<EqbkMDFeCheckParamsException>("Não foi encontrado mapeamento de XSD para o comando %s ", comando);
  // The mapped name is relative to the version folder. Whether the XSD exists is not tested here;
  // that is left to the validation.
  return fb::resolveNoCase(ObterDiretorioEsquemasVersao() + fb::toPosixPath(xsd)).string();
}

void TqbkMDFe::ValidarEsquemaXml(const std::string& xml, const std::string& comando) {
  auto& u = ObterKarstUtils();
  // Resolved outside the try below: esquemaDoComando already raises the schema exception, and the
  // handler here would fetch validator lines although no validation took place.
  const std::string xsd = esquemaDoComando(comando);
  try {
    u.ValidarPorXsd(xml, kNamespaceMDFe, xsd);
  } catch (const std::exception& e) {
    // The validator's lines are stored before the throw, so a caller catching the exception can
    // show each error besides the summary message.
    errosValidador_ = linhas(u.ObterErrosValidacao());
    throw EqbkMDFeFalhaEsquemaException(e.what());
  }
}

std::string TqbkMDFe::esquemaDoComando(const std::string& comando) {
  // Turns a missing mapping file or entry into the same exception type as a failed validation, so
  // callers have one type to handle.
  try {
    return ObterArquivoEsquema(comando);
  } catch (const std::exception& e) {
    // No validation ran: no error lines of an earlier one stay behind.
    errosValidador_.clear();
    throw EqbkMDFeFalhaEsquemaException(e.what());
  }
}

// Works like ValidarEsquemaXml but takes the parsed document, which saves a caller that already
// holds one from writing it out as text. Keep the error handling of the two in step.
void TqbkMDFe::ValidarEsquemaDocumento(const fb::xml::Document& doc, const std::string& comando) {
  auto& u = ObterKarstUtils();
  const std::string xsd = esquemaDoComando(comando);
  try {
    u.ValidarDocumentoPorXsd(doc, kNamespaceMDFe, xsd);
  } catch (const std::exception& e) {
    errosValidador_ = linhas(u.ObterErrosValidacao());
    throw EqbkMDFeFalhaEsquemaException(e.what());
  }
}

}  // namespace fb::mdfe
