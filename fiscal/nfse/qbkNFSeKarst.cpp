/*
 * Holds the settings of the NFS-e component and carries them between the configuration INI, the
 * outside server that signs and sends, and the helper utility. Setters mostly just store a value;
 * GetKarstX creates the outside server on first use and copies the stored values into it on each
 * call, so operations have to reach it through that method. Configuration needs an INI first, from
 * SetConfigINI or AbrirConfigINI, before LoadConfig or SaveConfig. The servers INI is chosen by
 * the environment and fetched again through a cache at each request. Logs, templates, schema
 * validation, e-mail and certificate calls build on these same settings.
 */
#include "fiscal/nfse/qbkNFSeKarst.h"

#include <filesystem>
#include <system_error>

#include "common/Text.h"
#include "fiscal/engine/KarstUtils.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/KarstError.h"

namespace fb::nfse {

namespace fs = std::filesystem;

namespace {

// True only for a regular file: a folder, a missing path or a blank name gives false. The resolver
// reports the status through st, so its returned path is not needed here.
bool existeArquivo(const std::string& caminho) {
  if (fb::trim(caminho).empty()) return false;
  fs::file_status st;
  fb::engine::resolvePath(caminho, &st);
  return fs::is_regular_file(st);
}

// The folder part of a path, with its final separator ("/" or "\").
std::string pastaDe(const std::string& caminho) {
  // "Templates\ElementosPermitidos.bin" gives "Templates\", and a path that already ends in a
  // separator comes back whole. A bare file name gives an empty string.
  auto p = caminho.find_last_of("/\\");
  return p == std::string::npos ? std::string() : caminho.substr(0, p + 1);
}

// A failure of the outside server's certificate operations becomes EqbkCertStoreException with
// its message.
template <typename F>
auto comCertificado(F&& f) -> decltype(f()) {
  // Callers invoke GetKarstX inside f, so a failure while creating or configuring the outside
  // server is converted as well.
  try {
    return f();
  } catch (const EqbkException&) {
    // This handler has to come first: the component's own exceptions keep their type, and only the
    // others are converted.
    throw;
  } catch (const std::exception& e) {
    throw EqbkCertStoreException(e.what());
  }
}

fb::IniFile::Options opcoesConfig() {
  fb::IniFile::Options o;
  o.secret = true;          // it holds the certificate and proxy passwords, even encoded
  o.reloadOnChange = true;  // writes go to disk at once, as the settings page expects
  return o;
}

}  // namespace

// ---- TqbkCertStrings ----------------------------------------------------------------------------

void TqbkCertStrings::SetText(const std::string& texto) {
  // The list takes the new text before the callback runs, so a handler that reads the list sees
  // the new names.
  TqbkStringList::SetText(texto);
  if (onTextChange_) onTextChange_(texto);
}

// ---- construction -------------------------------------------------------------------------------

TqbkNFSeKarst::TqbkNFSeKarst() = default;

TqbkNFSeKarst::~TqbkNFSeKarst() = default;

// ---- properties ---------------------------------------------------------------------------------

void TqbkNFSeKarst::SetAmbiente(TAmbienteKind v) { ambiente_ = v; }

// An empty name becomes the default at the first read and stays stored, which is why this getter
// is not const. Setting an empty string, as the load does for a missing key, therefore brings the
// default back. GetArquivoServidoresProd works the same way.
std::string TqbkNFSeKarst::GetArquivoServidoresHom() {
  if (arquivoServidoresHom_.empty()) arquivoServidoresHom_ = "nfseServidoresHom.ini";
  return ResolverCaminhoProgramaW(arquivoServidoresHom_);
}
void TqbkNFSeKarst::SetArquivoServidoresHom(const std::string& v) { arquivoServidoresHom_ = v; }

std::string TqbkNFSeKarst::GetArquivoServidoresProd() {
  if (arquivoServidoresProd_.empty()) arquivoServidoresProd_ = "nfseServidoresProd.ini";
  return ResolverCaminhoProgramaW(arquivoServidoresProd_);
}
void TqbkNFSeKarst::SetArquivoServidoresProd(const std::string& v) { arquivoServidoresProd_ = v; }

std::string TqbkNFSeKarst::GetCNPJ() const { return cnpj_; }
void TqbkNFSeKarst::SetCNPJ(const std::string& v) { cnpj_ = v; }

bool TqbkNFSeKarst::GetConexaoSegura() const { return conexaoSegura_; }
void TqbkNFSeKarst::SetConexaoSegura(bool v) { conexaoSegura_ = v; }

fb::IniFile* TqbkNFSeKarst::GetConfigINI() const { return configIni_; }
// The component does not own the INI given here, so the caller keeps it alive while it is set. An
// INI opened by AbrirConfigINI is destroyed when another one replaces it; the comparison keeps it
// when the same pointer is passed back.
void TqbkNFSeKarst::SetConfigINI(fb::IniFile* ini) {
  if (configIniProprio_ && configIniProprio_.get() != ini) configIniProprio_.reset();
  configIni_ = ini;
}

std::string TqbkNFSeKarst::GetDiretorioEsquemas() {
  if (diretorioEsquemas_.empty()) diretorioEsquemas_ = "Esquemas\\";
  return diretorioEsquemas_;
}
void TqbkNFSeKarst::SetDiretorioEsquemas(const std::string& v) { diretorioEsquemas_ = IncluirBarraFinal(v); }

std::string TqbkNFSeKarst::GetDiretorioLog() {
  if (diretorioLog_.empty()) diretorioLog_ = "Log\\";
  return diretorioLog_;
}
// An empty value is stored as empty, so that GetDiretorioLog goes back to its default instead of
// to a resolved empty path.
void TqbkNFSeKarst::SetDiretorioLog(const std::string& v) { diretorioLog_ = v.empty() ? std::string() : ResolverCaminho(v); }

std::string TqbkNFSeKarst::GetDiretorioTemplates() {
  if (diretorioTemplates_.empty()) diretorioTemplates_ = "Templates\\";
  // The folder of the stored file name (which need not exist), found without regard to case.
  return ResolverCaminho(pastaDe(diretorioTemplates_));
}
void TqbkNFSeKarst::SetDiretorioTemplates(const std::string& v) {
  // The member holds the name of this file, not just the folder: AplicarConfiguracoes gives it to
  // the signer as the permitted-elements file, and GetDiretorioTemplates cuts the folder back out
  // of it.
  const std::string arquivo = IncluirBarraFinal(v) + "ElementosPermitidos.bin";
  // Every city load sets the folder again: the same name as stored needs no new search.
  if (arquivo != diretorioTemplates_) diretorioTemplates_ = ResolverCaminho(arquivo);
}

// Created on first use and then kept. SetEmailSettings assigns into the same object, so a
// reference taken earlier stays valid and sees the new values.
TqbkEmailSettings& TqbkNFSeKarst::GetEmailSettings() {
  if (!emailSettings_) emailSettings_ = std::make_unique<TqbkEmailSettings>();
  return *emailSettings_;
}
void TqbkNFSeKarst::SetEmailSettings(const TqbkEmailSettings& v) { GetEmailSettings() = v; }

TqbkStringList& TqbkNFSeKarst::GetErrosValidador() { return errosValidador_; }
void TqbkNFSeKarst::SetErrosValidador(const TqbkStringList& v) { errosValidador_ = v; }

bool TqbkNFSeKarst::GetIgnoreInvalidCertificates() const { return ignoreInvalidCertificates_; }
void TqbkNFSeKarst::SetIgnoreInvalidCertificates(bool v) { ignoreInvalidCertificates_ = v; }

TqbkCertStrings& TqbkNFSeKarst::GetCertStrings() { return certStrings_; }

TOnCheckCertificateEvent TqbkNFSeKarst::GetOnCheckCertificate() const { return onCheckCertificate_; }
void TqbkNFSeKarst::SetOnCheckCertificate(TOnCheckCertificateEvent v) { onCheckCertificate_ = std::move(v); }

TOnLogEvent TqbkNFSeKarst::GetOnLog() const { return onLog_; }
void TqbkNFSeKarst::SetOnLog(TOnLogEvent v) { onLog_ = std::move(v); }

std::string TqbkNFSeKarst::GetProxy() const { return proxy_; }
void TqbkNFSeKarst::SetProxy(const std::string& v) { proxy_ = v; }

std::string TqbkNFSeKarst::GetIniSection() const { return iniSection_; }
void TqbkNFSeKarst::SetIniSection(const std::string& v) { iniSection_ = v; }

std::string TqbkNFSeKarst::GetSenha() const { return senha_; }
void TqbkNFSeKarst::SetSenha(const std::string& v) { senha_ = v; }

int TqbkNFSeKarst::GetTimeOut() const { return timeOut_; }
void TqbkNFSeKarst::SetTimeOut(int v) { timeOut_ = v; }

TCertificadoKind TqbkNFSeKarst::GetTipoCertificado() const { return tipoCertificado_; }
void TqbkNFSeKarst::SetTipoCertificado(TCertificadoKind v) { tipoCertificado_ = v; }

std::string TqbkNFSeKarst::GetUsuario() const { return usuario_; }
void TqbkNFSeKarst::SetUsuario(const std::string& v) { usuario_ = v; }

bool TqbkNFSeKarst::GetValidarEsquemaAntesEnvio() const { return validarEsquemaAntesEnvio_; }
void TqbkNFSeKarst::SetValidarEsquemaAntesEnvio(bool v) { validarEsquemaAntesEnvio_ = v; }

std::string TqbkNFSeKarst::GetPinCode() const { return pinCode_; }
void TqbkNFSeKarst::SetPinCode(const std::string& v) { pinCode_ = v; }

std::string TqbkNFSeKarst::GetCidade() const { return cidade_; }

TqbkStringList& TqbkNFSeKarst::GetLista() { return lista_; }
void TqbkNFSeKarst::SetLista(const TqbkStringList& v) { lista_ = v; }

const fb::IniFile& TqbkNFSeKarst::GetIniServidores() {
  // Each call fetches the file again, so a changed file or environment takes effect at the next
  // call. It may also replace iniServidores_, so take the reference anew instead of keeping it.
  CarregarServidores();
  return *iniServidores_;
}

std::string TqbkNFSeKarst::GetCaminhoCertificado() const { return caminhoCertificado_; }
void TqbkNFSeKarst::SetCaminhoCertificado(const std::string& v) {
  // An empty path changes nothing. LoadConfigFromIni relies on this: a missing key must not clear
  // the certificate names it has just loaded.
  if (v.empty()) return;
  if (!existeArquivo(v)) throw EqbkNFSeFileNotFoundException("Caminho do certificado não existe");
  caminhoCertificado_ = v;
  // A certificate file and certificate names are alternatives, and the path set last wins. The
  // names go only after the path has passed the check, so a refused path leaves both as they were.
  certStrings_.Clear();
}

std::string TqbkNFSeKarst::GetSenhaCertificado() const { return senhaCertificado_; }
void TqbkNFSeKarst::SetSenhaCertificado(const std::string& v) { senhaCertificado_ = v; }

std::string TqbkNFSeKarst::GetParametrosExtras() const { return parametrosExtras_; }
void TqbkNFSeKarst::SetParametrosExtras(const std::string& v) { parametrosExtras_ = v; }

std::string TqbkNFSeKarst::GetLogoTipoEmitente() const { return logoTipoEmitente_; }
void TqbkNFSeKarst::SetLogoTipoEmitente(const std::string& v) { logoTipoEmitente_ = v; }

std::string TqbkNFSeKarst::GetArquivos() const { return arquivos_; }
void TqbkNFSeKarst::SetArquivos(const std::string& v) { arquivos_ = v; }

std::string TqbkNFSeKarst::GetDiretorioLogErro() const {
  // Until a folder is set, the default is worked out at each call and not stored. The folder is
  // created on the way, and a failure to create it is not reported here.
  if (!diretorioLogErro_.empty()) return diretorioLogErro_;
  std::string pasta = ObterDiretorioPrograma() + "LogErro/";
  std::error_code ec;
  fs::create_directories(pasta, ec);
  return pasta;
}

void TqbkNFSeKarst::SetDiretorioLogErro(const std::string& v) {
  const std::string t = fb::trim(v);
  // A blank value selects the program folder itself; the LogErro folder below it serves only while
  // this setter has not been called.
  std::string pasta = t.empty() ? ObterDiretorioPrograma() : IncluirBarraFinal(ResolverCaminho(t));
  std::error_code ec;
  fs::create_directories(pasta, ec);
  diretorioLogErro_ = pasta;
  // The error log keeps its own copy of the folder, so it has to be told whenever the member
  // changes.
  SetNFSeErrorLogFolder(pasta);
}

std::string TqbkNFSeKarst::GetArquivoCamposCustomizados() const {
  return ResolverCaminhoProgramaW(arquivoCamposCustomizados_);
}

// ---- outside server -----------------------------------------------------------------------------

fb::platform::TqbkNFSeKarstX& TqbkNFSeKarst::GetKarstX() {
  // Creation happens once, the copying of settings at each call. A setter called after this
  // returns reaches the outside server only at the next GetKarstX, so fetch it again for each
  // operation instead of holding the reference.
  if (!karstX_) {
    karstX_ = std::make_unique<fb::platform::TqbkNFSeKarstX>();
    // The callback captures this component and looks up its handler when it fires, so a handler
    // assigned later still works. The component must stay at the same address while karstX_ lives.
    karstX_->SetOnCheckCertificate([this](const std::string& certificado) { DoCheckCertificate(certificado); });
    karstX_->SignerSettings().Opcao = 3;
    karstX_->TipoDocumento = "NFSE";
    // Runs before the settings are copied, so the first copy already carries it. Being inside the
    // creation branch it is not repeated, and a later SetConexaoSegura(false) holds.
    SetConexaoSegura(true);
  }
  AplicarConfiguracoes();
  return *karstX_;
}

fb::platform::TqbkNFSeKarstUtils& TqbkNFSeKarst::GetKarstUtils() {
  if (!karstUtils_) karstUtils_ = std::make_unique<fb::platform::TqbkNFSeKarstUtils>();
  return *karstUtils_;
}

// Signing and sending keep separate settings, so the certificate kind, names, path, password and
// PIN go to both. A new certificate setting has to be copied to both as well, or signing and
// connection would use different certificates.
void TqbkNFSeKarst::AplicarConfiguracoes() {
  // Nothing to do before the outside server exists: GetKarstX copies everything when it creates
  // it.
  if (!karstX_) return;
  auto& sig = karstX_->SignerSettings();
  auto& http = karstX_->HttpSettings();
  http.PinCode = pinCode_;
  sig.PinCode = pinCode_;
  http.Proxy = proxy_;
  sig.TipoCertificado = tipoCertificado_;
  http.TipoCertificado = tipoCertificado_;
  sig.ArquivoElementosPermitidos = diretorioTemplates_.empty() ? std::string("Templates\\") : diretorioTemplates_;
  http.IgnoreInvalidCertificates = ignoreInvalidCertificates_;
  http.ConexaoSegura = conexaoSegura_;
  http.TimeOut = timeOut_;
  http.Senha = senha_;
  http.Usuario = usuario_;
  // Copied even when empty, so that names cleared by SetCaminhoCertificado do not linger in the
  // outside server.
  const std::string nomes = certStrings_.Text();
  sig.NomeCertificado = nomes;
  http.NomeCertificado = nomes;
  // Unlike the names, an empty path or password is not copied: the outside server keeps the value
  // it already has.
  if (!caminhoCertificado_.empty()) {
    http.CaminhoCertificado = caminhoCertificado_;
    sig.CaminhoCertificado = caminhoCertificado_;
  }
  if (!senhaCertificado_.empty()) {
    http.SenhaCertificado = senhaCertificado_;
    sig.SenhaCertificado = senhaCertificado_;
  }
}

void TqbkNFSeKarst::VerificarCertificado() {
  // With neither names nor a file configured there is nothing to check, and the outside server is
  // not even created.
  if (certStrings_.Text().empty() && caminhoCertificado_.empty()) return;
  comCertificado([&] { GetKarstX().VerificarCertificado(); });
}

// ---- servers INI --------------------------------------------------------------------------------

void TqbkNFSeKarst::CarregarArquivoServidores(const std::string& aFileName) {
  // A relative name is taken against the program folder, and found without regard to case.
  fs::file_status st;
  const std::string arquivo = fb::engine::resolvePath(aFileName, &st);
  // The blank name is tested apart from its resolved path, which need not be blank. The error
  // shows the resolved path, so the user sees where the file was looked for.
  if (fb::trim(aFileName).empty() || !fs::is_regular_file(st))
    throw CreateFmt<EqbkNFSeFileNotFoundException>("O arquivo de servidores informado não existe: %s", arquivo);
  // Read again only when the file changed (the updater replaces it while the component runs).
  iniServidores_ = fb::IniFileCache::instance().get(arquivo);
}

// Only akProducao takes the production file; any other value takes the homologation one.
void TqbkNFSeKarst::CarregarServidores() {
  CarregarArquivoServidores(ambiente_ == akProducao ? GetArquivoServidoresProd() : GetArquivoServidoresHom());
}

// ---- configuration INI --------------------------------------------------------------------------

void TqbkNFSeKarst::LoadConfigFromIni() {
  // Values go through the setters so that their checks and defaults apply. The load is not all or
  // nothing: if a later key fails, such as a certificate file that does not exist, the keys read
  // before it are already in force.
  if (!configIni_)
    throw EqbkConfigINIException(
        "Não foi possível carregar as configurações, pois o objeto ConfigINI não foi definido corretamente.");
  fb::IniFile& ini = *configIni_;
  const std::string s = iniSection_;
  // The e-mail settings sit in this fixed section, whatever section iniSection_ names.
  const char* const M = "MAIL";
  auto& u = GetKarstUtils();
  // Passwords and PINs are kept encoded; a value without the encoding's mark was written by hand
  // and is taken as it is.
  auto segredo = [&](const std::string& secao, const char* chave) {
    try {
      // The failure is reported with the key's name, so the user knows which entry of the INI to
      // enter again.
      return u.DecodificarPin(ini.readString(secao, chave, ""));
    } catch (const fb::platform::EKarstError& e) {
      throw EqbkConfigINIException(std::string("Não foi possível ler o valor cifrado de \"") + chave + "\": " + e.what());
    }
  };

  SetTipoCertificado(static_cast<TCertificadoKind>(fb::platform::TipoCertificadoDoNome(ini.readString(s, "TipoCertificado", ""))));
  SetPinCode(segredo(s, "PINCODE"));
  // Names before path: SetCaminhoCertificado clears the names when it accepts a path, so a file
  // that has both ends up with the path. The other order would leave both set.
  certStrings_.SetText(ini.readString(s, "NomeCertificado", ""));
  SetCaminhoCertificado(ini.readString(s, "CaminhoCertificado", ""));
  SetSenhaCertificado(segredo(s, "SenhaCertificado"));
  SetCNPJ(ini.readString(s, "CNPJ", ""));
  // 1 is production; 2, a missing key and anything else homologation.
  SetAmbiente(ini.readInteger(s, "Ambiente", 2) == 1 ? akProducao : akHomologacao);
  SetDiretorioLog(ini.readString(s, "DiretorioLog", "\\Log"));
  SetValidarEsquemaAntesEnvio(ini.readBool(s, "ValidarEsquema", false));
  SetDiretorioLogErro(ini.readString(s, "DiretorioLogErro", ""));
  SetHttpLibs(ini.readString(s, "HttpLibs", ""));
  // A missing key gives an empty name here, which the getters replace with their default file
  // names.
  SetArquivoServidoresHom(ini.readString(s, "ArquivoServidoresHom", ""));
  SetArquivoServidoresProd(ini.readString(s, "ArquivoServidoresProd", ""));
  SetDiretorioTemplates(ini.readString(s, "DiretorioTemplates", "Templates"));
  {
    // The raw value is kept because the separator is added by hand below: "Esquemas" gives
    // "Esquemas\QuillNFSe\nfseCustomizadosImpressao.ini". SetDiretorioEsquemas stores its own copy
    // with the final separator.
    const std::string esquemas = ini.readString(s, "DiretorioEsquemas", "Esquemas");
    SetDiretorioEsquemas(esquemas);
    SetArquivoCamposCustomizados(esquemas + "\\QuillNFSe\\nfseCustomizadosImpressao.ini");
  }
  SetProxy(ini.readString(s, "Proxy", ""));
  SetUsuario(ini.readString(s, "Usuario", ""));
  SetSenha(segredo(s, "Senha"));

  TqbkEmailSettings& e = GetEmailSettings();
  e.ServidorSmtp = ini.readString(M, "Servidor", "");
  e.EmailRemetente = ini.readString(M, "EmailRemetente", "");
  e.EmailDestinatario = ini.readString(M, "EmailDestinatario", "");
  e.Assunto = ini.readString(M, "Assunto", "");
  e.Mensagem = ini.readString(M, "Mensagem", "");
  e.Usuario = ini.readString(M, "Usuario", "");
  e.Senha = segredo(M, "Senha");
  e.Porta = static_cast<int>(ini.readInteger(M, "Porta", 0));
  e.Autenticacao = ini.readBool(M, "Autenticacao", false);
  e.TimeOut = static_cast<int>(ini.readInteger(M, "TimeOut", 30000));
  e.CCo = ini.readString(M, "CCo", "");
  e.CC = ini.readString(M, "CC", "");
  e.IsContentHTML = ini.readBool(M, "IsContentHTML", false);
  e.UseSecureBlackBox = ini.readBool(M, "UseSecureBlackBox", false);
}

// The counterpart of LoadConfigFromIni: a key renamed in one has to be renamed in the other. Both
// public SaveConfig methods end here.
void TqbkNFSeKarst::SaveConfigToIni() {
  if (!configIni_)
    throw EqbkConfigINIException(
        "Não foi possível salvar as configurações, pois o objeto ConfigINI não foi definido corretamente.");
  fb::IniFile& ini = *configIni_;
  const std::string s = iniSection_;
  const char* const M = "MAIL";
  auto& u = GetKarstUtils();
  // Passwords and PINs are written encoded, never in the clear.
  auto segredo = [&](const std::string& v) { return u.CodificarPin(v); };

  std::string nomes = certStrings_.Text();
  // The value has to fit on one INI line: a single name held as "ABC" plus a line break is written
  // as "ABC".
  if (auto quebra = nomes.find("\r\n"); quebra != std::string::npos) nomes.erase(quebra, 2);
  ini.writeString(s, "NomeCertificado", nomes);
  ini.writeString(s, "PINCODE", segredo(pinCode_));
  {
    // Going through GetKarstX brings the outside server's settings up to date before they are
    // read, and creates it if needed. Path and password are written together; with no path, the
    // keys already in the INI are left alone.
    const auto& http = GetKarstX().HttpSettings();
    if (!http.CaminhoCertificado.empty()) {
      ini.writeString(s, "CaminhoCertificado", http.CaminhoCertificado);
      ini.writeString(s, "SenhaCertificado", segredo(http.SenhaCertificado));
    }
  }
  ini.writeString(s, "CNPJ", cnpj_);
  // The ordinal plus one is written, and the load takes 1 as production, so akProducao has to stay
  // the enum's value 0 for a saved file to read back the same.
  ini.writeInteger(s, "Ambiente", static_cast<int>(ambiente_) + 1);
  // The folders and the servers files are written through their getters, so a setting never given
  // is saved as its default instead of as an empty value.
  ini.writeString(s, "DiretorioLog", GetDiretorioLog());
  ini.writeString(s, "DiretorioLogErro", GetDiretorioLogErro());
  ini.writeString(s, "TimeOut", std::to_string(timeOut_));
  ini.writeString(s, "HttpLibs", httpLibs_);
  ini.writeString(s, "Repositorio", fb::platform::RepositorioTipoCertificado(tipoCertificado_));
  ini.writeString(s, "ArquivoServidoresHom", GetArquivoServidoresHom());
  ini.writeString(s, "ArquivoServidoresProd", GetArquivoServidoresProd());
  ini.writeBool(s, "ValidarEsquema", validarEsquemaAntesEnvio_);
  ini.writeString(s, "DiretorioEsquemas", GetDiretorioEsquemas());
  ini.writeString(s, "DiretorioTemplates", GetDiretorioTemplates());
  ini.writeString(s, "Proxy", proxy_);
  ini.writeString(s, "Usuario", usuario_);
  ini.writeString(s, "Senha", segredo(senha_));

  const TqbkEmailSettings& e = GetEmailSettings();
  ini.writeString(M, "Servidor", e.ServidorSmtp);
  ini.writeString(M, "EmailRemetente", e.EmailRemetente);
  ini.writeString(M, "Assunto", e.Assunto);
  ini.writeString(M, "Mensagem", e.Mensagem);
  ini.writeString(M, "Usuario", e.Usuario);
  ini.writeString(M, "Senha", segredo(e.Senha));
  ini.writeInteger(M, "TimeOut", e.TimeOut);
  ini.writeString(M, "EmailDestinatario", e.EmailDestinatario);
  ini.writeString(M, "CCo", e.CCo);
  ini.writeString(M, "CC", e.CC);
  ini.writeBool(M, "Autenticacao", e.Autenticacao);
  ini.writeInteger(M, "Porta", e.Porta);
  ini.writeBool(M, "IsContentHTML", e.IsContentHTML);
  ini.writeBool(M, "UseSecureBlackBox", e.UseSecureBlackBox);
}

void TqbkNFSeKarst::DoCheckCertificate(const std::string& aCertificado) {
  if (onCheckCertificate_) onCheckCertificate_(aCertificado);
}

void TqbkNFSeKarst::FreeConfigINI() {
  // Only an INI opened by AbrirConfigINI is destroyed; one that came from SetConfigINI is merely
  // forgotten and stays with its owner.
  configIniProprio_.reset();
  configIni_ = nullptr;
}

void TqbkNFSeKarst::AbrirConfigINI(const std::string& aFileName, bool aCriar) {
  // The previous INI is let go before the new one is found, so when this method throws the
  // component has no configuration, and LoadConfig and SaveConfig refuse to run.
  FreeConfigINI();
  const std::string nome =
      fb::trim(aFileName).empty() ? GetKarstUtils().ObterPastaTrabalho() + RetornaNomeArquivoConfiguracao() : aFileName;
  const std::string arquivo = ResolverCaminho(nome);
  // With aCriar a missing file is accepted and the INI is opened under that name all the same;
  // without it the file has to exist already.
  if (!aCriar && !existeArquivo(arquivo))
    throw CreateFmt<EqbkException>("Arquivo de configuração \"%s\" não foi encontrado", arquivo);
  configIniProprio_ = std::make_unique<fb::IniFile>(arquivo, opcoesConfig());
  configIni_ = configIniProprio_.get();
}

std::string TqbkNFSeKarst::GetSignatureInfo() { return LoadTemplate("signature_info.xml"); }

std::string TqbkNFSeKarst::GetConfigFileName() {
  // An INI held in memory has no file to name, so it gets the same answer as no INI at all: the
  // default name resolved against the program folder.
  if (configIni_ && !configIni_->inMemory()) return configIni_->fileName().string();
  return ResolverCaminhoProgramaW(RetornaNomeArquivoConfiguracao());
}

void TqbkNFSeKarst::SaveConfig(const std::string& /*aFileName*/) {
  if (!configIni_)
    throw EqbkConfigINIException(
        "Não foi possível salvar as configurações, pois o objeto ConfigINI não foi definido corretamente.");
  // Groups the many writes of one save. The group has to be closed on both ways out, hence the
  // catch that ends it and rethrows; otherwise a failed save would leave the INI in its update
  // state.
  configIni_->beginUpdate();
  try {
    SaveConfigToIni();
  } catch (...) {
    configIni_->endUpdate();
    throw;
  }
  configIni_->endUpdate();
}

void TqbkNFSeKarst::SaveConfig(fb::IniFile* aIni) {
  if (!configIni_)
    throw EqbkConfigINIException(
        "Não foi possível salvar as configurações, pois o objeto ConfigINI não foi definido corretamente.");
  if (!aIni) throw EqbkConfigINIException("O parâmetro não pode ser nil para realizar o SaveConfig");
  SaveConfigToIni();
}

void TqbkNFSeKarst::LoadConfig(const std::string& /*aFileName*/) {
  if (!configIni_)
    throw EqbkConfigINIException(
        "Não foi possível carregar as configurações, pois o objeto ConfigINI não foi definido corretamente.");
  const std::string arquivo = GetConfigFileName();
  // An INI opened with aCriar may not have a file yet. That is refused here, instead of the
  // current settings being overwritten with the keys' defaults.
  if (!existeArquivo(arquivo))
    throw CreateFmt<EqbkConfigINIException>("Arquivo ini de configuração não foi encontrado em %s", arquivo);
  LoadConfigFromIni();
}

void TqbkNFSeKarst::LoadConfig(fb::IniFile* aIni) {
  if (!configIni_)
    throw EqbkConfigINIException(
        "Não foi possível carregar as configurações, pois o objeto ConfigINI não foi definido corretamente.");
  if (!aIni) throw EqbkConfigINIException("O parâmetro não pode ser nil para realizar o LoadConfig");
  LoadConfigFromIni();
}

// ---- logs ---------------------------------------------------------------------------------------

void TqbkNFSeKarst::GravarArquivoLog(const std::string& aConteudo, const std::string& aNome,
                                     const std::string& aFileName, const std::string& aID) {
  const std::string pasta = IncluirBarraFinal(ResolverCaminho(GetDiretorioLog()));
  // A file name given by the caller wins; otherwise the utility builds one from the name and the
  // ID.
  const std::string nome = aFileName.empty() ? NomeArquivoLog(aNome, aID) : aFileName;
  auto& u = GetKarstUtils();
  // A blank folder stays blank here and is refused below; with a separator added it would turn
  // into the root folder.
  std::string normalizada = fb::trim(pasta).empty() ? std::string() : IncluirBarraFinal(u.NormalizarCaminho(pasta));
  std::error_code ec;
  if (!normalizada.empty()) fs::create_directories(normalizada, ec);
  // The outcome is judged by whether the folder exists now, not by the error of
  // create_directories.
  if (normalizada.empty() || !fs::is_directory(normalizada, ec))
    throw CreateFmt<EqbkLogException>("Diretório de log não pode ser criado ou está vazio: %s", pasta);
  const std::string arquivo = normalizada + nome;
  u.GravarArquivo(aConteudo, arquivo);
  // The event comes after the write, so a handler can open the file it is told about.
  DoLog(aNome, aID, arquivo);
}

void TqbkNFSeKarst::DoLog(const std::string& aNome, const std::string& aID, const std::string& aFileName) {
  if (onLog_) onLog_(aNome, aID, aFileName);
}

std::string TqbkNFSeKarst::NomeArquivoLog(const std::string& aNome, const std::string& aID) {
  return GetKarstUtils().NomearLog(aNome, aID);
}

// ---- templates ----------------------------------------------------------------------------------

std::string TqbkNFSeKarst::LoadTemplate(const std::string& aFileName) {
  auto& u = GetKarstUtils();
  // The custom variant has "custom." at every dot of the name, a folder's dots included.
  const std::string custom = fb::replaceAll(aFileName, ".", "custom.");
  // The custom file wins over the standard one: "signature_info.xml" is looked for first as
  // "signature_infocustom.xml". Both are tested at each load, so a custom file added while the
  // program runs is picked up.
  if (existeArquivo(custom)) return u.LerArquivo(ResolverCaminho(custom));
  if (existeArquivo(aFileName)) return u.LerArquivo(ResolverCaminho(aFileName));
  throw CreateFmt<EqbkTemplateNotFoundException>("Arquivo de template não encontrado: \"%s\"", aFileName);
}

// ---- schema validation --------------------------------------------------------------------------

void TqbkNFSeKarst::ValidarEsquema(const std::string& aXml) {
  // With validation switched off the error list is not touched and may still hold the result of an
  // earlier document.
  if (!validarEsquemaAntesEnvio_) return;
  auto& u = GetKarstUtils();
  try {
    // The text the validator returns is stored even when it does not throw; only an exception
    // stops the caller.
    errosValidador_.SetText(u.ValidarXml(aXml, GetDiretorioEsquemas()));
  } catch (const std::exception& e) {
    errosValidador_.SetText(u.UltimoErro());
    throw EqbkSchemaValidationException(e.what());
  }
}

void TqbkNFSeKarst::ValidarEsquemaXml(const std::string& aXml, const std::string& aArquivoEsquema) {
  if (!validarEsquemaAntesEnvio_) return;
  auto& u = GetKarstUtils();
  bool validando = false;
  try {
    const std::string ns = u.ObterNamespaceRaiz(aXml);
    // The schema is matched to the document by its root namespace, so a document without one
    // cannot be validated. The handler below catches this too and passes its message on as
    // EqbkSchemaValidationException.
    if (ns.empty()) throw EqbkNFSeOperacaoIndisponivelException("Operação não suportada para o padrão atual");
    validando = true;
    errosValidador_.SetText(u.ValidarXmlXsd(aXml, ns, aArquivoEsquema));
  } catch (const std::exception& e) {
    // Before the validation ran the utility's last error belongs to an earlier document: the
    // failure's own message is what went wrong with this one.
    errosValidador_.SetText(validando ? u.UltimoErro() : std::string(e.what()));
    throw EqbkSchemaValidationException(e.what());
  }
}

// ---- e-mail -------------------------------------------------------------------------------------

bool TqbkNFSeKarst::EnviarEmail(const std::string& aDestinatario, const TqbkStringList& aAnexos) {
  // The e-mail settings are not part of AplicarConfiguracoes; they are copied here, just before
  // each sending.
  auto& x = GetKarstX();
  auto& d = x.EmailSettings();
  const TqbkEmailSettings& e = GetEmailSettings();
  d.ServidorSmtp = e.ServidorSmtp;
  d.Usuario = e.Usuario;
  d.Senha = e.Senha;
  d.Assunto = e.Assunto;
  d.Mensagem = e.Mensagem;
  d.CCo = e.CCo;
  d.CC = e.CC;
  d.EmailRemetente = e.EmailRemetente;
  d.Autenticacao = e.Autenticacao;
  d.Porta = e.Porta;
  d.TimeOut = e.TimeOut;
  d.ConteudoHtml = e.IsContentHTML;
  x.EnviarEmail(aDestinatario, aAnexos.Text());
  // The result carries no information about failure: an error in the sending leaves this method as
  // an exception.
  return true;
}

// ---- certificates -------------------------------------------------------------------------------

bool TqbkNFSeKarst::SelecionarCertificado(const std::string& aNome) {
  return comCertificado([&] { return GetKarstX().SelecionarCertificado(aNome); });
}

void TqbkNFSeKarst::ListarCertificados(TqbkStringList* aLista) {
  if (!aLista) throw EqbkNFSeCheckParams("A lista do certificado não foi instanciada. ");
  // The names are fetched before the caller's list is cleared, so a failure leaves that list as it
  // was.
  const auto nomes = comCertificado([&] { return GetKarstX().ObterCertificados(); });
  aLista->Clear();
  for (const auto& n : nomes) aLista->Add(n);
}

fb::DateTime TqbkNFSeKarst::ObterValidadeCertificado() {
  // GetKarstX copies the current settings first, so the date asked for is that of the certificate
  // configured now.
  return comCertificado([&] { return GetKarstX().ObterVencimentoCertificado(); });
}

}  // namespace fb::nfse
