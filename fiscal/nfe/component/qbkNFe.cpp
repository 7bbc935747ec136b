/*
 * Keeps the settings of an NF-e component and carries them to the objects that do the work: the
 * signing and HTTP object, its utilities, the web service interface, the DANFE printer and the
 * converter. Those helpers are built on first use, and ObterKarstX copies the current properties
 * into its object on each call, then rebuilds the interface for the chosen manual version. The
 * interface holds a pointer to the shared dados_ record, which AtualizarDadosNFe fills from the
 * properties, so that refresh has to follow a property change before the interface can see it. The
 * same properties are saved to and loaded from an INI file, with secrets encoded. TqbkNFe extends
 * the base class with its own folders, batch size and schema check.
 */
#include "fiscal/nfe/component/qbkNFe.h"

#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/base/qbkNFeVersao.h"
#include "fiscal/nfe/component/qbkNFeEventos.h"
#include "fiscal/nfe/model/qbkNFeDataSets.h"
#include "platform/server/DownloadReplace.h"
#include "platform/server/KarstError.h"

namespace fb::nfe {
namespace fs = std::filesystem;

namespace {

// Being a function-local static, the factory is constructed at the first call, so another source
// file can register one during its own static initialisation without depending on link order.
TFabricaDanfeNFe& fabricaDanfe() {
  static TFabricaDanfeNFe f;
  return f;
}

// The error_code overload turns file system failures, such as a folder that cannot be read, into
// false instead of an exception. A folder at that path also gives false.
bool existeArquivo(const std::string& caminho) {
  std::error_code ec;
  return !caminho.empty() && fs::is_regular_file(fb::toPosixPath(caminho), ec);
}

// Unlike existeArquivo this is true for folders too, which is what CopiarArquivo needs to know
// that a destination name is taken.
bool existeQualquer(const std::string& caminho) {
  std::error_code ec;
  return !caminho.empty() && fs::exists(fb::toPosixPath(caminho), ec);
}

// An empty folder stays empty: adding the slash would turn "not set" into "/", the root of the
// disk.
void comBarra(std::string& pasta) {
  pasta = fb::toPosixPath(pasta);
  if (!pasta.empty() && pasta.back() != '/') pasta += '/';
}

// A folder read back: absolute, with its trailing "/".
std::string resolvida(const std::string& pasta) {
  std::string r = AjustarCaminho(pasta);
  comBarra(r);
  return r;
}

// Reads a configuration step's errors into the component's own wrapper.
template <typename F>
void envolver(const char* prefixo, const std::string& logErro, F&& f) {
  // Whatever derives from std::exception leaves here as EqbkNFeConfigException with the prefix
  // before its text, so callers of the save and load methods cannot catch the more specific type
  // thrown inside f.
  try {
    f();
  } catch (const std::exception& e) {
    throw EqbkNFeConfigException(std::string(prefixo) + e.what(), logErro);
  }
}

}  // namespace

// Replacing the factory affects components that have not built their DANFE object yet; ObterDanfe
// keeps an object it already has.
void DefinirFabricaDanfeNFe(TFabricaDanfeNFe fabrica) { fabricaDanfe() = std::move(fabrica); }
const TFabricaDanfeNFe& FabricaDanfeNFe() { return fabricaDanfe(); }

// ---- TqbkCustomNFe --------------------------------------------------------------------------

TqbkCustomNFe::TqbkCustomNFe() : danfeSettings_(std::make_unique<TDanfeSettings>()) {}

TqbkCustomNFe::~TqbkCustomNFe() {
  // The interface object and the DANFE object refer to the outside objects: they go first.
  intf_.reset();
  danfe_.reset();
}

// The DANFE object is told at once. The interface is rebuilt only when karstX_ exists, because it
// needs that object; otherwise the first ObterKarstX builds it with the version stored here.
void TqbkCustomNFe::SetVersaoManual(TVersaoManual v) {
  versaoManual_ = v;
  if (danfe_) danfe_->SetVersao(v);
  if (karstX_) CriarInterfaceWebService();
}

// The text is trimmed and put in upper case, so " sp " is stored as "SP". A state is accepted when
// ObterCodigoUF finds a code for it; on failure uf_ keeps its former value and the message quotes
// the text as it was given.
void TqbkCustomNFe::SetUF(const std::string& uf) {
  std::string u = fb::upper(fb::trim(uf));
  if (!ObterCodigoUF(u).empty()) {
    uf_ = u;
    return;
  }
  throw CreateFmt<EqbkCheckParams>("a sigla da UF %s, é inválida.", DiretorioLogErro(), uf);
}

std::string TqbkCustomNFe::ObterCodigoUFEmitente() const { return ObterCodigoUF(uf_); }

std::string TqbkCustomNFe::Versao() const { return kVersaoComponenteNFe; }

std::string TqbkCustomNFe::GetNamespaceNFe() const { return kNFeNamespace; }

std::string TqbkCustomNFe::ArquivoServidoresHom() const { return AjustarCaminho(arquivoServidoresHom_); }
std::string TqbkCustomNFe::ArquivoServidoresProd() const { return AjustarCaminho(arquivoServidoresProd_); }

std::string TqbkCustomNFe::PastaPadrao(const std::string& nome) const {
  return ObterDiretorioAplicacao(diretorioLogErro_) + nome + "/";
}

// The first read stores the default in diretorioLog_, which is why this getter is not const. From
// then on the folder is fixed and no longer follows a change of the error folder that PastaPadrao
// starts from.
std::string TqbkCustomNFe::DiretorioLog() {
  if (diretorioLog_.empty()) diretorioLog_ = PastaPadrao("Log");
  return resolvida(diretorioLog_);
}

std::string TqbkCustomNFe::DiretorioLogErro() const {
  // The error folder must never fail to resolve: it is where failures are written.
  std::string padrao = DiretorioPrograma() + "LogErro/";
  if (diretorioLogErro_.empty()) return padrao;
  std::string r = resolvida(diretorioLogErro_);
  // The check is repeated on each read, so a folder deleted after it was set gives way to the
  // program's own LogErro folder. That default is returned without testing it.
  return DiretorioExiste(r) ? r : padrao;
}

// An empty value means the default, and a folder that cannot be created is replaced by it, so
// diretorioLogErro_ is not left empty. The DANFE object gets the new folder here; intf_ gets it at
// the next CriarInterfaceWebService.
void TqbkCustomNFe::SetDiretorioLogErro(const std::string& v) {
  std::string padrao = DiretorioPrograma() + "LogErro/";
  std::string r = v.empty() ? padrao : resolvida(v);
  std::error_code ec;
  fs::create_directories(r, ec);
  if (!DiretorioExiste(r)) r = padrao;
  diretorioLogErro_ = r;
  if (danfe_) danfe_->SetDiretorioLogErro(r);
}

// The table is indexed by the enum value, so its entries must keep the order of TVersaoManual, and
// a new version needs both an entry and a wider range check below. The first two entries share the
// folder vm30.
std::string TqbkCustomNFe::ObterDiretorioTemplatesBase(const std::string& pasta) const {
  static const char* const versoes[] = {"vm30/", "vm30/", "vm40/", "vm50/", "vm50a/", "vm60/"};
  if (versaoManual_ < vm202a || versaoManual_ > vm60)
    throw EqbkNFeVersaoManualException("Não foi possível completar o processo. A versão do manual não é válida.",
                                       DiretorioLogErro());
  std::string p = pasta;
  comBarra(p);
  return p + versoes[versaoManual_];
}

std::string TqbkCustomNFe::ResolverPastaVersionada(const std::string& valor, const std::string& padrao) const {
  // The setting names a folder: one that does not exist yet is kept, not cut off.
  std::string p = resolvida(valor.empty() ? padrao : valor);
  // The value ends in a slash already unless it is empty, so this cut keeps the whole folder. The
  // version folder is taken off next and the current one added, so that a setting which already
  // names a version does not collect a second one.
  auto barra = p.rfind('/');
  if (barra != std::string::npos) p = p.substr(0, barra + 1);
  RemoverPastaVersao(p);
  return ObterDiretorioTemplatesBase(p);
}

std::string TqbkCustomNFe::DiretorioTemplates() const { return ResolverPastaVersionada(diretorioTemplates_, "Templates/"); }

std::string TqbkCustomNFe::DiretorioEsquemas() const { return ResolverPastaVersionada(diretorioEsquemas_, "Esquemas/"); }

std::string TqbkCustomNFe::ObterDiretorioTemplatesUF() const { return DiretorioTemplates() + uf_ + "/"; }

// When nothing was set, the system folder is asked for again on each call and not stored. That
// path goes through ObterKarstUtils, so a plain read can create the utilities object.
std::string TqbkCustomNFe::DiretorioTemporario() {
  std::string r = diretorioTemporario_.empty() ? resolvida(ObterKarstUtils().ObterPastaSistema(1)) : diretorioTemporario_;
  std::error_code ec;
  fs::create_directories(r, ec);
  return r;
}

// An empty value is ignored and leaves the present folder, unlike SetDiretorioLogErro, where empty
// means the default. Code that wants the system folder back has to pass its path, as
// CarregarConfiguracoes does.
void TqbkCustomNFe::SetDiretorioTemporario(const std::string& v) {
  if (v.empty()) return;
  diretorioTemporario_ = resolvida(v);
  std::error_code ec;
  fs::create_directories(diretorioTemporario_, ec);
}

TqbkEmailSettings& TqbkCustomNFe::EmailSettings() {
  if (!emailSettings_) emailSettings_ = std::make_unique<TqbkEmailSettings>();
  return *emailSettings_;
}

// ---- outside server -------------------------------------------------------------------------

fb::platform::TqbkNFeKarstX& TqbkCustomNFe::ObterKarstX() {
  // The object is created and its handlers are attached once. karstX_ must be assigned before the
  // two Aplicar methods run, since they use the pointer without testing it.
  if (!karstX_) {
    karstX_ = std::make_unique<fb::platform::TqbkNFeKarstX>();
    // OnCheckCertificate is looked up when the certificate check happens, not here, so the program
    // may assign or change the event after the object exists.
    karstX_->SetOnCheckCertificate([this](const std::string& nome) {
      if (OnCheckCertificate) {
        std::string copia = nome;  // a changed name is not handed back
        OnCheckCertificate(copia);
      }
    });
    karstX_->SignerSettings().Opcao = 3;
    // IgnoreInvalidCertificates stays as the program set it: the component never asks by itself
    // to accept a server it cannot verify.
    nomeCertificado_.SetHandler([this](const std::string& nomes) { AplicarConfiguracaoAssinatura(nomes); });
  }
  // Both copies run on every call, not just at creation, so properties changed since the last
  // access reach the object before the caller uses it. A kept reference does not get later changes
  // by itself.
  AplicarEmailSettings();
  AplicarHttpSettings();
  return *karstX_;
}

fb::platform::TqbkNFeKarstUtils& TqbkCustomNFe::ObterKarstUtils() {
  if (!karstUtils_) {
    karstUtils_ = std::make_unique<fb::platform::TqbkNFeKarstUtils>();
    // The handler tests OnLog at the moment of each log entry, so the event can be set later or
    // removed again.
    karstUtils_->SetOnLog([this](const std::string& kind, const std::string& id, const std::string& file) {
      if (OnLog) OnLog(kind, id, file);
    });
  }
  // Repeated on each access because SalvarLogsEmDisco is a plain property that can change without
  // notifying the utilities object.
  karstUtils_->DefinirSalvarLogs(SalvarLogsEmDisco);
  return *karstUtils_;
}

// Needs karstX_ to exist; ObterKarstX is the caller that guarantees it. The settings object itself
// is created by EmailSettings() if the program never touched it, so its defaults are copied then.
void TqbkCustomNFe::AplicarEmailSettings() {
  auto& e = karstX_->EmailSettings();
  auto& s = EmailSettings();
  e.EmailRemetente = s.EmailRemetente();
  e.ServidorSmtp = s.ServidorSmtp();
  e.Usuario = s.Usuario();
  e.Senha = s.Senha();
  e.Assunto = s.Assunto();
  e.Mensagem = s.Mensagem();
  e.Porta = s.Porta();
  e.Autenticacao = s.Autenticacao();
  e.CCo = s.CCo();
  e.CC = s.CC();
  e.TimeOut = s.TimeOut();
  e.ConteudoHtml = s.ConteudoHtml();
}

// Certificate data goes to two places, the signer settings and the HTTP settings, and both have to
// stay equal: one signs the document, the other opens the connection.
void TqbkCustomNFe::AplicarHttpSettings() {
  auto& sig = karstX_->SignerSettings();
  auto& http = karstX_->HttpSettings();
  sig.PinCode = PinCode;
  http.PinCode = PinCode;
  http.Proxy = Proxy;
  sig.TipoCertificado = TipoCertificado;
  http.TipoCertificado = TipoCertificado;
  // The list of permitted elements lies in the templates root and is shared by the manual
  // versions, so the version folder is removed first. With templates in "/app/Templates/vm50/" the
  // file is "/app/Templates/elementospermitidos.bin".
  std::string raizTemplates = DiretorioTemplates();
  RemoverPastaVersao(raizTemplates);
  comBarra(raizTemplates);
  sig.ArquivoElementosPermitidos = raizTemplates + "elementospermitidos.bin";
  http.IgnoreInvalidCertificates = IgnoreInvalidCertificates;
  http.ConexaoSegura = ConexaoSegura;
  http.TimeOut = TimeOut;
  http.Senha = Senha;
  http.Usuario = Usuario;
  // Called for its effect alone: it creates the utilities if needed and passes them the current
  // SalvarLogsEmDisco.
  ObterKarstUtils();
  // For path, name and password an empty property is not copied, so the object keeps the value it
  // had. Clearing CaminhoCertificado or SenhaCertificado therefore does not clear them in karstX_;
  // an empty name does get there through AplicarConfiguracaoAssinatura.
  if (!CaminhoCertificado.empty()) {
    sig.CaminhoCertificado = CaminhoCertificado;
    http.CaminhoCertificado = CaminhoCertificado;
  }
  if (!nomeCertificado_.Text().empty()) {
    sig.NomeCertificado = nomeCertificado_.Text();
    http.NomeCertificado = nomeCertificado_.Text();
  }
  if (!SenhaCertificado.empty()) {
    sig.SenhaCertificado = SenhaCertificado;
    http.SenhaCertificado = SenhaCertificado;
  }
  // The default is stored in the property itself, not just passed on, so a configuration saved
  // afterwards contains the list in place of a blank.
  if (fb::trim(HttpLibs).empty()) HttpLibs = "wininet,sbb";
  karstX_->DefinirParametro("HttpLibs", HttpLibs);
  CriarInterfaceWebService();
}

// Handler of nomeCertificado_. Before karstX_ exists there is nothing to update, and the name is
// copied later by AplicarHttpSettings. An empty name is passed on but not checked, so a
// certificate can be deselected without an error.
void TqbkCustomNFe::AplicarConfiguracaoAssinatura(const std::string& nomes) {
  if (!karstX_) return;
  karstX_->SignerSettings().NomeCertificado = nomes;
  karstX_->HttpSettings().NomeCertificado = nomes;
  if (!nomes.empty()) CheckCertificate();
}

void TqbkCustomNFe::CriarInterfaceWebService() {
  auto novo = CriarInterfaceNFe(versaoManual_, &dados_, &ObterKarstUtils(), karstX_.get());
  // The new object replaces the current one only when its class differs, that is, when the version
  // calls for another implementation. Otherwise it is dropped, and references to the interface
  // handed out earlier stay valid although ObterKarstX comes through here on each call.
  if (!intf_ || typeid(*intf_) != typeid(*novo)) intf_ = std::move(novo);
  intf_->SetDiretorioLogErro(DiretorioLogErro());
}

// Returns the interface once the server file of the selected environment is known to exist; the
// file of the other environment is not looked at. The interface is built together with karstX_, so
// ObterKarstX has to run before this or the first check throws.
TqbkNFEInterface& TqbkCustomNFe::ValidarArquivosServidores() {
  const std::string log = DiretorioLogErro();
  if (!intf_) throw EqbkNFeConfigException("Versão do Manual não definida", log);
  if (Ambiente == akHomologacao) {
    if (arquivoServidoresHom_.empty())
      throw EqbkNFeConfigException("Arquivo de servidores de homologação não informado", log);
    if (!existeArquivo(ArquivoServidoresHom()))
      throw EqbkNFeConfigException("Arquivo \"" + arquivoServidoresHom_ + "\" de servidores de homologação não encontrado",
                                   log);
  } else {
    if (arquivoServidoresProd_.empty())
      throw EqbkNFeConfigException("Arquivo de servidores de produção não informado", log);
    if (!existeArquivo(ArquivoServidoresProd()))
      throw EqbkNFeConfigException("Arquivo \"" + arquivoServidoresProd_ + "\" de servidores de produção não encontrado",
                                   log);
  }
  return *intf_;
}

fb::IniFile* TqbkCustomNFe::CarregarServidoresIni() {
  std::string arquivo = fb::toPosixPath(Ambiente == akProducao ? arquivoServidoresProd_ : arquivoServidoresHom_);
  fs::path p(arquivo);
  std::string pasta = p.parent_path().string();
  // A bare file name is looked for in the program folder and not in the working directory:
  // "nfeServidoresProd.ini" becomes DiretorioPrograma() plus that name. With a folder part, that
  // folder is made absolute first.
  std::string caminho = (pasta.empty() ? DiretorioPrograma() : resolvida(pasta)) + p.filename().string();
  if (!existeArquivo(caminho))
    throw CreateFmt<EqbkFileNotFoundException>("O arquivo de servidores informado não existe: %s", DiretorioLogErro(),
                                               caminho);
  // The object is reused while the path stays the same. Changing Ambiente usually changes the path
  // and destroys the old object, so a pointer returned earlier must be fetched again;
  // dados_.ServidoresIni is renewed by AtualizarDadosNFe.
  if (!servidoresIni_ || servidoresIni_->fileName() != fs::path(caminho)) {
    // The refresh replaces the file while the object is held: it is read again when it changes.
    fb::IniFile::Options o;
    o.reloadOnChange = true;
    servidoresIni_ = std::make_unique<fb::IniFile>(caminho, o);
  }
  return servidoresIni_.get();
}

void TqbkCustomNFe::CheckCertificate() {
  try {
    // An existing object is used as it stands, without the full copy of settings that ObterKarstX
    // makes. AplicarConfiguracaoAssinatura relies on this: it has just set the name and wants only
    // that checked.
    karstX_ ? karstX_->VerificarCertificado() : ObterKarstX().VerificarCertificado();
  } catch (const fb::platform::EKarstError& e) {
    throw EqbkCertStoreException(e.what(), DiretorioLogErro());
  }
}

void TqbkCustomNFe::ListarCertificados(std::vector<std::string>* lista) {
  if (!lista) throw EqbkCheckParams("A lista do certificado não foi instanciada. ", DiretorioLogErro());
  try {
    // Names are appended; entries already in the list stay, so a caller that reuses a list has to
    // empty it first.
    for (auto& n : ObterKarstX().ObterCertificados()) lista->push_back(n);
  } catch (const fb::platform::EKarstError& e) {
    throw EqbkCertStoreException(e.what(), DiretorioLogErro());
  }
}

fb::DateTime TqbkCustomNFe::GetVencimentoCertificado() {
  try {
    return ObterKarstX().ObterVencimentoCertificado();
  } catch (const fb::platform::EKarstError& e) {
    throw EqbkCertStoreException(e.what(), DiretorioLogErro());
  }
}

// Never overwrites: a destination that exists, even as a folder, ends the call. A missing source
// and a failed copy are silent as well, so a caller that depends on the file must check for it.
void TqbkCustomNFe::CopiarArquivo(const std::string& origem, const std::string& destino) {
  std::error_code ec;
  if (!existeArquivo(origem) || existeQualquer(destino)) return;
  fs::copy_file(fb::toPosixPath(origem), fb::toPosixPath(destino), ec);
}

void TqbkCustomNFe::UpdateIniServidores() {
  try {
    if (!AtualizarArquivoServidores) return;
    std::string base = fb::trim(EnderecoAtualizacaoServidores);
    if (base.empty()) return;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Both targets must be known, since the two files are refreshed in a single call; with either
    // path empty nothing is downloaded.
    const std::string prod = ArquivoServidoresProd(), hom = ArquivoServidoresHom();
    if (prod.empty() || hom.empty()) return;

    // The connection object is handed over as a function, so ObterKarstX, with its copying of
    // settings, runs only if the helper asks for it. Each entry pairs a zip address with the local
    // file it replaces and the portal address as a parameter.
    fb::platform::AtualizarArquivosAntigos(
        [this]() -> fb::platform::TqbkKarstX& { return ObterKarstX(); },
        {{base + "/ini-servidores/nfe/nfeServidoresProd.zip", prod, "endereco=" + PortalWebServicesProducao, {}, {}, false},
         {base + "/ini-servidores/nfe/nfeServidoresHom.zip", hom, "endereco=" + PortalWebServicesHomologacao, {}, {}, false}});
  } catch (...) {
    // A failed refresh leaves the files as they were; the operation goes on with them.
  }
}

IqbkNFeDanfe& TqbkCustomNFe::ObterDanfe() {
  if (!danfe_) {
    // The printer is optional: without a factory registered through DefinirFabricaDanfeNFe the
    // property cannot be served and the call throws.
    if (!FabricaDanfeNFe())
      throw EqbkNFeException("A impressão do DANFE não está disponível nesta instalação.", DiretorioLogErro());
    // The DANFE object is built on references to karstX_ and karstUtils_, which is why the
    // destructor releases it before them. Version and error folder are set here once; later
    // changes arrive through SetVersaoManual and SetDiretorioLogErro.
    danfe_ = FabricaDanfeNFe()(ObterKarstX(), ObterKarstUtils());
    danfe_->SetVersao(versaoManual_);
    danfe_->SetDiretorioLogErro(DiretorioLogErro());
  }
  return *danfe_;
}

// ---- configuration INI ----------------------------------------------------------------------

fb::IniFile& TqbkCustomNFe::ConfigINI() {
  // Opens the default file only if no other configuration was used before. After a SaveConfig or
  // LoadConfig with a name this returns that same file, so a later SaveConfig without a name
  // writes there.
  if (!configIniProprio_) {
    fb::IniFile::Options o;
    o.secret = true;
    o.reloadOnChange = true;
    configIniProprio_ = std::make_unique<fb::IniFile>(ObterArquivoConfig(""), o);
  }
  return *configIniProprio_;
}

// Decides which file a name means. An existing file wins, then an existing folder, which gets
// "nfeConfig.ini" added, then a new file in an existing folder, which is what lets SaveConfig
// create it. A bare "loja.ini" that does not exist goes to the program folder.
// "/nao/existe/loja.ini" becomes the program folder's "loja.ini" if there is one, otherwise the
// default file.
std::string TqbkCustomNFe::ObterArquivoConfig(const std::string& nome) const {
  const std::string programa = ObterDiretorioAplicacao(diretorioLogErro_);
  const std::string padrao = programa + "nfeConfig.ini";
  if (nome.empty()) return padrao;
  std::string n = fb::toPosixPath(nome);
  // A relative name is tested against the working directory first, so a "loja.ini" there is
  // preferred to one in the program folder.
  if (existeArquivo(n)) return fs::absolute(n).lexically_normal().string();
  if (DiretorioExiste(n)) {
    comBarra(n);
    return n + "nfeConfig.ini";
  }
  auto barra = n.rfind('/');
  std::string pasta = barra == std::string::npos ? std::string() : n.substr(0, barra + 1);
  std::string arquivo = barra == std::string::npos ? n : n.substr(barra + 1);
  if (!pasta.empty() && DiretorioExiste(pasta) && !arquivo.empty()) return n;
  if (!arquivo.empty() && existeQualquer(programa + arquivo)) return programa + arquivo;
  if (!arquivo.empty() && pasta.empty()) return programa + arquivo;
  return padrao;
}

void TqbkCustomNFe::SaveConfig(const std::string& nome) {
  // A name switches configIniProprio_ to that file for good, not just for this save.
  if (!nome.empty()) {
    fb::IniFile::Options o;
    o.secret = true;
    o.reloadOnChange = true;
    configIniProprio_ = std::make_unique<fb::IniFile>(ObterArquivoConfig(nome), o);
  }
  fb::IniFile& ini = ConfigINI();
  ini.beginUpdate();
  try {
    envolver("Erro ao salvar configurações: ", DiretorioLogErro(), [&] { SalvarConfiguracoes(ini); });
  } catch (...) {
    // The object outlives this call, so beginUpdate must be matched by endUpdate on failure too.
    // Keys written before the error remain in it.
    ini.endUpdate();
    throw;
  }
  ini.endUpdate();
}

void TqbkCustomNFe::LoadConfig(const std::string& nome) {
  std::string caminho = ObterArquivoConfig(nome);
  // Tested before configIniProprio_ is replaced, so a wrong name leaves the component with the
  // configuration file it had.
  if (!existeArquivo(caminho))
    throw CreateFmt<EqbkConfigINIException>("Arquivo %s não foi encontrado", DiretorioLogErro(), caminho);
  fb::IniFile::Options o;
  o.secret = true;
  o.reloadOnChange = true;
  configIniProprio_ = std::make_unique<fb::IniFile>(caminho, o);
  fb::IniFile& ini = *configIniProprio_;
  envolver("Erro ao carregar configurações: ", DiretorioLogErro(), [&] { CarregarConfiguracoes(ini); });
}

void TqbkCustomNFe::UsarIniTemporario(fb::IniFile* ini, bool salvar) {
  configIniProprio_.reset();
  // Its destructor runs on normal exit and when envolver throws. Either way configIniProprio_ ends
  // as an IniFile built without a path, so the caller's object is not retained and ConfigINI does
  // not return to the default file by itself.
  struct Depois {
    TqbkCustomNFe* c;
    ~Depois() { c->configIniProprio_ = std::make_unique<fb::IniFile>(); }
  } depois{this};
  if (salvar)
    envolver("Erro ao salvar configurações: ", DiretorioLogErro(), [&] { SalvarConfiguracoes(*ini); });
  else
    envolver("Erro ao carregar configurações: ", DiretorioLogErro(), [&] { CarregarConfiguracoes(*ini); });
}

void TqbkCustomNFe::SaveConfigContent(fb::IniFile* ini) {
  if (!ini) throw EqbkConfigINIException("O parâmetro não pode ser nil para realizar o SaveConfig", DiretorioLogErro());
  UsarIniTemporario(ini, true);
}

void TqbkCustomNFe::LoadConfigContent(fb::IniFile* ini) {
  if (!ini) throw EqbkConfigINIException("O parâmetro não pode ser nil para realizar o LoadConfig", DiretorioLogErro());
  UsarIniTemporario(ini, false);
}

// Writes the main keys to the section named by SectionINI and the rest to DANFE and MAIL.
// CarregarConfiguracoes reads them back by the same names, so a key renamed here has to be renamed
// there.
void TqbkCustomNFe::SalvarConfiguracoes(fb::IniFile& ini) {
  const std::string s = SectionINI;
  auto& u = ObterKarstUtils();
  // Empty secrets are stored as empty text instead of an encoded blank; the loader likewise skips
  // decoding when it finds nothing.
  auto segredo = [&](const std::string& v) { return v.empty() ? std::string() : u.CodificarPin(v); };
  ini.writeString(s, "DiretorioLogErro", DiretorioLogErro());
  // Derived from TipoCertificado for the reader of the file; loading uses the TipoCertificado key
  // and ignores this one.
  ini.writeString(s, "Repositorio", fb::platform::RepositorioTipoCertificado(TipoCertificado));
  ini.writeBool(s, "IgnoreInvalidCertificates", IgnoreInvalidCertificates);
  ini.writeString(s, "CNPJ", CNPJ);
  ini.writeString(s, "ArquivoServidoresHom", arquivoServidoresHom_);
  ini.writeString(s, "ArquivoServidoresProd", arquivoServidoresProd_);
  // Stored as the enum value plus one. The loader takes 1 as akProducao, so that member has to
  // keep the value 0 for the setting to survive a save and load.
  ini.writeInteger(s, "Ambiente", static_cast<int>(Ambiente) + 1);
  ini.writeString(s, "DiretorioLog", diretorioLog_);
  ini.writeBool(s, "ValidarEsquema", ValidarEsquemaAntesEnvio);
  ini.writeString(s, "DiretorioTemplates", diretorioTemplates_);
  ini.writeString(s, "DiretorioEsquemas", diretorioEsquemas_);
  // Line breaks are taken out because an INI value has to fit on one line.
  ini.writeString(s, "NomeCertificado", fb::replaceAll(nomeCertificado_.Text(), "\r\n", ""));
  // For a certificate kept in a file the PIN is written as empty, so one left over from another
  // certificate type does not stay in the configuration.
  ini.writeString(s, "PinCode", TipoCertificado == ckFile ? std::string() : segredo(PinCode));
  ini.writeString(s, "DiretorioTemporario", DiretorioTemporario());
  ini.writeString(s, "ModoOperacao", ModoOperacaoToStr(ModoOperacao));
  ini.writeBool(s, "SalvarLogsEmDisco", SalvarLogsEmDisco);
  ini.writeString(s, "TipoCertificado", CertificadoKindToStr(TipoCertificado));
  // The main object is created here when it does not exist yet (with the keys above written).
  const auto& http = ObterKarstX().HttpSettings();
  // Path and password come from the HTTP settings, which ObterKarstX has just filled, and not from
  // the properties. Without a path neither key is written, so values already in the INI are left
  // alone.
  if (!http.CaminhoCertificado.empty()) {
    ini.writeString(s, "CaminhoCertificado", http.CaminhoCertificado);
    ini.writeString(s, "SenhaCertificado", segredo(http.SenhaCertificado));
  }
  ini.writeBool(s, "ConexaoSegura", ConexaoSegura);
  ini.writeString(s, "Proxy", Proxy);
  ini.writeString(s, "Senha", segredo(Senha));
  ini.writeString(s, "Usuario", Usuario);
  ini.writeInteger(s, "TimeOut", TimeOut);
  ini.writeString(s, "CaracteresRemoverAcentos", CaracteresRemoverAcentos);
  ini.writeString(s, "VersaoManual", VersaoManualToStr(versaoManual_));
  ini.writeString(s, "UF", uf_);
  ini.writeBool(s, "AnexarDanfePDF", AnexarDanfePDF);
  ini.writeBool(s, "AtualizarArquivoServidores", AtualizarArquivoServidores);
  ini.writeString(s, "IdCSRT", IdCSRT);
  ini.writeString(s, "CSRT", segredo(CSRT));
  ini.writeString(s, "HttpLibs", HttpLibs);

  const auto& d = *danfeSettings_;
  const char* D = "DANFE";
  ini.writeString(D, "LogotipoEmitente", d.LogotipoEmitente);
  ini.writeString(D, "FraseContingencia", d.FraseContingencia);
  ini.writeString(D, "FraseHomologacao", d.FraseHomologacao);
  ini.writeString(D, "ModeloRetrato", d.ModeloRetrato);
  ini.writeString(D, "ModeloPaisagem", d.ModeloPaisagem);
  ini.writeString(D, "ModeloDanfeSimplificado", d.ModeloDanfeSimplificado);
  ini.writeString(D, "ModeloRetratoCancelamento", d.ModeloRetratoCancelamento);
  ini.writeString(D, "ModeloDanfeXmlResumo", d.ModeloDanfeXmlResumo);
  ini.writeString(D, "LineDelimiter", d.LineDelimiter);
  ini.writeInteger(D, "QtdeCopias", d.QtdeCopias);
  ini.writeInteger(D, "InfCplMaxCol", d.InfCplMaxCol());
  ini.writeInteger(D, "InfCplMaxRow", d.InfCplMaxRow());
  ini.writeBool(D, "InfCplQuebrarLinhaAut", d.InfCplQuebrarLinhaAut);
  ini.writeBool(D, "ImprimirVolume", d.ImprimirVolume);
  ini.writeBool(D, "ImprimirDuplicata", d.ImprimirDuplicata);
  ini.writeBool(D, "MensagemPartilhaAutomatica", d.MensagemPartilhaAutomatica);
  ini.writeBool(D, "MensagemFCP", d.MensagemFCP);
  ini.writeBool(D, "ImprimirUnidadeTributada", d.ImprimirUnidadeTributada);
  ini.writeBool(D, "DanfeSimplificado", DanfeSimplificadoConfig());
  ini.writeString(D, "ModeloRTMCCe", d.ModeloRTMCCe);
  ini.writeBool(D, "ImprimirObsCont", d.ImprimirObsCont);
  ini.writeString(D, "ImprimirFrenteVerso", FrenteVersoToStr(d.ImprimirFrenteVerso));
  ini.writeBool(D, "ImprimirLocalRetiradaEntrega", d.ImprimirLocalRetiradaEntrega);
  ini.writeBool(D, "MensagemIcmsDesonerado", d.MensagemIcmsDesonerado);
  ini.writeString(D, "EmailEmitente", d.EmailEmitente);

  auto& e = EmailSettings();
  const char* M = "MAIL";
  ini.writeString(M, "Servidor", e.ServidorSmtp());
  ini.writeString(M, "EmailRemetente", e.EmailRemetente());
  ini.writeString(M, "Assunto", e.Assunto());
  ini.writeString(M, "Mensagem", e.Mensagem());
  ini.writeString(M, "Usuario", e.Usuario());
  // Encoded with the same helper as the secrets of the main section; the other mail keys are plain
  // text.
  ini.writeString(M, "Senha", segredo(e.Senha()));
  ini.writeInteger(M, "TimeOut", e.TimeOut());
  ini.writeString(M, "EmailDestinatario", e.EmailDestinatario());
  ini.writeString(M, "CCo", e.CCo());
  ini.writeString(M, "CC", e.CC());
  ini.writeBool(M, "Autenticacao", e.Autenticacao());
  ini.writeInteger(M, "Porta", e.Porta());
  ini.writeBool(M, "ConteudoHtml", e.ConteudoHtml());
  ini.writeBool(M, "UseSecureBlackBox", e.UseSecureBlackBox());
}

// Properties are assigned one by one with no rollback: if a value is refused halfway, those read
// before it are already in force. Missing keys fall back to the defaults given in each read.
void TqbkCustomNFe::CarregarConfiguracoes(fb::IniFile& ini) {
  const std::string s = SectionINI;
  auto& u = ObterKarstUtils();
  auto segredo = [&](const std::string& k) {
    std::string v = ini.readString(s, k, "");
    return v.empty() ? v : u.DecodificarPin(v);
  };
  // Read first because the errors raised further down take their log folder from
  // DiretorioLogErro().
  SetDiretorioLogErro(ini.readString(s, "DiretorioLogErro", diretorioLogErro_));
  {
    std::string v = ini.readString(s, "VersaoManual", VersaoManualToStr(versaoManual_));
    // The stored text must equal one of these names exactly, including case. A missing key yields
    // the current version's own name and so always matches. The setter is used instead of the
    // field so that the DANFE object and the interface follow.
    static const TVersaoManual todas[] = {vm202a, vm30, vm40, vm50, vm50a, vm60};
    bool achou = false;
    for (auto vm : todas)
      if (VersaoManualToStr(vm) == v) {
        SetVersaoManual(vm);
        achou = true;
        break;
      }
    if (!achou)
      throw CreateFmt<EqbkNFeVersaoManualException>(
          "Versão do Manual informada: %s não é suportada. \rUtilize: 2.0.2a, 3.0, 4.0, 5.0, 5.0a ou 6.0",
          DiretorioLogErro(), v);
  }
  // Must come before the PinCode lines below, which depend on the type just read.
  TipoCertificado = StrToCertificadoKind(ini.readString(s, "TipoCertificado", ""));
  SetDiretorioTemplates(ini.readString(s, "DiretorioTemplates", "\\Templates"));
  diretorioEsquemas_ = ini.readString(s, "DiretorioEsquemas", "\\Esquemas");
  CNPJ = ini.readString(s, "CNPJ", "");
  arquivoServidoresHom_ = ini.readString(s, "ArquivoServidoresHom", "nfeServidoresHom.ini");
  arquivoServidoresProd_ = ini.readString(s, "ArquivoServidoresProd", "nfeServidoresProd.ini");
  diretorioLog_ = ini.readString(s, "DiretorioLog", DiretorioLog());
  // Only 1 selects production. A missing key reads as 2, and other numbers such as 0 or 7 also
  // give akHomologacao, so a damaged setting does not issue real documents.
  Ambiente = ini.readInteger(s, "Ambiente", 2) == 1 ? akProducao : akHomologacao;
  ValidarEsquemaAntesEnvio = ini.readBool(s, "ValidarEsquema", false);
  IgnoreInvalidCertificates = ini.readBool(s, "IgnoreInvalidCertificates", false);
  nomeCertificado_.SetText(ini.readString(s, "NomeCertificado", ""));
  // Loading changes the INI here: a PIN stored for a file certificate is blanked, and the read
  // that follows then finds it empty.
  if (TipoCertificado == ckFile) ini.writeString(s, "PinCode", "");
  PinCode = segredo("PinCode");
  ConexaoSegura = ini.readBool(s, "ConexaoSegura", true);
  Proxy = ini.readString(s, "Proxy", "");
  Senha = segredo("Senha");
  Usuario = ini.readString(s, "Usuario", "");
  TimeOut = static_cast<int>(ini.readInteger(s, "TimeOut", 0));
  CaracteresRemoverAcentos = ini.readString(s, "CaracteresRemoverAcentos", kCaracteresRemoverAcentos);
  // Passes through the check in SetUF, so an unknown state stops the load with an exception; a
  // missing key counts as "SP".
  SetUF(ini.readString(s, "UF", "SP"));
  CaminhoCertificado = ini.readString(s, "CaminhoCertificado", "");
  SenhaCertificado = segredo("SenhaCertificado");
  {
    // The system folder is passed explicitly because SetDiretorioTemporario ignores an empty text
    // and would keep the folder of the previous configuration.
    std::string t = ini.readString(s, "DiretorioTemporario", "");
    SetDiretorioTemporario(t.empty() ? resolvida(u.ObterPastaSistema(1)) : t);
  }
  {
    std::string m = ini.readString(s, "ModoOperacao", "Normal");
    // Compared in upper case, so "svcrs" and "SVCRS" are the same. A missing key means Normal,
    // while an unknown word throws and does not quietly change how invoices are sent.
    std::string mu = fb::upper(m);
    if (mu == "NORMAL") ModoOperacao = moNormal;
    else if (mu == "SVCAN") ModoOperacao = moSVCAN;
    else if (mu == "SVCRS") ModoOperacao = moSVCRS;
    else if (mu == "EPEC") ModoOperacao = moEPEC;
    else
      throw CreateFmt<EqbkNFeModoOperacaoException>(
          "Modo Operação informado: %s não é suportado. \rUtilize: Normal, EPEC, SVCAN ou SVCRS", DiretorioLogErro(), m);
  }
  SalvarLogsEmDisco = ini.readBool(s, "SalvarLogsEmDisco", true);
  AnexarDanfePDF = ini.readBool(s, "AnexarDanfePDF", true);
  AtualizarArquivoServidores = ini.readBool(s, "AtualizarArquivoServidores", true);
  IdCSRT = ini.readString(s, "IdCSRT", "");
  CSRT = segredo("CSRT");
  // Left blank when the key is missing; AplicarHttpSettings puts in the default list at the next
  // access to karstX_.
  HttpLibs = ini.readString(s, "HttpLibs", "");

  auto& e = EmailSettings();
  const char* M = "MAIL";
  // The server is the one mail key that keeps its present value when absent; the others are reset
  // to empty, zero, false or a time limit of 30000.
  e.SetServidorSmtp(ini.readString(M, "Servidor", e.ServidorSmtp()));
  e.SetEmailRemetente(ini.readString(M, "EmailRemetente", ""));
  e.SetEmailDestinatario(ini.readString(M, "EmailDestinatario", ""));
  e.SetAssunto(ini.readString(M, "Assunto", ""));
  e.SetMensagem(ini.readString(M, "Mensagem", ""));
  e.SetUsuario(ini.readString(M, "Usuario", ""));
  {
    // The segredo helper reads from the main section, so the mail password is fetched and decoded
    // separately.
    std::string v = ini.readString(M, "Senha", "");
    e.SetSenha(v.empty() ? v : u.DecodificarPin(v));
  }
  e.SetPorta(static_cast<int>(ini.readInteger(M, "Porta", 0)));
  e.SetAutenticacao(ini.readBool(M, "Autenticacao", false));
  e.SetTimeOut(static_cast<int>(ini.readInteger(M, "TimeOut", 30000)));
  e.SetCCo(ini.readString(M, "CCo", ""));
  e.SetCC(ini.readString(M, "CC", ""));
  e.SetConteudoHtml(ini.readBool(M, "ConteudoHtml", false));
  e.SetUseSecureBlackBox(ini.readBool(M, "UseSecureBlackBox", false));

  // The DANFE defaults of a configuration differ in places from those of a new settings object.
  auto& d = *danfeSettings_;
  const char* D = "DANFE";
  // Phrases, models, LineDelimiter and EmailEmitente keep the value d already holds when their key
  // is missing. The logo, the numbers and the switches go back to fixed values instead, for
  // example 1 copy and 68 columns by 7 rows, whatever was set before.
  d.FraseHomologacao = ini.readString(D, "FraseHomologacao", d.FraseHomologacao);
  d.LogotipoEmitente = ini.readString(D, "LogotipoEmitente", "");
  d.FraseContingencia = ini.readString(D, "FraseContingencia", d.FraseContingencia);
  d.ModeloRetrato = ini.readString(D, "ModeloRetrato", d.ModeloRetrato);
  d.ModeloPaisagem = ini.readString(D, "ModeloPaisagem", d.ModeloPaisagem);
  d.ModeloDanfeSimplificado = ini.readString(D, "ModeloDanfeSimplificado", d.ModeloDanfeSimplificado);
  d.LineDelimiter = ini.readString(D, "LineDelimiter", d.LineDelimiter);
  d.QtdeCopias = static_cast<int>(ini.readInteger(D, "QtdeCopias", 1));
  d.SetInfCplMaxCol(static_cast<int>(ini.readInteger(D, "InfCplMaxCol", 68)));
  d.SetInfCplMaxRow(static_cast<int>(ini.readInteger(D, "InfCplMaxRow", 7)));
  d.InfCplQuebrarLinhaAut = ini.readBool(D, "InfCplQuebrarLinhaAut", false);
  d.ImprimirVolume = ini.readBool(D, "ImprimirVolume", false);
  d.ImprimirDuplicata = ini.readBool(D, "ImprimirDuplicata", true);
  d.MensagemPartilhaAutomatica = ini.readBool(D, "MensagemPartilhaAutomatica", true);
  d.MensagemFCP = ini.readBool(D, "MensagemFCP", false);
  d.ImprimirUnidadeTributada = ini.readBool(D, "ImprimirUnidadeTributada", false);
  SetDanfeSimplificadoConfig(ini.readBool(D, "DanfeSimplificado", false));
  d.ModeloRTMCCe = ini.readString(D, "ModeloRTMCCe", d.ModeloRTMCCe);
  d.ImprimirObsCont = ini.readBool(D, "ImprimirObsCont", true);
  d.ModeloRetratoCancelamento = ini.readString(D, "ModeloRetratoCancelamento", d.ModeloRetratoCancelamento);
  d.ImprimirFrenteVerso = StrToFrenteVerso(ini.readString(D, "ImprimirFrenteVerso", "Desabilitado"));
  d.ImprimirLocalRetiradaEntrega = ini.readBool(D, "ImprimirLocalRetiradaEntrega", false);
  d.MensagemIcmsDesonerado = ini.readBool(D, "MensagemIcmsDesonerado", true);
  d.ModeloDanfeXmlResumo = ini.readString(D, "ModeloDanfeXmlResumo", d.ModeloDanfeXmlResumo);
  d.EmailEmitente = ini.readString(D, "EmailEmitente", d.EmailEmitente);
}

// Stops at the first problem and reports only that one. Apart from creating the log folder, it
// corrects nothing.
void TqbkCustomNFe::CheckConfig() {
  const std::string log = DiretorioLogErro();
  if (uf_.empty()) throw EqbkNFeException("O campo UF está vazio.", log);
  if (CNPJ.empty()) throw EqbkNFeException("O campo CNPJ está vazio.", log);
  // Only the length is tested, so the number must come without punctuation: "00.000.000/0000-00"
  // has 18 characters and is refused. Eleven characters are accepted for a CPF.
  if (CNPJ.size() != 11 && CNPJ.size() != 14)
    throw CreateFmt<EqbkNFeException>("CNPJ deve conter 14 dígitos ou 11 dígitos quando for CPF. %s", log, CNPJ);
  {
    std::string pasta = DiretorioLog();
    std::error_code ec;
    // create_directory makes just the last level, so a log folder whose parent is missing ends in
    // the exception below. The error_code is not read; the second test decides.
    if (!DiretorioExiste(pasta)) fs::create_directory(pasta, ec);
    if (!DiretorioExiste(pasta))
      throw CreateFmt<EqbkNFeException>("O diretório para salvar os Logs, é inválido. %s", log, pasta);
  }
  // The homologation file is required in both environments, the production file only when Ambiente
  // is akProducao.
  if (!existeArquivo(ArquivoServidoresHom()))
    throw CreateFmt<EqbkNFeException>("Caminho dos servidores de Homologação inválido. %s", log, ArquivoServidoresHom());
  if (Ambiente == akProducao && !existeArquivo(ArquivoServidoresProd()))
    throw CreateFmt<EqbkNFeException>("Caminho dos servidores de Produção inválido. %s", log, ArquivoServidoresProd());
}

// ---- TqbkNFe --------------------------------------------------------------------------------

TqbkNFe::TqbkNFe() {
  AtualizarArquivoServidores = true;
  AnexarDanfePDF = true;
}

// Runs before the base destructor, so these two are gone by the time the interface and the DANFE
// object are released.
TqbkNFe::~TqbkNFe() {
  eventos_.reset();
  converter_.reset();
}

void TqbkNFe::SetVersaoManual(TVersaoManual v) {
  TqbkCustomNFe::SetVersaoManual(v);
  // The base class may just have built a new interface, which reads dados_; the refresh gives it
  // the version, folders and servers that belong together. Without karstX_ there is no interface
  // to serve yet.
  if (karstX_) AtualizarDadosNFe();
}

void TqbkNFe::SetDiretorioTemplates(const std::string& v) {
  TqbkCustomNFe::SetDiretorioTemplates(v);
  // The converter receives the resolved folder including its version part, not the text that was
  // set. If it does not exist yet, ObterConverter passes the same folder when creating it.
  if (converter_) converter_->SetDiretorioTemplates(DiretorioTemplates());
}

TqbkNFeConverter& TqbkNFe::ObterConverter() {
  if (!converter_) {
    converter_ = std::make_unique<TqbkNFeConverter>();
    converter_->SetDiretorioTemplates(DiretorioTemplates());
  }
  return *converter_;
}

std::string TqbkNFe::DiretorioXmlDestinatario() const {
  return diretorioXmlDestinatario_.empty() ? PastaPadrao("XmlDestinatario") : resolvida(diretorioXmlDestinatario_);
}

void TqbkNFe::SetDiretorioXmlDestinatario(const std::string& v) {
  // An empty value stores the default as a fixed path, while a value never set is worked out anew
  // on each read. Unlike the getter, the setter also tries to create the folder and ignores a
  // failure, which CheckConfig detects later.
  diretorioXmlDestinatario_ = v.empty() ? PastaPadrao("XmlDestinatario") : resolvida(v);
  std::error_code ec;
  fs::create_directories(diretorioXmlDestinatario_, ec);
}

std::string TqbkNFe::DiretorioDownloads() const {
  return diretorioDownloads_.empty() ? PastaPadrao("Downloads") : resolvida(diretorioDownloads_);
}

void TqbkNFe::SetDiretorioDownloads(const std::string& v) {
  diretorioDownloads_ = v.empty() ? PastaPadrao("Downloads") : resolvida(v);
  std::error_code ec;
  fs::create_directories(diretorioDownloads_, ec);
}

// Fills in the section only when the program chose none. It has to run before the base save and
// load methods, which take the section name from SectionINI.
void TqbkNFe::SecaoPadrao() {
  if (SectionINI.empty()) SectionINI = "NFE";
}

void TqbkNFe::SaveConfig(const std::string& nome) {
  SecaoPadrao();
  TqbkCustomNFe::SaveConfig(nome);
}
void TqbkNFe::SaveConfigContent(fb::IniFile* ini) {
  SecaoPadrao();
  TqbkCustomNFe::SaveConfigContent(ini);
}
void TqbkNFe::LoadConfig(const std::string& nome) {
  SecaoPadrao();
  TqbkCustomNFe::LoadConfig(nome);
}
void TqbkNFe::LoadConfigContent(fb::IniFile* ini) {
  SecaoPadrao();
  TqbkCustomNFe::LoadConfigContent(ini);
}

void TqbkNFe::SalvarConfiguracoes(fb::IniFile& ini) {
  TqbkCustomNFe::SalvarConfiguracoes(ini);
  // Written after the base keys and into the same section. The folders below are stored resolved,
  // so a default that was never set becomes an explicit path in the file.
  ini.writeInteger(SectionINI, "MaxSizeLoteEnvio", MaxSizeLoteEnvio);
  ini.writeString(SectionINI, "DiretorioXmlDestinatario", DiretorioXmlDestinatario());
  ini.writeString(SectionINI, "DiretorioDownloads", DiretorioDownloads());
}

void TqbkNFe::CarregarConfiguracoes(fb::IniFile& ini) {
  // The base part goes first because it sets the error folder, from which the default folders used
  // below are derived.
  TqbkCustomNFe::CarregarConfiguracoes(ini);
  MaxSizeLoteEnvio = static_cast<int>(ini.readInteger(SectionINI, "MaxSizeLoteEnvio", 500));
  SetDiretorioXmlDestinatario(ini.readString(SectionINI, "DiretorioXmlDestinatario", DiretorioXmlDestinatario()));
  SetDiretorioDownloads(ini.readString(SectionINI, "DiretorioDownloads", DiretorioDownloads()));
}

void TqbkNFe::CheckConfig() {
  TqbkCustomNFe::CheckConfig();
  const std::string log = DiretorioLogErro();
  std::string pasta = DiretorioXmlDestinatario();
  std::error_code ec;
  if (!DiretorioExiste(pasta)) fs::create_directory(pasta, ec);
  if (!DiretorioExiste(pasta))
    throw CreateFmt<EqbkNFeCheckParams>("O caminho configurado para salvar o XMLDestinatario é inválido. %s", log, pasta);
  // A batch must hold at least one document; zero or a negative size is refused here, not when it
  // is loaded.
  if (MaxSizeLoteEnvio < 1) throw EqbkNFeCheckParams("O tamanho máximo para o lote está com valor menor que um.", log);
}

// Takes a snapshot of the properties into dados_. The interface was given the address of this
// record, so it must be updated in place, and a property changed afterwards is unknown to it until
// the next call.
void TqbkNFe::AtualizarDadosNFe() {
  dados_.ArquivoServidoresHom = ArquivoServidoresHom();
  dados_.ArquivoServidoresProd = ArquivoServidoresProd();
  // Cleared first so that no pointer to a replaced IniFile remains. A missing server file leaves
  // it null without an error, since CarregarServidoresIni would throw; consumers have to allow for
  // null.
  dados_.ServidoresIni = nullptr;
  if (existeArquivo(Ambiente == akProducao ? dados_.ArquivoServidoresProd : dados_.ArquivoServidoresHom))
    dados_.ServidoresIni = CarregarServidoresIni();
  dados_.Ambiente = Ambiente;
  dados_.TpAmb = AmbienteParaTpAmb(Ambiente);
  dados_.DiretorioLog = DiretorioLog();
  dados_.ValidarEsquemaAntesEnvio = ValidarEsquemaAntesEnvio;
  dados_.IgnoreInvalidCertificates = IgnoreInvalidCertificates;
  dados_.TimeOut = TimeOut;
  dados_.DiretorioEsquemas = DiretorioEsquemas();
  dados_.DiretorioTemplates = DiretorioTemplates();
  dados_.NomeCertificado = nomeCertificado_.Text();
  dados_.VersaoManual = versaoManual_;
  dados_.CodigoUF = ObterCodigoUFEmitente();
  dados_.UF = uf_;
  dados_.CNPJ = CNPJ;
  dados_.ModoOperacao = ModoOperacao;
}

void TqbkNFe::ValidarVersaoEsquema(const std::string& esquema) {
  // aceitos decides what passes, while lista is only the text shown in the error, so a new schema
  // name has to be added to both.
  struct Regra {
    TVersaoManual versao;
    std::vector<const char*> aceitos;
    const char* lista;
  };
  static const Regra regras[] = {
      {vm30, {"pl_005a", "pl_005b", "pl_005c", "pl_005d", "pl_005f"}, "pl_005a, pl_005b, pl_005c, pl_005d, pl_005f"},
      {vm40, {"pl_006e", "pl_006f", "pl_006g", "pl_006i", "pl_006j"}, "pl_006e, pl_006f, pl_006g, pl_006i, pl_006j"},
      {vm50,
       {"pl_006m", "pl_006n", "pl_006p", "pl_006q", "pl_006r", "pl_006s", "pl_006t", "pl_006u", "pl_006v"},
       "pl_006m, pl_006n, pl_006p, pl_006q, pl_006r, pl_006s, pl_006v"},
      {vm50a,
       {"pl_008a", "pl_008b", "pl_008c", "pl_008d", "pl_008e", "pl_008f", "pl_008g", "pl_008h", "pl_008i", "pl_008i1",
        "pl_008i2"},
       "pl_008a,pl_008b,pl_008c,pl_008d,pl_008e,pl_008f,pl_008g,pl_008h,pl_008i,pl_008i1,pl_008i2"},
      {vm60, {"pl_009", "pl_009g"}, "pl_009, pl_009g"},
  };
  for (const auto& r : regras) {
    // A version without an entry in the table, such as vm202a, matches no rule and accepts
    // whatever schema name it is given.
    if (r.versao != versaoManual_) continue;
    for (const char* a : r.aceitos)
      if (fb::iequals(esquema, a)) return;
    // Reached when the version has a rule but the name is not in it: under vm60 "PL_009G" passes,
    // as case is ignored, while "pl_008i2" ends here.
    throw EqbkNFeVersaoEsquemaException(
        std::string("Versão esquema não condiz com a versão manual definida, utilize ( ") + r.lista + " ).",
        DiretorioLogErro());
  }
}

}  // namespace fb::nfe
