// The document object: loads the XML dictionary (one part per part element, one field per field
// element), wires the parts' post and insert events to its own checks, finds parts and fields
// by name, appends and posts records, links detail parts to their masters, empties the parts
// between notes, and offers the XML-writing primitives of the group builders.
//
// Dictionary file: the document element's children are the parts (element name = part name);
// a part's first child lists its fields (attributes nome, tamanho, escape, requerido, tagvazia,
// visible, tpnode, enum, dica, display, rec; a Boolean is true only for "s"), its second child
// is the link element (mastersource, masterfield, keyfield).
#pragma once

#include "fiscal/nfe/base/qbkNFeType.h"
#include "fiscal/nfe/model/qbkXmlFieldNFe.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fb::xml {
class Node;
class Document;
}  // namespace fb::xml

namespace fb::nfe {

class TqbkXMLDataSetNFe {
 public:
  TqbkXMLDataSetNFe();
  virtual ~TqbkXMLDataSetNFe();
  TqbkXMLDataSetNFe(const TqbkXMLDataSetNFe&) = delete;
  TqbkXMLDataSetNFe& operator=(const TqbkXMLDataSetNFe&) = delete;

  // ---- properties
  const std::vector<std::unique_ptr<TXmlDataSetNFe>>& GetListDataSets() const { return listDataSets_; }
  // Replaces the parts; fields and parts are then looked up in the new ones.
  virtual void SetListDataSets(std::vector<std::unique_ptr<TXmlDataSetNFe>> v);
  const std::string& GetXMLDicionario() const { return xmlDicionario_; }
  // Stores the path, frees every part and loads the dictionary again.
  virtual void SetXMLDicionario(const std::string& caminho);
  const std::string& DiretorioLogErro() const { return diretorioLogErro_; }
  void SetDiretorioLogErro(const std::string& v) { diretorioLogErro_ = v; }
  TVersaoManual VersaoManual() const { return versaoManual_; }
  void SetVersaoManual(TVersaoManual v) { versaoManual_ = v; }
  bool GetUsarDatasetExportacao() const { return usarDatasetExportacao_; }
  void SetUsarDatasetExportacao(bool v) { usarDatasetExportacao_ = v; }
  bool GetLigado() const { return ligado_; }

  // ---- parts and fields
  // The part of that name (upper-cased before the lookup); EqbkDataSetException
  // "Parte %s não encontrada." otherwise.
  TXmlDataSetNFe& Parte(const std::string& nome) const;
  TXmlDataSetNFe* ProcurarParte(const std::string& nome) const;
  // The first field of that name over the parts in list order (letter case ignored);
  // EqbkDataSetFieldNotFoundException "Campo %s não encontrado" otherwise.
  virtual TXmlFieldNFe& Campo(const std::string& nome) const;
  // The part's field of that name (letter case ignored); EqbkDataSetFieldNotFoundException
  // "Campo %s não encontrado" otherwise.
  TXmlFieldNFe& CampoDaParte(TXmlDataSetNFe& parte, const std::string& nome) const;
  // Posts the part's pending record when it holds data (else drops it), then appends one.
  virtual void IncluirParte(const std::string& nome);
  // Posts the part's pending record, if any.
  virtual void SalvarParte(const std::string& nome);
  // Empties the parts, then appends one record to every part without a master.
  virtual void Incluir();
  virtual void LimparDataSets();
  virtual bool RegistroPreenchido(TXmlDataSetNFe& parte) const;
  virtual int ContarOcorrencias(TXmlDataSetNFe& parte, bool incrementar);
  virtual void LigarMestreDetalhe(bool ligar);

  // ---- XML primitives
  // The field as XML: empty, an element "<tag>text</tag>" or an attribute tag="text".
  virtual std::string FormatarCampo(TXmlFieldNFe& campo);
  virtual std::string FormatarCampoPorNome(TXmlDataSetNFe& parte, const std::string& nome);
  // The named fields of the part formatted one after the other; after idEstrangeiro_E03a an empty
  // "<idEstrangeiro/>" is added when no CNPJ, CPF or idEstrangeiro element was written.
  virtual std::string FormatarDocumento(TXmlDataSetNFe& parte, const std::vector<std::string>& nomes);
  // Every field of the current record, wrapped in the part's TagGrupo when it is set; empty when
  // no visible field holds a value.
  virtual std::string ExpandirParte(TXmlDataSetNFe& parte);
  // A template in which "@x(campo)" stands for a field of the single-letter part X and "@x(*)"
  // for the whole part; "(", ")" and "@" are never copied.
  virtual std::string ExpandirTemplate(const std::string& modelo);

 protected:
  virtual std::unique_ptr<TXmlFieldNFe> CriarCampo(TXmlDataSetNFe& parte);
  virtual void ConfigurarCampo(const fb::xml::Node& elemento, TXmlFieldNFe& campo);
  virtual void CriarDataSets();
  virtual void ValidarParte(TXmlDataSetNFe& parte);
  virtual void AntesDeInserir(TXmlDataSetNFe& parte);
  virtual void AposInserir(TXmlDataSetNFe& parte);
  virtual void PreencherVerProc();
  // The single-letter part named by a template letter (nullptr when the dictionary has none).
  TXmlDataSetNFe* ParteLetra(char letra) const;

 private:
  fb::xml::Document CarregarArquivoDicionario();
  void DescartarPendentes();
  void IndexarCampos(TXmlDataSetNFe& parte);

  std::vector<std::unique_ptr<TXmlDataSetNFe>> listDataSets_;
  std::string xmlDicionario_;
  std::string diretorioLogErro_;
  TVersaoManual versaoManual_ = vm60;
  bool usarDatasetExportacao_ = false;
  bool ligado_ = false;
  std::map<std::string, int> contadores_;
  std::unordered_map<std::string, TXmlFieldNFe*> indiceCampos_;
  std::array<TXmlDataSetNFe*, 26> letras_{};
};

}  // namespace fb::nfe
