// The print data of an NF-e: the datasets the DANFE layouts read, filled from an authorised note
// (one or several, nfeProc or bare NFe), and the small datasets of a correction letter, a
// cancellation event and a note summary. The print front hands their records to the print engine
// as data (DataSetsToReportData, fiscal/engine); GerarJson writes the same as print-data JSON.
//
// The dataset names, their field names, order and sizes and the order of the master-detail links
// are an exchange format with the layouts: they never change. Every field holds text as the
// readers format it (numbers in the Brazilian display form, dates dd/mm/yyyy).
//
// Details keep each record with the master record it was read for (the engine's record tie), so
// notes of equal number, and items of equal number in different notes, keep their own details.
#pragma once

#include "fiscal/engine/qbkDataSet2.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeType.h"
#include "fiscal/nfe/component/qbkNFeDanfeIntf.h"
#include "fiscal/nfe/print/DanfeNumeros.h"
#include "platform/server/KarstUtils.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fb::xml {
class Document;
}

namespace fb::nfe {

class TqbkValoresTag;

using fb::engine::TDataSource;
using fb::engine::TqbkDataSet;
using fb::platform::TqbkKarstUtils;

// Read/write property with a getter Name() and a setter SetName(v).
#define FB_DANFE_PROP(Tipo, Nome, Padrao)                          \
 public:                                                           \
  const Tipo& Nome() const { return Nome##_; }                     \
  void Set##Nome(Tipo valor) { Nome##_ = std::move(valor); }       \
                                                                   \
 private:                                                          \
  Tipo Nome##_ = Padrao;

// The DANFE datasets, by their place in the object (not the order of any list).
enum class DanfeDS {
  Dados,
  DadosItens,
  vol,
  DadosCobranca,
  DadosFatura,
  DadosLotesMedicamento,
  DadosLotesRastreabilidade,
  DadosVeiculosNovos,
  DadosNFeReferenciada,
  DadosNF1AReferenciada,
  DadosNFProdutorRuralReferenciada,
  DadosCupomFiscalReferenciado,
  DadosCTeReferenciado,
  DadosPagamento,
  DadosDeclaracoesImportacao,
  DadosLocalRetirada,
  DadosLocalEntrega,
  DadosObsCont,
};
inline constexpr int kDanfeDataSets = 18;

// The phrases the print front gives a new DANFE data object.
inline constexpr const char* kFraseContingenciaPadrao =
    "DANFE em Contingência - impresso em decorrência de problemas técnicos";
inline constexpr const char* kFraseHomologacaoPadrao = "SEM VALOR FISCAL";
// The phrase of a note issued under EPEC, in the national manual's words.
inline constexpr const char* kFraseContingenciaEpec =
    "DANFE impresso em contingência - EPEC regularmente recebido pela Receita Federal do Brasil";

// The DANFE print data. The manual version decides the shape (vm60: 17 datasets; others: 15).
class TqbkNFeDanfeDados {
 public:
  explicit TqbkNFeDanfeDados(TVersaoManual versao);
  virtual ~TqbkNFeDanfeDados();
  TqbkNFeDanfeDados(const TqbkNFeDanfeDados&) = delete;
  TqbkNFeDanfeDados& operator=(const TqbkNFeDanfeDados&) = delete;

  TVersaoManual VersaoManual() const { return versao_; }

  // ---- datasets and their data sources (null when the version has no such dataset)
  TqbkDataSet* DataSet(DanfeDS ds) const { return dataSets_[static_cast<int>(ds)].get(); }
  TDataSource* Fonte(DanfeDS ds) const { return fontes_[static_cast<int>(ds)].get(); }
  TDataSource* DataSource() const { return Fonte(DanfeDS::Dados); }
  TDataSource* DataSourceItens() const { return Fonte(DanfeDS::DadosItens); }
  TDataSource* DataSourceVolume() const { return Fonte(DanfeDS::vol); }
  TDataSource* DataSourceCobranca() const { return Fonte(DanfeDS::DadosCobranca); }
  TDataSource* DataSourceFatura() const { return Fonte(DanfeDS::DadosFatura); }
  TDataSource* DataSourceMed() const { return Fonte(DanfeDS::DadosLotesMedicamento); }
  TDataSource* DataSourceRastro() const { return Fonte(DanfeDS::DadosLotesRastreabilidade); }
  TDataSource* DataSourceVeic() const { return Fonte(DanfeDS::DadosVeiculosNovos); }
  TDataSource* DataSourceRefNFe() const { return Fonte(DanfeDS::DadosNFeReferenciada); }
  TDataSource* DataSourceRefNF1A() const { return Fonte(DanfeDS::DadosNF1AReferenciada); }
  TDataSource* DataSourceRefProdutor() const { return Fonte(DanfeDS::DadosNFProdutorRuralReferenciada); }
  TDataSource* DataSourceRefCupomFiscal() const { return Fonte(DanfeDS::DadosCupomFiscalReferenciado); }
  TDataSource* DataSourceRefCTe() const { return Fonte(DanfeDS::DadosCTeReferenciado); }
  TDataSource* DataSourcePagamento() const { return Fonte(DanfeDS::DadosPagamento); }
  TDataSource* DataSourceDeclaracoesImportacao() const { return Fonte(DanfeDS::DadosDeclaracoesImportacao); }
  TDataSource* DataSourceLocalRetirada() const { return Fonte(DanfeDS::DadosLocalRetirada); }
  TDataSource* DataSourceLocalEntrega() const { return Fonte(DanfeDS::DadosLocalEntrega); }
  TDataSource* DataSourceObsCont() const { return Fonte(DanfeDS::DadosObsCont); }
  // The existing datasets, by name (without regard to case); null when absent.
  TqbkDataSet* DataSetPorNome(const std::string& nome) const;
  // The data sources in the order the print front hands them to the engine (the volume
  // dataset travels as a detail of Dados and is not listed).
  std::vector<TDataSource*> ListaImpressao() const;
  // SerializeDataSets of ListaImpressao.
  std::string GerarJson() const;

  // ---- the fill
  // Fills the datasets from Xml (one Dados record per note). Raises
  // EqbkNFeExportarPreverDanfeException for XML that is not well formed, EqbkNFeReportException
  // for a note that may not be printed, and the date and conversion failures of the readers.
  void PreencherDanfe();
  // The same with a parse of Xml as it is: the fill reads the notes from it instead of parsing
  // them again wherever both parses give the same elements, and lets it go (empties it) once it
  // read them, whether it took it or not.
  void PreencherDanfe(fb::xml::Document* lido);
  // Empties every dataset of the version.
  void LimparDatasets();
  // Number of infNFe elements of Xml.
  virtual int ContarNotas();
  // The text of the index-th note (0-based) as the fill reads it.
  std::string ObterNota(int indice);

  // ---- shared routines
  // XML number text to the display form: "" -> "0,00", 1234567.89 -> 1.234.567,89, 15 -> 15.
  static std::string FormatarValor(const std::string& valor);
  // "<name>value</name>" of the first element of that name, XML-decoded; with `substituir`
  // each LineDelimiter becomes a carriage return.
  std::string ObterElemento(const std::string& nome, const std::string& xml, bool substituir);
  // Numeric state code of an abbreviation (the 27 states and "EX" = 99); "" when unknown.
  std::string CodigoUF(const std::string& uf) const;
  // Splits the complementary information into what fits the box (rows x columns) and the
  // continuation page (with its heading). Columns below 1 count as 68.
  void SepararInfCpl(const std::string& texto, std::string& mantido, std::string& continuacao, int maxLinhas,
                     int maxColunas) const;
  // Word wrap of the box: the kept text and the continuation (without heading).
  static std::pair<std::string, std::string> QuebrarTextoInfCpl(int largura, int linhas, const std::string& texto);
  // True when a display amount (1.234,50) is greater than zero.
  static bool ValorPositivo(const std::string& texto);
  // The text without "<![CDATA[" and "]]>" (any letter case).
  static std::string RemoverCData(const std::string& texto);
  TqbkKarstUtils& ObterKarstUtils();

  // ---- settings (published properties)
  FB_DANFE_PROP(std::string, Xml, {})
  FB_DANFE_PROP(std::string, FraseContingencia, {})
  FB_DANFE_PROP(std::string, FraseHomologacao, {})
  FB_DANFE_PROP(std::string, ProtocoloDPEC, {})
  FB_DANFE_PROP(std::string, DataHoraDPEC, {})
  FB_DANFE_PROP(std::string, ProtocoloEPEC, {})
  FB_DANFE_PROP(std::string, DataHoraEPEC, {})
  FB_DANFE_PROP(std::string, LineDelimiter, {})
  FB_DANFE_PROP(bool, ValidarRegrasNegocio, true)
  FB_DANFE_PROP(int, InfCplMaxCol, 68)
  FB_DANFE_PROP(int, InfCplMaxRow, 7)
  FB_DANFE_PROP(bool, ImprimirVolume, false)
  FB_DANFE_PROP(bool, ImprimirDuplicata, false)
  FB_DANFE_PROP(bool, ImprimirTarjaCancelada, false)
  FB_DANFE_PROP(bool, MensagemPartilhaAutomatica, false)
  FB_DANFE_PROP(bool, MensagemFCP, false)
  FB_DANFE_PROP(bool, ImprimirUnidadeTributada, false)
  FB_DANFE_PROP(std::string, DiretorioLogErro, {})
  FB_DANFE_PROP(bool, ImprimirObsCont, false)
  FB_DANFE_PROP(TImprimirFrenteVersoKind, ImprimirFrenteVerso, fvDesabilitado)
  FB_DANFE_PROP(bool, ImprimirLocalRetiradaEntrega, false)
  FB_DANFE_PROP(bool, InfCplQuebrarLinhaAut, false)
  FB_DANFE_PROP(std::string, ConfigTextoRodapeEsq, {})
  FB_DANFE_PROP(std::string, ConfigTextoRodapeDir, {})
  FB_DANFE_PROP(bool, ImprimirTarjaDenegada, false)
  FB_DANFE_PROP(bool, MensagemIcmsDesonerado, false)
  FB_DANFE_PROP(std::string, EmailEmitente, {})

 protected:
  // ---- overridable readers (the version classes replace or extend them)
  virtual void PreencherItens(const std::string& item, const std::string& numeroItem);
  virtual void PreencherCodBarra();
  virtual void PreencherTransporte();
  virtual void PreencherLotesMedicamento(const std::string& prod);
  virtual void PreencherMedicamentoItem(const std::string& item);
  virtual void PreencherDados();
  virtual void ValidarAutorizacao() = 0;
  virtual int ObterTipoEmissao() = 0;

  // ---- header readers
  void PreencherFrases(const std::string& ide);
  // The protocol and registration time of the note's EPEC, when the text beside the note carries
  // the authority's registration of it (event 110140, cStat 135 or 136); empty otherwise.
  std::pair<std::string, std::string> RegistroEpec();
  void PreencherEmitente();
  void PreencherDestinatario();
  void PreencherTotais();
  void PreencherTotaisISSQN();
  void PreencherRetencoes();
  void PreencherTroco();
  void PreencherVeiculoTransporte();
  bool ExtrairPlacaInfCpl(std::string& placa, std::string& uf);
  void ResumirVolumes();
  void CopiarVolume();
  void PreencherDuplicatas();
  void PreencherPagamento();
  // ---- item readers
  // The items of the indice-th note of the fill.
  void PreencherListaItens(int indice);
  void PreencherIcmsItem(const std::string& item);
  void PreencherPisItem(const std::string& item);
  void PreencherCofinsItem(const std::string& item);
  void PreencherImportacaoItem(const std::string& item);
  void PreencherVeiculoItem(const std::string& item);
  void PreencherObservacaoItem(const std::string& item);
  // The current item's values added to the note's item sums; the sums written to Dados.
  void SomarTotaisItens();
  void GravarTotaisItens();
  // ---- references
  void PreencherReferencias(int indice);
  // ---- complementary information
  void PreencherInfCpl();
  std::string TextosPartilha(std::string& msgDest, std::string& msgFcpDest, std::string& msgRemet);
  std::string PreencherObsCont(const std::string& infAdic);
  std::string EscaparInfAdic(const std::string& infAdic);
  std::string TextoDuplicatas();
  std::string TextoVolumes();
  std::string TextoTotaisFCP();
  std::string TextoIcmsDesonerado();
  // ---- delivery, pick-up, invoice and volumes
  void PreencherEntrega();
  void PreencherFatura();
  void PreencherVolumes();
  void PreencherLocal(DanfeDS ds, const std::string& elemento);

  // ---- helpers for the readers
  TqbkDataSet& D(DanfeDS ds) const { return *DataSet(ds); }
  // Writes a field of the dataset (looked up without regard to case).
  void Gravar(DanfeDS ds, std::string_view campo, const std::string& valor) const;
  std::string Ler(DanfeDS ds, std::string_view campo) const;
  // The field of that name (without regard to case); with obrigatorio, one that is absent throws
  // as FieldByName does, else it is null.
  fb::engine::TField* Campo(DanfeDS ds, std::string_view campo, bool obrigatorio = true) const;
  // ObterValorTag(tag, texto), from a pass over the text when `texto` is the item being filled
  // or the note (nota_).
  std::string ValorTag(const std::string& tag, const std::string& texto) const;
  // Values of the note text (raw) and of a group.
  std::string Raw(const std::string& tag) const;
  std::string Grupo(const std::string& nome, bool substituir = false);
  // True when the note text is of layout 3.10 or 4.00.
  bool LeiauteComFuso() const;
  std::vector<std::string> Listar(const std::string& xml, const std::string& xpath, const std::string& ns = {});
  // The same for an expression that selects only elements named `elemento`, in a text cut out of
  // the fill's parse (well formed).
  std::vector<std::string> ListarSeHouver(const std::string& xml, const std::string& xpath, const char* elemento);
  // The index-th infNFe (or, with nfeProc, nfeProc) element of Xml as text; "" when there is none.
  std::string NoNFe(int indice, bool nfeProc) const;

  std::string nota_;  // the text of the note being filled
  std::string obsContTodas_;  // every observation field of the note, whatever ImprimirObsCont says

 private:
  void CriarCampos();
  void AdicionarCampo(TqbkDataSet& ds, const std::string& nome, int tamanho);

  // While PreencherDanfe fills, what it reads of Xml, cut out by one parse of it: the infNFe and
  // nfeProc elements (the count of notes, the validation and each note read them many times) and,
  // for each infNFe, its det elements with their number and its NFref elements.
  struct ItemLido {
    std::string xml;     // without the NF-e namespace declaration on its start tag
    std::string numero;  // its first attribute (nItem)
  };
  // What the bar code and the payments read of a note's text, taken from the same parse: the Id
  // of its first infNFe of the NF-e namespace that has one, and its detPag elements.
  struct NoLido {
    std::string id;
    std::vector<std::string> detPag;
  };
  struct NotasLidas {
    bool comInfNFe = true;  // false: the infNFe texts were not cut out (nor kept)
    std::vector<std::string> infNFe, nfeProc;
    std::vector<NoLido> infNFeLidos, nfeProcLidos;  // one for each of infNFe / nfeProc
    std::vector<std::vector<ItemLido>> itens;
    std::vector<std::vector<std::string>> referencias;
  };
  static std::unique_ptr<NotasLidas> LerNotas(const fb::xml::Document& doc, bool comInfNFe);
  std::unique_ptr<NotasLidas> notasLidas_;
  // What was read of nota_ while it is the text NoNFe gave; null once it was changed, or when it
  // came from elsewhere.
  mutable const NoLido* notaLida_ = nullptr;
  // While an item is filled, the tags of its text (as LerNotas cut it out), found in one pass.
  const TqbkValoresTag* tagsItem_ = nullptr;
  // The tags of nota_, found in one pass on the first search after it changed; it is known for
  // the text at that place and of that size, and is let go wherever the fill changes nota_.
  mutable std::unique_ptr<TqbkValoresTag> tagsNota_;
  mutable const char* tagsNotaDados_ = nullptr;
  mutable std::size_t tagsNotaTamanho_ = 0;
  // While a note's items are filled, its sums of item fields so far (none: no item had the field).
  std::array<std::optional<danfe::Moeda>, 10> somasItens_;

  TVersaoManual versao_;
  std::array<std::unique_ptr<TqbkDataSet>, kDanfeDataSets> dataSets_;
  std::array<std::unique_ptr<TDataSource>, kDanfeDataSets> fontes_;
  // Looked up by the name as the readers write it, without making a string of it.
  struct HashNome {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  mutable std::array<std::unordered_map<std::string, int, HashNome, std::equal_to<>>, kDanfeDataSets> posicoesCampos_;
  std::unique_ptr<TqbkKarstUtils> utils_;
};

// ---- the version classes -------------------------------------------------------------------

class TqbkNFeDanfeDados202 : public TqbkNFeDanfeDados {
 public:
  TqbkNFeDanfeDados202() : TqbkNFeDanfeDados202(vm202a) {}

 protected:
  explicit TqbkNFeDanfeDados202(TVersaoManual v) : TqbkNFeDanfeDados(v) {}
  void PreencherDados() override;
  void PreencherTransporte() override;
  void ValidarAutorizacao() override;
  int ObterTipoEmissao() override { return 1; }
};

class TqbkNFeDanfeDados30 : public TqbkNFeDanfeDados202 {
 public:
  TqbkNFeDanfeDados30() : TqbkNFeDanfeDados30(vm30) {}

 protected:
  explicit TqbkNFeDanfeDados30(TVersaoManual v) : TqbkNFeDanfeDados202(v) {}
  void PreencherDados() override;
  void PreencherCodBarra() override;
  void ValidarAutorizacao() override;
  int ObterTipoEmissao() override;
};

class TqbkNFeDanfeDados40 : public TqbkNFeDanfeDados30 {
 public:
  TqbkNFeDanfeDados40() : TqbkNFeDanfeDados40(vm40) {}

 protected:
  explicit TqbkNFeDanfeDados40(TVersaoManual v) : TqbkNFeDanfeDados30(v) {}
  void PreencherItens(const std::string& item, const std::string& numeroItem) override;
  void PreencherTransporte() override;
  void PreencherDados() override;
};

class TqbkNFeDanfeDados50 : public TqbkNFeDanfeDados40 {
 public:
  TqbkNFeDanfeDados50() : TqbkNFeDanfeDados50(vm50) {}

 protected:
  explicit TqbkNFeDanfeDados50(TVersaoManual v) : TqbkNFeDanfeDados40(v) {}
};

class TqbkNFeDanfeDados50a : public TqbkNFeDanfeDados50 {
 public:
  TqbkNFeDanfeDados50a() : TqbkNFeDanfeDados50(vm50a) {}
};

class TqbkNFeDanfeDados60 : public TqbkNFeDanfeDados50 {
 public:
  TqbkNFeDanfeDados60() : TqbkNFeDanfeDados50(vm60) {}

 protected:
  void PreencherItens(const std::string& item, const std::string& numeroItem) override;
  void PreencherLotesMedicamento(const std::string&) override {}
  void PreencherMedicamentoItem(const std::string& item) override;
  virtual void PreencherRastreabilidade(const std::string& prod);
  virtual void PreencherDeclaracoesImportacao(const std::string& prod);
};

// The DANFE data object of a manual version.
std::unique_ptr<TqbkNFeDanfeDados> CriarDanfeDados(TVersaoManual versao);

// ---- correction letter, cancellation and summary -------------------------------------------

// What the three small print-data classes share: one dataset named "Dados", its data source,
// the XML (or the name of an XML file) and the line delimiter. The utility object belongs to
// the caller.
class TqbkEventoDadosImpressao {
 public:
  virtual ~TqbkEventoDadosImpressao();
  TqbkEventoDadosImpressao(const TqbkEventoDadosImpressao&) = delete;
  TqbkEventoDadosImpressao& operator=(const TqbkEventoDadosImpressao&) = delete;

  TDataSource* DataSource() const { return fonte_.get(); }
  TqbkDataSet& DataSet() const { return *dataSet_; }
  FB_DANFE_PROP(std::string, Xml, {})
  FB_DANFE_PROP(std::string, LineDelimiter, {})

 public:
  void LimparDados();
  // Empties the dataset and fills it from Xml.
  virtual void IncluirRegistro();
  std::string GerarJson() const;

 protected:
  TqbkEventoDadosImpressao(TqbkKarstUtils* utils, const std::vector<std::pair<std::string, int>>& campos);
  virtual void PreencherDados() = 0;
  TqbkKarstUtils& ObterKarstUtils();
  // Xml, or the contents of the file it names.
  std::string Texto();
  void Gravar(const std::string& campo, const std::string& valor);

 private:
  TqbkKarstUtils* utils_;
  std::unique_ptr<TqbkKarstUtils> proprio_;
  std::unique_ptr<TqbkDataSet> dataSet_;
  std::unique_ptr<TDataSource> fonte_;
};

// The correction letter of the highest sequence number in the text.
class TqbkCCeDadosImpressao : public TqbkEventoDadosImpressao {
 public:
  explicit TqbkCCeDadosImpressao(TqbkKarstUtils* utils);

 protected:
  void PreencherDados() override;
};

class TqbkCancDadosImpressao : public TqbkEventoDadosImpressao {
 public:
  explicit TqbkCancDadosImpressao(TqbkKarstUtils* utils);
  FB_DANFE_PROP(std::string, DiretorioLogErro, {})

 protected:
  void PreencherDados() override;
};

// One record per resNFe of the text.
class TqbkResumoDadosImpressao : public TqbkEventoDadosImpressao {
 public:
  explicit TqbkResumoDadosImpressao(TqbkKarstUtils* utils);
  void IncluirRegistro() override;

 protected:
  void PreencherDados() override;
};

// An XML date-time (YYYY-MM-DDThh:mm:ss with or without zone) as dd/mm/yyyy hh:mm:ss, the clock
// time as written; empty for an empty text, the text itself when it is not a date-time.
std::string FormatarDataHoraEvento(const std::string& texto);

// ---- the print front -----------------------------------------------------------------------

// The DANFE print front: given the XML of a document and the print parameters, it reads the
// parameters into the print settings and the data objects, recognises the document (correction
// letter, cancellation, summary, else an authorised note), fills its print data, hands the JSON
// to the outside server's print settings and runs one of the four report operations.
//
// The outside objects are the caller's (the NF-e component's, through the factory that
// RegistrarDanfeNFe installs) or, built without them, the object's own, created on first use.
// The print settings live in the main object and keep every value between operations.
class TqbkNFeDanfe : public IqbkNFeDanfe {
 public:
  TqbkNFeDanfe();
  TqbkNFeDanfe(fb::platform::TqbkKarstX& karstX, TqbkKarstUtils& karstUtils);
  ~TqbkNFeDanfe() override;
  TqbkNFeDanfe(const TqbkNFeDanfe&) = delete;
  TqbkNFeDanfe& operator=(const TqbkNFeDanfe&) = delete;

  TVersaoManual Versao() const override { return versao_; }
  // Replaces the DANFE data object by the class of the version, with the default phrases.
  void SetVersao(TVersaoManual v) override;
  // The DANFE data object; made for the current version when none was made yet.
  TqbkNFeDanfeDados& Dados();
  std::string DiretorioLogErro() const override { return diretorioLogErro_; }
  void SetDiretorioLogErro(const std::string& pasta) override { diretorioLogErro_ = pasta; }
  // The document: an XML text (UTF-8 kept, anything else read as Windows-1252) or the name of
  // an XML file, which is read here, once.
  std::string XML() const override;
  void SetXML(const std::string& xml) override;
  std::string Params() const override;
  void SetParams(const std::string& params) override;

  // The four operations. Any failure reaches the caller as EqbkException with the message of
  // the first failure.
  void Imprimir() override;
  void Visualizar() override;
  void EditarModelo() override;
  void Exportar() override;

  // ---- the steps of an operation (public for the callers that need one alone)
  void CarregarParametros();
  void PrepararDadosImpressao();
  void LimparDadosImpressao();
  // The template of the document: ArquivoRtm for a correction letter, else ModeloPaisagem for
  // tpImp 2 and ModeloRetrato otherwise, expanded to an absolute path.
  std::string ObterArquivoModelo();
  bool IsCCe();
  bool IsCancelamento();
  bool IsResumo();

  fb::platform::TqbkKarstX& ObterKarstX();
  TqbkKarstUtils& ObterKarstUtils();
  TqbkCCeDadosImpressao& DadosCCe();
  TqbkCancDadosImpressao& DadosCancelamento();
  TqbkResumoDadosImpressao& DadosResumo();

 private:
  void Executar(void (fb::platform::TqbkKarstX::*operacao)());
  std::string Parametro(const std::string& chave);
  void PrepararDanfe();
  void PrepararCCe();
  void PrepararCancelamento();
  void PrepararResumo();
  // The text of the first tpEvento inside an evento of the XML ("" for an empty XML or none);
  // nothing when the XML cannot be read.
  std::optional<std::string> LerTipoEvento();

  fb::platform::TqbkKarstX* karstX_ = nullptr;
  TqbkKarstUtils* karstUtils_ = nullptr;
  std::unique_ptr<fb::platform::TqbkKarstX> karstXProprio_;
  std::unique_ptr<TqbkKarstUtils> karstUtilsProprio_;
  TVersaoManual versao_ = vm202a;
  std::unique_ptr<TqbkNFeDanfeDados> dados_;
  std::unique_ptr<TqbkCCeDadosImpressao> dadosCCe_;
  std::unique_ptr<TqbkCancDadosImpressao> dadosCanc_;
  std::unique_ptr<TqbkResumoDadosImpressao> dadosResumo_;
  std::string modeloPaisagem_;
  std::string modeloRetrato_;
  std::string diretorioLogErro_;
  // During an operation, the XML's event type once read (nothing inside: unreadable).
  bool emOperacao_ = false;
  std::optional<std::optional<std::string>> tipoEventoLido_;
  // During an operation, the parse that read the event type and the text it parsed: the DANFE's
  // fill reads the notes from it instead of parsing the text once more.
  std::unique_ptr<fb::xml::Document> documentoLido_;
  std::string textoLido_;
};

// Makes TqbkNFeDanfe the DANFE print object of every NF-e component of the process.
void RegistrarDanfeNFe();

}  // namespace fb::nfe
