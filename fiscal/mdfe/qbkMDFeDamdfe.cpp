/*
 * Turns a manifest's XML, or several joined in one text, into print data and has the server object
 * print, preview, edit or export it. The four operations share one path, Executar, which
 * normalises the XML, reads the parameters, loads the datasets and calls the server. The server's
 * print settings carry everything: XML and parameter text come in, and the template, printer and
 * datasets as JSON go back. One main group of datasets holds the manifests, and four more hold the
 * transport modes, linked to it by record. The datasets are released after each operation, failed
 * or not.
 */
#include "fiscal/mdfe/qbkMDFeDamdfe.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "common/xml/XmlOutside.h"
#include "fiscal/engine/EventosRegistrados.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkSerializer5.h"
#include "fiscal/mdfe/qbkMDFeConsts.h"
#include "fiscal/mdfe/qbkMDFeException.h"
#include "fiscal/mdfe/qbkMDFeUtils.h"
#include "fiscal/mdfe/qbkMDFeXMLUtils.h"
#include "platform/server/KarstFamilies.h"
#include "platform/server/KarstX.h"

namespace fb::mdfe {

namespace fs = std::filesystem;
using fb::engine::TClientDataSet;
using fb::engine::TDataSetState;
using fb::engine::TField;

namespace {

// The whole number of a parameter, as the run time converts it: anything else (an empty text
// included) is a conversion error.
int inteiro(const std::string& texto) {
  int n = 0;
  const char* a = texto.data();
  const char* b = texto.data() + texto.size();
  // from_chars takes a minus sign but no plus, so "+2" is read from its second character.
  if (a != b && *a == '+') ++a;
  auto [fim, erro] = std::from_chars(a, b, n);
  // The whole text has to be used: "2x" stops one character early and fails, as does a number too
  // large for int.
  if (texto.empty() || a == b || erro != std::errc() || fim != b)
    throw fb::engine::EConvertError(fb::formatMessage("'%s' is not a valid integer value", texto));
  return n;
}

TField* campo(TClientDataSet& ds, std::string_view nome) { return ds.FindField(nome); }

// Every occurrence of the delimiter, without regard to case, replaced.
std::string substituirDelimitador(const std::string& texto, const std::string& delimitador, const std::string& por) {
  // An empty delimiter would add nothing to i below, and the loop could not move on.
  if (delimitador.empty()) return texto;
  std::string out;
  std::size_t i = 0;
  while (true) {
    const std::size_t p = fb::ifind(texto, delimitador, i);
    if (p == std::string::npos) break;
    out.append(texto, i, p - i);
    out += por;
    // The search goes on after the match in the source text, so a replacement that contains the
    // delimiter is not replaced again.
    i = p + delimitador.size();
  }
  out.append(texto, i, std::string::npos);
  return out;
}

}  // namespace

// The element names expected under infModal, compared with exact case. The position is also the
// index into modais_, and the name gives the configuration section ("rodo" gives "MODAL_RODO") and
// the suffix of renamed datasets, so the three change together.
const std::array<const char*, 4>& TqbkMDFeDamdfe::Modais() {
  static const std::array<const char*, 4> nomes = {"rodo", "aereo", "aquav", "ferrov"};
  return nomes;
}

TqbkMDFeDamdfe::TqbkMDFeDamdfe(fb::platform::TqbkMDFeKarstX& servidor, fb::platform::TqbkMDFeKarstUtils& utils)
    : servidor_(servidor), utils_(utils) {}

TqbkMDFeDamdfe::~TqbkMDFeDamdfe() { LiberarDataSets(); }

// Looked up in the parameter text at each call, so a change made to the settings between two
// operations is seen by the next one.
std::string TqbkMDFeDamdfe::Parametro(const std::string& chave) const {
  return utils_.ObterValorParametro(servidor_.PrintSettings().Parametros, chave);
}

std::string TqbkMDFeDamdfe::Xml() const { return servidor_.PrintSettings().Xml; }

// ---- operations ---------------------------------------------------------------------------------

void TqbkMDFeDamdfe::Imprimir() { Executar(&fb::platform::TqbkKarstX::ImprimirRelatorio); }
void TqbkMDFeDamdfe::Visualizar() { Executar(&fb::platform::TqbkKarstX::VisualizarRelatorio); }
void TqbkMDFeDamdfe::Editar() { Executar(&fb::platform::TqbkKarstX::EditarRelatorio); }
void TqbkMDFeDamdfe::Exportar() { Executar(&fb::platform::TqbkKarstX::ExportarRelatorio); }

// The order matters: PrepararConfiguracao creates dados_, which CarregarXML fills, and CarregarXML
// stores the JSON in the print settings before the server's method is called through the member
// pointer.
void TqbkMDFeDamdfe::Executar(TOperacao operacao) {
  try {
    NormalizarXML();
    CriarModais();
    PrepararConfiguracao();
    CarregarXML();
    (servidor_.*operacao)();
  } catch (...) {
    // The datasets go on failure too, and the caller still gets the original exception.
    LiberarDataSets();
    throw;
  }
  LiberarDataSets();
}

void TqbkMDFeDamdfe::CriarModais() {
  for (auto& m : modais_) m = std::make_unique<TqbkXSDMDFeDataset>();
}

void TqbkMDFeDamdfe::LiberarDataSets() {
  // The mode datasets take the main dataset as their master: they go first.
  dataSetsModais_.clear();
  // The slots are left null, which is what ModaisCriados counts and what PrepararModal tests
  // before creating them anew.
  for (auto& m : modais_) m.reset();
  if (dados_) dados_->ClearDataSets();
}

int TqbkMDFeDamdfe::ModaisCriados() const {
  return static_cast<int>(std::count_if(modais_.begin(), modais_.end(), [](const auto& m) { return m != nullptr; }));
}

// The main datasets come first, then those of the modes, and they are serialized in this order.
// The pointers own nothing and are valid only until LiberarDataSets or SetTipoDados runs.
std::vector<TQbkXSDMDFeClientDataSet*> TqbkMDFeDamdfe::DataSetsImpressao() const {
  std::vector<TQbkXSDMDFeClientDataSet*> lista;
  if (dados_)
    for (const auto& ds : dados_->GetDataSets()) lista.push_back(ds.get());
  lista.insert(lista.end(), dataSetsModais_.begin(), dataSetsModais_.end());
  return lista;
}

// ---- version and template -----------------------------------------------------------------------

void TqbkMDFeDamdfe::SetTipoDados(int tipo) {
  // The mode datasets that point at the main dataset go first.
  dataSetsModais_.clear();
  for (auto& m : modais_)
    if (m) m->ClearDataSets();
  if (dados_) dados_->ClearDataSets();
  dados_.reset();
  tipoDados_ = tipo;
  // Outside 0 to 2 there is no dados_ at all, though tipoDados_ keeps the value.
  if (tipo < 0 || tipo > 2) return;
  dados_ = std::make_unique<TqbkXsdMDFeDados>();
  // The hook is set before any dataset exists, so that PreencherFrases can add its fields while a
  // dataset is still being built.
  dados_->OnBeforeCreateNewDataSet = [this](TQbkXSDMDFeClientDataSet* ds) { PreencherFrases(ds); };
}

std::string TqbkMDFeDamdfe::ObterModelo() {
  // Only 2 selects the landscape template; every other value takes the portrait one.
  const std::string& modelo = StrToModeloImpressao(modeloImpressao_) == 2 ? modeloPaisagem_ : modeloRetrato_;
  if (modelo.empty()) return modelo;
  // Templates are found without regard to letter case.
  const std::string achado = fb::engine::resolvePath(modelo);
  // When nothing is found on disk the configured path is returned as it was written.
  return achado.empty() ? modelo : achado;
}

// ---- NormalizarXML ------------------------------------------------------------------------------

void TqbkMDFeDamdfe::NormalizarXML() {
  auto& ps = servidor_.PrintSettings();
  // A manifest written in another encoding is read as its declaration says.
  ps.Xml = fb::xml::toUtf8(ps.Xml);
  // Text that is refused here is left as it stands: LerMDFes parses it later with parseJoined and
  // raises the error, with line and column when known.
  if (!utils_.XmlValido(ps.Xml)) return;
  std::string raiz;
  if (utils_.ConsultarXPath(ps.Xml, "/*[local-name()=\"mdfeProc\"]", false, "", raiz)) return;
  std::string mdfe;
  // Under any other root only the MDFe is carried over: an enviMDFe holding idLote and MDFe
  // becomes an mdfeProc holding just the MDFe.
  if (!utils_.ConsultarXPath(ps.Xml, ".//*[local-name()=\"MDFe\"]", false, "", mdfe) || mdfe.empty())
    throw EqbkMDFeReportException("Conteúdo do XML é inválido");
  ps.Xml = "<mdfeProc>" + mdfe + "</mdfeProc>";
}

// ---- PrepararConfiguracao -----------------------------------------------------------------------

void TqbkMDFeDamdfe::PrepararConfiguracao() {
  auto& ps = servidor_.PrintSettings();
  // The number of copies is required: an empty parameter raises a conversion error here, before
  // any dataset is loaded.
  ps.Copias = inteiro(Parametro("QtdeCopias"));
  ps.Impressora = Parametro("Impressora");
  ps.ArquivoDestino = Parametro("SalvarComo");
  ps.FormatoExportacao = Parametro("FormatoExportacao") == "2" ? 2 : 1;
  modeloRetrato_ = Parametro("ModeloRetrato");
  modeloPaisagem_ = Parametro("ModeloPaisagem");
  lineDelimiter_ = Parametro("LineDelimiter");
  modeloImpressao_ = Parametro("ModeloImpressao");
  const std::string rtm = Parametro("ArquivoRtm");
  // An explicit ArquivoRtm wins over the choice by orientation. ObterModelo uses the three
  // template members, so they have to be read above.
  ps.Modelo = rtm.empty() ? ObterModelo() : rtm;
  ps.Logotipo = Parametro("LogotipoEmitente");

  // This replaces dados_ with a new object, so each setting stored in it has to come afterwards.
  // The number of the version stays in tipoDados_, where 2 and above turn on the QR code.
  SetTipoDados(static_cast<int>(StrToVersaoManual(Parametro("VersaoManual"))));

  dados_->FraseContingencia = Parametro("FraseContingencia");
  // A preview prints its own phrase in place of the configured one.
  dados_->FraseHomologacao =
      fb::iequals(Parametro("PreverMDFe"), "true") ? std::string(kFrasePrevisao) : Parametro("FraseHomologacao");
  // The stamp prints only for "1". An empty parameter turns it off without reading the phrase.
  if (const std::string tarja = Parametro("ImprimirTarjaCanceladaEncerrada"); !tarja.empty()) {
    dados_->ImprimirTarjaCanceladaEncerrada = tarja == "1";
    dados_->FraseCanceladaEncerrada = Parametro("FraseCanceladaEncerrada");
  } else {
    dados_->ImprimirTarjaCanceladaEncerrada = false;
  }
  dados_->ImprimirComposicaoCarga = Parametro("ImprimirComposicaoCarga");

  dados_->QrCodMDFe.clear();
  const std::string xml = Xml();
  // The plain text search comes first, so the XPath query is spared for a manifest without the
  // element.
  if (tipoDados_ >= 2 && fb::ifind(xml, "qrCodMDFe") != std::string::npos) {
    std::string qr;
    if (utils_.XmlValido(xml) && utils_.ConsultarXPath(xml, "//*[local-name()=\"qrCodMDFe\"]", true, "", qr))
      dados_->QrCodMDFe = qr;
  }

  // Section and mapping file have to be set before LoadConfigSection, and ValidarConfiguracao
  // comes last because it checks the element name and schema file held by dados_ after loading.
  dados_->SetConfigSection("DAMDFE");
  const std::string mapeamento = Parametro("MappingFile");
  const std::string arquivo = mapeamento.empty() ? std::string() : fb::engine::resolvePath(mapeamento);
  std::error_code ec;
  if (arquivo.empty() || !fs::is_regular_file(arquivo, ec))
    throw EqbkMDFeCheckParamsException("MappingFile não configurado ou arquivo inexistente.");
  dados_->SetMappingFileName(arquivo);
  dados_->LoadConfigSection();
  debugMode_ = fb::iequals(Parametro("DebugMode"), "true");
  ValidarConfiguracao();
}

void TqbkMDFeDamdfe::ValidarConfiguracao() {
  // One template of the two is enough, but one is demanded even when ArquivoRtm names the file to
  // print.
  if (modeloRetrato_.empty() && modeloPaisagem_.empty())
    throw EqbkMDFeCheckParamsException(
        "Modelos paisagem e retrato não configurados. Favor configurar ao menos um dos dois.");
  if (dados_->GetXSDElementName().empty()) throw EqbkMDFeCheckParamsException("XSDElementName não configurado.");
  if (dados_->GetXsdFile().empty()) throw EqbkMDFeCheckParamsException("XsdFile não configurado.");
}

// ---- the print datasets -------------------------------------------------------------------------

void TqbkMDFeDamdfe::PreencherFrases(TQbkXSDMDFeClientDataSet* dataSet) {
  // The hook runs for each new dataset, but the phrases belong to the manifest's root record only.
  if (!dataSet || dataSet->Name() != "mdfeProc") return;
  for (const char* nome : {"FraseHomologacao", "FraseContingencia", "ImprimirComposicaoCarga",
                           "ImprimirTarjaCanceladaEncerrada", "TarjaCancelada"}) {
    // The default contingency phrase has 85 characters (92 bytes in UTF-8), which stays under the
    // 100 given here.
    auto f = std::make_unique<TqbkXSDMDFeStringField>(100);
    f->SetFieldName(nome);
    // The documents built by LerMDFes hold only MDFe and protMDFe under mdfeProc, so these paths
    // match nothing there; PreencherDadosAdicionais supplies the values.
    f->SetXPath({dataSet->Name() + "/" + nome});
    dataSet->AddField(std::move(f));
  }
  // It runs at every post of a record, both while the XML is loaded and when CarregarXML edits the
  // record again.
  dataSet->BeforePost = [this](TClientDataSet& ds) { PreencherDadosAdicionais(ds); };
  AjustarTamanhoCamposImpressao(*dataSet);
}

void TqbkMDFeDamdfe::PreencherDadosAdicionais(TClientDataSet& dataSet) {
  auto gravar = [&](const char* nome, const std::string& valor) {
    // The fields depend on the mapping in use, so a missing one is passed over.
    if (TField* f = campo(dataSet, nome)) f->SetAsString(valor);
  };
  // A manifest issued in contingency shows the phrase in its protocol's place until it is
  // authorised; once authorised, its protocol.
  TField* protocolo = campo(dataSet, "nProt_9");
  if (TField* tpEmis = campo(dataSet, "tpEmis_15");
      tpEmis && tpEmis->AsString() == "2" && (!protocolo || fb::trim(protocolo->AsString()).empty()))
    gravar("nProt_9", dados_->FraseContingencia);
  gravar("FraseHomologacao", dados_->FraseHomologacao);
  gravar("FraseContingencia", dados_->FraseContingencia);
  gravar("QrCodMDFe", dados_->QrCodMDFe);
  gravar("ImprimirComposicaoCarga", dados_->ImprimirComposicaoCarga);
  gravar("TarjaCancelada", dados_->TarjaCancelada);
  // The field receives the phrase itself, not the flag; it is left alone when the stamp is off.
  if (dados_->ImprimirTarjaCanceladaEncerrada) gravar("ImprimirTarjaCanceladaEncerrada", dados_->FraseCanceladaEncerrada);
}

// ---- CarregarXML --------------------------------------------------------------------------------

std::string TqbkMDFeDamdfe::PastaDepuracao() const {
  // The program folder (the robot's home), never the process's working folder.
  try {
    // The file name is appended directly to the result, so the folder has to end with a separator.
    return ObterDiretorioAplicacao();
  } catch (const std::exception&) {
    return utils_.ObterPastaConfiguracao();
  }
}

// Splits the text into one entry per manifest, each with a complete mdfeProc document of its own,
// so that CarregarXML can load them one by one and give each its own QR code and stamp.
void TqbkMDFeDamdfe::LerMDFes(const std::string& xml) {
  mdfes_.clear();
  fb::xml::Document doc;
  try {
    // A lot joined from files carries one declaration per manifest; only the text of each value
    // prints (comments and CDATA sections of other systems).
    doc = fb::xml::parseJoined(xml);
  } catch (const fb::xml::XmlError& e) {
    throw EqbkMDFeReportException(
        "Conteúdo do XML é inválido: " + e.reason() +
        (e.line() > 0 ? " (linha " + std::to_string(e.line()) + ", coluna " + std::to_string(e.column()) + ")" : std::string()));
  }
  // Keys whose cancellation the text carries with the authority's registration.
  const std::vector<std::string> cancelados = fb::engine::ChavesCanceladas(doc.root(), "MDFe");
  for (fb::xml::Node mdfe : fb::xml::elementsNamed(doc.root(), "MDFe")) {
    fb::xml::Node inf = mdfe.childElement("infMDFe");
    if (!inf) continue;
    // The protocol of this manifest: the protMDFe that follows it, before any other manifest.
    fb::xml::Node prot;
    // With the siblings MDFe A, MDFe B and protMDFe, the scan from A stops at B and finds none, so
    // the protocol goes to B alone.
    for (fb::xml::Node irmao = mdfe.nextSibling(); irmao && !prot; irmao = irmao.nextSibling()) {
      if (irmao.type() != fb::xml::NodeType::Element) continue;
      if (irmao.localName() == "MDFe") break;
      if (irmao.localName() == "protMDFe") prot = irmao;
    }
    MDFeImpressao m;
    m.infMDFe = fb::xml::xmlWithoutDefaultNamespace(inf, kNamespaceMDFe);
    // The namespace is declared once on the root, which is why the parts copied below go in
    // without their own default declaration.
    m.documento = std::string("<mdfeProc xmlns=\"") + kNamespaceMDFe + "\"><MDFe>";
    for (fb::xml::Node f = mdfe.firstChild(); f; f = f.nextSibling())
      if (f.type() == fb::xml::NodeType::Element) m.documento += fb::xml::xmlWithoutDefaultNamespace(f, kNamespaceMDFe);
    m.documento += "</MDFe>" + (prot ? fb::xml::xmlWithoutDefaultNamespace(prot, kNamespaceMDFe) : std::string()) + "</mdfeProc>";
    m.qrCode = fb::xml::childText(mdfe, {"infMDFeSupl", "qrCodMDFe"});
    const std::string id = inf.attribute("Id").value_or("");
    // The Id is "MDFe" followed by the key, so dropping four characters leaves the 44 digits that
    // the list of cancelled keys is compared with.
    const std::string chave = id.size() > 4 ? id.substr(4) : id;
    // Either sign is enough: status 101 in the manifest's own protocol, or a registered
    // cancellation for its key elsewhere in the text.
    m.cancelado = (prot && fb::xml::childText(prot, {"infProt", "cStat"}) == "101") ||
                  std::find(cancelados.begin(), cancelados.end(), chave) != cancelados.end();
    mdfes_.push_back(std::move(m));
  }
}

void TqbkMDFeDamdfe::CarregarXML() {
  const std::string original = Xml();
  if (fb::trim(original).empty()) throw EqbkMDFeReportException("XML para impressão do Damdfe está vazio.");
  LerMDFes(original);
  const int quantos = static_cast<int>(mdfes_.size());

  // Each manifest's own QR code (from manual 3.00a on), else the one PrepararConfiguracao read.
  const std::string qrGeral = dados_->QrCodMDFe;
  for (int i = 0; i < quantos; ++i) {
    const std::string& documento = mdfes_[i].documento;
    // The QR code and the stamp are set before LoadFromXml, because PreencherDadosAdicionais
    // copies them into the record as it is posted.
    dados_->QrCodMDFe = tipoDados_ >= 2 && !mdfes_[i].qrCode.empty() ? mdfes_[i].qrCode : qrGeral;
    dados_->TarjaCancelada = mdfes_[i].cancelado ? kTarjaCancelada : "";
    TQbkXSDMDFeClientDataSet* proc = dados_->FindDataSet("mdfeProc");
    // The datasets accumulate over the loop, so this count tells the records of earlier manifests
    // from those about to be added.
    const int antes = proc ? proc->RecordCount() : 0;
    dados_->LoadFromXml(documento);

    // The records this manifest added (each keeps the QR code it was loaded with).
    if ((proc = dados_->FindDataSet("mdfeProc"))) {
      proc->First();
      // Records of earlier manifests are stepped over, not edited: posting them again would run
      // PreencherDadosAdicionais and put this manifest's QR code in them.
      for (int k = 0; k < antes && !proc->Eof(); ++k) proc->Next();
      for (; !proc->Eof(); proc->Next()) {
        proc->Edit();
        // With the delimiter "|", the text "a|b" prints on two lines.
        if (TField* f = campo(*proc, "infCpl_80")) f->SetAsString(substituirDelimitador(f->AsString(), lineDelimiter_, "\r\n"));
        proc->Post();
      }
    }
    if (debugMode_) {
      const std::string pasta = PastaDepuracao();
      utils_.GravarArquivo(utils_.PrepararXml(documento), pasta + "XmlDamdfe.xml");
      utils_.GravarArquivo(utils_.PrepararXml(dados_->GetXML()), pasta + "XmlDados.xml");
    }
  }

  // The modes come after the whole main load, since PrepararModal walks the main records and its
  // datasets have to be in the list serialized below.
  PrepararModal();

  std::vector<fb::engine::TDataSource*> fontes;
  for (TQbkXSDMDFeClientDataSet* ds : DataSetsImpressao()) fontes.push_back(ds->DataSource());
  std::string json;
  fb::engine::SerializeDataSets(&fontes, json);
  servidor_.PrintSettings().DadosImpressao = json;
}

// ---- PrepararModal ------------------------------------------------------------------------------

void TqbkMDFeDamdfe::PrepararModal() {
  if (dados_->GetDataSets().begin() == dados_->GetDataSets().end())
    throw EqbkMDFeReportException("Os datasets de impressão do Damdfe não foram criados.");
  // The first dataset is taken as the main one; it must hold one record per manifest, in the order
  // of mdfes_.
  TQbkXSDMDFeClientDataSet* principal = dados_->GetDataSets().begin()->get();
  if (!modais_[0]) CriarModais();

  for (std::size_t m = 0; m < Modais().size(); ++m) {
    TqbkXSDMDFeDataset& modal = *modais_[m];
    modal.SetConfigSection(std::string("MODAL_") + fb::upper(Modais()[m]));
    modal.SetMappingFileName(dados_->GetMappingFileName());
    modal.GenerateDataSets();
    // A mode whose section yields no dataset is left out of the print data.
    if (modal.GetDataSets().begin() == modal.GetDataSets().end()) continue;
    TQbkXSDMDFeClientDataSet* primeiro = modal.GetDataSets().begin()->get();
    // The dataset is closed to receive the extra field and then created again with it.
    primeiro->Close();
    auto handle = std::make_unique<TQbkMDFeHandleField>();
    handle->SetFieldName("HANDLE_" + principal->Name());
    handle->MirroredDataSet = principal;
    primeiro->AddField(std::move(handle));
    primeiro->CreateDataSet();
    // Each mode record is a detail of a manifest: its handle field is matched with the XSDDS_ID of
    // the main record, so the report shows a manifest with its own mode only.
    primeiro->SetMasterSource(principal->DataSource());
    primeiro->SetIndexFieldNames("HANDLE_" + principal->Name());
    primeiro->SetMasterFields("XSDDS_ID");
    for (const auto& ds : modal.GetDataSets()) {
      // The list is taken anew at each step, so it includes the modes already added: a name used
      // before and met again under "aereo" gets the ending "_aereo".
      const auto lista = DataSetsImpressao();
      if (std::any_of(lista.begin(), lista.end(), [&](const auto* d) { return fb::iequals(d->Name(), ds->Name()); }))
        ds->SetName(ds->Name() + "_" + Modais()[m]);
      dataSetsModais_.push_back(ds.get());
    }
  }

  int i = 0;
  // The main dataset stands on the manifest's record while its mode is loaded at the end of the
  // loop, as the handle field refers to that dataset.
  for (principal->First(); !principal->Eof(); principal->Next(), ++i) {
    const std::string bloco = i < static_cast<int>(mdfes_.size()) ? mdfes_[i].infMDFe : std::string();
    if (!IsValidXml(bloco))
      throw CreateFmt<EqbkMDFeReportException>("Conteúdo do %dº MDF-e do lote é inválido", i + 1);
    TqbkXPath xp;
    xp.LoadXML(bloco);
    if (!xp.SelectNode("//*[local-name()=\"modal\"]"))
      throw EqbkMDFeReportException(
          "Não foi possível descobrir o modal utilizado (campo \"modal\" não foi encontrado)");
    const std::string codigo = xp.GetNode().text();
    const int n = inteiro(fb::trim(codigo));
    // The code only has to lie between 1 and 4; the dataset is chosen further down by the name of
    // the element.
    if (n < 1 || n > 4) throw CreateFmt<EqbkMDFeReportException>("Modal presente no Xml não é suportado: \"%s\"", codigo);
    // A manifest without infModal is accepted and adds no mode record.
    if (!xp.SelectNode("//*[local-name()=\"infModal\"]")) continue;
    // Exactly one child is accepted, so an empty infModal fails as well.
    if (!xp.SelectNodes("//*[local-name()=\"infModal\"]/*") || xp.GetNodeList().size() != 1)
      throw EqbkMDFeReportException("Conteúdo dos modais inválido (encontrado mais de um nó de modal)");
    std::string filho, nome;
    utils_.ConsultarXPath(bloco, "//*[local-name()=\"infModal\"]/*", false, "", filho);
    // local-name() drops a namespace prefix, so the result can be compared directly with the names
    // in Modais().
    utils_.ConsultarXPath(bloco, "local-name(//*[local-name()=\"infModal\"]/*)", true, "", nome);
    int indice = -1;
    for (std::size_t k = 0; k < Modais().size(); ++k)
      if (nome == Modais()[k]) indice = static_cast<int>(k);
    if (indice < 0) throw CreateFmt<EqbkMDFeReportException>("Modal presente no Xml não é suportado: \"%s\"", nome);
    modais_[indice]->LoadFromXml(filho);
  }
}

}  // namespace fb::mdfe
