#include "fiscal/nfse/qbkCustomNFSe.h"

#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "common/Text.h"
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

}  // namespace fb::nfse
