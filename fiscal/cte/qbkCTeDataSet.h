// The CT-e document dataset: one batch of CT-e held as XSD datasets (the enviCTe request and, from
// manual 1.04 on, one set per transport modal), filled field by field or from TX2, and written as
// the enviCTe request XML that the CT-e component signs and sends.
//
// Set-up: SetVersao, SetMappingFileName, SetConfigSection("XMLENVIO"), CreateDataSets. Then, per
// CT-e: Incluir, Campo(name) for every value, IncluirParte / SalvarParte around every group row,
// Salvar; finally GerarXML. The version text is read again by every step that depends on it.
#pragma once

#include "fiscal/cte/qbkCTeXsdUtils.h"
#include "fiscal/cte/qbkXsdDatasetCTe.h"
#include "fiscal/engine/ClientDataSet.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fb::cte {

class TqbkCTeDataSet {
 public:
  TqbkCTeDataSet();
  virtual ~TqbkCTeDataSet();
  TqbkCTeDataSet(const TqbkCTeDataSet&) = delete;
  TqbkCTeDataSet& operator=(const TqbkCTeDataSet&) = delete;

  // ---- properties
  virtual std::string GetConfigSection() const { return configSection_; }
  virtual std::string GetMappingFileName() const { return mappingFileName_; }
  virtual void SetConfigSection(const std::string& texto) { configSection_ = texto; }
  // A file that exists is kept as given; otherwise "Esquemas/<Versao>/" + the file's name, made
  // absolute, when that file exists (any letter case of the name); otherwise the text as given.
  virtual void SetMappingFileName(const std::string& caminho);
  virtual std::string GetIdLote() const { return idLote_; }
  virtual std::string GetVersao() const { return versao_; }
  virtual void SetIdLote(const std::string& texto) { idLote_ = texto; }
  virtual void SetVersao(const std::string& texto) { versao_ = texto; }
  const std::string& GetDiretorioLogErro() const { return diretorioLogErro_; }
  // Empty changes nothing; otherwise made absolute, stored and created with its parents.
  void SetDiretorioLogErro(const std::string& pasta);

  // ---- operations
  // EqbkCTeDataSetError "Lista de datasets não criada. Utilize o método CreateDataSets." without
  // the main set.
  virtual void VerificarDataSets();
  // The TX2 format of manual 1.04 and later (commands and "name=value" lines).
  virtual void PreencherCampos(const std::string& texto);
  virtual TQbkXSDClientDataSetCTe* ObterDataSetCTe();
  virtual TQbkXSDClientDataSetCTe* ObterDataSetEmiDocAnt();
  // nullptr when the rodo set has no such dataset; raises when there is no rodo set.
  virtual TQbkXSDClientDataSetCTe* ObterDataSetOcc();
  virtual TQbkXSDClientDataSetCTe* ObterDataSetVeic();
  virtual TQbkXSDClientDataSetCTe* ObterDataSetFerroEnv();
  // Before a main-set dataset is materialised: the long text fields widened.
  virtual void AjustarTamanhoCampos(TQbkXSDClientDataSetCTe* dataSet);
  // Before a modal-set dataset is materialised: a modal root gets its "HANDLE_CTe" link field.
  virtual void CriarCampoHandle(TQbkXSDClientDataSetCTe* dataSet);
  // After a CT-e row is inserted: a linked row in every modal root.
  virtual void IncluirModais(fb::engine::TClientDataSet& dataSet);
  // After every scroll of the CT-e rows: every modal root shows the current CT-e's row only.
  virtual void FiltrarModais(fb::engine::TClientDataSet& dataSet);
  virtual TQbkXSDClientDataSetCTe* ProcurarDataSet(const std::string& nome);
  virtual TqbkXSDDatasetCTe* ObterDataSetModal(const std::string& nome);
  virtual void CreateDataSets();
  virtual void Incluir();
  virtual void Editar();
  virtual void Salvar();
  virtual void LimparDataSets();
  virtual void IncluirParte(const std::string& nome);
  virtual void EditarParte(const std::string& nome);
  virtual void SalvarParte(const std::string& nome);
  virtual TqbkCTeXsdClientDatasetHandler* ObterDataSet(const std::string& nome);
  virtual TQbkXSDCustomField* Campo(const std::string& nome);
  virtual bool CampoExiste(const std::string& nome);
  virtual void GerarXML(std::string& xml);
  // A TX2 text (holding "INCLUIRCTE") or the name of a TX2 file.
  virtual void LoadFromTx2(const std::string& arquivoOuTexto);
  virtual void LoadFromTx2Text(const std::string& texto);
  virtual void First();
  virtual void Last();
  virtual void Next();
  virtual void Prior();
  virtual bool Eof();
  virtual int RecordCount();
  virtual void FecharDataSets();

  // ---- state, for callers and tests
  // 0 none, 1 inclusion open, 2 edit open.
  std::uint8_t ModoAberto() const { return modo_; }
  // The sets that exist, in the order main, rodo, aereo, aquav, ferrov, duto, multimodal.
  const std::vector<TqbkXSDDatasetCTe*>& ListaDataSets() const { return lista_; }
  // Fields Comando, XsdDsName, DatasetName and Operacao (10 include a row, 20 save it).
  fb::engine::TClientDataSet& Comandos() { return comandos_; }

  // The six modal words, in slot order.
  static const std::array<const char*, 6>& Modais();

 private:
  int codigoVersao() const;
  std::string versao4() const { return versao_.substr(0, 4); }
  TQbkXSDClientDataSetCTe* procurarCampo(const std::string& nome, fb::engine::TField** campo);
  void adicionarComandosDoConjunto(TqbkXSDDatasetCTe& set);
  void adicionarComando(const std::string& comando, const std::string& xsdDsName, const std::string& datasetName,
                        int operacao);
  void lerComandosDoMapeamento();
  bool ehLinhaDeComando(const std::string& linha, std::string& comando) const;
  void executarComando(const std::string& comando, int linha);
  void preencherChaves(TQbkXSDClientDataSetCTe* cte);
  void preencherIEsVazias(TQbkXSDClientDataSetCTe* cte, TQbkXSDClientDataSetCTe* emiDocAnt, TQbkXSDClientDataSetCTe* occ,
                          TQbkXSDClientDataSetCTe* veic, TQbkXSDClientDataSetCTe* ferroEnv);

  std::string configSection_ = "XMLENVIO";
  std::string mappingFileName_;
  std::string versao_ = "3.00";
  std::string idLote_;
  std::string diretorioLogErro_;
  std::uint8_t modo_ = 0;
  // Slot 0 the main set, 1..6 the modal sets in the order of Modais().
  std::array<std::unique_ptr<TqbkXSDDatasetCTe>, 7> sets_;
  std::vector<TqbkXSDDatasetCTe*> lista_;
  fb::engine::TClientDataSet comandos_;
};

}  // namespace fb::cte
