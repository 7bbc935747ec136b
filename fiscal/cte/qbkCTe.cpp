/*
 * Holds the settings side of the CT-e client: setters that derive file and folder names, a
 * configuration check, the save to an INI file and the link to an optional events object. The
 * manual version and the operation mode drive most derived paths, so the constructor sets the
 * version before the names built from it. The events object comes from a factory the program
 * installs, is made on first need and is then kept. ConfigurarEventos gives it a full copy of the
 * settings, while the version and the service taker's folder are also pushed to it by their own
 * setters.
 */
#include "fiscal/cte/qbkCTe.h"

#include <filesystem>
#include <system_error>

#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/cte/qbkCTeCaminhos.h"
#include "fiscal/cte/qbkCTeDacte.h"
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/engine/KarstUtils.h"

namespace fb::cte {
namespace fs = std::filesystem;
using caminho::ComBarra;
using caminho::EhArquivo;
using caminho::EhPasta;

namespace {

// The static lives inside the function, so it is built on the first call and a factory may be
// installed even from another unit's static initialisation. It stays empty until
// DefinirFabricaEventosCTe fills it, and ObterEventos tests for that.
TFabricaEventosCTe& fabricaEventos() {
  static TFabricaEventosCTe f;
  return f;
}

// The text before the stem of a servers file name; without the stem, the folder of the name.
std::string pastaServidores(const std::string& nome, const char* radical) {
  // With the stem "cteServidoresHom", "ini/cteServidoresHomSVC.ini" gives "ini/", so a mode suffix
  // is dropped along with the stem. "ini/outro.ini" lacks the stem and also gives "ini/", by its
  // last separator; a bare "outro.ini" gives an empty text.
  auto p = fb::ifind(nome, radical);
  if (p != std::string::npos) return nome.substr(0, p);
  auto barra = nome.find_last_of("/\\");
  return barra == std::string::npos ? std::string() : nome.substr(0, barra + 1);
}

}  // namespace

// A component that already made its events object keeps it; the new factory serves only those that
// have none yet.
void DefinirFabricaEventosCTe(TFabricaEventosCTe fabrica) { fabricaEventos() = std::move(fabrica); }

// The default bodies let an events object implement only part of the interface: an operation it
// leaves out raises instead of passing for done, and the output texts stay untouched.
void IqbkCTeEventosConfig::CancelarCTEvento(const std::string&, const std::string&, const std::string&,
                                            const std::string&, const std::string&, std::string&, std::string&,
                                            std::string&) {
  throw EqbkCTeException("Os eventos do CT-e não estão disponíveis nesta instalação.");
}

std::string IqbkCTeEventosConfig::EnviarCCe(const std::string&, const std::string&, const std::string&,
                                            const std::string&, const std::string&, const std::string&) {
  throw EqbkCTeException("Os eventos do CT-e não estão disponíveis nesta instalação.");
}

std::string IqbkCTeEventosConfig::GravarXmlEventoRegistrado(const std::string&, const std::string&, const std::string&,
                                                            int) {
  throw EqbkCTeException("Os eventos do CT-e não estão disponíveis nesta instalação.");
}

void IqbkCTeEventosConfig::DefinirImpressaoCCe(const std::string&, const std::string&) {
  throw EqbkCTeException("Os eventos do CT-e não estão disponíveis nesta instalação.");
}
// These four reach the exception through the virtual DefinirImpressaoCCe. A class that overrides
// that method must override these too, or they would call its version with empty texts and raise
// nothing of their own.
void IqbkCTeEventosConfig::ImprimirCCe() { DefinirImpressaoCCe({}, {}); }
void IqbkCTeEventosConfig::VisualizarCCe() { DefinirImpressaoCCe({}, {}); }
void IqbkCTeEventosConfig::ExportarCCe() { DefinirImpressaoCCe({}, {}); }
void IqbkCTeEventosConfig::EditarModeloCCe() { DefinirImpressaoCCe({}, {}); }

// ---- TDacteSettings -----------------------------------------------------------------------------

TDacteSettings::TDacteSettings(TqbkCTe* owner) : owner_(owner) {}
TDacteSettings::~TDacteSettings() = default;

// The folder names are joined without adding a separator, so DiretorioTemplates has to end in one.
// With Versao "3.00", a DACTE model is looked for in "<templates>3.00/Dacte/".
std::string TDacteSettings::ResolverCaminhoModelo(const std::string& tipo, const std::string& arquivo) {
  std::string base = owner_->DiretorioTemplates();
  base += tipo == "ModeloRTMCCe" ? std::string("cce/Impressao/") : Versao + "/Dacte/";
  // The folders are found without regard to case ("Dacte" or "DACTE", "Impressao" or "impressao").
  base = ComBarra(fb::engine::resolvePath(base));
  // The absolute path serves only the test; the caller gets the name back just as it was given.
  if (arquivo.empty() || EhArquivo(TqbkCTEUtils::ObterCaminhoAbsoluto(arquivo))) return arquivo;
  const std::string noModelo = fb::engine::resolvePath(base + fb::toPosixPath(arquivo));
  if (EhArquivo(noModelo)) return noModelo;
  throw CreateFmt<EqbkCTeException>("Arquivo de %s não encontrado: \"%s\"", "", tipo, arquivo);
}

// ---- TqbkCTe ------------------------------------------------------------------------------------

TqbkCTe::TqbkCTe() : dacteSettings_(std::make_unique<TDacteSettings>(this)) {
  // The order matters: SetVersaoManual writes into dacteSettings_, which the initialiser list has
  // already made, and SetMappingFileNameCCe builds its path from the version. The virtual
  // PreencherLocalList runs this class's body here, even when a derived object is being built.
  PreencherLocalList();
  SetVersaoManual(vm300);
  ConexaoSegura = false;
  SetMappingFileName("MappingCTe.txt");
  SetMappingFileNameCCe("MappingCCeCTe.txt");
}

// Defined here and not in the header because the header only forward-declares TqbkCTeDacte, and
// the unique_ptr needs the complete type to delete it.
TqbkCTe::~TqbkCTe() = default;

void TqbkCTe::PreencherLocalList() {
  // Clearing first keeps a repeated call from listing the states twice.
  LocalList().Clear();
  for (const char* par : kCodigosUF) LocalList().Add(par);
}

void TqbkCTe::SetVersaoManual(TVersaoManualCTe v) {
  versaoManual_ = v;
  // ResolverCaminhoModelo takes its version folder from this text, so it must change together with
  // versaoManual_.
  dacteSettings_->Versao = TqbkCTEUtils::VersaoToStr(v);
  // No events object exists before its first use; one made later receives the version from
  // ConfigurarEventos.
  if (eventos_) eventos_->SetVersaoManualCTe(v);
}

// The name is cut at its stem before the suffix goes on, so suffixes never pile up:
// "ini/cteServidoresHom.ini" becomes "ini/cteServidoresHomSVC.ini" under moSVC and the plain name
// again under moNormal.
void TqbkCTe::SetModoOperacao(TModoOperacao m) {
  modoOperacao_ = m;
  const char* sufixo = m == moSVC ? "SVC" : m == moEPEC ? "EPEC" : "";
  // The program sets the plain names before each mode: the files are re-pointed at every call.
  arquivoServidoresHom_ = pastaServidores(arquivoServidoresHom_, "cteServidoresHom") + "cteServidoresHom" + sufixo + ".ini";
  arquivoServidoresProd_ =
      pastaServidores(arquivoServidoresProd_, "cteServidoresProd") + "cteServidoresProd" + sufixo + ".ini";
}

// An empty value selects the default file in the current version's schema folder, and an existing
// file is kept as written. Any other value is taken as a name inside that folder, without a check
// that the result exists.
void TqbkCTe::SetMappingFileNameCCe(const std::string& v) {
  const std::string versao = TqbkCTEUtils::VersaoToStr(versaoManual_);
  if (v.empty()) {
    mappingFileNameCCe_ = TqbkCTEUtils::ObterCaminhoAbsoluto(DiretorioEsquemas() + versao + "/MappingCCeCTe.txt");
    return;
  }
  // The stored value may be a full path to a file that does not exist yet. Without this test,
  // assigning it back would put the schema folder in front of it a second time.
  if (v == mappingFileNameCCe_) return;
  if (EhArquivo(TqbkCTEUtils::ObterCaminhoAbsoluto(v))) {
    mappingFileNameCCe_ = v;
    return;
  }
  mappingFileNameCCe_ = TqbkCTEUtils::ObterCaminhoAbsoluto(DiretorioEsquemas() + versao + "/" + v);
}

std::string TqbkCTe::DiretorioXmlTomadorServico() {
  if (diretorioXmlTomadorServico_.empty()) return {};
  std::string r = ComBarra(GetKarstUtils().NormalizarCaminho(diretorioXmlTomadorServico_));
  // The error code keeps a failed creation from raising, so the path returned may not exist;
  // CheckConfig tests for that.
  std::error_code ec;
  if (!EhPasta(r)) fs::create_directory(r, ec);
  return r;
}

void TqbkCTe::SetDiretorioXmlTomadorServico(const std::string& v) {
  if (v == diretorioXmlTomadorServico_) return;
  std::string r = v.empty() ? std::string() : ResolverPasta(v, {});
  // The member is assigned only after this call, so if resolving or creating the folder raises,
  // the previous folder stays in force.
  CriarPasta(r);
  diretorioXmlTomadorServico_ = r;
  if (eventos_) eventos_->SetDiretorioXmlTomadorServico(r);
}

std::string TqbkCTe::ObterDiretorioEsquemasVersao() const {
  return DiretorioEsquemas() + TqbkCTEUtils::VersaoToStr(versaoManual_) + "/";
}

// Stops at the first failure, because falha throws. It is not a pure test: it may create the
// service taker's folder on the way.
void TqbkCTe::CheckConfig() {
  auto falha = [this](const std::string& msg) { throw EqbkCTeException(msg, DiretorioLogErro()); };
  if (Local().empty()) falha("O campo Local está vazio.");
  if (CNPJ.empty()) falha("O campo CNPJ está vazio.");
  // Only the length is compared, so a punctuated CNPJ such as "12.345.678/0001-90", with 18
  // characters, is refused.
  if (CNPJ.size() != 14) falha(fb::formatMessage("O CNPJ não possui 14 dígitos. %s", CNPJ));
  const std::string log = DiretorioLog();
  if (!EhPasta(log)) falha(fb::formatMessage("O diretório para salvar os Logs é inválido. %s", log));
  const std::string hom = ArquivoServidoresHom();
  if (!EhArquivo(fb::resolveNoCase(hom).string()))
    falha(fb::formatMessage("Caminho dos servidores de Homologação inválido. %s", hom));
  const std::string prod = ArquivoServidoresProd();
  if (!EhArquivo(fb::resolveNoCase(prod).string()))
    falha(fb::formatMessage("Caminho dos servidores de Produção inválido. %s", prod));
  std::string tomador = DiretorioXmlTomadorServico();
  // The reader above creates one level at most, so a folder whose parent is also missing gets
  // another chance here before the test.
  CriarPasta(tomador);
  if (!EhPasta(tomador))
    falha(fb::formatMessage("O diretório para envio de XML ao Tomador do serviço é inválido. %s", tomador));
  if (MaxSizeLoteEnvio <= 0) falha("O tamanho máximo para o lote está com valor menor que um.");
}

// The object returned may not be configured yet: only making it happens here, and the settings
// arrive with ConfigurarEventos.
IqbkCTeEventosConfig& TqbkCTe::ObterEventos() {
  if (!eventos_) {
    if (!fabricaEventos())
      throw EqbkCTeException("Os eventos do CT-e não estão disponíveis nesta instalação.", DiretorioLogErro());
    eventos_ = fabricaEventos()(GetKarstX(), GetKarstUtils());
  }
  return *eventos_;
}

// Hands over a snapshot, so a setting changed afterwards, such as the certificate or the e-mail
// data, needs another call to reach the events object. A field added to TConfiguracaoEventosCTe
// must be copied here too, or the events object sees its default.
void TqbkCTe::ConfigurarEventos() {
  // Called for its effect: it makes eventos_ non-null for the Configurar call at the end, or
  // raises before anything is copied.
  ObterEventos();
  TConfiguracaoEventosCTe c;
  c.VersaoManualCTe = versaoManual_;
  c.CNPJ = CNPJ;
  c.Ambiente = Ambiente;
  c.UF = UF();
  c.ArquivoServidoresHom = ArquivoServidoresHom();
  c.ArquivoServidoresProd = ArquivoServidoresProd();
  c.DiretorioEsquemas = DiretorioEsquemas();
  c.DiretorioTemplates = DiretorioTemplates();
  // Goes through the reader and not the member, so the folder is handed over normalised and, where
  // possible, already created.
  c.DiretorioXmlTomadorServico = DiretorioXmlTomadorServico();
  c.DiretorioLog = DiretorioLog();
  c.TipoCertificado = TipoCertificado;
  c.ValidarEsquemaAntesEnvio = ValidarEsquemaAntesEnvio;
  c.CaminhoCertificado = CaminhoCertificado;
  c.SenhaCertificado = SenhaCertificado;
  c.NomeCertificado = NomeCertificado().Text();
  c.MappingFileNameCCe = mappingFileNameCCe_;
  c.OnLog = OnLog;
  c.OnXmlEveDestinatario = OnXmlEveDestinatario;
  c.LogConteudoAtivo = LogConteudoAtivo();
  const auto& d = *dacteSettings_;
  c.QtdeCopias = d.QtdeCopias;
  c.LogotipoEmitente = d.LogotipoEmitente;
  c.ModeloRTMCCe = d.ModeloRTMCCe;
  c.LineDelimiter = d.LineDelimiter;
  const auto& e = EmailSettings();
  c.EmailRemetente = e.EmailRemetente;
  c.EmailDestinatario = e.EmailDestinatario;
  c.ServidorSmtp = e.ServidorSmtp;
  c.Usuario = e.Usuario;
  c.Senha = e.Senha;
  c.Assunto = e.Assunto;
  c.Mensagem = e.Mensagem;
  c.Porta = e.Porta;
  c.Autenticacao = e.Autenticacao;
  c.CCo = e.CCo;
  c.CC = e.CC;
  c.TimeOut = e.TimeOut;
  c.ConteudoHtml = e.ConteudoHtml;
  eventos_->Configurar(c);
}

void TqbkCTe::SalvarConfiguracoes(fb::IniFile& ini) {
  // The default is stored in the member, so it remains as the component's section after the save.
  if (SectionINI.empty()) SectionINI = "CTE";
  const std::string s = SectionINI;
  auto& u = GetKarstUtils();
  // Passwords and PINs are stored encoded (the key lies in the robot's home), never in the clear.
  auto segredo = [&](const std::string& v) { return u.CodificarPin(v); };

  ini.writeString(s, "Repositorio", fb::platform::RepositorioTipoCertificado(TipoCertificado));
  const auto& d = *dacteSettings_;
  // This section and "MAIL" have fixed names, so components saved to one file under different
  // SectionINI values share them.
  const char* D = "DACTE";
  ini.writeString(D, "LogotipoEmitente", d.LogotipoEmitente);
  ini.writeString(D, "ModeloRetrato", d.ModeloRetrato);
  ini.writeString(D, "ModeloPaisagem", d.ModeloPaisagem);
  ini.writeString(D, "FraseHomologacao", d.FraseHomologacao);
  ini.writeString(D, "FraseContingencia", d.FraseContingencia);
  ini.writeInteger(D, "QtdeCopias", d.QtdeCopias);
  ini.writeString(D, "LineDelimiter", d.LineDelimiter);
  ini.writeString(D, "ModeloRTMCCe", d.ModeloRTMCCe);
  ini.writeString(s, "VersaoManual", TqbkCTEUtils::VersaoToStr(versaoManual_));
  ini.writeInteger(s, "MaxSizeLoteEnvio", MaxSizeLoteEnvio);
  // The stored text is written directly, since the reader would create the folder as a side effect
  // of saving.
  ini.writeString(s, "DiretorioXmlTomadorServico", diretorioXmlTomadorServico_);
  ini.writeString(s, "MappingFileName", MappingFileName());
  ini.writeBool(s, "IgnoreInvalidCertificates", IgnoreInvalidCertificates);
  std::string nomes = NomeCertificado().Text();
  // The list's text ends each name with a line break, which would split the INI line: "ABC\r\n" is
  // saved as "ABC".
  if (auto p = nomes.find("\r\n"); p != std::string::npos) nomes.erase(p, 2);
  ini.writeString(s, "NomeCertificado", nomes);
  ini.writeString(s, "UF", Local());
  // Under a contingency mode this name already carries the suffix. Setting the saved mode again
  // after a load does no harm, as SetModoOperacao cuts the name at its stem first.
  ini.writeString(s, "ArquivoServidoresHom", ArquivoServidoresHom());
  ini.writeString(s, "ArquivoServidoresProd", ArquivoServidoresProd());
  ini.writeString(s, "CNPJ", CNPJ);
  ini.writeString(s, "DiretorioEsquemas", DiretorioEsquemas());
  ini.writeString(s, "DiretorioTemplates", DiretorioTemplates());
  ini.writeString(s, "DiretorioLog", DiretorioLog());
  ini.writeString(s, "DiretorioTemporario", DiretorioTemporario());
  ini.writeString(s, "DiretorioLogErro", DiretorioLogErro());
  // These are the CT-e layout's own tpAmb codes, 1 for production and 2 for homologation; a value
  // other than akProducao is saved as 2.
  ini.writeInteger(s, "Ambiente", Ambiente == akProducao ? 1 : 2);
  ini.writeInteger(s, "TimeOut", TimeOut);
  ini.writeString(s, "Usuario", Usuario);
  ini.writeString(s, "Senha", segredo(Senha));
  ini.writeBool(s, "ConexaoSegura", ConexaoSegura);
  ini.writeBool(s, "ValidarEsquema", ValidarEsquemaAntesEnvio);
  ini.writeString(s, "Proxy", Proxy);
  ini.writeString(s, "ModoOperacao", TqbkCTEUtils::ModoOperacaoToStr(modoOperacao_));
  ini.writeString(s, "PinCode", segredo(PinCode));
  ini.writeString(s, "MappingFileNameCCe", mappingFileNameCCe_);
  ini.writeString(s, "CaminhoCertificado", CaminhoCertificado);
  ini.writeString(s, "SenhaCertificado", segredo(SenhaCertificado));
  ini.writeBool(s, "AtualizarArquivoServidores", AtualizarArquivoServidores);
  ini.writeString(s, "HttpLibs", HttpLibs);
  const auto& e = EmailSettings();
  const char* M = "MAIL";
  ini.writeString(M, "Servidor", e.ServidorSmtp);
  ini.writeString(M, "EmailRemetente", e.EmailRemetente);
  ini.writeString(M, "Assunto", e.Assunto);
  ini.writeString(M, "Mensagem", e.Mensagem);
  ini.writeString(M, "Usuario", e.Usuario);
  // "Usuario", "Senha" and "TimeOut" also exist in the component's section, and only the section
  // name keeps the mail values apart from them.
  ini.writeString(M, "Senha", segredo(e.Senha));
  ini.writeInteger(M, "TimeOut", e.TimeOut);
  ini.writeString(M, "EmailDestinatario", e.EmailDestinatario);
  ini.writeString(M, "CCo", e.CCo);
  ini.writeString(M, "CC", e.CC);
  ini.writeBool(M, "Autenticacao", e.Autenticacao);
  ini.writeInteger(M, "Porta", e.Porta);
  // This key belongs to the component's section although it stands among the mail keys; a reader
  // of the file has to look for it there.
  ini.writeBool(s, "AnexarDactePDF", AnexarDactePDF);
  ini.writeBool(M, "ConteudoHtml", e.ConteudoHtml);
}

}  // namespace fb::cte
