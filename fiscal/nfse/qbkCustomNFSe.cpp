/*
 * Loads the settings of one city from ini files, picks the command collection those settings name,
 * and runs its commands by alias to build, sign, send, log and print service notes.
 * CarregarConfiguracoesCidade fills the web service settings, whose CollectionName tells
 * CarregarColecao which registered factory to use; a caller then sets the command's parameters,
 * executes it and takes its response. Commands call back into the component for templates, SOAP,
 * signing and logs, so city and settings must be in place first. The print pointer folder, the
 * collection registry and the print factory are shared by the whole process.
 */
#include "fiscal/nfse/qbkCustomNFSe.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <typeinfo>

#include <algorithm>

#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/CDataSections.h"
#include "common/xml/TagEnd.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/TabelaCidades.h"
#include "fiscal/nfse/qbkAbrasfNamespace.h"
#include "fiscal/nfse/qbkMensagensColecao.h"
#include "fiscal/nfse/qbkNFSeVersao.h"
#include "platform/server/DownloadReplace.h"
#include "platform/server/KarstError.h"
#include "platform/server/SoapMessage.h"
#include "platform/server/XmlSigner.h"

namespace fb::nfse {
namespace fs = std::filesystem;

namespace {

const char* const kXmlImpressaoPadrao = "XmlImpressao\\";

// The process-wide print pointer folder; every instance reads and writes the same value.
std::mutex& mutexXmlImpressao() {
  // Function-local statics come into being on the first call, so the mutex and the folder exist
  // even when a component is built during the static initialisation of another unit.
  static std::mutex m;
  return m;
}
std::string& diretorioXmlImpressao() {
  static std::string v;
  return v;
}

// The path with its final separators removed.
std::string semBarraFinalCustom(std::string p) {
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  // The size test in the loop above keeps a lone separator: "/a/b//" gives "/a/b", while "/" stays
  // "/". CarregarConfiguracoesCidade depends on this form when it appends its own "/" to the
  // result.
  return p;
}

}  // namespace

// ---- TConfiguracoesImpressao --------------------------------------------------------------------

TConfiguracoesImpressao::TConfiguracoesImpressao() = default;
TConfiguracoesImpressao::~TConfiguracoesImpressao() = default;

// Writes one "name=value" line per setting, ended by CR LF. CarregarModeloImpressao loads the text
// into parametrosImpressao_, and ExecutarFuncaoImpressao later reads values back by these same
// names, so renaming a line here means renaming it there.
std::string TConfiguracoesImpressao::GerarTextoConfiguracao() {
  if (!utils_) utils_ = std::make_unique<fb::platform::TqbkNFSeKarstUtils>();
  // An empty path stays empty instead of being expanded, so a setting nobody filled does not turn
  // into some folder's path in the print parameters.
  auto caminho = [&](const std::string& p) { return p.empty() ? p : utils_->ExpandirCaminho(p); };
  std::string t;
  auto linha = [&](const char* nome, const std::string& valor) { t += std::string(nome) + "=" + valor + "\r\n"; };
  linha("ArquivoRtm", caminho(arquivoRtm_));
  linha("QtdeCopias", std::to_string(qtdeCopias_));
  linha("ArquivoMunicipios", caminho(arquivoMunicipios_));
  linha("DiretorioImagens", caminho(diretorioImagens_));
  // Written as the enumerator's number, so reordering TqbkModoImpressaoNFSe changes what this line
  // says.
  linha("ModoImpressao", std::to_string(static_cast<int>(modoImpressao_)));
  linha("LogotipoEmitente", caminho(logotipoEmitente_));
  linha("BrasaoMunicipio", caminho(brasaoMunicipio_));
  linha("FormatoExportacao", std::to_string(formatoExportacao_));
  return t;
}

// ---- construction -------------------------------------------------------------------------------

TqbkCustomNFSe::TqbkCustomNFSe() {
  CarregarListaCidades();
  SetIniSection("NFSE");
  configuracoesWebService_ = std::make_unique<TConfiguracoesWebService>();
  // The print datasets arrive with the print data loader (SetPrintDatasets).
  bibliotecaImpressao_ = "NFSeSpindle.dll";
  // A new component works against the homologation servers file until the caller sets another
  // environment; CarregarConfiguracoesCidade reads the environment each time it chooses between
  // the two files.
  SetAmbiente(akHomologacao);
  SetArquivoLocais("nfseLocais.ini");
  // SetCidade returns at once on an empty name, so this leaves cidade_ empty without looking
  // anything up. CarregarColecao refuses to run while it is still blank.
  SetCidade("");
  SetCNPJ("");
  SetInscricaoMunicipal("");
  SetMappingFileName("Mapping.txt");
  SetValidarEsquemaAntesEnvio(false);
  SetRemoverAcentos(true);
  SetSalvarLogsEmDisco(true);
}

TqbkCustomNFSe::~TqbkCustomNFSe() = default;

// Fills the built-in city list. SetCidade looks names up in it and ObterCodigoIBGE reads values
// from it, while the "LOCAIS" section of the city file may amend it later.
void TqbkCustomNFSe::CarregarListaCidades() {
  for (const auto& entrada : TabelaCidades()) lista_.Add(entrada);
}

// ---- properties ---------------------------------------------------------------------------------

std::string TqbkCustomNFSe::GetArquivoLocais() const { return ResolverCaminhoProgramaW(arquivoLocais_); }

// Created on the first request, so a component that does not print carries no print settings;
// later calls hand out the same object.
TConfiguracoesImpressao& TqbkCustomNFSe::GetConfiguracoesImpressao() {
  if (!configuracoesImpressao_) configuracoesImpressao_ = std::make_unique<TConfiguracoesImpressao>();
  return *configuracoesImpressao_;
}

// Takes ownership of the new settings. A null pointer is ignored, because the rest of the class
// dereferences configuracoesWebService_ without testing it.
void TqbkCustomNFSe::SetConfiguracoesWebService(std::unique_ptr<TConfiguracoesWebService> v) {
  if (v) configuracoesWebService_ = std::move(v);
}

std::string TqbkCustomNFSe::GetVersao() const { return kVersaoComponenteNFSe; }

std::string TqbkCustomNFSe::GetDiretorioXmlImpressao() const {
  std::lock_guard lock(mutexXmlImpressao());
  std::string& v = diretorioXmlImpressao();
  if (v.empty()) {
    v = kXmlImpressaoPadrao;
    return ResolverCaminho(v);
  }
  return v;
}

void TqbkCustomNFSe::SetDiretorioXmlImpressao(const std::string& v) {
  // Resolved before the lock is taken, so the process-wide mutex covers just the assignment and no
  // path lookup runs while other components wait.
  std::string resolvido = ResolverCaminho(v.empty() ? std::string(kXmlImpressaoPadrao) : v);
  std::lock_guard lock(mutexXmlImpressao());
  diretorioXmlImpressao() = resolvido;
}

// Stores the text exactly as the configuration file holds it, without the path resolution that
// SetDiretorioXmlImpressao does, and changes the folder for every component in the process.
void TqbkCustomNFSe::CarregarDiretorioXmlImpressao(const std::string& v) {
  std::lock_guard lock(mutexXmlImpressao());
  diretorioXmlImpressao() = v;
}

bool TqbkCustomNFSe::GetDiagnosticMode() { return GetKarstX().DiagnosticMode; }
void TqbkCustomNFSe::SetDiagnosticMode(bool v) { GetKarstX().DiagnosticMode = v; }

void TqbkCustomNFSe::SetMappingFileName(const std::string& v) {
  if (v != mappingFileName_) mappingFileName_ = v;
}

void TqbkCustomNFSe::SetDiretorioLog(const std::string& v) { TqbkNFSeKarst::SetDiretorioLog(v); }

// Goes through LoadTemplate, so the skeleton is looked up with the city and collection in view and
// has its SoapURI marks filled like any other template.
std::string TqbkCustomNFSe::GetSignatureInfo() { return LoadTemplate("signature_info.xml"); }

// ---- configuration ------------------------------------------------------------------------------

void TqbkCustomNFSe::LoadConfigFromIni() {
  TqbkNFSeKarst::LoadConfigFromIni();
  // configIni_ must already be open here, since it is dereferenced without a test. The LoadConfig
  // overloads open or attach it, and check it, before calling the inherited load.
  fb::IniFile& ini = *configIni_;
  const std::string s = iniSection_;
  CarregarDiretorioXmlImpressao(ini.readString(s, "DiretorioXmlImpressao", kXmlImpressaoPadrao));
  SetMappingFileName(ini.readString(s, "MappingFileName", "Mapping.txt"));
  SetInscricaoMunicipal(ini.readString(s, "InscricaoMunicipal", ""));
  // A missing key gives 0; the value is narrowed to int because readInteger returns a wider type.
  SetTimeOut(static_cast<int>(ini.readInteger(s, "TimeOut", 0)));
  SetRemoverAcentos(ini.readBool(s, "RemoverAcentos", true));
  SetArquivoServidoresHom(ini.readString(s, "ArquivoServidoresHom", "nfseServidoresHom.ini"));
  SetArquivoServidoresProd(ini.readString(s, "ArquivoServidoresProd", "nfseServidoresProd.ini"));
  // This key and the next default to the value already held, so a file without them changes
  // nothing. The two server files above differ: without their keys they go back to the standard
  // names.
  SetArquivoLocais(ini.readString(s, "ArquivoLocais", arquivoLocais_));
  SetArquivoCamposCustomizados(ini.readString(s, "ArquivoCamposCustomizados", arquivoCamposCustomizados_));
}

void TqbkCustomNFSe::SaveConfigToIni() {
  TqbkNFSeKarst::SaveConfigToIni();
  fb::IniFile& ini = *configIni_;
  const std::string s = iniSection_;
  ini.writeString(s, "DiretorioXmlImpressao", GetDiretorioXmlImpressao());
  // Saved here but not read back by LoadConfigFromIni: CarregarConfiguracoesCidade reads "CIDADE"
  // itself, after the "LOCAIS" lines have amended the list that SetCidade checks names against.
  ini.writeString(s, "CIDADE", GetCidade());
  ini.writeString(s, "CNPJ", GetCNPJ());
  ini.writeString(s, "InscricaoMunicipal", inscricaoMunicipal_);
  ini.writeInteger(s, "TimeOut", GetTimeOut());
  ini.writeString(s, "MappingFileName", mappingFileName_);
  // GetArquivoLocais resolves the name, so the file receives the resolved path and not the raw
  // text held in arquivoLocais_.
  ini.writeString(s, "ArquivoLocais", GetArquivoLocais());
  ini.writeBool(s, "RemoverAcentos", removerAcentos_);
}

// Reads the component's settings and then the city's. The inner handler closes the file and passes
// the message on; the outer one adds the "Um problema foi encontrado" text, so a failure at any
// step, opening included, reaches the caller in one form.
void TqbkCustomNFSe::LoadConfig(const std::string& aFileName) {
  try {
    // A blank name is handed on untouched instead of being resolved, which leaves AbrirConfigINI
    // to decide what an unnamed file means.
    const std::string arquivo = fb::trim(aFileName).empty() ? aFileName : GetKarstUtils().ResolverCaminho(aFileName);
    AbrirConfigINI(arquivo, false);
    try {
      if (configIni_) {
        // The inherited load reads from iniSection_, so the default section name has to be in
        // place before it runs.
        if (iniSection_.empty()) iniSection_ = "NFSE";
        TqbkNFSeKarst::LoadConfig(aFileName);
      }
      // Must run while the configuration file is still open: step 5 of that method takes "CIDADE"
      // from configIni_. Closing the file first would leave the previous city in force.
      CarregarConfiguracoesCidade();
    } catch (const std::exception& e) {
      // Closed on failure too. A file left open would make later calls of
      // CarregarConfiguracoesCidade take the city from it again, over the one set by the caller.
      FreeConfigINI();
      throw EqbkNFSeException(e.what());
    }
    FreeConfigINI();
  } catch (const std::exception& e) {
    throw CreateFmt<EqbkNFSeException>(
        "Um problema foi encontrado durante o carregamento do arquivo de configuração: \"%s\"", e.what());
  }
}

// Works like the overload above on an ini object the caller owns, so the end of the load detaches
// the pointer instead of freeing it. With a null object the inherited load is skipped, yet the
// city's settings are still loaded.
void TqbkCustomNFSe::LoadConfig(fb::IniFile* aIni) {
  try {
    // Lets go of a file the component may have opened itself before the caller's object takes its
    // place in configIni_.
    FreeConfigINI();
    SetConfigINI(aIni);
    try {
      if (configIni_) {
        if (iniSection_.empty()) iniSection_ = "NFSE";
        TqbkNFSeKarst::LoadConfig(aIni);
      }
      CarregarConfiguracoesCidade();
    } catch (const std::exception& e) {
      SetConfigINI(nullptr);
      throw EqbkNFSeException(e.what());
    }
    SetConfigINI(nullptr);  // the object stays the caller's
  } catch (const std::exception& e) {
    throw CreateFmt<EqbkNFSeException>(
        "Um problema foi encontrado durante o carregamento do arquivo de configuração: \"%s\"", e.what());
  }
}

// Opens the file for writing, saves through the inherited code and closes it on both the normal
// and the failing path, so configIni_ does not stay set between operations.
void TqbkCustomNFSe::SaveConfig(const std::string& aFileName) {
  try {
    AbrirConfigINI(aFileName, true);
    if (iniSection_.empty()) iniSection_ = "NFSE";
    TqbkNFSeKarst::SaveConfig(aFileName);
  } catch (const std::exception& e) {
    FreeConfigINI();
    throw EqbkNFSeException(e.what());
  }
  FreeConfigINI();
}

void TqbkCustomNFSe::SaveConfig(fb::IniFile* aIni) {
  try {
    FreeConfigINI();
    SetConfigINI(aIni);
    if (iniSection_.empty()) iniSection_ = "NFSE";
    TqbkNFSeKarst::SaveConfig(aIni);
  } catch (const std::exception& e) {
    // Detached, not freed, since the object belongs to the caller; the pointer must not outlive
    // this call in configIni_.
    SetConfigINI(nullptr);
    throw EqbkNFSeException(e.what());
  }
  SetConfigINI(nullptr);
}

// ---- city ---------------------------------------------------------------------------------------

std::string TqbkCustomNFSe::GetCidade() const { return cidade_; }

// Accepts a name from the city list, or one that has a section of its own in the city file. An
// empty name is ignored and the current city stays, so this method cannot be used to clear it.
void TqbkCustomNFSe::SetCidade(const std::string& v) {
  if (v.empty()) return;
  const int i = lista_.IndexOfName(v);
  if (i < 0) {
    // A name missing from the list triggers a download of the city file before it is judged.
    // Without a configured file server this call raises, so the "Valor inválido para Local"
    // message appears just when the update worked and the section is still absent.
    AtualizarArquivoLocais();
    const auto locais = fb::IniFileCache::instance().get(ResolverCaminho(GetArquivoLocais()));
    if (!locais->sectionExists(fb::upper(v)))
      throw CreateFmt<EqbkException>(
          "Valor inválido para Local: %s. A cidade deve ser configurada com NomeCidade+UF, sem acentos e/ou espaços. "
          "Por exemplo \"SaoPauloSP\" ou \"SalvadorBA\".",
          v);
    cidade_ = v;
    return;
  }
  // An entry whose value is itself a name in the list is an alias. With the lines "Velha=Nova" and
  // "Nova=123", asking for "Velha" sets the city to "Nova", while asking for "Nova" keeps "Nova"
  // because "123" is no name.
  const std::string valor = lista_.Values(v);
  cidade_ = lista_.IndexOfName(valor) >= 0 ? valor : v;
}

// Reads the value of the city's list entry. It depends on SetCidade having replaced an alias by
// the name it points to; otherwise the value would be another city's name and not a code.
std::string TqbkCustomNFSe::ObterCodigoIBGE() { return lista_.Values(cidade_); }

// Reloads everything that depends on the city: the city file, the paths, the list amendments, the
// servers file and the web service settings. ObterComando calls it before each command lookup, so
// edits to the files take effect without a new component. The steps depend on one another and must
// keep their order.
void TqbkCustomNFSe::CarregarConfiguracoesCidade() {
  // 1. The city file, parsed: read again only when it changed since its last read by any reader.
  const std::string locais = ResolverCaminho(GetArquivoLocais());
  try {
    locaisIni_ = fb::IniFileCache::instance().get(locais);
  } catch (const std::exception&) {
    // The old data is dropped when the file cannot be read, so a later call does not go on with a
    // previous file's settings.
    locaisIni_.reset();
    throw CreateFmt<EqbkNFSeLocaisIniException>("Erro ao carregar ArquivoNFSeLocais: %s", locais);
  }

  // 2. The paths in their absolute forms.
  SetArquivoLocais(locais);
  // Both server files are resolved and later checked, not just the one for the current
  // environment, so a missing file is reported before a switch of environment would need it.
  const std::string hom = ResolverCaminho(GetArquivoServidoresHom());
  const std::string prod = ResolverCaminho(GetArquivoServidoresProd());
  SetArquivoServidoresHom(hom);
  SetArquivoServidoresProd(prod);
  const std::string esquemas = semBarraFinalCustom(ResolverCaminho(GetDiretorioEsquemas()));
  // Derived from the schema folder on each load, so it replaces whatever
  // "ArquivoCamposCustomizados" the configuration file gave.
  const std::string campos = esquemas + "/QuillNFSe/nfseCustomizadosImpressao.ini";
  SetArquivoCamposCustomizados(campos);
  // The separator taken off above is put back, so the stored schema folder ends in exactly one "/"
  // however it was written.
  SetDiretorioEsquemas(esquemas + "/");
  const std::string templates = semBarraFinalCustom(GetDiretorioTemplates());
  SetDiretorioTemplates(templates);

  // 3. The configured files and folders exist (each as step 2 left it: absolute, already found
  //    without regard to case).
  ValidarArquivoPropriedade(locais, "ArquivoLocais");
  ValidarArquivoPropriedade(hom, "ArquivoServidoresHom");
  ValidarArquivoPropriedade(prod, "ArquivoServidoresProd");
  ValidarArquivoPropriedade(campos, "ArquivoCamposCustomizados");
  ValidarPastaPropriedade(esquemas + "/", "DiretorioEsquemas");
  ValidarPastaPropriedade(IncluirBarraFinal(templates), "DiretorioTemplates");

  // 4. "LOCAIS" amends the city list: a known key takes the new value (first entry), a new key
  //    is appended, an empty value removes the key's first entry.
  //    Each line applies to the list as the lines before it left it; the list is rebuilt once.
  if (const auto emendas = locaisIni_->sectionValues("LOCAIS"); !emendas.empty()) {
    // A plain copy of the lines is edited and the list is refilled once at the end, instead of the
    // list being changed for each amendment.
    std::vector<std::string> linhas = lista_.Strings();
    const auto indice = [&](const std::string& aNome) -> std::ptrdiff_t {
      // Finds the first line whose name equals the key without regard to case. Lines without "="
      // are passed over, and -1 means the key is new.
      for (std::size_t i = 0; i < linhas.size(); ++i) {
        const auto igual = linhas[i].find('=');
        if (igual != std::string::npos && fb::iequals(std::string_view(linhas[i]).substr(0, igual), aNome))
          return static_cast<std::ptrdiff_t>(i);
      }
      return -1;
    };
    // Starting from "A=1" and "B=2", the amendments "A=", "b=3" and "C=4" leave "b=3" and "C=4":
    // the first is removed, the second is rewritten in its place with the key as the file spells
    // it, the third goes to the end. An empty value for an unknown key does nothing.
    for (const auto& [chave, valor] : emendas) {
      const std::ptrdiff_t i = indice(chave);
      if (i >= 0) {
        if (valor.empty())
          linhas.erase(linhas.begin() + i);
        else
          linhas[static_cast<std::size_t>(i)] = chave + "=" + valor;
      } else if (!valor.empty()) {
        linhas.push_back(chave + "=" + valor);
      }
    }
    lista_.Clear();
    for (const auto& l : linhas) lista_.Add(l);
  }

  // 5. During a configuration load, the configured city.
  if (configIni_) SetCidade(configIni_->readString(iniSection_, "CIDADE", "CURITIBA"));

  // 6. and 7. The city's settings.
  const std::string cidade = cidade_;
  // The servers file depends on the environment and has to be loaded before iniServidores_ is
  // dereferenced on the next line.
  CarregarArquivoServidores(GetAmbiente() == akProducao ? prod : hom);
  const fb::IniFile& servidores = *iniServidores_;
  SetConexaoSegura(locaisIni_->readBool(cidade, "ConexaoSegura", false));
  // Runs after SetCidade, because each key is read from the section of the city finally chosen.
  LerConfiguracoesWebService(*locaisIni_, servidores, cidade, *configuracoesWebService_);
  // A city that names no reference attribute signs on the one its collection's messages carry.
  if (!locaisIni_->valueExists(cidade, "IdTag")) {
    // Needs the CollectionName just read, so it cannot move above LerConfiguracoesWebService. The
    // city's own "IdTag" wins over the collection's "AtributoId", and when neither exists the "Id"
    // default read above stays.
    const std::string atributo =
        ConfiguracaoColecao(GetDiretorioTemplates(), configuracoesWebService_->CollectionName, "AtributoId");
    if (!atributo.empty()) configuracoesWebService_->IdTag = atributo;
  }
}

void TqbkCustomNFSe::LerConfiguracoesWebService(const fb::IniFile& l, const fb::IniFile& aServidores,
                                                const std::string& cidade, TConfiguracoesWebService& w) {
  // The one setting taken from the servers file, which differs by environment; the others come
  // from the city file and hold for both.
  w.SoapURI = aServidores.readString(cidade, "SoapURI", kSoapURIPadrao);
  w.IdTag = l.readString(cidade, "IdTag", "Id");
  w.GerarAssinaturaXml = l.readBool(cidade, "GerarAssinaturaXml", true);
  w.GerarAssinaturaRps = l.readBool(cidade, "GerarAssinaturaRps", true);
  w.UsarIdCancelamento = l.readBool(cidade, "UsarIdCancelamento", true);
  w.IdRpsAutomatico = l.readBool(cidade, "IdRpsAutomatico", true);
  // Signing the RPS forces the lot's identifier on. A city that sets "UsarIdLoteRps" to false but
  // leaves "GerarAssinaturaRps" out still gets true, since signing defaults to true.
  // GerarAssinaturaRps must therefore be read before this line.
  w.UsarIdLoteRps = l.readBool(cidade, "UsarIdLoteRps", true) || w.GerarAssinaturaRps;
  w.SoapActionRecepcionarLoteRps = l.readString(cidade, "SoapActionRecepcionarLoteRps", "RecepcionarLoteRps");
  w.SoapActionConsultarSituacaoLoteRps =
      l.readString(cidade, "SoapActionConsultarSituacaoLoteRps", "ConsultarSituacaoLoteRps");
  w.SoapActionConsultarLoteRps = l.readString(cidade, "SoapActionConsultarLoteRps", "ConsultarLoteRps");
  w.SoapActionConsultarNfsePorRps = l.readString(cidade, "SoapActionConsultarNfsePorRps", "ConsultarNfsePorRps");
  w.SoapActionConsultarNfse = l.readString(cidade, "SoapActionConsultarNfse", "ConsultarNfse");
  w.SoapActionCancelarNfse = l.readString(cidade, "SoapActionCancelarNfse", "CancelarNfse");
  w.SoapActionConsultarNfseTomadas = l.readString(cidade, "SoapActionConsultarNfseTomadas", "ConsultarNfseTomadas");
  // The keys of this setting and of the line break one differ from their field names: the file
  // says "EscapeXml" and "LineBreak".
  w.EscaparXml = l.readBool(cidade, "EscapeXml", false);
  // A city without this key uses its own name as the collection name. Elsewhere an empty
  // CollectionName is taken as the sign that the city's settings have not been loaded yet.
  w.CollectionName = l.readString(cidade, "CollectionName", cidade);
  w.WebserviceEncoding = l.readString(cidade, "WebserviceEncoding", "");
  w.StringQuebraDeLinha = l.readString(cidade, "LineBreak", "");
  w.HttpLibs = l.readString(cidade, "HttpLibs", "");
}

// Downloads a new city file in place of the current one. The address is checked before any
// transfer starts, and failures carry the same prefix, so the caller can tell an update problem
// from a wrong city name.
void TqbkCustomNFSe::AtualizarArquivoLocais() {
  const std::string prefixo = "Erro ao atualizar o nfseLocais.ini, Erro: ";
  std::string endereco = fb::trim(enderecoServidorArquivos_);
  if (endereco.empty())
    throw EqbkException(prefixo + "o servidor de arquivos do NFS-e não está configurado");
  if (!fb::istartsWith(endereco, "https://"))
    throw EqbkException(prefixo + "endereço do servidor de arquivos recusado (somente https): " + endereco);
  if (endereco.back() != '/') endereco += '/';
  fb::platform::TArquivoBaixado a;
  a.url = endereco + "nfseLocais.zip";
  a.destino = fs::path(ResolverCaminho(GetArquivoLocais()));
  a.textoObrigatorio = "CollectionName";
  // The date and hour are stamped on the new file through this callback, as part of the
  // replacement and not as a separate edit afterwards.
  a.preparar = [](const fs::path& novo) { CarimbarArquivoLocais(novo); };
  try {
    fb::platform::BaixarConferirSubstituir(GetKarstX(), {a});
  } catch (const std::exception& e) {
    throw EqbkException(prefixo + e.what());
  }
}

// ---- request logs -------------------------------------------------------------------------------

namespace {

// The collections that write their logs even with SalvarLogsEmDisco off.
bool gravaSempre(const std::string& aColecao) {
  for (const char* c : {"IPM", "AGILI", "COTIA", "SOFTPLAN"})
    if (fb::iequals(aColecao, c)) return true;
  return false;
}

// The generated name with the counter n: after the milliseconds of a "YYYY-MM-DD-HH-NN-SS-Z"
// stamp, else before the extension.
std::string comContador(const std::string& aNome, int n) {
  const std::string sufixo = "." + std::to_string(n);
  auto digito = [&](std::size_t i) { return i < aNome.size() && std::isdigit(static_cast<unsigned char>(aNome[i])); };
  static const char kModelo[] = "dddd-dd-dd-dd-dd-dd-";
  // sizeof counts the terminating zero, so the 20-character pattern gives 21 and a name needs at
  // least 22 characters to be taken as stamped. The loop below compares the 20 pattern characters,
  // "d" standing for a digit.
  bool carimbo = aNome.size() > sizeof kModelo;
  for (std::size_t i = 0; carimbo && i + 1 < sizeof kModelo; ++i)
    carimbo = kModelo[i] == 'd' ? digito(i) : aNome[i] == kModelo[i];
  if (carimbo) {
    // Starts right after the pattern and runs over the digits that follow. A name ending in
    // "-06-789-envio.xml" with counter 2 becomes "-06-789.2-envio.xml".
    std::size_t fim = sizeof kModelo - 1;
    while (digito(fim)) ++fim;
    return aNome.substr(0, fim) + sufixo + aNome.substr(fim);
  }
  // Names without a stamp get the counter before the last dot: "nota.xml" with 2 gives
  // "nota.2.xml", and "nota" gives "nota.2".
  const auto ponto = aNome.rfind('.');
  return ponto == std::string::npos ? aNome + sufixo : aNome.substr(0, ponto) + sufixo + aNome.substr(ponto);
}

// Takes a free name in the folder with an exclusive create (mode 0600): the name itself, else
// the name with the first free counter from 2.
std::string reservarNomeLog(const std::string& aPasta, const std::string& aNome) {
  // The loop asks for the bare name first and then for counters 2, 3 and on, giving up after 99999
  // tries.
  for (int n = 1; n < 100000; ++n) {
    const std::string nome = n == 1 ? aNome : comContador(aNome, n);
    // O_EXCL makes the test and the creation a single step, so two processes that log in the same
    // instant cannot both get one name. Testing for existence first and opening later would leave
    // a gap between them.
    const int fd = ::open((aPasta + nome).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      // The file exists now but is empty. The caller either fills it or removes it, see the
      // failure branch of GravarArquivoLogCompartilhado.
      return nome;
    }
    // Any failure but a taken name is left to the write, which reports it.
    if (errno != EEXIST) return nome;
  }
  throw CreateFmt<EqbkLogException>("Não foi possível obter um nome livre para o log \"%s\"", aPasta + aNome);
}

// Whether a provider's own log name is a bare file name of the folder: not blank, no path
// separator, no "..", no control character.
bool nomeLogProprioValido(const std::string& aNome) {
  // ".." is refused anywhere in the name, so "a..b.xml" is turned down as well.
  if (fb::trim(aNome).empty() || aNome.find("..") != std::string::npos) return false;
  for (char ch : aNome)
    if (ch == '/' || ch == '\\' || static_cast<unsigned char>(ch) < 0x20) return false;
  return true;
}

}  // namespace

void TqbkCustomNFSe::GravarArquivoLog(const std::string& aConteudo, const std::string& aNome,
                                      const std::string& aFileName, const std::string& aID) {
  GravarArquivoLogCompartilhado(std::make_shared<const std::string>(aConteudo), aNome, aFileName, aID);
}

// Keeps the text as the component's last log and writes it to disk when the settings or the
// collection ask for it. The text is shared, not copied, so a large reply may be held by the log
// and by the command's response at once.
void TqbkCustomNFSe::GravarArquivoLogCompartilhado(std::shared_ptr<const std::string> aConteudo,
                                                   const std::string& aNome, const std::string& aFileName,
                                                   const std::string& aID) {
  // Done before any check, so GetLogXmlResposta returns this text even when the log is switched
  // off or the folder turns out to be unusable.
  logXmlResposta_ = std::move(aConteudo);
  // GetLogXmlResposta prefers the text in parts, so parts left from an earlier log would hide the
  // new text.
  logEmPartes_.reset();
  auto& u = GetKarstUtils();
  // The stored folder (no default applied), absolute, normalised by the outside server.
  std::string pasta = fb::trim(diretorioLog_).empty() ? std::string() : IncluirBarraFinal(ResolverCaminho(diretorioLog_));
  if (!pasta.empty()) pasta = IncluirBarraFinal(u.NormalizarCaminho(pasta));
  std::string nome = aFileName.empty() ? NomeArquivoLog(aNome, aID) : aFileName;
  std::error_code ec;
  if (!pasta.empty()) fs::create_directories(pasta, ec);
  // The folder is required even when nothing will be written: an empty or unusable log folder
  // stops the operation before the write setting is looked at.
  if (pasta.empty() || !fs::is_directory(pasta, ec))
    throw CreateFmt<EqbkLogException>("Diretório de log não pode ser criado ou está vazio: %s", pasta);

  const bool gravar = salvarLogsEmDisco_ || gravaSempre(configuracoesWebService_->CollectionName);
  // A name of the provider's own is checked just when a file will be created from it. Generated
  // names do not come through this test.
  if (gravar && !aFileName.empty() && !nomeLogProprioValido(aFileName))
    throw CreateFmt<EqbkLogException>("Nome de arquivo de log inválido: \"%s\"", aFileName);
  // The kind is the name's as asked: a counter taken below may stand inside "_envio.xml".
  const bool envio = fb::ifind(nome, "_envio.xml") != std::string::npos;
  const bool resposta = !envio && fb::ifind(nome, "_resposta.xml") != std::string::npos;
  // May change nome by adding a counter. The kind was worked out above from the original name, and
  // the paths recorded below use the final one.
  if (gravar) nome = reservarNomeLog(pasta, nome);
  if (envio)
    ultimoLogEnvio_ = pasta + nome;
  else if (resposta)
    ultimoLogResposta_ = pasta + nome;
  // With writing off, the last request and reply paths set above still name where the log would
  // have gone, though no such file was created.
  if (!gravar) return;

  try {
    // Masking applies to the copy that goes to disk; the text kept in logXmlResposta_ stays as it
    // came. The permissions let the owner alone read and write the file.
    u.GravarArquivo(fb::engine::MascararSegredosNFSe(*logXmlResposta_), pasta + nome,
                    fs::perms::owner_read | fs::perms::owner_write);
  } catch (const std::exception& ex) {
    // The name reserved above stays empty: it goes, and the call the log records goes on.
    std::error_code rc;
    // Removes the file just when it is still empty, so a partly written log is left for
    // inspection. The error_code overloads keep a second failure from raising inside the handler.
    if (fs::is_regular_file(pasta + nome, rc) && fs::file_size(pasta + nome, rc) == 0) fs::remove(pasta + nome, rc);
    if (onFalhaLog_) onFalhaLog_(aNome, pasta + nome, ex.what());
    // A log that cannot be written does not stop the operation. The counter below is not raised,
    // which is how ExecutarEnvio learns that there is no file to name.
    return;
  }
  // ExecutarEnvio compares this counter before and after a log call to know whether
  // arquivoLogAtual_ belongs to that call, so it moves only after a successful write.
  ++logsGravados_;
  DoLog(aNome, aID, pasta + nome);
}

std::string TqbkCustomNFSe::GetLogXmlResposta() const {
  if (logEmPartes_) return logEmPartes_->Texto();
  return logXmlResposta_ ? *logXmlResposta_ : std::string();
}

// Saves memory when another object already holds most of the logged text: the log becomes parts
// that lean on aTexto, and aDono keeps that text alive. If the log is already in parts, just its
// base is exchanged.
void TqbkCustomNFSe::ApoiarLogEm(std::shared_ptr<const void> aDono, std::string_view aTexto) {
  if (logEmPartes_) {
    logEmPartes_->TrocarBase(std::move(aDono), aTexto);
    return;
  }
  // A text someone else holds too stays as it is: parts would be held beside it.
  if (!logXmlResposta_ || logXmlResposta_.use_count() != 1) return;
  if (auto partes = TqbkTextoEmPartes::Compor(*logXmlResposta_, std::move(aDono), aTexto)) {
    // The whole text is let go once the parts can stand in for it; GetLogXmlResposta puts it
    // together again on request. When Compor gives nothing, the log stays as it was.
    logEmPartes_ = std::move(partes);
    logXmlResposta_.reset();
  }
}

void TqbkCustomNFSe::LiberarTextosRetidos() {
  logXmlResposta_.reset();
  logEmPartes_.reset();
}

void TqbkCustomNFSe::DoLog(const std::string& aNome, const std::string& aID, const std::string& aFileName) {
  // The event runs before arquivoLogAtual_ is updated, so a handler should use the path it
  // receives; the component still names the previous log at that moment.
  if (onLog_) onLog_(aNome, aID, aFileName);
  arquivoLogAtual_ = aFileName;
}

// ---- templates and files ------------------------------------------------------------------------

std::string TqbkCustomNFSe::LocalizarArquivo(const std::string& aNome, int aTipo) {
  // An empty collection name means the settings were not loaded yet, and the lookup needs it for
  // the collection's folder.
  if (configuracoesWebService_->CollectionName.empty()) CarregarConfiguracoesCidade();
  return fb::engine::LocalizarArquivo(GetDiretorioTemplates(), GetDiretorioEsquemas(), GetCidade(), aTipo, aNome,
                                      configuracoesWebService_->CollectionName);
}

// Locates the file, reads it, adapts its namespace and attributes to the collection and fills the
// city's service namespace. Just the first three steps sit inside the try, so a refusal by
// SoapURICidade reaches the caller as its own exception type and not as a template loading error.
std::string TqbkCustomNFSe::LoadTemplate(const std::string& aFileName) {
  std::string modelo;
  try {
    modelo = MensagensDaColecao(this, TqbkNFSeKarst::LoadTemplate(LocalizarArquivo(aFileName, 1)));
  } catch (const std::exception& e) {
    throw EqbkNFSeLoadTemplateException(e.what());
  }
  // "{{SoapURI}}" and "{{SoapURICidade}}" in any template are the city's service namespace (its
  // servers file's SoapURI); a city without one is refused here, before anything is sent.
  return PreencherSoapURI(modelo);
}

// Looks for a key in the collection's own colecao.ini and then in those of its base collections,
// in order. The first value that is not blank wins, so a blank value in a collection does not
// switch off what its base sets.
std::string ConfiguracaoColecao(std::string_view aPastaTemplates, std::string_view aColecao, std::string_view aChave) {
  if (fb::engine::TextoVazio(aColecao)) return {};
  std::vector<std::string> cadeia = {std::string(aColecao)};
  for (std::string& b : fb::engine::ColecoesBase(aPastaTemplates, aColecao)) cadeia.push_back(std::move(b));
  for (const std::string& c : cadeia) {
    // Most collections have no such file: nothing is read for them.
    const std::string ini = fb::engine::NormalizarDiretorio(aPastaTemplates) + c + "/colecao.ini";
    std::error_code ec;
    if (!fs::is_regular_file(ini, ec)) continue;
    const std::string valor = fb::trim(fb::engine::LerIniMemoria(ini, "Colecao", aChave, ""));
    if (!valor.empty()) return valor;
  }
  return {};
}

std::string MensagensDaColecao(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // Only a text in the 1.00 package's namespace is one of these messages (a signature's template,
  // whose "Id" is the signature standard's, is not); a 2.x message is one only for SemNamespace.
  const bool abrasf100 = aXml.find(kNamespaceAbrasf100) != std::string::npos;
  // Searched for together with its quotes, so a longer namespace that merely begins with this one
  // is not taken for it.
  const bool abrasf2 = aXml.find(std::string("\"") + kNamespaceAbrasf2 + "\"") != std::string::npos;
  if (!abrasf100 && !abrasf2) return aXml;
  // The collection name decides which rules apply below, so the city's settings are loaded here
  // when the template is the first thing asked of the component.
  if (aComponente->GetConfiguracoesWebService().CollectionName.empty()) aComponente->CarregarConfiguracoesCidade();
  const std::string colecao = aComponente->GetConfiguracoesWebService().CollectionName;
  const std::string pasta = aComponente->GetDiretorioTemplates();
  if (!abrasf100) {
    if (ConfiguracaoColecao(pasta, colecao, "SemNamespace") != "1") return aXml;
    // xmlns="" keeps the message out of any namespace, even inside a wrapper that declares one.
    return fb::replaceAll(aXml, std::string("\"") + kNamespaceAbrasf2 + "\"", "\"\"");
  }
  std::string xml = aXml;
  // The comparison is exact: "id" in lower case turns the rewriting on, and any other value leaves
  // the attributes as the template has them.
  if (ConfiguracaoColecao(pasta, colecao, "AtributoId") == "id") xml = AtributoIdMinusculo(xml);
  if (ConfiguracaoColecao(pasta, colecao, "SemNamespace") == "1")
    // xmlns="" keeps the message out of any namespace, even inside a wrapper that declares one.
    xml = fb::replaceAll(xml, kNamespaceAbrasf100, "");
  else if (const std::string ns = ConfiguracaoColecao(pasta, colecao, "Namespace"); !ns.empty())
    xml = fb::replaceAll(xml, kNamespaceAbrasf100, fb::engine::EscaparXml(ns));
  if (ConfiguracaoColecao(pasta, colecao, "VersaoLote") == "0") {
    // The attribute of the lot's start tag only: an RPS or a reply element keeps its own.
    static const std::regex versaoLote(R"((<(?:[A-Za-z_][\w.-]*:)?LoteRps\b[^>]*?)\s+versao="[^"]*")");
    // In a LoteRps start tag with Id="1" and versao="1.00", the group keeps everything up to the
    // blank before versao, so Id="1" remains and the version goes. The word boundary after the
    // name keeps longer element names that start the same way out of the match.
    xml = std::regex_replace(xml, versaoLote, "$1");
  }
  return xml;
}

// Joins the resolved folder with the collection's or the city's name and a final "/". The
// collection form needs the city's settings to be loaded, since it does not load them itself.
std::string TqbkCustomNFSe::ObterDiretorioPorCidade(const std::string& aPasta, bool aPorColecao) {
  return IncluirBarraFinal(ResolverCaminho(aPasta)) +
         (aPorColecao ? configuracoesWebService_->CollectionName : GetCidade()) + "/";
}

std::string TqbkCustomNFSe::ObterDiretorioTemplatesCidade() { return ObterDiretorioPorCidade(GetDiretorioTemplates(), false); }

std::string TqbkCustomNFSe::ObterArquivoMapping() { return LocalizarArquivo(GetMappingFileName(), 0); }

// Finds the XSD for a service through the mapping file. A mapping without a "ValidarXML" section
// names one schema for all services in "ENVIAR"/"XSDFile"; once the section exists, each service
// has to be listed in it, or the call raises.
std::string TqbkCustomNFSe::ObterArquivoEsquema(const std::string& aServico) {
  const std::string mapping = ObterArquivoMapping();
  std::error_code ec;
  if (fb::trim(mapping).empty() || !fs::is_regular_file(mapping, ec))
    throw CreateFmt<EqbkNFSeFileNotFoundException>("Arquivo \"%s\" utilizado na validação de esquema, não foi encontrado",
                                                   mapping);
  const fb::IniFile ini{fs::path(mapping)};
  if (!ini.sectionExists("ValidarXML")) return LocalizarArquivo(ini.readString("ENVIAR", "XSDFile", ""), 0);
  const std::string xsd = ini.readString("ValidarXML", aServico, "");
  if (xsd.empty())
    throw CreateFmt<EqbkNFSeException>(
        "Não foi encontrado mapeamento de XSD para o comando \"%s\". Verifique a seção \"ValidarXML\" no arquivo \"%s\"",
        aServico, mapping);
  return LocalizarArquivo(xsd, 0);
}

void TqbkCustomNFSe::ValidarEsquemaServico(const std::string& aXml, const std::string& aServico) {
  // A blank path means the mapping names no schema for the message, and then nothing is validated.
  const std::string xsd = fb::trim(ObterArquivoEsquema(aServico));
  if (!xsd.empty()) ValidarEsquemaXml(aXml, xsd);
}

void TqbkCustomNFSe::CarregarModeloImpressao() {
  TConfiguracoesImpressao& ci = GetConfiguracoesImpressao();
  // A model the caller chose is kept. Otherwise the default depends on the print mode, and the
  // path found is stored back in the settings.
  if (ci.GetArquivoRtm().empty())
    ci.SetArquivoRtm(LocalizarArquivo(ci.GetModoImpressao() == smiRPS ? "ModeloRPS.rtm" : "ModeloNFSe.rtm", 2));
  std::error_code ec;
  if (!fs::is_regular_file(ResolverCaminho(ci.GetArquivoRtm()), ec))
    throw CreateFmt<EqbkNFSeException>("Arquivo de modelo de impressão \"%s\" não foi encontrado.", ci.GetArquivoRtm());
  const std::string mapping = LocalizarArquivo(GetMappingFileName(), 0);
  // SetText replaces what an earlier print left behind, so it has to come before the Add calls
  // below.
  parametrosImpressao_.SetText(ci.GerarTextoConfiguracao());
  parametrosImpressao_.Add("MappingFile=" + mapping);
  parametrosImpressao_.Add("DiretorioTemplates=" + ObterDiretorioTemplatesCidade());
  parametrosImpressao_.Add("FormatoExportacao=" + std::to_string(ci.GetFormatoExportacao()));
}

// Two enumerators stand for the RPS, one of the form's modes and one of the print data modes; any
// other mode counts as a note.
std::string TqbkCustomNFSe::RetornaTipoDocumentoImpressao() {
  const TqbkModoImpressaoNFSe m = GetConfiguracoesImpressao().GetModoImpressao();
  return m == smiRPS || m == printRPS ? "RPS" : "NFSe";
}

std::string TqbkCustomNFSe::PreencherTemplateArgs(const std::string& aTemplate, const std::string& aNomeTemplate,
                                                  const std::vector<std::string>& aValores) {
  try {
    // A value the template places inside a CDATA section (a message carried as a string) keeps
    // the section whole where it holds "]]>" (its own texts in CDATA, a note's description).
    return fb::formatMessageArgs(aTemplate, aValores, [&](std::size_t aPosicao, std::string& aValor) {
      // Both conditions are needed: a value with the closing mark outside a CDATA section is
      // ordinary text there and must go in unchanged.
      if (aValor.find(fb::xml::kCDataClose) != std::string::npos && fb::xml::insideCData(aTemplate, aPosicao))
        aValor = fb::xml::cdataContent(aValor);
    });
  } catch (const fb::FormatError&) {
    // Raised when the template asks for more fields than there are values, so an incomplete
    // message is stopped here with the template's name instead of being sent.
    throw CreateFmt<EqbkNFSeException>("O template \"%s\" possui mais campos a preencher do que os %d valores informados",
                                       aNomeTemplate, static_cast<int>(aValores.size()));
  }
}

// ---- SOAP ---------------------------------------------------------------------------------------

std::string TqbkCustomNFSe::SoapURICidade() {
  // A namespace nothing published gives: only the city's own servers file (that of the environment
  // in force) may name it.
  const std::string valor = fb::trim(GetIniServidores().readString(GetCidade(), "SoapURI", ""));
  // No default is used here, unlike the SoapURI that LerConfiguracoesWebService reads: a template
  // with this mark needs a namespace that belongs to the city alone.
  if (valor.empty()) throw EqbkNFSeCheckParams(kMensagemSoapURICidade);
  return valor;
}

std::string TqbkCustomNFSe::PreencherSoapURI(const std::string& aModelo) {
  const bool padrao = aModelo.find(kMarcaSoapURI) != std::string::npos;
  const bool cidade = aModelo.find(kMarcaSoapURICidade) != std::string::npos;
  if (!padrao && !cidade) return aModelo;
  // The filled template is later used as a format text, so a percent sign in the namespace must be
  // doubled or it would be read as a field. The value "a&b%20" goes in as "a&amp;b%%20" and leaves
  // the formatting as "a&amp;b%20".
  auto preparar = [](const std::string& v) { return fb::replaceAll(fb::xml::escapeText(v), "%", "%%"); };
  std::string texto = aModelo;
  // SoapURICidade is called just when its mark is present, because it raises for a city without
  // the key, and most templates do not need it.
  if (cidade) texto = fb::replaceAll(texto, kMarcaSoapURICidade, preparar(SoapURICidade()));
  return padrao ? fb::replaceAll(texto, kMarcaSoapURI, preparar(GetConfiguracoesWebService().SoapURI)) : texto;
}

std::string TqbkCustomNFSe::MontarEnvelopeSoap(const std::string& aXml) {
  const char* const nome = "envelope_soap.xml";
  // Line breaks are removed from the template before the message is inserted, so this step does
  // not touch the message's own text.
  return PreencherTemplate(PreencherSoapURI(RemoverQuebrasDeLinha(LoadTemplate(nome))), nome, aXml);
}

std::string TqbkCustomNFSe::ObterUrlServico(int aTipo, const std::string& aServico) {
  return ObterUrlServicoCidade(GetIniServidores(), GetCidade(), aTipo, aServico);
}

// Reads the general "NFSe" address first and uses it as the fallback. Types 0 to 6 have keys of
// their own, type 8 reads the key named by aServico, and any other type gets the general address.
// For type 5 without "NFSeCancelarNfse", the city's "NFSe" address is used.
std::string TqbkCustomNFSe::ObterUrlServicoCidade(const fb::IniFile& ini, const std::string& aCidade, int aTipo,
                                                  const std::string& aServico) {
  static const char* const kChaves[] = {"NFSeRecepcionarLoteRps",  "NFSeConsultarSituacaoLoteRps",
                                        "NFSeConsultarLoteRps",    "NFSeConsultarNfsePorRps",
                                        "NFSeConsultarNfse",       "NFSeCancelarNfse",
                                        "NFSeConsultarNfseTomadas"};
  std::string url = ini.readString(aCidade, "NFSe", "");
  if (aTipo >= 0 && aTipo <= 6) {
    url = ini.readString(aCidade, kChaves[aTipo], url);
  } else if (aTipo == 8) {
    // Type 8 has no fixed key, so without a name there is nothing to look up; falling back to the
    // general address would send the message to the wrong service unnoticed.
    if (aServico.empty()) throw EqbkNFSeAddressException("Nome do serviço não definido.");
    url = ini.readString(aCidade, aServico, url);
  }
  if (url.empty())
    throw CreateFmt<EqbkNFSeAddressException>("Servidor para NFSe não definido no arquivo: %s", ini.fileName().string());
  return url;
}

// Gathers the component's own state into a destination and sends through EnviarSoapDestino. The
// destination borrows pointers to the settings and ini files, which must stay loaded until the
// call returns.
std::string TqbkCustomNFSe::EnviarSoap(TqbkNFSeKarst* aComponente, int aTipo, const std::string& aXml,
                                       const std::string& aServico, const std::string& aSoapAction,
                                       const TqbkOpcoesEnvioSoap& aOpcoes) {
  try {
    TqbkDestinoSoap d;
    d.Cidade = GetCidade();
    d.Configuracoes = configuracoesWebService_.get();
    d.Locais = locaisIni_.get();
    d.Servidores = &GetIniServidores();
    // The component's library list is a fallback for a city that names none; aComponente may be
    // null.
    if (aComponente) d.HttpLibsPadrao = aComponente->GetHttpLibs();
    return EnviarSoapDestino(GetKarstX(), d, aTipo, aXml, aServico, aSoapAction, aOpcoes);
  } catch (const EqbkNFSeComunicationServerErrorException&) {
    // Passed on as it is, since EnviarSoapDestino already added the communication text; the
    // general handler below would put it in front a second time.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeComunicationServerErrorException(std::string("Ocorreu um erro durante a comunicação com o servidor: ") +
                                                   e.what());
  }
}

namespace {

// Puts the call's own time-out on the server object and gives the object's back at the end.
class TimeOutDaChamada {
 public:
  TimeOutDaChamada(fb::platform::THttpSettings& aHttp, const std::optional<int>& aTimeOut)
      : http_(aHttp), anterior_(aHttp.TimeOut) {
    if (aTimeOut) http_.TimeOut = *aTimeOut;
  }
  // Runs when the call raises as well, so one command's time-out does not stay on the shared
  // server object for the next command.
  ~TimeOutDaChamada() { http_.TimeOut = anterior_; }
  TimeOutDaChamada(const TimeOutDaChamada&) = delete;
  TimeOutDaChamada& operator=(const TimeOutDaChamada&) = delete;

 private:
  fb::platform::THttpSettings& http_;
  int anterior_;
};

}  // namespace

// Works from the destination and the server object it is given, not from the component's fields.
// It settles the action, address, result element and namespace, makes the call, then decides
// whether what came back is a reply. Failures leave as the communication exception with the common
// prefix.
std::string TqbkCustomNFSe::EnviarSoapDestino(fb::platform::TqbkNFSeKarstX& x, const TqbkDestinoSoap& aDestino,
                                              int aTipo, const std::string& aXml, const std::string& aServico,
                                              const std::string& aSoapAction, const TqbkOpcoesEnvioSoap& aOpcoes) {
  try {
    // A destination without settings uses a default-constructed set, built once, so the code below
    // can read from w without testing for null.
    static const TConfiguracoesWebService kPadrao;
    const TConfiguracoesWebService& w = aDestino.Configuracoes ? *aDestino.Configuracoes : kPadrao;
    std::string acao;
    switch (aTipo) {
      case 0: acao = w.SoapActionRecepcionarLoteRps; break;
      case 1: acao = w.SoapActionConsultarSituacaoLoteRps; break;
      case 2: acao = w.SoapActionConsultarLoteRps; break;
      case 3: acao = w.SoapActionConsultarNfsePorRps; break;
      case 4: acao = w.SoapActionConsultarNfse; break;
      case 5: acao = w.SoapActionCancelarNfse; break;
      case 6: acao = w.SoapActionConsultarNfseTomadas; break;
      default: acao = aSoapAction; break;
    }
    // The caller's override applies to the fixed types alone; for the others the action already
    // came from aSoapAction.
    if (aTipo >= 0 && aTipo <= 6 && !aOpcoes.SoapAction.empty()) acao = aOpcoes.SoapAction;
    if (!aDestino.Servidores && aDestino.Url.empty())
      throw EqbkNFSeAddressException("Arquivo de servidores não carregado.");
    const std::string& cidade = aDestino.Cidade;
    // An address given in the destination wins over the servers file, which is then not consulted
    // at all.
    const std::string url =
        aDestino.Url.empty() ? ObterUrlServicoCidade(*aDestino.Servidores, cidade, aTipo, aServico) : aDestino.Url;
    const fb::IniFile* locais = aDestino.Locais;
    // A service of the provider's own goes under the action the city's row names for it,
    // "SoapAction<action>" (a city whose published service description gives that operation
    // another action, or none), else under the command's.
    if ((aTipo < 0 || aTipo > 6) && !aSoapAction.empty() && locais &&
        locais->valueExists(cidade, "SoapAction" + aSoapAction))
      acao = locais->readString(cidade, "SoapAction" + aSoapAction, "");
    // The city's "ResultTag" wins. Otherwise the name is the action plus "Result" without ":" and
    // "#", which could not stand in the element's name: "urn:Enviar#X" gives "urnEnviarXResult".
    std::string resultTag;
    if (locais && locais->valueExists(cidade, "ResultTag")) {
      resultTag = locais->readString(cidade, "ResultTag", "");
    } else {
      for (char c : acao + "Result")
        if (c != ':' && c != '#') resultTag += c;
    }
    std::string soapAction, ns;
    // With "TargetNamespace" the action goes out as it is and that value is the namespace. Without
    // it the action is prefixed by the service namespace: SoapURI "u" and action "CancelarNfse"
    // give "u/CancelarNfse".
    if (locais && locais->valueExists(cidade, "TargetNamespace")) {
      soapAction = acao;
      ns = locais->readString(cidade, "TargetNamespace", "");
    } else {
      soapAction = w.SoapURI + "/" + acao;
      ns = w.SoapURI;
    }
    // The declared charset is the one the body is written in.
    const std::string codificacao = fb::trim(w.WebserviceEncoding);
    // The header declares utf-8 when the city names no encoding, while the text encoding setting
    // next to it receives the city's value as written, blank included.
    x.HttpSettings().ContentType = "text/xml; charset=\"" + (codificacao.empty() ? std::string("utf-8") : codificacao) + "\"";
    x.HttpSettings().CodificacaoTexto = w.WebserviceEncoding;
    // The city's list comes first, then the component's, then the fixed default, so the parameter
    // is not left empty.
    std::string libs = w.HttpLibs;
    if (libs.empty()) libs = aDestino.HttpLibsPadrao;
    if (libs.empty()) libs = "wininet,sbb";
    x.DefinirParametro("HttpLibs", libs);
    TimeOutDaChamada tempo(x.HttpSettings(), aOpcoes.TimeOut);
    std::string texto = x.ChamarServico(url, aXml, soapAction, std::string(), ns);
    // The result element's content is the reply, as the provider writes it; a fault body is the
    // peer's answer too. A page of a proxy or of the server, an empty body or bytes of no text that
    // came with a 200 are no reply, and neither is a result (or a body) that holds nothing, a page,
    // markup cut short or nested past any message's depth; any other text is (some providers
    // answer in plain text or in escaped markup, and treat it themselves).
    const auto naoEhResposta = [](const std::string& aMotivo, std::string_view aTexto) {
      return std::runtime_error(fb::platform::notServiceReply(aMotivo, aTexto));
    };
    // A city whose operations each name their own result element lists them, separated by
    // commas: the first of them the reply holds is the result.
    for (const std::string& nome : fb::split(resultTag, ',')) {
      const std::string tag = fb::trim(nome);
      if (tag.empty()) continue;
      if (auto inner = fb::platform::findElementInner(texto, tag)) {
        // A result element that was found but holds no message ends the call with an error; the
        // remaining names are not tried.
        if (const std::string motivo = fb::platform::whyNotServiceMessage(*inner); !motivo.empty())
          throw naoEhResposta(motivo, *inner);
        return std::string(*inner);
      }
    }
    // A fault is returned whole, so the command can read the provider's message out of it. The
    // test stands before the page checks, which concern replies that are neither result nor fault.
    if (fb::platform::findSoapFault(texto).present) return texto;
    std::string motivo;
    // Blanks are skipped in place: a large reply is not copied to be looked at.
    const auto inicioTexto = texto.find_first_not_of(" \t\r\n");
    if (inicioTexto == std::string::npos) {
      motivo = "o servidor respondeu sem conteúdo";
    } else {
      try {
        // Catches pages that are well-formed XML. Pages that are not raise in wellFormedRoot and
        // are recognised in the handler by how the text begins.
        if (fb::iequals(fb::xml::wellFormedRoot(texto), "html")) motivo = "a resposta é uma página HTML";
      } catch (const fb::xml::XmlError& e) {
        // Just the first 64 characters are lowered and compared, enough for the two openings
        // tested below, so a large text is not copied.
        const std::string inicio = fb::lower(std::string_view(texto).substr(inicioTexto, 64));
        // Tab, line feed and carriage return are ordinary in text; other control bytes mark the
        // body as binary. Bytes from 0x80 up are accepted, since they occur in accented text.
        const bool controle = std::any_of(texto.begin(), texto.end(), [](unsigned char ch) {
          return (ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') || ch == 0x7F;
        });
        if (fb::startsWith(inicio, "<!doctype html") || fb::startsWith(inicio, "<html"))
          motivo = "a resposta é uma página HTML";
        else if (controle)
          motivo = "a resposta não é um texto (" + e.reason() + ")";
      }
    }
    // A plain text such as "OK" fails the XML parse but is neither a page nor binary, so it
    // reaches this point without a reason and whyNotServiceMessage has the final say.
    if (motivo.empty()) motivo = fb::platform::whyNotServiceMessage(texto);
    if (!motivo.empty()) throw naoEhResposta(motivo, texto);
    return texto;
  } catch (const std::exception& e) {
    throw EqbkNFSeComunicationServerErrorException(std::string("Ocorreu um erro durante a comunicação com o servidor: ") +
                                                   e.what());
  }
}

// ---- signing by signature skeleton --------------------------------------------------------------

namespace {

const char* const kDSigNs = "http://www.w3.org/2000/09/xmldsig#";
const char* const kTransformEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
const char* const kTransformC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";

// The elements below (and including) a node, in document order.
void elementosCustom(const fb::xml::Node& aNo, const std::function<void(const fb::xml::Node&)>& aVisitar) {
  // Nodes that are not elements end the recursion, so the visitor receives elements alone, parents
  // before children. It runs while the tree is being walked and should collect nodes, not remove
  // them.
  if (aNo.type() != fb::xml::NodeType::Element) return;
  aVisitar(aNo);
  for (fb::xml::Node f = aNo.firstChild(); f; f = f.nextSibling()) elementosCustom(f, aVisitar);
}

// Steps over text and comments between elements; the result is null when the node has no element
// before it.
fb::xml::Node elementoAnterior(const fb::xml::Node& aNo) {
  fb::xml::Node n = aNo.previousSibling();
  while (n && n.type() != fb::xml::NodeType::Element) n = n.previousSibling();
  return n;
}

// The text without its XML declaration.
std::string semDeclaracao(const std::string& aXml) {
  if (!fb::startsWith(aXml, "<?xml")) return aXml;
  const auto fim = aXml.find("?>");
  // A declaration that is not closed is left alone, since there is no telling where the content
  // would begin.
  return fim == std::string::npos ? aXml : aXml.substr(fim + 2);
}

}  // namespace

void TqbkCustomNFSe::ValidarAssinatura(std::string& aXml) { ValidarAssinaturaPorId(aXml, std::string()); }

// Signs the text, whatever the name suggests: it finds the signature skeleton in the document,
// reads from it what to sign and how, removes it, and has the signer create the real signature
// under the same parent. aXml is replaced only at the end, so a failure leaves the caller's text
// as it was.
void TqbkCustomNFSe::ValidarAssinaturaPorId(std::string& aXml, const std::string& aId) {
  fb::platform::TSignerSettings& sig = GetKarstX().SignerSettings();
  // The signer settings live as long as the server object, so the attribute left by a previous
  // signature is cleared before anything can fail.
  sig.AtributoId.clear();
  try {
    fb::xml::Document doc = fb::xml::Document::parse(aXml);
    const std::string idTag = configuracoesWebService_->IdTag;

    // The skeleton.
    std::vector<fb::xml::Node> esqueletos;
    // Without an id every skeleton in the document qualifies, and more than one is then refused,
    // because there would be no way to know which is meant.
    elementosCustom(doc.root(), [&](const fb::xml::Node& n) {
      if (n.matches("Signature", kDSigNs) && (aId.empty() || n.attribute("Id").value_or(std::string()) == aId))
        esqueletos.push_back(n);
    });
    if (aId.empty() && esqueletos.size() > 1)
      throw EqbkNFSeSignatureException("Foi encontrado mais de um nó de assinatura, é necessário informar o Id do nó de assinatura");
    if (esqueletos.empty())
      throw CreateFmt<EqbkNFSeSignatureException>("Não foi possível encontrar nó de assinatura com o Id \"%s\"", aId);
    fb::xml::Node esqueleto = esqueletos.front();

    // Its reference and transforms (the skeleton's own, not another signature's of the document).
    std::optional<std::string> uri;
    bool envelopado = false, c14n = false;
    elementosCustom(esqueleto, [&](const fb::xml::Node& n) {
      // Keeps the first Reference that has a URI; later ones are ignored because uri is then
      // already set.
      if (!uri && n.localName() == "Reference") uri = n.attribute("URI");
      if (n.localName() == "Transform" && n.parent() && n.parent().localName() == "Transforms") {
        const std::string alg = n.attribute("Algorithm").value_or(std::string());
        envelopado = envelopado || alg == kTransformEnveloped;
        c14n = c14n || alg == kTransformC14N;
      }
    });
    if (!uri)
      throw EqbkNFSeSignatureException("Erro na assinatura: nó de assinatura está incompleto (falta o atributo //Reference/@URI)");

    // The element to sign.
    fb::xml::Node alvo;
    // An empty reference, or a bare "#", names no element. The convention here is that the
    // skeleton signs the element just before it among its siblings.
    if (uri->empty() || *uri == "#") {
      alvo = elementoAnterior(esqueleto);
    } else {
      if ((*uri)[0] != '#')
        throw EqbkNFSeSignatureException("Erro na assinatura: o atributo //Reference/@URI deve iniciar com \"#\"");
      const std::string ref = uri->substr(1);
      std::vector<fb::xml::Node> achados;
      elementosCustom(doc.root(), [&](const fb::xml::Node& n) {
        // An element without the attribute compares as different, so only nodes that really carry
        // idTag with this value are collected.
        if (n.attribute(idTag) == ref) achados.push_back(n);
      });
      if (achados.empty())
        throw CreateFmt<EqbkNFSeSignatureException>("Não foi encontrado nenhum nó com o atributo %s igual a %s", idTag, ref);
      // Two nodes with one identifier would make the reference ambiguous, so the signing stops
      // instead of taking the first.
      if (achados.size() > 1)
        throw CreateFmt<EqbkNFSeSignatureException>("Foram encontrados mais de um nó com o atributo %s igual a %s", idTag, ref);
      alvo = achados.front();
    }
    if (!alvo) throw EqbkNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");

    sig.ElementoAssinar = alvo.localName();
    std::string referencia;
    // The identifier comes from the target element itself. Without one, referencia stays empty and
    // the attribute name is cleared, so the signer is not told to look for an identifier that does
    // not exist.
    if (auto v = alvo.attribute(idTag)) {
      sig.AtributoId = idTag;
      referencia = *v;
    } else {
      sig.AtributoId.clear();
    }
    // Codes the skeleton's transforms as one number: 3 for both, 1 for the enveloped transform
    // alone, 2 for canonicalisation alone, 0 for neither. A skeleton that lists just the enveloped
    // transform gives 1.
    sig.ModoTransformacao = envelopado && c14n ? 3 : envelopado ? 1 : c14n ? 2 : 0;
    sig.Opcao = 0;
    // Tells the signer where the signature goes: the element that held the skeleton, found by
    // local name. It has to be read before the removal below, after which the skeleton has no
    // parent.
    sig.XPathAssinatura = fb::formatMessage("//*[local-name()=\"%s\"]", esqueleto.parent().localName());

    // Signed on the parsed document (what the signer would parse again from its text).
    esqueleto.remove();
    GetKarstX().AssinarDocumento(doc, referencia);
    const std::string assinado = fb::platform::signedText(doc);
    // The text changes only when the signing succeeded; a declaration only when it had one.
    aXml = doc.hadDeclaration() ? assinado : semDeclaracao(assinado);
  } catch (const EqbkNFSeSignatureException&) {
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeSignatureException(std::string("Houve um erro durante a assinatura: ") + e.what());
  }
}

// ---- RPS lists ----------------------------------------------------------------------------------

namespace {

const char* const kListaRpsInvalida =
    "Parâmetro aListaRps contém XML inválido (XML deve estar de acordo com o campo ListaRps do tipo complexo tcLoteRps)";

std::vector<fb::xml::Node> filhos(const fb::xml::Node& aNo, const std::string& aNome) {
  std::vector<fb::xml::Node> r;
  for (const fb::xml::Node& f : aNo.childElements())
    if (f.localName() == aNome) r.push_back(f);
  return r;
}

}  // namespace

// Forms an RPS identifier from the text of its IdentificacaoRps, with blanks and line breaks
// dropped because the result is used as an attribute value and a reference. When the node is
// absent aResultado is left untouched, so callers should pass an empty string and test it
// afterwards.
void TqbkCustomNFSe::ObterIdentificacaoRps(const fb::xml::Node& aNo, std::string& aResultado) {
  const fb::xml::Node ident = aNo.childElement("IdentificacaoRps");
  if (!ident) return;
  std::string t;
  for (char ch : ident.text())
    if (!std::isspace(static_cast<unsigned char>(ch))) t += ch;
  aResultado = t;
}

// Signs each RPS of a list separately and returns a new ListaRps around the results. Each InfRps
// gets or supplies its identifier, is placed in the "Rps.xml" template together with a signature
// skeleton that refers to it, and is signed by ValidarAssinatura.
std::string TqbkCustomNFSe::AssinarListaRps(const std::string& aListaRps) {
  try {
    VerificarCertificado();
    std::string resultado;
    fb::xml::Document doc = fb::xml::Document::parse(aListaRps);
    const fb::xml::Node raiz = doc.root();
    if (!raiz || raiz.localName() != "ListaRps") throw EqbkNFSeException(kListaRpsInvalida);
    // "default" stands for a root without a prefix; the end of the method tests for this same word
    // to decide whether the new root is written with one.
    const std::string prefixo = raiz.prefix().empty() ? std::string("default") : raiz.prefix();
    const std::string ns = raiz.namespaceUri();
    std::vector<fb::xml::Node> infs;
    for (const fb::xml::Node& rps : filhos(raiz, "Rps"))
      for (const fb::xml::Node& inf : filhos(rps, "InfRps")) infs.push_back(inf);
    // Set before the empty check, so after a list without RPS the component reports 0 and not the
    // count of an earlier list.
    quantidadeRPS_ = static_cast<int>(infs.size());
    if (infs.empty()) throw EqbkNFSeException("ListaRps não contém nenhuma RPS");

    const TConfiguracoesWebService& w = *configuracoesWebService_;
    // The templates are read once for the list.
    const std::string modelo = RemoverQuebrasDeLinha(LoadTemplate("Rps.xml"));
    // The skeleton is loaded just when it will be used, so a city that does not sign its RPS needs
    // no signature template.
    const std::string modeloAssinatura = w.GerarAssinaturaRps ? GetSignatureInfo() : std::string();
    // The leading blank is part of the text, so erasing it from the InfRps start tag leaves no
    // double space. Prefix "n" and namespace "u" give a blank followed by xmlns:n="u".
    const std::string declaracao = fb::formatMessage(" xmlns:%s=\"%s\"", prefixo, ns);
    std::string identificador;
    int posicao = 0;
    for (fb::xml::Node inf : infs) {
      ++posicao;
      if (w.IdRpsAutomatico) {
        // An RPS without identification would keep the identifier of the one before it, and
        // two RPS of the lot one reference: refused.
        std::string proprio;
        ObterIdentificacaoRps(inf, proprio);
        if (proprio.empty())
          throw CreateFmt<EqbkNFSeException>("A RPS %d da lista não possui IdentificacaoRps para formar o seu identificador",
                                             posicao);
        identificador = proprio;
        // Written into the tree before inf.xml() turns the node into text, so the identifier is
        // part of what gets signed.
        inf.setAttribute(w.IdTag, identificador);
      } else {
        auto v = inf.attribute(w.IdTag);
        if (!v) throw EqbkNFSeException("Atributo \"" + w.IdTag + "\" não encontrado no nó InfRps.");
        // With automatic identifiers off, the caller's own value is used, and the signature's
        // reference depends on it; that is why a missing attribute is an error.
        identificador = *v;
      }
      std::string infXml = inf.xml();
      // Takes out the first occurrence of the prefix declaration, which the serialised fragment
      // may carry on its own element.
      if (auto p = infXml.find(declaracao); p != std::string::npos) infXml.erase(p, declaracao.size());
      std::string rps;
      if (w.GerarAssinaturaRps) {
        // The skeleton receives its own identifier and the reference to the InfRps: identifier
        // "12A1" gives "Ass_12A1" and "#12A1".
        const std::string assinatura = RemoverQuebrasDeLinha(
            PreencherTemplate(modeloAssinatura, "signature_info.xml", "Ass_" + identificador, "#" + identificador));
        rps = RemoverQuebrasDeLinha(PreencherTemplate(modelo, "Rps.xml", infXml, assinatura));
        // Signed before the pieces are joined. In the joined list there would be several
        // skeletons, which ValidarAssinatura refuses when no id is given.
        ValidarAssinatura(rps);
      } else {
        rps = RemoverQuebrasDeLinha(PreencherTemplate(modelo, "Rps.xml", infXml, std::string()));
      }
      resultado += rps;
    }
    if (!ns.empty() && prefixo != "default")
      return fb::formatMessage("<%s:ListaRps>%s</%s:ListaRps>", prefixo, resultado, prefixo);
    return "<ListaRps>" + resultado + "</ListaRps>";
  } catch (const std::exception& e) {
    throw EqbkNFSeException(e.what());
  }
}

// Collects the identifiers of the RPS in a lot message. The list is emptied first, so a refused
// message leaves no identifiers from an earlier call in it.
void TqbkCustomNFSe::ObterIdsRps(const std::string& aXml, std::vector<std::string>& aLista, const std::string& aXPath) {
  aLista.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  const fb::xml::Node raiz = doc.Document().root();
  const std::string nome = raiz ? raiz.localName() : std::string();
  std::string xpath = aXPath;
  bool lote = false;
  // The root name decides which default XPath applies and is compared without regard to case. Any
  // root outside these and EnvioDadosComplementares is refused.
  for (const char* r : {"EnviarLoteRpsEnvio", "GerarNfseEnvio", "EnviarLoteRpsSincronoEnvio", "SubstituirNfseEnvio",
                        "RecepcionarLoteRps"})
    lote = lote || fb::iequals(nome, r);
  if (lote) {
    // Covers both spellings of the attribute, since some collections write it in lower case. An
    // XPath given by the caller replaces the default but does not lift the check on the root.
    if (xpath.empty()) xpath = "//*[local-name()=\"InfRps\"]/@Id|//*[local-name()=\"InfRps\"]/@id";
  } else if (fb::iequals(nome, "EnvioDadosComplementares")) {
    if (xpath.empty()) xpath = "//*[local-name()=\"InfRPSComplementar\"]/@Id|//*[local-name()=\"InfRPSComplementar\"]/@id";
  } else {
    throw EqbkNFSeException(kListaRpsInvalida);
  }
  // No match is not an error here: the list simply stays empty.
  if (!doc.SelectNodes(xpath)) return;
  for (const fb::xml::Node& n : doc.GetNodeList()) aLista.push_back(n.text());
}

// Counts the Rps elements directly under a ListaRps. Text that is not XML and XML without such
// elements raise the same message.
int TqbkCustomNFSe::ObterQuantidadeRps(const std::string& aXml) {
  fb::engine::TqbkXPath doc;
  try {
    doc.LoadXML(aXml);
  } catch (const std::exception&) {
    throw EqbkNFSeException(kListaRpsInvalida);
  }
  if (!doc.SelectNodes("//*[local-name()=\"ListaRps\"]/*[local-name()=\"Rps\"]")) throw EqbkNFSeException(kListaRpsInvalida);
  return static_cast<int>(doc.GetNodeList().size());
}

// Checks the lot against the schema mapped to "Enviar" whatever ValidarEsquemaAntesEnvio says, and
// returns the text unchanged; the exceptions of the checks are the real outcome.
std::string TqbkCustomNFSe::ValidarLoteRps(const std::string& aXml) {
  VerificarCertificado();
  const std::string xsd = ObterArquivoEsquema("Enviar");
  ValidarEsquemaXml(aXml, xsd);
  return aXml;
}

// ---- printing -----------------------------------------------------------------------------------

void TqbkCustomNFSe::Imprimir(const std::string& aDados) { ExecutarFuncaoImpressao(bibliotecaImpressao_, "Imprimir", aDados); }
void TqbkCustomNFSe::Visualizar(const std::string& aDados) {
  ExecutarFuncaoImpressao(bibliotecaImpressao_, "Visualizar", aDados);
}
void TqbkCustomNFSe::Editar(const std::string& aDados) { ExecutarFuncaoImpressao(bibliotecaImpressao_, "Editar", aDados); }
void TqbkCustomNFSe::Exportar(const std::string& aDados) { ExecutarFuncaoImpressao(bibliotecaImpressao_, "Exportar", aDados); }

// Runs one of the four print functions with the parameters CarregarModeloImpressao prepared, which
// must have been called first for the model to be known. aBiblioteca is merely required to be
// filled; its name plays no further part here.
void TqbkCustomNFSe::ExecutarFuncaoImpressao(const std::string& aBiblioteca, const std::string& aFuncao,
                                             const std::string& aDados) {
  const std::string parametros = parametrosImpressao_.Text();
  if (aBiblioteca.empty()) throw EqbkNFSeCheckParams("Driver de impressão não está configurado.");
  static const char* const kFuncoes[] = {"Visualizar", "Imprimir", "Editar", "Exportar"};
  int funcao = -1;
  for (int i = 0; i < 4; ++i)
    if (fb::iequals(aFuncao, kFuncoes[i])) funcao = i;
  if (funcao < 0) throw EqbkException("Função de impressão desconhecida: \"" + aFuncao + "\"");

  auto& x = GetKarstX();
  fb::platform::TPrintSettings& p = x.PrintSettings();
  // Started afresh for each print, so no target file or logo from the previous one is carried
  // over.
  p = fb::platform::TPrintSettings{};
  p.Parametros = parametros;
  p.DadosImpressao = aDados;
  p.Modelo = parametrosImpressao_.Values("ArquivoRtm");
  p.Impressora = parametrosImpressao_.Values("Impressora");
  p.ArquivoDestino = parametrosImpressao_.Values("SalvarComo");
  p.Arquivos = arquivosImpressao_;
  for (const auto& [nome, arquivo] : arquivosImpressao_)
    if (nome == "LogotipoEmitente") p.Logotipo = arquivo;
  try {
    // A missing or non-numeric count makes stoi raise, and one copy is printed. stoi stops at the
    // first character that is no digit, so "2x" counts as 2.
    p.Copias = std::stoi(parametrosImpressao_.Values("QtdeCopias"));
  } catch (const std::exception&) {
    p.Copias = 1;
  }
  try {
    p.FormatoExportacao = std::stoi(parametrosImpressao_.Values("FormatoExportacao"));
  } catch (const std::exception&) {
    p.FormatoExportacao = 1;
  }
  try {
    switch (funcao) {
      case 0: x.VisualizarRelatorio(); break;
      case 1: x.ImprimirRelatorio(); break;
      case 2: x.EditarRelatorio(); break;
      default: x.ExportarRelatorio(); break;
    }
  } catch (const fb::platform::EModeloRelatorio& e) {
    // Problems in the report model are set apart by this prefix, so the user can tell a faulty
    // model from a failing printer.
    throw EqbkException(std::string("Erro no RTM: ") + e.what());
  } catch (const std::exception& e) {
    throw EqbkException(e.what());
  }
}

// ---- text routines ------------------------------------------------------------------------------

std::string SubstituirSemCaixa(std::string_view texto, std::string_view de, std::string_view para) {
  std::string r;
  r.reserve(texto.size());
  std::size_t inicio = 0;
  // Copies the text up to each match, adds the replacement and goes on after the match, so
  // inserted text is not searched again: "aXbx" with "x" replaced by "-" gives "a-b-". The search
  // moves on by the length of de, which callers must therefore not leave empty.
  for (std::size_t i = fb::ifind(texto, de); i != std::string_view::npos; i = fb::ifind(texto, de, inicio)) {
    r.append(texto.substr(inicio, i - inicio));
    r.append(para);
    inicio = i + de.size();
  }
  r.append(texto.substr(inicio));
  return r;
}

std::string TqbkCustomNFSe::RemoverQuebrasDeLinha(const std::string& aXml) { return fb::engine::CompactXml(aXml); }
std::string TqbkCustomNFSe::AjustarLinhasXml(const std::string& aXml) { return fb::engine::TrimXmlLines(aXml); }
std::string TqbkCustomNFSe::EscaparXml(const std::string& aXml) { return fb::engine::EscaparXml(aXml); }
std::string TqbkCustomNFSe::DesescaparXml(const std::string& aXml) { return fb::engine::DesescaparXml(aXml); }
std::string TqbkCustomNFSe::FormatarXml(const std::string& aXml) { return fb::engine::NormalizeXml(aXml); }
std::string TqbkCustomNFSe::RemoverEnvelopeSoap(const std::string& aXml) { return fb::engine::ExtrairCorpoSoap(aXml); }

namespace {
// The "<br>" forms a reply escapes (in any case), kept through the extraction under markers.
const char* const kBr[] = {"&lt;br&gt;", "&lt;br /&gt;", "&lt;/br&gt;"};
// Pairs with kBr by index: each form and its marker share a position, so the two tables have to
// keep the same order and length.
const char* const kMarca[] = {"¬1¬", "¬2¬", "¬3¬"};
}  // namespace

// Extracts the content of CDATA sections while keeping the escaped "<br>" forms escaped. They are
// swapped for markers before the extraction and swapped back after it, so the extraction does not
// turn them into real tags.
std::string TqbkCustomNFSe::ExtrairConteudoXml(std::string_view aXml) {
  // A step copies the text only when it holds what the step changes: a large reply is copied
  // once (by the extraction), not once a step.
  std::string t;
  std::string_view atual = aXml;
  const auto trocar = [&](std::string_view de, std::string_view para, bool semCaixa) {
    if ((semCaixa ? fb::ifind(atual, de) : atual.find(de)) == std::string_view::npos) return;
    std::string novo = semCaixa ? SubstituirSemCaixa(atual, de, para) : fb::replaceAll(atual, de, para);
    // Built in a separate string first, because atual may be a view into t and writing to t
    // directly would destroy the text being read.
    t = std::move(novo);
    atual = t;
  };
  trocar("(&amp;lt;", "(", false);
  trocar("&amp;gt;)", ")", false);
  // Matches in any letter case, but the markers are put back in the spelling of kBr, so
  // "&lt;BR&gt;" comes out as "&lt;br&gt;".
  for (int i = 0; i < 3; ++i) trocar(kBr[i], kMarca[i], true);
  t = fb::engine::ExtrairCData(atual);
  atual = t;
  for (int i = 0; i < 3; ++i) trocar(kMarca[i], kBr[i], false);
  return t;
}

std::string TqbkCustomNFSe::ExtrairConteudoXml(std::string&& aXml) {
  // Without a CDATA section, a "<br>" form, one of the parentheses' forms or a marker, the steps
  // above come to the extraction alone, which hands the text back in its own buffer where it keeps
  // it whole (a message whose texts hold an escaped "<").
  for (std::string_view s : {"<![CDATA[", "(&amp;lt;", "&amp;gt;)", "¬1¬", "¬2¬", "¬3¬"})
    if (aXml.find(s) != std::string::npos) return ExtrairConteudoXml(std::string_view(aXml));
  for (std::string_view s : kBr)
    if (fb::ifind(aXml, s) != std::string::npos) return ExtrairConteudoXml(std::string_view(aXml));
  return fb::engine::ExtrairCData(std::move(aXml));
}

// ==== Command framework ==========================================================================

namespace {

// The name part of a "name=value" line.
std::string_view nomeDaLinha(std::string_view linha) {
  const auto igual = linha.find('=');
  return igual == std::string_view::npos ? linha : linha.substr(0, igual);
}

}  // namespace

// ---- TqbkParams ---------------------------------------------------------------------------------

int TqbkParams::IndiceDe(std::string_view aNome) const {
  // The first line with the name wins, compared without regard to case. For a value kept apart the
  // line holds just "name=", so the search does not run through large texts.
  for (std::size_t i = 0; i < linhas_.size(); ++i)
    if (fb::iequals(nomeDaLinha(linhas_[i].texto), aNome)) return static_cast<int>(i);
  return -1;
}

void TqbkParams::RegistrarParametro(const std::string& aNome, const std::string& aValorInicial) {
  if (IndiceDe(aNome) >= 0) throw CreateFmt<EqbkNFSeCollectionException>("Parâmetro \"%s\" já foi registrado.", aNome);
  // The name and the initial value are trimmed here; values set later by SetValue are kept exactly
  // as given.
  linhas_.push_back({fb::trim(aNome) + "=" + fb::trim(aValorInicial)});
}

// Sets the value of a declared parameter. Unknown names raise, so a command has to register each
// parameter in RegisterParams before a caller can set it.
void TqbkParams::SetValue(const std::string& aNome, const std::string& aValor) {
  const int i = IndiceDe(aNome);
  if (i < 0)
    throw CreateFmt<EqbkNFSeCollectionException>("Não foi encontrado nenhum parâmetro com o nome \"%s\"", aNome);
  std::string nome(nomeDaLinha(linhas_[static_cast<std::size_t>(i)].texto));
  if (aValor.empty()) {
    // Declared again, empty, at the end.
    linhas_.erase(linhas_.begin() + i);
    // Clearing a value also moves the parameter: from "A=1" and "B=2", setting A to empty leaves
    // "B=2" and "A=". Indexes used with GetItem and SetItem change with it.
    linhas_.push_back({nome + "="});
    return;
  }
  linhas_[static_cast<std::size_t>(i)] = {nome + "=" + aValor};
}

void TqbkParams::SetValue(const std::string& aNome, std::string&& aValor) {
  // The cast selects the overload that copies; without it the call would choose this same function
  // again and recurse without end.
  if (aValor.empty()) return SetValue(aNome, static_cast<const std::string&>(aValor));
  const int i = IndiceDe(aNome);
  if (i < 0)
    throw CreateFmt<EqbkNFSeCollectionException>("Não foi encontrado nenhum parâmetro com o nome \"%s\"", aNome);
  // The value is kept in its own buffer beside its name: putting the name in front would copy it.
  Linha& linha = linhas_[static_cast<std::size_t>(i)];
  // The name is copied out before the line is overwritten, since nomeDaLinha returns a view into
  // the text being replaced. The last field marks the value as kept apart.
  linha = {std::string(nomeDaLinha(linha.texto)) + "=", TqbkTextoResposta(std::move(aValor)), true};
}

void TqbkParams::SetValue(const std::string& aNome, TqbkTextoResposta aValor) {
  // A text nobody else holds, or an empty one, goes through the string overloads. A shared text is
  // stored as it is below, so the parameter and its other holder use one buffer.
  if (!aValor.Compartilhado() || aValor.Texto().empty()) return SetValue(aNome, std::move(aValor).Tomar());
  const int i = IndiceDe(aNome);
  if (i < 0)
    throw CreateFmt<EqbkNFSeCollectionException>("Não foi encontrado nenhum parâmetro com o nome \"%s\"", aNome);
  Linha& linha = linhas_[static_cast<std::size_t>(i)];
  linha = {std::string(nomeDaLinha(linha.texto)) + "=", std::move(aValor), true};
}

std::string TqbkParams::GetValue(const std::string& aNome) const {
  std::string valor;
  // An undeclared name still raises, even though the value is asked for as optional; a declared
  // but blank parameter returns its blank value.
  GetValueChecked(aNome, false, valor, std::string());
  return valor;
}

namespace {
// Blank as fb::trim sees it (space, tab, CR, LF), tested without copying the text.
bool Branco(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }
}  // namespace

// Gives a view of the parameter's value without copying it, and the trimmed name for use in
// messages. The view points into the stored line, so it must not be used after the parameter is
// changed.
std::string_view TqbkParams::ValorDeclarado(const std::string& aNome, std::string& aNomeAparado) const {
  aNomeAparado = fb::trim(aNome);
  if (aNomeAparado.empty()) throw EqbkNFSeCheckParams("Nome do parâmetro está vazio");
  const int i = IndiceDe(aNomeAparado);
  if (i < 0)
    throw CreateFmt<EqbkNFSeCheckParams>("Parâmetro \"%s\" não foi encontrado ou não possui valor", aNomeAparado);
  const Linha& l = linhas_[static_cast<std::size_t>(i)];
  if (l.separado) return l.valor.Texto();
  const std::string_view linha = l.texto;
  const auto igual = linha.find('=');
  return igual == std::string_view::npos ? std::string_view() : linha.substr(igual + 1);
}

void TqbkParams::GetValueChecked(const std::string& aNome, bool aObrigatorio, std::string& aValor,
                                 const std::string& aPadrao) const {
  // Set before the lookup, so aValor holds the default even when the parameter is not declared and
  // the next step raises.
  aValor = aPadrao;
  std::string nome;
  const std::string_view valor = ValorDeclarado(aNome, nome);
  if (aObrigatorio && Branco(valor)) {
    // The whole Extras text a provider requires: what a caller passing none leaves out.
    if (fb::iequals(nome, "Extras")) fb::engine::AnotarExtraNaoInformado(nome);
    if (Branco(aPadrao)) throw CreateFmt<EqbkNFSeCheckParams>("Parâmetro \"%s\" não possui valor", nome);
    // Reached when a required parameter is blank and the default is not: aValor already has that
    // default.
    return;
  }
  // An optional parameter hands over its own value even when it is blank; the default serves blank
  // parameters that are required.
  aValor.assign(valor);
}

// Returns a view and not a copy, so large XML can be tested and read in place. The same lifetime
// rule applies as for ValorDeclarado.
std::string_view TqbkParams::ValorObrigatorio(const std::string& aNome) const {
  std::string nome;
  const std::string_view valor = ValorDeclarado(aNome, nome);
  if (Branco(valor)) {
    if (fb::iequals(nome, "Extras")) fb::engine::AnotarExtraNaoInformado(nome);
    throw CreateFmt<EqbkNFSeCheckParams>("Parâmetro \"%s\" não possui valor", nome);
  }
  return valor;
}

std::string TqbkParams::TomarValorObrigatorio(const std::string& aNome) {
  return std::move(TomarTextoObrigatorio(aNome)).Tomar();
}

// Moves the value out and leaves the parameter declared but empty, so a second call without a new
// SetValue raises for lack of a value. The check comes first, so a refusal changes nothing.
TqbkTextoResposta TqbkParams::TomarTextoObrigatorio(const std::string& aNome) {
  const std::string_view valor = ValorObrigatorio(aNome);
  Linha& l = linhas_[static_cast<std::size_t>(IndiceDe(fb::trim(aNome)))];
  if (l.separado) {
    TqbkTextoResposta r = std::move(l.valor);
    // The line goes back to the plain "name=" form, with no separate value, which keeps the
    // parameter known to IndiceDe.
    l = {std::move(l.texto)};
    return r;
  }
  TqbkTextoResposta r{std::string(valor)};
  // The value is the end of the line, so cutting its length leaves the name and the sign: from
  // "XML=abc" three characters go and "XML=" stays. The copy above must come first, because valor
  // is a view into this text.
  l.texto.erase(l.texto.size() - valor.size());
  return r;
}

bool TqbkParams::Exists(const std::string& aNome) const { return IndiceDe(aNome) >= 0; }

std::string TqbkParams::GetItem(int aIndice) const {
  // at() raises for an index outside the list, negative ones included, since the cast turns them
  // into very large numbers.
  const Linha& l = linhas_.at(static_cast<std::size_t>(aIndice));
  return l.separado ? l.texto + l.valor.Texto() : l.texto;
}

// Replaces the whole line, name included, and drops a value kept apart. Nothing checks whether the
// new name is already in use.
void TqbkParams::SetItem(int aIndice, const std::string& aLinha) { linhas_.at(static_cast<std::size_t>(aIndice)) = {aLinha}; }

// ---- TqbkCollectionItem -------------------------------------------------------------------------

TqbkCollectionItem::TqbkCollectionItem() = default;

TqbkCollectionItem::~TqbkCollectionItem() {
  karstUtils_.reset();
  karstX_.reset();
}

// Registers the parameters once. It cannot be done in the constructor, where the virtual
// RegisterParams would not reach the derived class. The guard matters because AdicionarItem calls
// this again when it replaces an item, and registering a parameter twice raises.
void TqbkCollectionItem::Inicializar() {
  if (inicializado_) return;
  componente_ = nullptr;
  RegisterParams();
  response_ = {};
  inicializado_ = true;
}

std::string TqbkCollectionItem::ClassName() const {
  const char* bruto = typeid(*this).name();
  int estado = 0;
  // The demangler returns memory from malloc, or null on failure; it is released with free below,
  // which accepts null. On failure the raw name is used.
  char* legivel = abi::__cxa_demangle(bruto, nullptr, nullptr, &estado);
  std::string nome = estado == 0 && legivel ? legivel : bruto;
  std::free(legivel);
  // Namespaces and enclosing classes dropped; template arguments kept.
  const auto args = nome.find('<');
  // Searching backwards from the first "<" skips any "::" inside template arguments:
  // "a::b::Item<c::D>" gives "Item<c::D>". Without "<" the whole name is searched.
  const auto fim = nome.rfind("::", args);
  return fim == std::string::npos ? nome : nome.substr(fim + 2);
}

// A message the city wrapped in CDATA comes with its references escaped twice ("&amp;amp;"). A
// CDATA section inside a message (a note's description) says nothing of that: its text is its own.
std::string TqbkCollectionItem::GetResponse() const {
  // Reads the response without consuming it, so it can be asked for again, in contrast to
  // TomarTextoResposta, which empties it.
  const std::string& r = response_.Texto();
  if (fb::engine::MensagemEmCData(r)) return fb::replaceAll(r, "&amp;amp;", "&amp;");
  return r;
}

std::string TqbkCollectionItem::TomarResposta() { return std::move(TomarTextoResposta()).Tomar(); }

TqbkTextoResposta TqbkCollectionItem::TomarTextoResposta() {
  TqbkTextoResposta r = std::move(response_);
  // A moved-from text is not guaranteed to be empty, so the response is reset explicitly; the
  // command then gives nothing until its next run.
  response_ = {};
  if (fb::engine::MensagemEmCData(r.Texto())) return TqbkTextoResposta(fb::replaceAll(r.Texto(), "&amp;amp;", "&amp;"));
  return r;
}

// Keeps a borrowed pointer to the component. A derived command that does not call this leaves
// componente_ null.
void TqbkCollectionItem::InternalExecute(TqbkCustomNFSe* aComponente) { componente_ = aComponente; }

void TqbkCollectionItem::Execute(TqbkCustomNFSe* aComponente) {
  // Secrets registered during the run are tied to this scope. CorrigirXmlCidade calls
  // InternalExecute directly, so it opens no scope of its own.
  fb::engine::TqbkEscopoSegredosNFSe segredos;
  InternalExecute(aComponente);
}

fb::platform::TqbkNFSeKarstX& TqbkCollectionItem::GetKarstX() {
  // Each command gets its own server object, made on first use and separate from the component's,
  // so settings changed on one do not show on the other.
  if (!karstX_) karstX_ = std::make_unique<fb::platform::TqbkNFSeKarstX>();
  return *karstX_;
}

fb::platform::TqbkNFSeKarstUtils& TqbkCollectionItem::GetKarstUtils() {
  if (!karstUtils_) karstUtils_ = std::make_unique<fb::platform::TqbkNFSeKarstUtils>();
  return *karstUtils_;
}

// ---- TqbkCollectionItemsList --------------------------------------------------------------------

int TqbkCollectionItemsList::IndiceDe(std::string_view aApelido) const {
  // Aliases are compared without regard to case, here as in the lookup of parameters and
  // collections.
  for (std::size_t i = 0; i < itens_.size(); ++i)
    if (fb::iequals(itens_[i].first, aApelido)) return static_cast<int>(i);
  return -1;
}

// Adds a command under an alias, or under its class name when the alias is blank. The item comes
// by rvalue reference and is moved only when it is accepted, so on a refusal the caller still owns
// it.
void TqbkCollectionItemsList::AdicionarItem(std::unique_ptr<TqbkCollectionItem>&& aItem, const std::string& aApelido,
                                            bool aSubstituir) {
  if (!aItem)
    throw CreateFmt<EqbkNFSeCollectionException>("Nenhum comando foi informado para o apelido \"%s\"", aApelido);
  aItem->Inicializar();
  std::string apelido = fb::trim(aApelido);
  if (apelido.empty()) apelido = aItem->ClassName();
  for (const auto& [registrado, item] : itens_)
    if (item.get() == aItem.get())
      throw CreateFmt<EqbkNFSeCollectionException>("Item \"%s (%s)\" já foi registrado anteriormente com o apelido \"%s\"",
                                                   apelido, aItem->ClassName(), registrado);
  const int i = IndiceDe(apelido);
  if (i < 0) {
    itens_.emplace_back(apelido, std::move(aItem));
    return;
  }
  if (!aSubstituir) throw CreateFmt<EqbkNFSeCollectionException>("O apelido \"%s\" já está em uso", apelido);
  // The replaced command is destroyed before the new one is added, and the new one goes to the end
  // of the list, so ObterApelidos shows it in last place. Pointers obtained earlier from ObterItem
  // for this alias are no longer valid.
  itens_.erase(itens_.begin() + i);  // frees the replaced command
  AdicionarItem(std::move(aItem), aApelido, false);
}

// The pointer stays the property of the list; callers set parameters through it but must not free
// it.
TqbkCollectionItem* TqbkCollectionItemsList::ObterItem(const std::string& aApelido) const {
  const int i = IndiceDe(aApelido);
  if (i < 0) throw CreateFmt<EqbkNFSeCollectionException>("Comando \"%s\" não foi encontrado", aApelido);
  return itens_[static_cast<std::size_t>(i)].second.get();
}

// Joins the aliases with commas and quotes those that hold a blank, comma or quote, doubling inner
// quotes: A, B C and D"E give A,"B C","D""E".
std::string TqbkCollectionItemsList::ObterApelidos() const {
  std::string r;
  for (std::size_t i = 0; i < itens_.size(); ++i) {
    const std::string& a = itens_[i].first;
    if (i) r += ',';
    if (a.find_first_of(" ,\"") == std::string::npos) {
      r += a;
    } else {
      r += '"' + fb::replaceAll(a, "\"", "\"\"") + '"';
    }
  }
  return r;
}

// ---- TqbkCollection -----------------------------------------------------------------------------

TqbkLinhasColecao operator+(TqbkLinhasColecao aBase, const TqbkLinhasColecao& aProprias) {
  // The collection's own lines follow the base's, which is what allows a line marked Substituir to
  // replace a command the base has already registered.
  aBase.insert(aBase.end(), aProprias.begin(), aProprias.end());
  return aBase;
}

TqbkCollection::TqbkCollection() : itens_(std::make_unique<TqbkCollectionItemsList>()) {}

TqbkCollection::~TqbkCollection() { itens_.reset(); }

void TqbkCollection::Inicializar() {
  if (inicializado_) return;
  // Set before the registration so that a nested call does not register the items twice. As in the
  // commands, this is not done in the constructor because RegisterItems is virtual.
  inicializado_ = true;
  RegisterItems();
}

void TqbkCollection::AdicionarLinhas(const TqbkLinhasColecao& aLinhas) {
  for (const auto& linha : aLinhas) {
    // A line without a factory yields null, which AdicionarItem refuses with the alias in its
    // message.
    std::unique_ptr<TqbkCollectionItem> item = linha.Fabrica ? linha.Fabrica() : nullptr;
    itens_->AdicionarItem(std::move(item), linha.Apelido, linha.Substituir);
  }
}

void TqbkColecaoPorLinhas::RegisterItems() {
  // The inherited commands come first; the lines then add to them or replace them.
  TqbkNFSeCollection::RegisterItems();
  if (linhas_) AdicionarLinhas(linhas_());
}

TqbkFabricaColecao ColecaoPorLinhas(std::function<TqbkLinhasColecao()> aLinhas) {
  // The function is copied into the factory, so the lines are produced anew for each collection
  // and two collections do not share command objects.
  return [aLinhas] { return std::unique_ptr<TqbkCollection>(std::make_unique<TqbkColecaoPorLinhas>(aLinhas)); };
}

// ---- TqbkCollectionFactory ----------------------------------------------------------------------

int TqbkCollectionFactory::IndiceDe(std::string_view aNome) const {
  for (std::size_t i = 0; i < registro_.size(); ++i)
    if (fb::iequals(registro_[i].first, aNome)) return static_cast<int>(i);
  return -1;
}

// Checks the name and the factory before storing them. Names that differ just in letter case count
// as the same, because the lookup ignores case.
void TqbkCollectionFactory::RegistrarColecao(const std::string& aNome, TqbkFabricaColecao aFabrica) {
  if (fb::trim(aNome).empty()) throw EqbkNFSeCollectionException("Nome da coleção está vazio");
  if (IndiceDe(aNome) >= 0) throw CreateFmt<EqbkNFSeCollectionException>("Coleção \"%s\" já foi registrada.", aNome);
  if (!aFabrica)
    throw CreateFmt<EqbkNFSeCollectionException>("Nenhuma classe foi informada para a coleção \"%s\"", aNome);
  registro_.emplace_back(aNome, std::move(aFabrica));
}

std::unique_ptr<TqbkCollection> TqbkCollectionFactory::CriarColecao(const std::string& aNome) const {
  const int i = IndiceDe(aNome);
  if (i < 0)
    throw CreateFmt<EqbkNFSeCollectionException>(
        "Coleção \"%s\" não foi encontrada. Este padrão não está implementado nesta versão do componente. Por favor, "
        "atualize o Componente NFSe e tente novamente. Caso não tenha sucesso, entre em contato com a consultoria "
        "técnica.",
        aNome);
  std::unique_ptr<TqbkCollection> colecao = registro_[static_cast<std::size_t>(i)].second();
  // A factory may return nothing; CarregarColecao turns that null into its own error.
  if (!colecao) return nullptr;
  colecao->Inicializar();
  // Stores the name as it was asked for. CarregarColecao compares it with the configured name to
  // decide whether the loaded collection can stay. It is set after Inicializar, so commands cannot
  // count on it while they are being registered.
  colecao->SetName(aNome);
  return colecao;
}

TqbkCollectionFactory& CollectionFactory() {
  // Built on the first call, so providers can register themselves from static initialisers in any
  // order.
  static TqbkCollectionFactory fabrica;
  return fabrica;
}

// ==== SOAP and XML command items =================================================================

namespace {

const char* const kSoap11Ns = "http://schemas.xmlsoap.org/soap/envelope/";

// A step a command must give (a value at registration or an override) and did not.
[[noreturn]] void erroAbstratoCustom(const TqbkCollectionItem& aItem, const char* aPasso) {
  throw std::logic_error("Abstract Error: " + aItem.ClassName() + "." + aPasso);
}

}  // namespace

std::string TqbkCustomNFSe::DiretorioXmlImpressaoAtual() {
  std::lock_guard lock(mutexXmlImpressao());
  const std::string& v = diretorioXmlImpressao();
  return v.empty() ? ResolverCaminho(kXmlImpressaoPadrao) : v;
}

// ---- TqbkXMLItem --------------------------------------------------------------------------------

void TqbkXMLItem::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("XML", "");
}

std::string TqbkXMLItem::TratarCaracteres(const std::string& aXml, bool aRemoverAcentos) {
  return GetKarstUtils().TratarCaracteres(aXml, aRemoverAcentos);
}

// ---- the message a reply carries --------------------------------------------------------------

namespace {

bool caractereDeNome(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  // The colon counts as part of the name, so prefix and local name are read together and split
  // later. Bytes from 0x80 up are accepted so that a name with accented letters is not cut.
  return std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == ':' || u >= 0x80;
}

// The wrappers a service puts around its message: the operation's response and result.
bool envoltorioResposta(std::string_view aNome) {
  // Compared by ending and without regard to case, so an element called "return" counts as a
  // wrapper just as "EnviarReturn" does.
  return fb::iendsWith(aNome, "Response") || fb::iendsWith(aNome, "Result") || fb::iendsWith(aNome, "Return") ||
         fb::iequals(aNome, "outputXML");
}

bool brancoXml(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The namespace declarations of a start tag's attributes, [aInicio, aFim) of the text: (prefix,
// namespace) in order, the default one with an empty prefix. In a tag written escaped its values
// are quoted by "&quot;" or "&apos;" as well.
void declaracoesDaTag(std::string_view t, std::size_t aInicio, std::size_t aFim,
                      std::vector<std::pair<std::string, std::string>>& aEscopo) {
  // Reads name, "=", quoted value, over and over, and stops at the first thing that does not fit,
  // such as "/" before the end. Declarations found up to there stay in aEscopo: with xmlns:a="u"
  // followed by Id="1", the pair ("a", "u") is added and Id is passed over.
  std::size_t p = aInicio;
  while (p < aFim) {
    while (p < aFim && brancoXml(t[p])) ++p;
    const std::size_t inicioNome = p;
    while (p < aFim && caractereDeNome(t[p])) ++p;
    const std::string_view nome = t.substr(inicioNome, p - inicioNome);
    while (p < aFim && brancoXml(t[p])) ++p;
    if (nome.empty() || p >= aFim || t[p] != '=') return;
    ++p;
    while (p < aFim && brancoXml(t[p])) ++p;
    std::string_view aspas;
    for (std::string_view a : {"\"", "'", "&quot;", "&apos;"})
      if (t.substr(p, a.size()) == a) aspas = a;
    if (aspas.empty()) return;
    p += aspas.size();
    const std::size_t fimValor = t.find(aspas, p);
    // A value that closes beyond the tag's end belongs to other text, so the reading stops there.
    if (fimValor == std::string_view::npos || fimValor > aFim) return;
    if (nome == "xmlns") aEscopo.emplace_back(std::string(), std::string(t.substr(p, fimValor - p)));
    else if (fb::startsWith(nome, "xmlns:")) aEscopo.emplace_back(std::string(nome.substr(6)), std::string(t.substr(p, fimValor - p)));
    p = fimValor + aspas.size();
  }
}

}  // namespace

// Finds the root of the message inside a reply by scanning the text, without parsing it, so it
// also works when the message is escaped or inside CDATA. From an Envelope, a Body and an
// "OpResult" that hold an escaped element R with xmlns="u", it returns name "R" and namespace "u".
// Text that fits no known form gives an empty result.
TqbkRaizResposta RaizQualificadaDaMensagemResposta(std::string_view t) {
  std::size_t p = 0;
  const auto comeca = [&](std::string_view s) { return t.substr(p, s.size()) == s; };
  // Moves past the text that ends with `fim`; false when it never ends.
  const auto passar = [&](std::string_view fim) {
    const std::size_t f = t.find(fim, p);
    if (f == std::string_view::npos) return false;
    p = f + fim.size();
    return true;
  };
  // The namespaces declared by the tags the scan went into, innermost last; a message carried in
  // CDATA or escaped is a document of its own, and starts without any.
  std::vector<std::pair<std::string, std::string>> escopo;
  bool escapadoAntes = false;
  // At most 64 start tags are entered or passed; a reply nested deeper gives an empty result
  // instead of a longer scan.
  for (int nivel = 0; nivel < 64; ++nivel) {
    // The next start tag, past blanks, declarations, comments and the opening of a CDATA section.
    for (;;) {
      while (p < t.size() && brancoXml(t[p])) ++p;
      if (p >= t.size()) return {};
      if (comeca("<?")) {
        if (!passar("?>")) return {};
      } else if (comeca("<!--")) {
        if (!passar("-->")) return {};
      } else if (comeca("<![CDATA[")) {
        // Nine characters, the length of the opening mark. Just the opening is skipped, so the
        // scan goes on inside the section.
        p += 9;
        escopo.clear();
      } else if (comeca("&lt;?")) {
        if (!passar("?&gt;")) return {};
      } else if (comeca("&lt;!--")) {
        if (!passar("--&gt;")) return {};
      } else {
        break;
      }
    }
    const bool escapado = comeca("&lt;");
    if (!escapado && t[p] != '<') return {};
    // Cleared when the text changes from plain to escaped, not at each escaped tag, so wrappers
    // within the escaped message still pass their declarations on.
    if (escapado && !escapadoAntes) escopo.clear();
    escapadoAntes = escapado;
    // Skips "&lt;", four characters, or "<", one.
    const std::size_t inicioNome = p + (escapado ? 4 : 1);
    std::size_t fimNome = inicioNome;
    while (fimNome < t.size() && caractereDeNome(t[fimNome])) ++fimNome;
    const std::string_view nome = t.substr(inicioNome, fimNome - inicioNome);
    const std::size_t doisPontos = nome.rfind(':');
    const std::string_view local = doisPontos == std::string_view::npos ? nome : nome.substr(doisPontos + 1);
    // An empty name means a closing tag or stray markup: the wrapper held no message.
    if (local.empty()) return {};
    const bool envelope = local == "Envelope" || local == "Body" || envoltorioResposta(local);
    // The tag's end: past it into the envelope or the wrapper.
    std::size_t fimTag;
    if (escapado) {
      fimTag = t.find("&gt;", fimNome);
      if (fimTag == std::string_view::npos) fimTag = t.size();
    } else {
      fimTag = fb::xml::tagEnd(t, fimNome);
    }
    // A header's declarations are left out because its content is jumped over and they do not
    // apply to the body beside it.
    if (local != "Header") declaracoesDaTag(t, fimNome, fimTag, escopo);
    if (!envelope && local != "Header") {
      TqbkRaizResposta r{std::string(local), {}};
      const std::string_view prefixo = doisPontos == std::string_view::npos ? std::string_view() : nome.substr(0, doisPontos);
      // Searched from the innermost declaration outwards, so a prefix declared again nearer the
      // message hides the outer one. Without a match the namespace stays empty.
      for (auto d = escopo.rbegin(); d != escopo.rend(); ++d)
        if (d->first == prefixo) {
          r.Namespace = d->second;
          break;
        }
      return r;
    }
    if (fimTag >= t.size()) return {};
    // A "/" just before the end marks an element without content.
    const bool vazio = t[fimTag - 1] == '/';
    p = fimTag + (escapado ? 4 : 1);
    // An empty header is passed; an empty envelope or wrapper holds no message.
    if (vazio && local == "Header") continue;
    if (vazio) return {};
    if (local == "Header") {
      // The closing tag is looked for with the same prefix and in the same form, escaped or not,
      // as the opening one; the second step then moves past its end mark.
      const std::string fecho = (escapado ? "&lt;/" : "</") + std::string(nome);
      if (!passar(fecho)) return {};
      if (!passar(escapado ? "&gt;" : ">")) return {};
    }
  }
  return {};
}

std::string RaizDaMensagemResposta(std::string_view t) { return RaizQualificadaDaMensagemResposta(t).Nome; }

// Collects the namespaces declared anywhere in the request, including those in escaped parts, for
// VerificarRaizResposta to compare with the reply's. It reads text and does not need well-formed
// XML.
std::set<std::string> NamespacesDaRequisicao(std::string_view t) {
  std::set<std::string> r;
  for (std::size_t p = t.find("xmlns"); p != std::string_view::npos; p = t.find("xmlns", p + 5)) {
    // A declaration follows a blank inside its tag; this leaves out the same letters at the end of
    // another word.
    if (p == 0 || !brancoXml(t[p - 1])) continue;
    std::vector<std::pair<std::string, std::string>> d;
    // One attribute: up to the end of what may be its value.
    declaracoesDaTag(t, p, t.size(), d);
    if (d.empty() || d.front().second.empty()) continue;
    const std::string& ns = d.front().second;
    r.insert(ns);
    // The answer's own namespace where a provider gives each message one ("..._envio_v03.xsd",
    // "..._resposta_v03.xsd").
    if (const std::size_t e = ns.rfind("_envio"); e != std::string::npos) r.insert(std::string(ns).replace(e, 6, "_resposta"));
  }
  return r;
}

// ---- TqbkSOAPItem -------------------------------------------------------------------------------

void TqbkSOAPItem::RegisterParams() {
  if (!dados_.Parametros) {
    TqbkXMLItem::RegisterParams();
    return;
  }
  // The grandparent is called on purpose: TqbkXMLItem would add "XML", which would raise as a
  // duplicate if the list names it too.
  TqbkCollectionItem::RegisterParams();
  for (const auto& nome : *dados_.Parametros) Parametros().RegistrarParametro(nome, "");
}

void TqbkSOAPItem::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  try {
    const std::string requisicao = MontarXMLEnvio(aComponente);
    ExecutarEnvio(aComponente, requisicao);
  } catch (...) {
    // VerificarExcecao may raise something more specific in place of the original; when it simply
    // returns, the original exception continues.
    VerificarExcecao(std::current_exception());
    throw;
  }
}

void TqbkSOAPItem::ValidarEsquema(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  if (aComponente->GetValidarEsquemaAntesEnvio()) aComponente->ValidarEsquemaServico(aXml, RetornaNomeServico());
}

void TqbkSOAPItem::TratarQuebrasDeLinha(TqbkCustomNFSe*, std::string& aXml) {
  aXml = TqbkCustomNFSe::RemoverQuebrasDeLinha(aXml);
}

void TqbkSOAPItem::EscaparXmlEnvio(TqbkCustomNFSe* aComponente, std::string& aXml) {
  if (aComponente->GetConfiguracoesWebService().EscaparXml) aXml = TqbkCustomNFSe::EscaparXml(aXml);
}

std::string TqbkSOAPItem::RetornaNomeServico() {
  // The service name may come from dados_ or from an override. A command that gives neither is
  // incomplete, and this raises a logic error with its class name.
  if (!dados_.NomeServico) erroAbstratoCustom(*this, "RetornaNomeServico");
  return *dados_.NomeServico;
}

std::string TqbkSOAPItem::RetornaPrefixoArquivoLog() {
  if (!dados_.PrefixoArquivoLog) erroAbstratoCustom(*this, "RetornaPrefixoArquivoLog");
  return *dados_.PrefixoArquivoLog;
}

std::string TqbkSOAPItem::RetornaSoapActionName() { return dados_.SoapActionName; }

std::string TqbkSOAPItem::RetornaNomeArquivoTemplate() { return dados_.NomeArquivoTemplate; }

int TqbkSOAPItem::RetornaTipoServico() {
  if (!dados_.TipoServico) erroAbstratoCustom(*this, "RetornaTipoServico");
  return *dados_.TipoServico;
}

// Turns xmlEnvio_, which must be filled before this runs, into the text to send. The order
// matters: the schema check needs the message as plain XML, and the escaping must come before the
// envelope, or the envelope's own markup would be escaped with it. Line breaks are removed again
// at the end for those the envelope brought.
std::string TqbkSOAPItem::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string x = xmlEnvio_;
  ValidarEsquema(aComponente, x);
  TratarQuebrasDeLinha(aComponente, x);
  EscaparXmlEnvio(aComponente, x);
  x = EnveloparSoap(aComponente, x);
  TratarQuebrasDeLinha(aComponente, x);
  return x;
}

std::string TqbkSOAPItem::TratarXmlEntrada(TqbkCustomNFSe*, const std::string& aXml) { return aXml; }

std::string TqbkSOAPItem::TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) { return aResposta; }

std::string TqbkSOAPItem::EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  const std::string servico = RetornaNomeServico();
  const std::string acao = RetornaSoapActionName();
  const int tipo = RetornaTipoServico();
  return aComponente->EnviarSoap(aComponente, tipo, aRequisicao, servico, acao, RetornaOpcoesEnvio());
}

std::string TqbkCustomNFSe::CorrigirXmlCidade(const std::string& aXml) {
  // Each collection supplies its own "CorrigirXml" command, so corrections particular to a
  // provider stay out of the component. ObterComando also reloads the city's settings.
  TqbkCollectionItem* corrigir = ObterComando("CorrigirXml");
  corrigir->Parametros().SetValue("XML", aXml);
  // Run without the certificate check and preparation of ExecutarComandoDe, since this happens in
  // the middle of a command that is already running.
  corrigir->InternalExecute(this);
  return corrigir->GetResponse();
}

TqbkOpcoesEnvioSoap TqbkSOAPItem::RetornaOpcoesEnvio() { return {dados_.TimeOut, std::string()}; }

// Corrects, logs, sends, logs again, checks and finally stores the response. The logs surround the
// call so that a failed transmission still leaves the request on record.
void TqbkSOAPItem::ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  try {
    // Only logs written by this run are named; a run that writes none leaves both empty.
    arquivoLogEnvio_.clear();
    arquivoLogResposta_.clear();
    // From here on x is the text that is logged, sent and compared with the reply; aRequisicao is
    // not used again.
    const std::string x = aComponente->CorrigirXmlCidade(aRequisicao);
    const std::string id = ObterIdentificadorEnvio(x);
    const std::string prefixo = RetornaPrefixoArquivoLog();

    auto gravados = aComponente->GetLogsGravados();
    aComponente->GravarArquivoLog(x, prefixo + "envio", std::string(), id);
    // The counter tells whether this very call wrote a file. Without the test, a run with logging
    // off would report the path of some earlier log.
    if (aComponente->GetLogsGravados() != gravados) arquivoLogEnvio_ = aComponente->GetArquivoLogAtual();

    // The reply is held once: the component's last log shares it, and so does the command's
    // response when TratarRetorno leaves it as it is.
    std::shared_ptr<const std::string> r;
    {
      respostaBruta_ = EnviarRequisicao(aComponente, x);
      struct Esquecer {
        std::string& bruta;
        // Frees the raw reply when the block ends, also on an exception. Swapping with a temporary
        // releases the memory, which clear() would keep.
        ~Esquecer() { std::string().swap(bruta); }
      } esquecer{respostaBruta_};
      r = std::make_shared<const std::string>(TratarRespostaServidor(aComponente, respostaBruta_));
    }

    gravados = aComponente->GetLogsGravados();
    // Logged before the root is checked, so a reply that is then refused can still be examined.
    aComponente->GravarArquivoLogCompartilhado(r, prefixo + "resposta", std::string(), id);
    if (aComponente->GetLogsGravados() != gravados) arquivoLogResposta_ = aComponente->GetArquivoLogAtual();
    VerificarRaizResposta(*r, x);

    // A text equal to the reply is dropped at once for the reply itself: the commands that pass
    // the response on (a proxy, the extraction) then never hold a second copy of a large reply.
    std::string tratada = TratarRetorno(aComponente, *r);
    if (tratada == *r) {
      // Released before the response is set, so two copies of a large reply are not held any
      // longer than the comparison needs.
      std::string().swap(tratada);
      SetResponse(TqbkTextoResposta(std::move(r)));
    } else {
      SetResponse(std::move(tratada));
    }
  } catch (...) {
    VerificarExcecao(std::current_exception());
    throw;
  }
}

std::vector<std::string> TqbkSOAPItem::RetornaRaizesResposta() { return dados_.RaizesResposta; }

// Refuses a reply whose root element cannot belong to this service, for instance the answer of
// another operation. The check is off for commands without expected roots, faults pass, and a
// reply in which no root can be found is left to the command's own handling.
void TqbkSOAPItem::VerificarRaizResposta(const std::string& aResposta, const std::string& aRequisicao) {
  const std::vector<std::string> raizes = RetornaRaizesResposta();
  if (raizes.empty() || fb::platform::findSoapFault(aResposta).present) return;
  const TqbkRaizResposta raiz = RaizQualificadaDaMensagemResposta(aResposta);
  if (raiz.Nome.empty()) return;
  const auto curto = [](const std::string& v, std::size_t n) { return v.size() > n ? v.substr(0, n) + "…" : v; };
  const std::string inicio =
      "Ocorreu um erro durante a comunicação com o servidor: a resposta não é uma resposta do serviço: a mensagem \"" +
      curto(raiz.Nome, 60) + "\"";
  const std::string servico = dados_.NomeServico && !dados_.NomeServico->empty() ? *dados_.NomeServico : ClassName();
  // Expected roots are compared as endings and without regard to case, so "Resposta" accepts
  // "CancelarNfseResposta".
  if (std::none_of(raizes.begin(), raizes.end(), [&](const std::string& r) { return fb::iendsWith(raiz.Nome, r); }))
    throw EqbkNFSeComunicationServerErrorException(inicio + " não é resposta de " + servico + " (esperada " +
                                                   fb::join(raizes, " ou ") + ")");
  // The root's namespace: none, one the request was written in (or its answer's twin), or an
  // ABRASF one, which every command checking its reply's root speaks.
  const std::string& ns = raiz.Namespace;
  if (ns.empty() || ns == kNamespaceAbrasf100 || ns == kNamespaceAbrasf2 || NamespaceAbrasfArquivos(ns) ||
      NamespacesDaRequisicao(aRequisicao).count(ns))
    return;
  throw EqbkNFSeComunicationServerErrorException(inicio + " do namespace \"" + curto(ns, 80) + "\" não é resposta de " +
                                                 servico + " (esperada no namespace da requisição ou em nenhum)");
}

void TqbkSOAPItem::ObterChavesRps(const std::string&, std::vector<std::string>&) {}

void TqbkSOAPItem::GerarArquivosPonteiro(const std::string& aTexto, const std::vector<std::string>& aChaves) {
  // Without a text to point to there is nothing to write, and the folder is not created either.
  if (fb::trim(aTexto).empty()) return;
  // All the pointer files of the lot have this same content, the resolved path followed by a line
  // break. The list below holds views of this string, so it must live until the files are written.
  const std::string conteudo = GetKarstUtils().ResolverCaminho(aTexto) + "\r\n";
  const std::string pasta = fb::engine::PastaPonteirosRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual());
  std::error_code ec;
  fs::create_directories(pasta, ec);
  if (!fs::is_directory(pasta, ec))
    throw CreateFmt<EqbkNFSeException>("Diretório de XMLs de Impressão não pode ser criado: %s", pasta);
  std::vector<std::pair<fs::path, std::string_view>> arquivos;
  arquivos.reserve(aChaves.size());
  for (const auto& chave : aChaves) {
    std::string arquivo = fb::engine::ArquivoPonteiroDaChave(TqbkCustomNFSe::DiretorioXmlImpressaoAtual(), chave);
    if (arquivo.empty()) {
      // Recorded in the exception log; the other keys are still written.
      EqbkNFSeXmlInvalidoServico registro(
          fb::formatMessage("Chave de arquivo ponteiro inválida, arquivo não gravado: \"%s\"", chave));
      continue;
    }
    arquivos.emplace_back(std::move(arquivo), conteudo);
  }
  // The lot's files reach the disk together: one wait for the lot, not one per RPS.
  try {
    fb::writeFilesAtomic(arquivos);
  } catch (const fb::FileWriteError& e) {
    throw CreateFmt<EqbkNFSeException>("Não foi possível gravar o arquivo ponteiro \"%s\": %s", e.path().string(),
                                       e.what());
  }
}

std::string TqbkSOAPItem::EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  std::string valor;
  const std::string xpath = std::string("/*[local-name()='Envelope' and namespace-uri()='") + kSoap11Ns + "']";
  // Only an Envelope root in the SOAP 1.1 namespace counts as already wrapped, which lets a
  // provider build its own envelope in the message.
  if (fb::engine::LerValorXPath(aXml, xpath, valor)) return aXml;
  return aComponente->MontarEnvelopeSoap(aXml);
}

std::string TqbkSOAPItem::ObterIdentificadorEnvio(const std::string& aXml) {
  return dados_.XPathIdentificador.empty() ? std::string() : TextoXPathEnvio(aXml, dados_.XPathIdentificador);
}

namespace {

// The first node the XPath selects in the text (null when the text does not load or nothing is
// selected); the document is kept in aDoc.
fb::xml::Node selecionar(fb::engine::TqbkXPath& aDoc, const std::string& aTexto, const std::string& aXPath) {
  // Text that is not XML is an expected case here, since callers try several readings of one
  // reply, so the failure becomes a null node. The caller supplies the document because the
  // returned node refers to it.
  try {
    aDoc.LoadXML(aTexto);
    return aDoc.SelectNode(aXPath) ? aDoc.GetNode() : fb::xml::Node();
  } catch (const std::exception&) {
    return {};
  }
}

// The first text or CDATA section of the document (in document order) that is itself a message
// in which the XPath selects something; empty when none is. A wrapper may carry escaped texts
// before the message (an escaped header), so the first escaped text is not taken blindly.
std::string mensagemInterna(const std::string& aTexto, const std::string& aXPath) {
  if (!fb::xml::Document::isWellFormed(aTexto)) return {};
  const fb::xml::Document doc = fb::xml::Document::parse(aTexto);
  std::string achada;
  const std::function<bool(const fb::xml::Node&)> visitar = [&](const fb::xml::Node& n) {
    if (n.type() == fb::xml::NodeType::Text || n.type() == fb::xml::NodeType::CData) {
      // A text that holds "<" once its references are decoded may be a message of its own; the
      // cheap test for that character avoids parsing plain values.
      const std::string t = n.text();
      fb::engine::TqbkXPath interno;
      if (t.find('<') != std::string::npos && selecionar(interno, t, aXPath)) {
        achada = t;
        return true;
      }
      return false;
    }
    for (fb::xml::Node f = n.firstChild(); f; f = f.nextSibling())
      if (visitar(f)) return true;
    return false;
  };
  visitar(doc.root());
  return achada;
}

}  // namespace

// Tries three readings in turn: the text itself, a message carried inside one of its text nodes,
// and at last the plain CDATA extraction. The XPath decides which reading is the right one, so it
// should select something that just the wanted message has.
std::string TqbkSOAPItem::ConteudoMensagem(const std::string& aTexto, const std::string& aXPath) {
  fb::engine::TqbkXPath doc;
  if (selecionar(doc, aTexto, aXPath)) return aTexto;
  if (std::string interna = mensagemInterna(aTexto, aXPath); !interna.empty()) return interna;
  return fb::engine::ExtrairCData(aTexto);
}

std::string TqbkSOAPItem::TextoXPathEnvio(const std::string& aTexto, const std::string& aXPath) {
  fb::engine::TqbkXPath doc;
  const fb::xml::Node no = selecionar(doc, ConteudoMensagem(aTexto, aXPath), aXPath);
  return no ? no.text() : std::string();
}

std::string TqbkSOAPItem::TratarRespostaServidor(TqbkCustomNFSe*, const std::string& aResposta) {
  // When the argument is the command's own raw buffer it is moved out instead of copied. The
  // comparison of addresses recognises that case, and the buffer is empty afterwards, so an
  // override that calls this must not read aResposta again.
  if (&aResposta == &respostaBruta_) return std::move(respostaBruta_);
  return aResposta;
}

std::string TqbkSOAPItem::ExtrairConteudoEscapado(const std::string& aTexto) { return fb::engine::ExtrairCData(aTexto); }

void TqbkSOAPItem::FormatarTemplate(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTexto,
                                    const std::string& aNomeTemplate) {
  aTexto = aXml;
  // The message is escaped before it goes into the template, so the template's own markup stays as
  // it is.
  if (aComponente->GetConfiguracoesWebService().EscaparXml) aTexto = TqbkCustomNFSe::EscaparXml(aTexto);
  const std::string modelo = TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNomeTemplate));
  aTexto = TqbkCustomNFSe::PreencherTemplate(modelo, aNomeTemplate, aTexto);
}

// ---- TqbkGerarRegisterXmlNFSeItem ---------------------------------------------------------------

void TqbkGerarRegisterXmlNFSeItem::RegisterParams() {
  TqbkXMLItem::RegisterParams();
  Parametros().RegistrarParametro("RpsLogEnvio", "");
}

// Takes the XML out of its parameter, turns its line breaks into the print's mark and has the
// derived command build the records for an RPS or a note, as the print mode says.
void TqbkGerarRegisterXmlNFSeItem::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  printDatasets_ = aComponente ? aComponente->GetPrintDatasets() : nullptr;
  std::string rpsLogEnvio;
  Parametros().GetValueChecked("RpsLogEnvio", false, rpsLogEnvio, std::string());
  // The XML is read from the parameter itself (given back to it however the reading ends, unless
  // it is to be let go once read): a note of many MB is not copied to be read. Neither it nor the
  // XML with its line breaks replaced stays with the command after the run.
  struct Soltar {
    TqbkParams& p;
    std::string& dado;
    std::string& quebras;
    bool devolver;
    ~Soltar() {
      // Gives the XML back to its parameter, so the command can run again without the caller
      // setting it once more.
      if (devolver) p.SetValue("XML", std::move(dado));
      std::string().swap(dado);
      std::string().swap(quebras);
    }
  } soltar{Parametros(), xmlDado_, xmlComQuebras_, !descartarXmlLido_};
  // Taken after soltar exists, so an exception in any later step still returns the text and frees
  // the buffers.
  xmlDado_ = Parametros().TomarValorObrigatorio("XML");
  xmlComQuebras_ = SubstituirQuebrasDeLinha(aComponente, xmlDado_);
  if (descartarXmlLido_) std::string().swap(xmlDado_);
  switch (aComponente->GetConfiguracoesImpressao().GetModoImpressao()) {
    case printRPS: SetResponse(GerarRegisterXmlRps(aComponente, xmlComQuebras_)); break;
    case printNFSe: SetResponse(GerarRegisterXmlNFSe(aComponente, xmlComQuebras_, rpsLogEnvio)); break;
    default: throw EqbkNFSeImpressaoException("Modo não suportado para essa rotina");
  }
}

// Lets a reader drop the source text once it has been parsed. The buffer is recognised by its
// address, so a string that is not one of the command's own is left alone. xmlDado_ goes early
// just when it is not to be given back. The caller must not use aXml afterwards.
void TqbkGerarRegisterXmlNFSeItem::LiberarXmlLido(const std::string& aXml) {
  if (&aXml == &xmlComQuebras_) std::string().swap(xmlComQuebras_);
  else if (descartarXmlLido_ && &aXml == &xmlDado_) std::string().swap(xmlDado_);
}

namespace {
// The base datasets answer for a command that has no component, or whose component was given no
// datasets, so the three methods below have no null case.
const IPrintNfseDatasets& datasetsPadrao() {
  static const IPrintNfseDatasets padrao;
  return padrao;
}
}  // namespace

std::string TqbkGerarRegisterXmlNFSeItem::RetornaXPathRegistro() {
  return (printDatasets_ ? *printDatasets_ : datasetsPadrao()).GetRecordXPath();
}

std::string TqbkGerarRegisterXmlNFSeItem::RetornaSecaoImpressao() {
  return (printDatasets_ ? *printDatasets_ : datasetsPadrao()).GetPrintSection();
}

std::string TqbkGerarRegisterXmlNFSeItem::RetornaSecaoRegistro() {
  return (printDatasets_ ? *printDatasets_ : datasetsPadrao()).GetRecordSection();
}

std::string TqbkGerarRegisterXmlNFSeItem::GerarRegisterXmlNFSe(TqbkCustomNFSe*, const std::string&, const std::string&) {
  erroAbstratoCustom(*this, "GerarRegisterXmlNFSe");
}

std::string TqbkGerarRegisterXmlNFSeItem::GerarRegisterXmlRps(TqbkCustomNFSe*, const std::string&) {
  erroAbstratoCustom(*this, "GerarRegisterXmlRps");
}

namespace {

// The written forms of a line break the print turns into "|", in the order they are replaced.
std::vector<std::string> formasDeQuebra(const std::string& aMarcador, bool aEltBrEgt) {
  // A blank marker (the ABRASF 1.x default is one blank) would turn every blank into a break.
  const bool marcador = !fb::trim(aMarcador).empty();
  // The order matters: CR LF stands before the lone LF, so a pair gives one "|" and not a stray CR
  // with one. In the same way the written form "\s\n" comes before "\n". Empty entries stand for
  // forms not in use, and callers skip them.
  return {marcador ? aMarcador : std::string(),
          "&lt;br /&gt;",
          "&lt;br&gt;",
          "<br />",
          marcador ? fb::engine::DesescaparXml(aMarcador) : std::string(),
          "\r\n",
          "\n",
          "\\s\\n",
          "\\n",
          aEltBrEgt ? "Elt;brEgt;" : ""};
}

}  // namespace

std::string SubstituirQuebrasDeLinhaTexto(std::string aTexto, const std::string& aMarcador, bool aEltBrEgt) {
  // Each form is searched for first, so a text is rebuilt only for the forms it contains. "a", CR
  // LF, "b" becomes "a|b".
  for (const auto& forma : formasDeQuebra(aMarcador, aEltBrEgt))
    if (!forma.empty() && fb::ifind(aTexto, forma) != std::string::npos) aTexto = SubstituirSemCaixa(aTexto, forma, "|");
  return aTexto;
}

bool TqbkGerarRegisterXmlNFSeItem::TemQuebraDeLinha(std::string_view aTexto, const std::string& aMarcador) {
  // Asks about the optional "Elt;brEgt;" form too, so it may answer yes for a text the replacement
  // leaves unchanged; the comparison before setText covers that case.
  for (const auto& forma : formasDeQuebra(aMarcador, true))
    if (!forma.empty() && fb::ifind(aTexto, forma) != std::string::npos) return true;
  return false;
}

std::string TqbkGerarRegisterXmlNFSeItem::SubstituirQuebrasDeLinhaNoTexto(const std::string& aTexto,
                                                                         const std::string& aMarcador) {
  return SubstituirQuebrasDeLinhaTexto(aTexto, aMarcador);
}

// Replaces line breaks inside the text nodes of the parsed document, not in the raw XML, so the
// breaks between elements are handled as nodes and tags are not damaged.
std::string TqbkGerarRegisterXmlNFSeItem::SubstituirQuebrasDeLinha(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  // The document has its own copy by now, so the source text can go before the result is built;
  // aXml must not be read below this line.
  LiberarXmlLido(aXml);
  // Each collection's command supplies the marker its provider writes for a break.
  // ExecutarComandoDe exempts this alias from the certificate check, so printing works without a
  // certificate.
  const std::string marcador = aComponente->ExecutarComando("RetornaStringQuebraDeLinha");
  const fb::xml::Node raiz = doc.Document().root();
  if (!raiz) return doc.GetXML();
  std::function<void(fb::xml::Node)> percorrer = [&](fb::xml::Node no) {
    for (fb::xml::Node filho = no.firstChild(); filho; filho = filho.nextSibling()) {
      // Just nodes without children can be texts to change; the others are walked into.
      if (filho.hasChildNodes()) {
        percorrer(filho);
        continue;
      }
      const fb::xml::NodeType t = filho.type();
      if (t != fb::xml::NodeType::Text && t != fb::xml::NodeType::CData) continue;
      // A text without a break (a description of many MB among them) is not copied to be looked at.
      if (const std::optional<std::string_view> v = filho.textView(); v && !TemQuebraDeLinha(*v, marcador)) continue;
      const std::string valor = filho.text();
      const std::string novo = SubstituirQuebrasDeLinhaNoTexto(valor, marcador);
      // Unchanged texts are not written back, which leaves their nodes as they were parsed.
      if (novo != valor) filho.setText(novo);
    }
  };
  percorrer(raiz);
  return doc.GetXMLNoTamanho();
}

// ==== Operation dispatch =========================================================================

namespace {

std::mutex& mutexFabricaNfsePrint() {
  static std::mutex m;
  return m;
}
TFabricaNfsePrint& fabricaNfsePrint() {
  static TFabricaNfsePrint f;
  return f;
}

}  // namespace

void DefinirFabricaNfsePrint(TFabricaNfsePrint aFabrica) {
  // Applies to components built from now on; existing ones keep the print object they were given.
  std::lock_guard lock(mutexFabricaNfsePrint());
  fabricaNfsePrint() = std::move(aFabrica);
}

TqbkNFSeAbrasf::TqbkNFSeAbrasf() {
  TFabricaNfsePrint fabrica;
  {
    // The factory is copied under the lock and called after it is released, so a factory that
    // builds another component or sets a new factory does not block on the same mutex.
    std::lock_guard lock(mutexFabricaNfsePrint());
    fabrica = fabricaNfsePrint();
  }
  // The factory receives a component whose constructor has not finished; it may keep the reference
  // but should not rely on anything a derived class sets up.
  if (fabrica) nfsePrint_ = fabrica(*this);
}

void TqbkNFSeAbrasf::LiberarTextosRetidos() {
  TqbkCustomNFSe::LiberarTextosRetidos();
  // The print object holds XML of its own, so the inherited release alone would not free it.
  if (nfsePrint_) nfsePrint_->LiberarXmlCarregado();
}

TqbkNFSeAbrasf::~TqbkNFSeAbrasf() {
  colecao_.reset();
  locaisIni_.reset();
  nfsePrint_.reset();
}

// Makes sure the loaded collection is the one the city's settings name. The city and its settings
// must be loaded, and failures come out as EqbkNFSeException with the same message.
void TqbkNFSeAbrasf::CarregarColecao() {
  if (fb::trim(GetCidade()).empty())
    throw EqbkNFSeException("É necessário selecionar uma Cidade antes de executar uma operação.");
  try {
    const std::string nome = GetConfiguracoesWebService().CollectionName;
    // The collection is rebuilt only when its name changes. Commands keep their parameters between
    // calls, and a command that looks up another one in the same collection is not destroyed while
    // it runs.
    if (colecao_ && !fb::iequals(colecao_->GetName(), nome)) colecao_.reset();
    if (!colecao_) colecao_ = CollectionFactory().CriarColecao(nome);
    if (!colecao_) throw EqbkNFSeCollectionException("Não existe nenhuma coleção carregada");
  } catch (const std::exception& e) {
    throw EqbkNFSeException(e.what());
  }
}

// Refreshes the city's settings, then the collection, then looks up the alias. The pointer belongs
// to the collection and is good until another collection is loaded or the command is replaced.
TqbkCollectionItem* TqbkNFSeAbrasf::ObterComando(const std::string& aAlias) {
  CarregarConfiguracoesCidade();
  CarregarColecao();
  return colecao_->ObterItem(aAlias);
}

std::string TqbkNFSeAbrasf::ExecutarComando(const std::string& aAlias) {
  return ExecutarComandoDe(aAlias, false).Tomar();
}

TqbkTextoResposta TqbkNFSeAbrasf::ExecutarComandoTomandoResposta(const std::string& aAlias) {
  return ExecutarComandoDe(aAlias, true);
}

// The common path of the commands run by alias. The response is either taken out of the command or
// copied, as aTomar says; taking it avoids a second copy of a large text but leaves the command
// without one.
TqbkTextoResposta TqbkNFSeAbrasf::ExecutarComandoDe(const std::string& aAlias, bool aTomar) {
  // Secrets the command registers stay masked until its failure has been reported.
  fb::engine::TqbkEscopoSegredosNFSe segredos;
  if (!fb::iequals(aAlias, "RetornaStringQuebraDeLinha")) VerificarCertificado();
  PrepararExecucao();
  TqbkTextoResposta resultado;
  // Outside the try: a wrong alias or a settings problem goes straight to the caller, while
  // VerificarExcecao sees just failures of the command itself and of reading its response.
  TqbkCollectionItem* comando = ObterComando(aAlias);
  try {
    comando->Execute(this);
    resultado = aTomar ? comando->TomarTextoResposta() : TqbkTextoResposta(comando->GetResponse());
  } catch (...) {
    VerificarExcecao(std::current_exception());
    throw;
  }
  return resultado;
}

TqbkCollectionItem* TqbkNFSeAbrasf::ComandoPadrao(const std::string& aAlias, bool aValidarCidade) {
  // Asked for by the operations that talk to the city's service; building and signing XML skip it.
  if (aValidarCidade) ValidarMetodoCompativel(GetCidade());
  return ObterComando(aAlias);
}

// Runs a command whose parameters were set beforehand and copies its response, so the command
// still holds it afterwards. The certificate check and VerificarExcecao belong to
// ExecutarComandoDe and do not happen here.
std::string TqbkNFSeAbrasf::ExecutarPadrao(TqbkCollectionItem* aComando) {
  aComando->Execute(this);
  return aComando->GetResponse();
}

std::string TqbkNFSeAbrasf::GerarXMLPorTX2(const std::string& aArquivoTX2) {
  TqbkCollectionItem* c = ComandoPadrao("GerarXMLPorTX2", false);
  c->Parametros().SetValue("ArquivoTX2", aArquivoTX2);
  return ExecutarPadrao(c);
}

std::string TqbkNFSeAbrasf::AssinarXML(const std::string& aXML, const std::string& aNumeroLote) {
  TqbkCollectionItem* c = ComandoPadrao("AssinarXML", false);
  // Not every collection's signing command declares this parameter, and SetValue raises for an
  // unknown name, hence the test.
  if (c->Parametros().Exists("NumeroLote")) c->Parametros().SetValue("NumeroLote", aNumeroLote);
  // Compacted before signing, because a change of the text after the signature could make it
  // invalid.
  c->Parametros().SetValue("XML", RemoverQuebrasDeLinha(aXML));
  return ExecutarPadrao(c);
}

std::string TqbkNFSeAbrasf::EnviarLoteRPS(const std::string& aXML) {
  TqbkCollectionItem* c = ComandoPadrao("EnviarLoteRPS", true);
  c->Parametros().SetValue("XML", aXML);
  return ExecutarPadrao(c);
}

std::string TqbkNFSeAbrasf::ConsultarSituacaoLoteRPS(const std::string& aProtocolo) {
  TqbkCollectionItem* c = ComandoPadrao("ConsultarSituacaoLoteRPS", true);
  c->Parametros().SetValue("Protocolo", aProtocolo);
  return ExecutarPadrao(c);
}

std::string TqbkNFSeAbrasf::ConsultarLoteRPS(const std::string& aProtocolo) {
  TqbkCollectionItem* c = ComandoPadrao("ConsultarLoteRPS", true);
  c->Parametros().SetValue("Protocolo", aProtocolo);
  return ExecutarPadrao(c);
}

std::string TqbkNFSeAbrasf::ConsultarNFSePorRPS(const std::string& aNumeroRPS, const std::string& aSerieRPS,
                                                const std::string& aTipoRPS) {
  TqbkCollectionItem* c = ComandoPadrao("ConsultarNFSePorRPS", true);
  // The three names must have been registered by the collection's command; a command without one
  // of them raises at its SetValue before anything is sent.
  TqbkParams& p = c->Parametros();
  p.SetValue("NumeroRPS", aNumeroRPS);
  p.SetValue("SerieRPS", aSerieRPS);
  p.SetValue("TipoRPS", aTipoRPS);
  return ExecutarPadrao(c);
}

std::string TqbkNFSeAbrasf::ConsultarNFSe(const std::string& aNumeroNfse, const std::string& aDataInicial,
                                          const std::string& aDataFinal, const std::string& aTomadorCPFCNPJ,
                                          const std::string& aTomadorIM, const std::string& aIntermediarioRazaoSocial,
                                          const std::string& aIntermediarioCPFCNPJ, const std::string& aIntermediarioIM) {
  TqbkCollectionItem* c = ComandoPadrao("ConsultarNFSe", true);
  TqbkParams& p = c->Parametros();
  // Empty filters are set too. That clears values from an earlier query, since the command object
  // and its parameters outlive the call.
  p.SetValue("NumeroNfse", aNumeroNfse);
  p.SetValue("DataInicial", aDataInicial);
  p.SetValue("DataFinal", aDataFinal);
  p.SetValue("TomadorCPFCNPJ", aTomadorCPFCNPJ);
  p.SetValue("TomadorIM", aTomadorIM);
  p.SetValue("IntermediarioRazaoSocial", aIntermediarioRazaoSocial);
  p.SetValue("IntermediarioCPFCNPJ", aIntermediarioCPFCNPJ);
  p.SetValue("IntermediarioIM", aIntermediarioIM);
  return ExecutarPadrao(c);
}

std::string TqbkNFSeAbrasf::CancelarNFSe(const std::string& aNumeroNFSe, const std::string& aCodigoMunicipioIBGE,
                                         const std::string& aCodigoCancelamento) {
  TqbkCollectionItem* c = ComandoPadrao("CancelarNFSe", true);
  TqbkParams& p = c->Parametros();
  p.SetValue("NumeroNFSe", aNumeroNFSe);
  p.SetValue("CodigoMunicipioIBGE", aCodigoMunicipioIBGE);
  p.SetValue("CodigoCancelamento", aCodigoCancelamento);
  return ExecutarPadrao(c);
}

std::string TqbkNFSeAbrasf::ConsultarNotasTomadas(const std::string& aNomeCidade, const std::string& aDocumentoTomador,
                                                  const std::string& aTomadorIM, const std::string& aDocumentoPrestador,
                                                  const std::string& aIMPrestador, const std::string& aDataInicial,
                                                  const std::string& aDataFinal, const std::string& aNumeroPagina,
                                                  const std::string& aExtras) {
  TqbkCollectionItem* c = ComandoPadrao("ConsultarNotasTomadas", true);
  TqbkParams& p = c->Parametros();
  p.SetValue("NomeCidade", aNomeCidade);
  p.SetValue("DocumentoTomador", aDocumentoTomador);
  // Two names differ from the arguments and from ConsultarNFSe: the municipal registration is
  // "IMTomador" here, not "TomadorIM", and the page number goes in "Pagina".
  p.SetValue("IMTomador", aTomadorIM);
  p.SetValue("DocumentoPrestador", aDocumentoPrestador);
  p.SetValue("IMPrestador", aIMPrestador);
  p.SetValue("DataInicial", aDataInicial);
  p.SetValue("DataFinal", aDataFinal);
  p.SetValue("Pagina", aNumeroPagina);
  p.SetValue("Extras", aExtras);
  return ExecutarPadrao(c);
}

std::string TqbkNFSeAbrasf::ObterComandos() {
  // Uses the settings already loaded and does not read the city file again, so the collection name
  // must have been set by an earlier load.
  CarregarColecao();
  return colecao_->GetItems().ObterApelidos();
}

TqbkCollection* TqbkNFSeAbrasf::ObterColecao() {
  // Returns the collection at hand without comparing its name with the settings; ObterComando is
  // the path that notices a change of city.
  if (!colecao_) CarregarColecao();
  return colecao_.get();
}

void CarimbarArquivoLocais(const fs::path& arquivo, const std::string& versaoRoteiro) {
  std::time_t agora = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills the local tm, whereas localtime would write to a buffer shared with other
  // threads.
  localtime_r(&agora, &tm);
  char dia[16], hora[16];
  std::strftime(dia, sizeof dia, "%d/%m/%Y", &tm);
  std::strftime(hora, sizeof hora, "%H:%M:%S", &tm);
  fb::IniFile ini(arquivo);
  ini.writeString(kSecaoDownloadsCidades, "Dia", dia);
  ini.writeString(kSecaoDownloadsCidades, "Hora", hora);
  // An empty version leaves the key as the file has it, so a plain download does not erase a
  // version recorded there.
  if (!versaoRoteiro.empty()) ini.writeString(kSecaoDownloadsCidades, "VersaoRoteiro", versaoRoteiro);
  ini.save();
}

// ---- city keys -----------------------------------------------------------------------------------

std::string LerChaveCidade(const TqbkCustomNFSe* aComponente, const std::string& aChave, const std::string& aPadrao) {
  // Without a component, without a loaded city file or without a city there is nothing to read,
  // and the caller's default is returned instead of an error.
  const fb::IniFile* locais = aComponente ? aComponente->GetArquivoLocaisIni() : nullptr;
  const std::string cidade = aComponente ? aComponente->GetCidade() : std::string();
  if (!locais || cidade.empty() || !locais->valueExists(cidade, aChave)) return aPadrao;
  return locais->readString(cidade, aChave, aPadrao);
}

std::string LerChaveCidadeAmbiente(const TqbkCustomNFSe* aComponente, const std::string& aRadical,
                                   const std::string& aPadrao) {
  // Without a component this is false, which selects the "Producao" key, but LerChaveCidade then
  // returns the default anyway. For the stem "Url" the keys read are "UrlHomologacao" and
  // "UrlProducao".
  const bool homologacao = aComponente && aComponente->GetAmbiente() == akHomologacao;
  return LerChaveCidade(aComponente, aRadical + (homologacao ? "Homologacao" : "Producao"), aPadrao);
}

}  // namespace fb::nfse
