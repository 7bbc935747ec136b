#include "fiscal/nfse/qbkCustomNFSe.h"

#include <cxxabi.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/TabelaCidades.h"
#include "fiscal/nfse/qbkNFSeVersao.h"
#include "platform/server/DownloadReplace.h"
#include "platform/server/KarstError.h"

namespace fb::nfse {
namespace fs = std::filesystem;

namespace {

const char* const kXmlImpressaoPadrao = "XmlImpressao\\";

// The process-wide print pointer folder; every instance reads and writes the same value.
std::mutex& mutexXmlImpressao() {
  static std::mutex m;
  return m;
}
std::string& diretorioXmlImpressao() {
  static std::string v;
  return v;
}

// The path with its final separators removed.
std::string semBarraFinal(std::string p) {
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  return p;
}

fb::IniFile::Options opcoesRecarga() {
  fb::IniFile::Options o;
  o.reloadOnChange = true;
  return o;
}

}  // namespace

// ---- TConfiguracoesImpressao --------------------------------------------------------------------

TConfiguracoesImpressao::TConfiguracoesImpressao() = default;
TConfiguracoesImpressao::~TConfiguracoesImpressao() = default;

std::string TConfiguracoesImpressao::GerarTextoConfiguracao() {
  if (!utils_) utils_ = std::make_unique<fb::platform::TqbkNFSeKarstUtils>();
  auto caminho = [&](const std::string& p) { return p.empty() ? p : utils_->ExpandirCaminho(p); };
  std::string t;
  auto linha = [&](const char* nome, const std::string& valor) { t += std::string(nome) + "=" + valor + "\r\n"; };
  linha("ArquivoRtm", caminho(arquivoRtm_));
  linha("QtdeCopias", std::to_string(qtdeCopias_));
  linha("ArquivoMunicipios", caminho(arquivoMunicipios_));
  linha("DiretorioImagens", caminho(diretorioImagens_));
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
  SetAmbiente(akHomologacao);
  SetArquivoLocais("nfseLocais.ini");
  SetCidade("");
  SetCNPJ("");
  SetInscricaoMunicipal("");
  SetMappingFileName("Mapping.txt");
  SetValidarEsquemaAntesEnvio(false);
  SetRemoverAcentos(true);
  SetSalvarLogsEmDisco(true);
}

TqbkCustomNFSe::~TqbkCustomNFSe() = default;

void TqbkCustomNFSe::CarregarListaCidades() {
  for (const auto& entrada : TabelaCidades()) lista_.Add(entrada);
}

// ---- properties ---------------------------------------------------------------------------------

std::string TqbkCustomNFSe::GetArquivoLocais() const { return ResolverCaminhoProgramaW(arquivoLocais_); }

TConfiguracoesImpressao& TqbkCustomNFSe::GetConfiguracoesImpressao() {
  if (!configuracoesImpressao_) configuracoesImpressao_ = std::make_unique<TConfiguracoesImpressao>();
  return *configuracoesImpressao_;
}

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
  std::string resolvido = ResolverCaminho(v.empty() ? std::string(kXmlImpressaoPadrao) : v);
  std::lock_guard lock(mutexXmlImpressao());
  diretorioXmlImpressao() = resolvido;
}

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

std::string TqbkCustomNFSe::GetSignatureInfo() { return LoadTemplate("signature_info.xml"); }

// ---- configuration ------------------------------------------------------------------------------

void TqbkCustomNFSe::LoadConfigFromIni() {
  TqbkNFSeKarst::LoadConfigFromIni();
  fb::IniFile& ini = *configIni_;
  const std::string s = iniSection_;
  CarregarDiretorioXmlImpressao(ini.readString(s, "DiretorioXmlImpressao", kXmlImpressaoPadrao));
  SetMappingFileName(ini.readString(s, "MappingFileName", "Mapping.txt"));
  SetInscricaoMunicipal(ini.readString(s, "InscricaoMunicipal", ""));
  SetTimeOut(static_cast<int>(ini.readInteger(s, "TimeOut", 0)));
  SetRemoverAcentos(ini.readBool(s, "RemoverAcentos", true));
  SetArquivoServidoresHom(ini.readString(s, "ArquivoServidoresHom", "nfseServidoresHom.ini"));
  SetArquivoServidoresProd(ini.readString(s, "ArquivoServidoresProd", "nfseServidoresProd.ini"));
  SetArquivoLocais(ini.readString(s, "ArquivoLocais", arquivoLocais_));
  SetArquivoCamposCustomizados(ini.readString(s, "ArquivoCamposCustomizados", arquivoCamposCustomizados_));
}

void TqbkCustomNFSe::SaveConfigToIni() {
  TqbkNFSeKarst::SaveConfigToIni();
  fb::IniFile& ini = *configIni_;
  const std::string s = iniSection_;
  ini.writeString(s, "DiretorioXmlImpressao", GetDiretorioXmlImpressao());
  ini.writeString(s, "CIDADE", GetCidade());
  ini.writeString(s, "CNPJ", GetCNPJ());
  ini.writeString(s, "InscricaoMunicipal", inscricaoMunicipal_);
  ini.writeInteger(s, "TimeOut", GetTimeOut());
  ini.writeString(s, "MappingFileName", mappingFileName_);
  ini.writeString(s, "ArquivoLocais", GetArquivoLocais());
  ini.writeBool(s, "RemoverAcentos", removerAcentos_);
}

void TqbkCustomNFSe::LoadConfig(const std::string& aFileName) {
  try {
    const std::string arquivo = fb::trim(aFileName).empty() ? aFileName : GetKarstUtils().ResolverCaminho(aFileName);
    AbrirConfigINI(arquivo, false);
    try {
      if (configIni_) {
        if (iniSection_.empty()) iniSection_ = "NFSE";
        TqbkNFSeKarst::LoadConfig(aFileName);
      }
      CarregarConfiguracoesCidade();
    } catch (const std::exception& e) {
      FreeConfigINI();
      throw EqbkNFSeException(e.what());
    }
    FreeConfigINI();
  } catch (const std::exception& e) {
    throw CreateFmt<EqbkNFSeException>(
        "Um problema foi encontrado durante o carregamento do arquivo de configuração: \"%s\"", e.what());
  }
}

void TqbkCustomNFSe::LoadConfig(fb::IniFile* aIni) {
  try {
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
    SetConfigINI(nullptr);
    throw EqbkNFSeException(e.what());
  }
  SetConfigINI(nullptr);
}

// ---- city ---------------------------------------------------------------------------------------

std::string TqbkCustomNFSe::GetCidade() const { return cidade_; }

void TqbkCustomNFSe::SetCidade(const std::string& v) {
  if (v.empty()) return;
  const int i = lista_.IndexOfName(v);
  if (i < 0) {
    AtualizarArquivoLocais();
    fb::IniFile locais(ResolverCaminho(GetArquivoLocais()));
    if (!locais.sectionExists(fb::upper(v)))
      throw CreateFmt<EqbkException>(
          "Valor inválido para Local: %s. A cidade deve ser configurada com NomeCidade+UF, sem acentos e/ou espaços. "
          "Por exemplo \"SaoPauloSP\" ou \"SalvadorBA\".",
          v);
    cidade_ = v;
    return;
  }
  const std::string valor = lista_.Values(v);
  cidade_ = lista_.IndexOfName(valor) >= 0 ? valor : v;
}

std::string TqbkCustomNFSe::ObterCodigoIBGE() { return lista_.Values(cidade_); }

void TqbkCustomNFSe::CarregarConfiguracoesCidade() {
  // 1. The city file, parsed; the object is kept while the file is the same and takes in a
  //    changed file at its next read.
  const std::string locais = ResolverCaminho(GetArquivoLocais());
  try {
    if (!locaisIni_ || locaisIni_->fileName() != fs::path(locais))
      locaisIni_ = std::make_unique<fb::IniFile>(locais, opcoesRecarga());
  } catch (const std::exception&) {
    locaisIni_.reset();
    throw CreateFmt<EqbkNFSeLocaisIniException>("Erro ao carregar ArquivoNFSeLocais: %s", locais);
  }

  // 2. The paths in their absolute forms.
  SetArquivoLocais(locais);
  SetArquivoServidoresHom(ResolverCaminho(GetArquivoServidoresHom()));
  SetArquivoServidoresProd(ResolverCaminho(GetArquivoServidoresProd()));
  const std::string esquemas = semBarraFinal(ResolverCaminho(GetDiretorioEsquemas()));
  SetArquivoCamposCustomizados(esquemas + "/QuillNFSe/nfseCustomizadosImpressao.ini");
  SetDiretorioEsquemas(esquemas + "/");
  SetDiretorioTemplates(semBarraFinal(GetDiretorioTemplates()));

  // 3. The configured files and folders exist.
  ValidarArquivoPropriedade(GetArquivoLocais(), "ArquivoLocais");
  ValidarArquivoPropriedade(GetArquivoServidoresHom(), "ArquivoServidoresHom");
  ValidarArquivoPropriedade(GetArquivoServidoresProd(), "ArquivoServidoresProd");
  ValidarArquivoPropriedade(GetArquivoCamposCustomizados(), "ArquivoCamposCustomizados");
  ValidarPastaPropriedade(GetDiretorioEsquemas(), "DiretorioEsquemas");
  ValidarPastaPropriedade(GetDiretorioTemplates(), "DiretorioTemplates");

  // 4. "LOCAIS" amends the city list: a known key takes the new value (first entry), a new key
  //    is appended, an empty value removes the key's first entry.
  std::vector<std::string> linhas = lista_.Strings();
  for (const auto& [chave, valor] : locaisIni_->sectionValues("LOCAIS")) {
    const int i = lista_.IndexOfName(chave);
    if (i >= 0) {
      if (valor.empty())
        linhas.erase(linhas.begin() + i);
      else
        linhas[static_cast<std::size_t>(i)] = chave + "=" + valor;
    } else if (!valor.empty()) {
      linhas.push_back(chave + "=" + valor);
    }
    lista_.Clear();
    for (const auto& l : linhas) lista_.Add(l);
  }

  // 5. During a configuration load, the configured city.
  if (configIni_) SetCidade(configIni_->readString(iniSection_, "CIDADE", "CURITIBA"));

  // 6. and 7. The city's settings.
  const std::string cidade = cidade_;
  TConfiguracoesWebService& w = *configuracoesWebService_;
  w.SoapURI = GetIniServidores().readString(cidade, "SoapURI", kSoapURIPadrao);
  const fb::IniFile& l = *locaisIni_;
  SetConexaoSegura(l.readBool(cidade, "ConexaoSegura", false));
  w.IdTag = l.readString(cidade, "IdTag", "Id");
  w.GerarAssinaturaXml = l.readBool(cidade, "GerarAssinaturaXml", true);
  w.GerarAssinaturaRps = l.readBool(cidade, "GerarAssinaturaRps", true);
  w.UsarIdCancelamento = l.readBool(cidade, "UsarIdCancelamento", true);
  w.IdRpsAutomatico = l.readBool(cidade, "IdRpsAutomatico", true);
  w.UsarIdLoteRps = l.readBool(cidade, "UsarIdLoteRps", true) || w.GerarAssinaturaRps;
  w.SoapActionRecepcionarLoteRps = l.readString(cidade, "SoapActionRecepcionarLoteRps", "RecepcionarLoteRps");
  w.SoapActionConsultarSituacaoLoteRps =
      l.readString(cidade, "SoapActionConsultarSituacaoLoteRps", "ConsultarSituacaoLoteRps");
  w.SoapActionConsultarLoteRps = l.readString(cidade, "SoapActionConsultarLoteRps", "ConsultarLoteRps");
  w.SoapActionConsultarNfsePorRps = l.readString(cidade, "SoapActionConsultarNfsePorRps", "ConsultarNfsePorRps");
  w.SoapActionConsultarNfse = l.readString(cidade, "SoapActionConsultarNfse", "ConsultarNfse");
  w.SoapActionCancelarNfse = l.readString(cidade, "SoapActionCancelarNfse", "CancelarNfse");
  w.EscaparXml = l.readBool(cidade, "EscapeXml", false);
  w.CollectionName = l.readString(cidade, "CollectionName", cidade);
  w.WebserviceEncoding = l.readString(cidade, "WebserviceEncoding", "");
  w.StringQuebraDeLinha = l.readString(cidade, "LineBreak", "");
  w.HttpLibs = l.readString(cidade, "HttpLibs", "");
}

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
  a.preparar = [](const fs::path& novo) {
    std::time_t agora = std::time(nullptr);
    std::tm tm{};
    localtime_r(&agora, &tm);
    char dia[16], hora[16];
    std::strftime(dia, sizeof dia, "%d/%m/%Y", &tm);
    std::strftime(hora, sizeof hora, "%H:%M:%S", &tm);
    fb::IniFile ini(novo);
    ini.writeString("ULTIMODOWNLOADS3", "Dia", dia);
    ini.writeString("ULTIMODOWNLOADS3", "Hora", hora);
    ini.save();
  };
  try {
    fb::platform::BaixarConferirSubstituir(GetKarstX(), {a});
  } catch (const std::exception& e) {
    throw EqbkException(prefixo + e.what());
  }
}

// ---- printing -----------------------------------------------------------------------------------

void TqbkCustomNFSe::Imprimir(const std::string& aDados) { ExecutarFuncaoImpressao(bibliotecaImpressao_, "Imprimir", aDados); }
void TqbkCustomNFSe::Visualizar(const std::string& aDados) {
  ExecutarFuncaoImpressao(bibliotecaImpressao_, "Visualizar", aDados);
}
void TqbkCustomNFSe::Editar(const std::string& aDados) { ExecutarFuncaoImpressao(bibliotecaImpressao_, "Editar", aDados); }
void TqbkCustomNFSe::Exportar(const std::string& aDados) { ExecutarFuncaoImpressao(bibliotecaImpressao_, "Exportar", aDados); }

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
  p = fb::platform::TPrintSettings{};
  p.Parametros = parametros;
  p.DadosImpressao = aDados;
  p.Modelo = parametrosImpressao_.Values("ArquivoRtm");
  p.Impressora = parametrosImpressao_.Values("Impressora");
  p.ArquivoDestino = parametrosImpressao_.Values("SalvarComo");
  try {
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
    throw EqbkException(std::string("Erro no RTM: ") + e.what());
  } catch (const std::exception& e) {
    throw EqbkException(e.what());
  }
}

// ---- text routines ------------------------------------------------------------------------------

namespace {

// Every occurrence of `de` (ASCII letters without regard to case) replaced by `para`.
std::string substituirSemCaixa(std::string_view texto, std::string_view de, std::string_view para) {
  std::string r;
  std::size_t inicio = 0;
  for (std::size_t i = fb::ifind(texto, de); i != std::string_view::npos; i = fb::ifind(texto, de, inicio)) {
    r.append(texto.substr(inicio, i - inicio));
    r.append(para);
    inicio = i + de.size();
  }
  r.append(texto.substr(inicio));
  return r;
}

}  // namespace

std::string TqbkCustomNFSe::RemoverQuebrasDeLinha(const std::string& aXml) { return fb::engine::CompactXml(aXml); }
std::string TqbkCustomNFSe::AjustarLinhasXml(const std::string& aXml) { return fb::engine::TrimXmlLines(aXml); }
std::string TqbkCustomNFSe::EscaparXml(const std::string& aXml) { return fb::engine::EscaparXml(aXml); }
std::string TqbkCustomNFSe::DesescaparXml(const std::string& aXml) { return fb::engine::DesescaparXml(aXml); }
std::string TqbkCustomNFSe::FormatarXml(const std::string& aXml) { return fb::engine::NormalizeXml(aXml); }
std::string TqbkCustomNFSe::RemoverEnvelopeSoap(const std::string& aXml) { return fb::engine::ExtrairCorpoSoap(aXml); }

std::string TqbkCustomNFSe::ExtrairConteudoXml(const std::string& aXml) {
  static const char* const kBr[] = {"&lt;br&gt;", "&lt;br /&gt;", "&lt;/br&gt;"};
  static const char* const kMarca[] = {"¬1¬", "¬2¬", "¬3¬"};
  std::string t = fb::replaceAll(aXml, "(&amp;lt;", "(");
  t = fb::replaceAll(t, "&amp;gt;)", ")");
  for (int i = 0; i < 3; ++i) t = substituirSemCaixa(t, kBr[i], kMarca[i]);
  t = fb::engine::ExtrairCData(t);
  for (int i = 0; i < 3; ++i) t = fb::replaceAll(t, kMarca[i], kBr[i]);
  return t;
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
  for (std::size_t i = 0; i < linhas_.size(); ++i)
    if (fb::iequals(nomeDaLinha(linhas_[i]), aNome)) return static_cast<int>(i);
  return -1;
}

void TqbkParams::RegistrarParametro(const std::string& aNome, const std::string& aValorInicial) {
  if (IndiceDe(aNome) >= 0) throw CreateFmt<EqbkNFSeCollectionException>("Parâmetro \"%s\" já foi registrado.", aNome);
  linhas_.push_back(fb::trim(aNome) + "=" + fb::trim(aValorInicial));
}

void TqbkParams::SetValue(const std::string& aNome, const std::string& aValor) {
  const int i = IndiceDe(aNome);
  if (i < 0)
    throw CreateFmt<EqbkNFSeCollectionException>("Não foi encontrado nenhum parâmetro com o nome \"%s\"", aNome);
  std::string nome(nomeDaLinha(linhas_[static_cast<std::size_t>(i)]));
  if (aValor.empty()) {
    // Declared again, empty, at the end.
    linhas_.erase(linhas_.begin() + i);
    linhas_.push_back(nome + "=");
    return;
  }
  linhas_[static_cast<std::size_t>(i)] = nome + "=" + aValor;
}

std::string TqbkParams::GetValue(const std::string& aNome) const {
  std::string valor;
  GetValueChecked(aNome, false, valor, std::string());
  return valor;
}

void TqbkParams::GetValueChecked(const std::string& aNome, bool aObrigatorio, std::string& aValor,
                                 const std::string& aPadrao) const {
  aValor = aPadrao;
  const std::string nome = fb::trim(aNome);
  if (nome.empty()) throw EqbkNFSeCheckParams("Nome do parâmetro está vazio");
  const int i = IndiceDe(nome);
  if (i < 0) throw CreateFmt<EqbkNFSeCheckParams>("Parâmetro \"%s\" não foi encontrado ou não possui valor", nome);
  const std::string& linha = linhas_[static_cast<std::size_t>(i)];
  const auto igual = linha.find('=');
  aValor = igual == std::string::npos ? std::string() : linha.substr(igual + 1);
  if (aObrigatorio && fb::trim(aValor).empty()) {
    aValor = aPadrao;
    if (fb::trim(aPadrao).empty()) throw CreateFmt<EqbkNFSeCheckParams>("Parâmetro \"%s\" não possui valor", nome);
  }
}

bool TqbkParams::Exists(const std::string& aNome) const { return IndiceDe(aNome) >= 0; }

std::string TqbkParams::GetItem(int aIndice) const { return linhas_.at(static_cast<std::size_t>(aIndice)); }

void TqbkParams::SetItem(int aIndice, const std::string& aLinha) { linhas_.at(static_cast<std::size_t>(aIndice)) = aLinha; }

// ---- TqbkCollectionItem -------------------------------------------------------------------------

TqbkCollectionItem::TqbkCollectionItem() = default;

TqbkCollectionItem::~TqbkCollectionItem() {
  karstUtils_.reset();
  karstX_.reset();
}

void TqbkCollectionItem::Inicializar() {
  if (inicializado_) return;
  componente_ = nullptr;
  RegisterParams();
  response_.clear();
  inicializado_ = true;
}

std::string TqbkCollectionItem::ClassName() const {
  const char* bruto = typeid(*this).name();
  int estado = 0;
  char* legivel = abi::__cxa_demangle(bruto, nullptr, nullptr, &estado);
  std::string nome = estado == 0 && legivel ? legivel : bruto;
  std::free(legivel);
  // Namespaces and enclosing classes dropped; template arguments kept.
  const auto args = nome.find('<');
  const auto fim = nome.rfind("::", args);
  return fim == std::string::npos ? nome : nome.substr(fim + 2);
}

std::string TqbkCollectionItem::GetResponse() const {
  if (response_.find("<![CDATA[") != std::string::npos) return fb::replaceAll(response_, "&amp;amp;", "&amp;");
  return response_;
}

void TqbkCollectionItem::InternalExecute(TqbkCustomNFSe* aComponente) { componente_ = aComponente; }

void TqbkCollectionItem::Execute(TqbkCustomNFSe* aComponente) { InternalExecute(aComponente); }

fb::platform::TqbkNFSeKarstX& TqbkCollectionItem::GetKarstX() {
  if (!karstX_) karstX_ = std::make_unique<fb::platform::TqbkNFSeKarstX>();
  return *karstX_;
}

fb::platform::TqbkNFSeKarstUtils& TqbkCollectionItem::GetKarstUtils() {
  if (!karstUtils_) karstUtils_ = std::make_unique<fb::platform::TqbkNFSeKarstUtils>();
  return *karstUtils_;
}

// ---- TqbkCollectionItemsList --------------------------------------------------------------------

int TqbkCollectionItemsList::IndiceDe(std::string_view aApelido) const {
  for (std::size_t i = 0; i < itens_.size(); ++i)
    if (fb::iequals(itens_[i].first, aApelido)) return static_cast<int>(i);
  return -1;
}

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
  itens_.erase(itens_.begin() + i);  // frees the replaced command
  AdicionarItem(std::move(aItem), aApelido, false);
}

TqbkCollectionItem* TqbkCollectionItemsList::ObterItem(const std::string& aApelido) const {
  const int i = IndiceDe(aApelido);
  if (i < 0) throw CreateFmt<EqbkNFSeCollectionException>("Comando \"%s\" não foi encontrado", aApelido);
  return itens_[static_cast<std::size_t>(i)].second.get();
}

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
  aBase.insert(aBase.end(), aProprias.begin(), aProprias.end());
  return aBase;
}

TqbkCollection::TqbkCollection() : itens_(std::make_unique<TqbkCollectionItemsList>()) {}

TqbkCollection::~TqbkCollection() { itens_.reset(); }

void TqbkCollection::Inicializar() {
  if (inicializado_) return;
  inicializado_ = true;
  RegisterItems();
}

void TqbkCollection::AdicionarLinhas(const TqbkLinhasColecao& aLinhas) {
  for (const auto& linha : aLinhas) {
    std::unique_ptr<TqbkCollectionItem> item = linha.Fabrica ? linha.Fabrica() : nullptr;
    itens_->AdicionarItem(std::move(item), linha.Apelido, linha.Substituir);
  }
}

void TqbkColecaoPorLinhas::RegisterItems() {
  TqbkNFSeCollection::RegisterItems();
  if (linhas_) AdicionarLinhas(linhas_());
}

TqbkFabricaColecao ColecaoPorLinhas(std::function<TqbkLinhasColecao()> aLinhas) {
  return [aLinhas] { return std::unique_ptr<TqbkCollection>(std::make_unique<TqbkColecaoPorLinhas>(aLinhas)); };
}

// ---- TqbkCollectionFactory ----------------------------------------------------------------------

int TqbkCollectionFactory::IndiceDe(std::string_view aNome) const {
  for (std::size_t i = 0; i < registro_.size(); ++i)
    if (fb::iequals(registro_[i].first, aNome)) return static_cast<int>(i);
  return -1;
}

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
  if (!colecao) return nullptr;
  colecao->Inicializar();
  colecao->SetName(aNome);
  return colecao;
}

TqbkCollectionFactory& CollectionFactory() {
  static TqbkCollectionFactory fabrica;
  return fabrica;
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
  std::lock_guard lock(mutexFabricaNfsePrint());
  fabricaNfsePrint() = std::move(aFabrica);
}

TqbkNFSeAbrasf::TqbkNFSeAbrasf() {
  TFabricaNfsePrint fabrica;
  {
    std::lock_guard lock(mutexFabricaNfsePrint());
    fabrica = fabricaNfsePrint();
  }
  if (fabrica) nfsePrint_ = fabrica(*this);
}

TqbkNFSeAbrasf::~TqbkNFSeAbrasf() {
  colecao_.reset();
  locaisIni_.reset();
  nfsePrint_.reset();
}

void TqbkNFSeAbrasf::CarregarColecao() {
  if (fb::trim(GetCidade()).empty())
    throw EqbkNFSeException("É necessário selecionar uma Cidade antes de executar uma operação.");
  try {
    const std::string nome = GetConfiguracoesWebService().CollectionName;
    if (colecao_ && !fb::iequals(colecao_->GetName(), nome)) colecao_.reset();
    if (!colecao_) colecao_ = CollectionFactory().CriarColecao(nome);
    if (!colecao_) throw EqbkNFSeCollectionException("Não existe nenhuma coleção carregada");
  } catch (const std::exception& e) {
    throw EqbkNFSeException(e.what());
  }
}

TqbkCollectionItem* TqbkNFSeAbrasf::ObterComando(const std::string& aAlias) {
  CarregarConfiguracoesCidade();
  CarregarColecao();
  return colecao_->ObterItem(aAlias);
}

std::string TqbkNFSeAbrasf::ExecutarComando(const std::string& aAlias) {
  if (!fb::iequals(aAlias, "RetornaStringQuebraDeLinha")) VerificarCertificado();
  PrepararExecucao();
  std::string resultado;
  TqbkCollectionItem* comando = ObterComando(aAlias);
  try {
    comando->Execute(this);
    resultado = comando->GetResponse();
  } catch (...) {
    VerificarExcecao(std::current_exception());
    throw;
  }
  return resultado;
}

TqbkCollectionItem* TqbkNFSeAbrasf::ComandoPadrao(const std::string& aAlias, bool aValidarCidade) {
  if (aValidarCidade) ValidarMetodoCompativel(GetCidade());
  return ObterComando(aAlias);
}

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
  if (c->Parametros().Exists("NumeroLote")) c->Parametros().SetValue("NumeroLote", aNumeroLote);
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
  CarregarColecao();
  return colecao_->GetItems().ObterApelidos();
}

TqbkCollection* TqbkNFSeAbrasf::ObterColecao() {
  if (!colecao_) CarregarColecao();
  return colecao_.get();
}

}  // namespace fb::nfse
