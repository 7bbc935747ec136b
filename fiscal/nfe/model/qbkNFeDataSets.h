// The NF-e document component: the object through which a caller builds one NF-e at a time.
// It chooses the document class of the schema package (VersaoEsquema), loads the XML dictionary
// (XMLDicionario), lets the caller start a note, fill its fields, add items and repeated groups,
// and saves the note, which appends its infNFe XML to LoteNFe.
//
// Calling order for one note: LoteNFe cleared; Incluir; Campo(name) assignments for the note's
// fields; IncluirParte / Campo / SalvarParte for each repeated group; IncluirItem / Campo /
// SalvarItem for each item; IncluirCobranca / SalvarCobranca for each instalment; Salvar; the XML
// is the last line of LoteNFe. On any failure the caller calls Cancelar.
#pragma once

#include "fiscal/nfe/base/qbkNFeType.h"
#include "fiscal/nfe/model/qbkNFeCustomDataSet.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fb::nfe {

class TqbkNFeDataSets {
 public:
  TqbkNFeDataSets();
  virtual ~TqbkNFeDataSets();
  TqbkNFeDataSets(const TqbkNFeDataSets&) = delete;
  TqbkNFeDataSets& operator=(const TqbkNFeDataSets&) = delete;

  // ---- properties
  std::vector<std::string>& GetLoteNFe();
  // Replaces the document's list by this one.
  void SetLoteNFe(std::vector<std::string> lote);
  TVersaoEsquema GetVersaoEsquema() const { return versaoEsquema_; }
  // Stores the value and replaces the document object by a new one of that class, without
  // dictionary.
  void SetVersaoEsquema(TVersaoEsquema versao);
  std::string GetXMLDicionario() const;
  // A fresh document object of the current class, then the dictionary loaded into it.
  void SetXMLDicionario(const std::string& caminho);
  TDataSetState GetState() const;
  TDataSetState GetStateItem() const;
  const std::vector<std::unique_ptr<TXmlDataSetNFe>>& GetListDataSets() const;
  bool GetValidaRegrasNegocio() const { return validaRegrasNegocio_; }
  void SetValidaRegrasNegocio(bool v) { validaRegrasNegocio_ = v; }
  bool GetValidaRegrasNegocioQuill() const { return validaRegrasNegocioQuill_; }
  void SetValidaRegrasNegocioQuill(bool v) { validaRegrasNegocioQuill_ = v; }
  const std::string& GetExcecoesDeRegras() const { return excecoesDeRegras_; }
  void SetExcecoesDeRegras(const std::string& v) { excecoesDeRegras_ = v; }
  const std::string& GetDiretorioLogErro() const { return diretorioLogErro_; }
  // Stores the folder, creating it (with its parents) when it is missing.
  void SetDiretorioLogErro(const std::string& pasta);
  bool GetUsarDatasetExportacao() const;
  void SetUsarDatasetExportacao(bool v);

  // ---- operations
  virtual void Incluir();
  void IncluirItem();
  void SalvarItem();
  void IncluirParte(const std::string& parte);
  void SalvarParte(const std::string& parte);
  // An instalment of the bill: part "DUP".
  void IncluirCobranca();
  void SalvarCobranca();
  // The medicine part "K" of the current item, or nullptr when there is no document object.
  TXmlDataSetNFe* ParteK() const;
  TqbkNFeXMLField& Campo(const std::string& nome) const;
  virtual void Salvar();
  void Cancelar();
  // Runs the rule controller over the document: mode 0 the maker's rules, 1 the official
  // rejection rules of the schema package's manual.
  void ValidarRegras(int modo);

  TqbkNFeCustomDataSet* Documento() const { return documento_.get(); }

  // The rule controller, plugged in by the rules module: (document, mode, rules to skip, schema
  // package). Without one, asking for the rules fails with a clear message.
  using TControladorRegras =
      std::function<void(TqbkNFeCustomDataSet&, int modo, const std::string& excecoes, TVersaoEsquema)>;
  static void DefinirControladorRegras(TControladorRegras controlador);

 private:
  TqbkNFeCustomDataSet& Doc() const;

  std::unique_ptr<TqbkNFeCustomDataSet> documento_;
  TVersaoEsquema versaoEsquema_ = pl_009g;
  bool validaRegrasNegocio_ = false;
  bool validaRegrasNegocioQuill_ = false;
  std::string excecoesDeRegras_;
  std::string diretorioLogErro_;
};

// Holder of the templates folder for the NF-e component.
class TqbkNFeConverter {
 public:
  TqbkNFeConverter() = default;
  // Stores the folder, with a trailing separator when it is not empty.
  void SetDiretorioTemplates(const std::string& pasta);
  const std::string& DiretorioTemplates() const { return diretorioTemplates_; }

 private:
  std::string diretorioTemplates_;
};

}  // namespace fb::nfe
