// TqbkCTeEventos: the correction letter's print, preview, export and template edit. The
// recipients' procEventoCTe fills the print datasets (section "DACTE" of the CC-e mapping file),
// its evCCeCTe the event datasets (section "CCe") linked under the first print dataset; all of
// them become the print-data JSON of the events object's own outside server.
#include <charconv>
#include <filesystem>
#include <system_error>

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/cte/qbkCTeEventos.h"
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/cte/qbkCTeXMLUtils.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/engine/qbkSerializer5.h"

namespace fb::cte {
namespace fs = std::filesystem;

namespace {

constexpr const char* kXPathEvCCe = "//*[local-name()=\"evCCeCTe\"]";

// The file of a parameter, found without regard to letter case; empty when there is none.
std::string arquivoExistente(const std::string& nome) {
  if (fb::trim(nome).empty()) return {};
  const std::string p = fb::engine::resolvePath(nome);
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec) ? p : std::string();
}

}  // namespace

void TqbkCTeEventos::DefinirImpressaoCCe(const std::string& parametros, const std::string& xml) {
  Params = parametros;
  XMLCCe = xml;
}

void TqbkCTeEventos::ImprimirCCe() { ExecutarCCe(&fb::platform::TqbkKarstX::ImprimirRelatorio, true); }
void TqbkCTeEventos::VisualizarCCe() { ExecutarCCe(&fb::platform::TqbkKarstX::VisualizarRelatorio, false); }
void TqbkCTeEventos::ExportarCCe() { ExecutarCCe(&fb::platform::TqbkKarstX::ExportarRelatorio, false); }
void TqbkCTeEventos::EditarModeloCCe() { ExecutarCCe(&fb::platform::TqbkKarstX::EditarRelatorio, true); }

void TqbkCTeEventos::ExecutarCCe(TOperacaoRelatorio operacao, bool falhaCCe) {
  std::string erro;
  bool falhou = false;
  try {
    dataSetsEvento_.clear();
    eventosCCe_ = std::make_unique<TqbkXSDDatasetCTe>();
    CarregarParametrosCCe();
    PrepararDadosCCe();
    (GetKarstX().*operacao)();
  } catch (const std::exception& e) {
    erro = e.what();
    falhou = true;
  } catch (...) {
    erro = "Erro desconhecido";
    falhou = true;
  }
  LiberarDadosCCe();
  if (!falhou) return;
  if (falhaCCe) throw EqbkCTeCCeException(erro, DiretorioLogErro());
  throw EqbkCTeException(erro, DiretorioLogErro());
}

void TqbkCTeEventos::LiberarDadosCCe() {
  // The event datasets point at the first print dataset: they go first.
  dataSetsEvento_.clear();
  eventosCCe_.reset();
  if (dadosCCe_) dadosCCe_->ClearDataSets();
}

std::string TqbkCTeEventos::ParametroCCe(const std::string& chave) {
  return GetKarstUtils().ObterValorParametro(Params, chave);
}

// ---- parameters ---------------------------------------------------------------------------------

void TqbkCTeEventos::CarregarParametrosCCe() {
  auto& ps = GetKarstX().PrintSettings();
  if (const std::string copias = fb::trim(ParametroCCe("QtdeCopias")); !copias.empty()) {
    int n = 0;
    const auto [fim, falha] = std::from_chars(copias.data(), copias.data() + copias.size(), n);
    if (falha != std::errc() || fim != copias.data() + copias.size() || n < 1)
      throw EqbkCTeCheckParams(fb::formatMessage("QtdeCopias inválida: %s", copias));
    ps.Copias = n;
  }
  // Printer and target of this call only, never those of an earlier one.
  ps.Impressora = ParametroCCe("Impressora");
  ps.ArquivoDestino = ParametroCCe("SalvarComo");
  ps.FormatoExportacao = fb::trim(ParametroCCe("FormatoExportacao")) == "2" ? 2 : 1;
  modeloCCe_ = ParametroCCe("ModeloRTMCCe");
  ps.Logotipo = ParametroCCe("LogotipoEmitente");

  // A fresh print datasets object for every reading: nothing of an earlier mapping file stays.
  dadosCCe_ = std::make_unique<TqbkXsdCTeDados>();
  dadosCCe_->SetConfigSection("DACTE");
  const std::string mapeamento = arquivoExistente(ParametroCCe("MappingFileNameCCe"));
  if (mapeamento.empty())
    throw EqbkCTeCCeException("MappingFileCCe não configurado ou arquivo inexistente.", DiretorioLogErro());
  dadosCCe_->SetMappingFileName(mapeamento);
  debugCCe_ = fb::iequals(fb::trim(ParametroCCe("DebugMode")), "true");
  ValidarConfiguracaoCCe();
}

void TqbkCTeEventos::ValidarConfiguracaoCCe() {
  std::vector<std::string> linhas;
  if (ObterModeloCCe().empty()) linhas.emplace_back("Modelo RTM de CCe não configurado. Favor configurá-lo.");
  if (dadosCCe_->GetXSDElementName().empty()) linhas.emplace_back("XSDElementName não configurado.");
  if (dadosCCe_->GetXsdFile().empty()) linhas.emplace_back("XsdFile não configurado.");
  if (!linhas.empty()) throw EqbkCTeCCeException(fb::join(linhas, "\r\n"), DiretorioLogErro());
}

// ---- data ---------------------------------------------------------------------------------------

void TqbkCTeEventos::PrepararDadosCCe() {
  // Without an event there is no letter to print.
  const int n = TqbkCTeXmlUtils::ContarEventos(XMLCCe);
  if (n < 1)
    throw EqbkCTeReportException("XML para impressão do Dacte está vazio, ou não é um XML válido para impressão",
                                 DiretorioLogErro());
  for (int i = 0; i < n; ++i) {
    const std::string texto = XMLCCe.find("<nProt>") != std::string::npos ? XMLCCe : std::string();
    dadosCCe_->LoadFromXml(texto);
    CarregarDadosCCe();
    if (debugCCe_)
      GetKarstUtils().GravarArquivo(NormalizeXml(dadosCCe_->GetXML()), "XmlDados" + std::to_string(i) + ".xml");
  }
  auto& ps = GetKarstX().PrintSettings();
  const std::string modelo = ObterModeloCCe();
  const std::string achado = arquivoExistente(modelo);
  ps.Modelo = achado.empty() ? modelo : achado;
  ps.ModeloBytes.clear();
  std::vector<fb::engine::TDataSource*> fontes;
  for (const auto& ds : dadosCCe_->GetDataSets()) fontes.push_back(ds->DataSource());
  for (TQbkXSDClientDataSetCTe* ds : dataSetsEvento_) fontes.push_back(ds->DataSource());
  std::string json;
  fb::engine::SerializeDataSets(&fontes, json);
  ps.DadosImpressao = json;
}

void TqbkCTeEventos::CarregarDadosCCe() {
  const auto& impressao = dadosCCe_->GetDataSets();
  if (impressao.Count() == 0) throw EqbkCTeReportException("Os datasets de impressão da CCe não foram criados.", DiretorioLogErro());
  TQbkXSDClientDataSetCTe* principal = impressao.GetItem(0);
  if (!eventosCCe_) eventosCCe_ = std::make_unique<TqbkXSDDatasetCTe>();
  if (dataSetsEvento_.empty()) {
    const std::string ligacao = "HANDLE_" + principal->Name();
    eventosCCe_->SetConfigSection("CCe");
    eventosCCe_->SetMappingFileName(dadosCCe_->GetMappingFileName());
    // The event's root gets its link to the first print dataset; the conditions of use (a fixed
    // text of the schema, longer than the default size) are kept whole.
    const std::string raizEvento = eventosCCe_->GetXSDElementName();
    eventosCCe_->OnBeforeCreateNewDataSet = [raizEvento, ligacao](TQbkXSDClientDataSetCTe* ds) {
      if (!ds) return;
      if (fb::engine::TField* f = ds->FindField("xCondUso_2"); f && f->isTextType()) f->SetSize(2000);
      if (!fb::iequals(ds->Name(), raizEvento) || ds->FindField(ligacao)) return;
      auto f = std::make_unique<fb::engine::TQbkHandleField>();
      f->SetFieldName(ligacao);
      ds->AddField(std::move(f));
    };
    eventosCCe_->GenerateDataSets();
    eventosCCe_->OnBeforeCreateNewDataSet = nullptr;
    const auto& eventos = eventosCCe_->GetDataSets();
    if (eventos.Count() == 0) throw EqbkCTeReportException("Os datasets do evento CCe não foram criados.", DiretorioLogErro());
    TQbkXSDClientDataSetCTe* raiz = eventos.GetItem(0);
    raiz->MasterName = principal->Name();
    raiz->SetMasterSource(principal->DataSource());
    raiz->SetMasterFields("HANDLE");
    raiz->SetIndexFieldNames(ligacao);
    for (const auto& ds : eventos) dataSetsEvento_.push_back(ds.get());
  }
  std::string evento;
  bool achou = false;
  try {
    achou = GetKarstUtils().ConsultarXPath(XMLCCe, kXPathEvCCe, false, "", evento);
  } catch (const std::exception&) {
    achou = false;
  }
  if (!achou || evento.empty())
    throw EqbkCTeReportException("Não foi possível encontrar o XML do evento CCe no Xml Destinatário", DiretorioLogErro());
  eventosCCe_->LoadFromXml(evento);
}

}  // namespace fb::cte
