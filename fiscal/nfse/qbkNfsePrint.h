// NFS-e printing: the print object every dispatching NFS-e component owns. It loads an issued
// NFS-e (or an RPS) into the component's print datasets through the city's register command,
// fills the print settings record "Config", lets the caller read and edit the loaded fields, and
// then builds the print XML and hands it, with the print parameters, to the print engine (the
// component's Imprimir, Visualizar, Exportar and Editar).
//
// The print datasets are the mapping datasets of the mapping file's print sections: "Dados"
// followed by the document kind ("DadosNFSe" or "DadosRPS") and "Config".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fiscal/engine/qbkNFSeXsdUtils.h"
#include "fiscal/nfse/qbkCustomNFSe.h"
#include "fiscal/nfse/qbkMappingDataset.h"

namespace fb::platform {
class TqbkNFSeKarstUtils;
}

namespace fb::nfse {

// The component's print datasets: the mapping datasets plus the builder of the print XML.
class TqbkPrintNfseDatasets : public TqbkMappingDatasets {
 public:
  // "<?xml ...?><Impressao>" + the first dataset's XML + the XML of "Config" + "</Impressao>",
  // normalised. Raises when no dataset was generated.
  virtual std::string GerarXmlImpressao();

  // The free-text elements the print XML holds (tested by their opening tags): the first present
  // of the discrimination tags, then "RazaoSocialPrestador" and "RazaoSocialTomador", then
  // "descricaoServico", "descricaoNota" and "descricao" (these three without regard to case).
  static std::vector<std::string> ListarCamposTextoLivre(const std::string& aXml);
  // The character references still written inside the named elements resolved once (elements
  // that are children of a "Registro"); a text that is not well formed gets the named elements'
  // texts escaped instead.
  static std::string TratarCamposTextoLivre(const std::string& aXml, const std::vector<std::string>& aNomes);
};

// The modes of ExecutarImpressao: the component operation each one runs.
enum TqbkModoExecucaoImpressao { meiImprimir = 0, meiVisualizar = 1, meiExportar = 2, meiEditar = 3 };

class TqbkNfsePrint : public IqbkNfsePrint {
 public:
  explicit TqbkNfsePrint(TqbkNFSeAbrasf& aComponente);
  ~TqbkNfsePrint() override;
  TqbkNfsePrint(const TqbkNfsePrint&) = delete;
  TqbkNfsePrint& operator=(const TqbkNfsePrint&) = delete;

  // ---- properties: the fallbacks of the print operations
  const std::string& GetNomeArquivoRTM() const { return nomeArquivoRTM_; }
  virtual void SetNomeArquivoRTM(const std::string& v) { nomeArquivoRTM_ = v; }
  const std::string& GetNomeArquivoPDF() const { return nomeArquivoPDF_; }
  virtual void SetNomeArquivoPDF(const std::string& v) { nomeArquivoPDF_ = v; }
  const std::string& GetNomeImpressora() const { return nomeImpressora_; }
  virtual void SetNomeImpressora(const std::string& v) { nomeImpressora_ = v; }
  // The register XML of the last load and the print XML handed over by the last print.
  const std::string& GetXmlRegistro() const { return xmlRegistro_; }
  const std::string& GetXmlImpressao() const { return xmlImpressao_; }
  // Lets go of those two texts (empty until the next load); the loaded fields stay.
  void LiberarXmlCarregado() override;

  // ---- loading
  // Loads an NFS-e (and optionally its RPS), each given as XML or as a file name. Both empty:
  // EqbkNFSeCheckParams "Xml não possui valor". Invalid content leaves a warning line in the
  // NFS-e exception log and the load goes on.
  // The texts are read in place; each step of the load copies the NFS-e only when it changes it,
  // and its comments are left out before the register is built (nothing printed comes from a
  // comment), so that a reply of many MB, or one padded with a comment, is not held again and
  // again while it is loaded.
  void CarregarXml(std::string_view aNFSe, std::string_view aRps = {});
  // The city's register XML of an NFS-e (with its RPS text, possibly empty); the NFS-e's text,
  // given as a temporary, is handed to the register command instead of copied.
  std::string GerarRegisterXml(const std::string& aXml, const std::string& aRps);
  std::string GerarRegisterXml(std::string&& aXml, const std::string& aRps);

  // ---- fields
  // Sets a field of "Config" (a field it does not have is ignored); without "Config":
  // EqbkNFSeImpressaoException.
  void DefinirValorConfig(const std::string& aCampo, const std::string& aValor);
  // The named field of the first print dataset that has it; EqbkNFSeException when none has.
  fb::engine::TField& Campo(const std::string& aNome);
  bool ExisteCampo(const std::string& aNome);
  // The handler of a print dataset, created on first request; EqbkXSDException when absent.
  fb::engine::TqbkXsdClientDatasetHandler* ObterHandlerDataset(const std::string& aNome);
  // The first print dataset's record walk and edit.
  void Primeiro();
  void Proximo();
  bool Fim();
  void Editar();
  void Salvar();
  // Empties the print datasets and the handler list.
  void LimparDatasets();

  // ---- printing
  void ImprimirDocumento(const std::string& aXml = std::string(), const std::string& aModelo = std::string(),
                         const std::string& aImpressora = std::string());
  void ExportarDocumentoParaPDF(const std::string& aXml = std::string(), const std::string& aModelo = std::string(),
                                const std::string& aArquivo = std::string(), int aFormato = 1);
  // The common path of the print operations. An empty XML prints what is loaded; an XML (or a
  // file name) reloads and discards earlier edits. Relative names are taken against the program
  // folder; the process's current folder is never changed.
  void ExecutarImpressao(int aModo, const std::string& aXml, const std::string& aModelo, const std::string& aArquivo,
                         const std::string& aImpressora);

  // ---- steps (public for the tests and for providers that change one)
  static std::string NormalizarQuebrasTexto(std::string_view aTexto);
  std::string CorrigirCaracteresTexto(const std::string& aTexto);
  std::string CarregarNFSe(std::string_view aNFSe);
  std::string CarregarRps(const std::string& aRps);
  void AplicarCamposImpressaoCidade();
  void DefinirArquivoMunicipios();
  void DefinirBrasaoMunicipio();
  void PrepararParametrosImpressao();
  // Sets the print parameter line of the name; an empty value removes the line.
  void DefinirParametroImpressao(const std::string& aNome, const std::string& aValor);
  // Whether a file cannot be locked for exclusive use (any failure of the test counts as in use).
  static bool ArquivoEmUso(const std::string& aArquivo);

  TqbkPrintNfseDatasets& Datasets();
  TqbkNFSeAbrasf& Componente() const { return componente_; }

 private:
  fb::platform::TqbkNFSeKarstUtils& Utils();
  std::string TipoDocumento();
  void AvisoXmlInvalido(const std::string& aMensagem);
  // The text of a file the argument names (when such a file exists), else the argument itself.
  std::string ConteudoOuTexto(const std::string& aTexto);
  // The text of the file the argument names; nothing when it names none (a text of markup, or
  // longer than a name, never does).
  std::optional<std::string> ArquivoNomeado(std::string_view aTexto);
  std::string ValorConfig(const std::string& aCampo);

  TqbkNFSeAbrasf& componente_;
  fb::engine::TqbkXsdClientDatasetHandlerList handlers_;
  std::string nomeArquivoRTM_ = "ModeloImpressao.rtm";
  std::string nomeArquivoPDF_, nomeImpressora_;
  std::string xmlRegistro_, xmlImpressao_;
  std::unique_ptr<fb::platform::TqbkNFSeKarstUtils> utils_;
};

// Fills the print-object factory of the dispatching components (each new component gets a
// TqbkNfsePrint, and print datasets when it has none). Safe to call more than once.
void RegistrarImpressaoNFSe();

}  // namespace fb::nfse
