// The common base of the NF-e document classes: the note and item life cycle over the parts
// (one record per note in the note-level parts, one per item in the item parts, repeated groups
// through IncluirParte / SalvarParte) and the group builders that turn the parts into the
// infNFe element, one builder per group of the layout. Each schema package has its own class
// (TqbkDS_pl005a ... TqbkDS_pl009g, qbkNFeDSVersoes.h), overriding the groups its package
// changed; this base writes the groups the way the first package (layout 1.10) does.
#pragma once

#include "fiscal/nfe/model/qbkXMLDataSetNFe.h"

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace fb::nfe {

using Nomes = std::vector<std::string>;

class TqbkNFeCustomDataSet : public TqbkXMLDataSetNFe {
 public:
  TqbkNFeCustomDataSet();
  ~TqbkNFeCustomDataSet() override;

  // The generated infNFe texts, one per successful Salvar; never cleared by the object.
  std::vector<std::string>& LoteNFe() { return loteNFe_; }
  void SetLoteNFe(std::vector<std::string> lote) { loteNFe_ = std::move(lote); }
  TDataSetState State() const { return state_; }
  TDataSetState StateItem() const { return stateItem_; }
  const std::vector<TXmlDataSetNFe*>& PartesNota() const { return partesNota_; }
  const std::vector<TXmlDataSetNFe*>& PartesItem() const { return partesItem_; }
  // Replaces the parts and builds the part lists from the new ones.
  void SetListDataSets(std::vector<std::unique_ptr<TXmlDataSetNFe>> v) override;

  // ---- note and item life cycle
  void Incluir() override;
  virtual void IncluirItem();
  virtual void SalvarItem();
  virtual void Salvar();
  virtual void Cancelar();
  virtual void VerificarDicionario() const;

  // ---- group builders
  virtual std::string ConvPartA();
  virtual std::string ConvPartB();
  virtual std::string ConvPartC();
  virtual std::string ConvPartE();
  virtual std::string ConvPartD();
  virtual std::string ConvPartF();
  virtual std::string ConvPartG();
  virtual std::string ConvPartItens();
  virtual std::string ConvPartJ();
  virtual std::string ConvPartMed();
  virtual std::string ConvPartL();
  virtual std::string ConvPartL1();
  virtual std::string ConvPartL2();
  virtual std::string ConvPartN();
  virtual std::string ConvPartO();
  virtual std::string ConvPartP();
  virtual std::string ConvPartQ();
  virtual std::string ConvPartR();
  virtual std::string ConvPartS();
  virtual std::string ConvPartT();
  virtual std::string ConvPartU();
  virtual std::string ConvPartV();
  virtual std::string ConvPartI();
  virtual std::string ConvPartW();
  virtual std::string ConvPartX();
  virtual std::string ConvPartY();
  virtual std::string ConvPartZ();
  virtual std::string ConvPartRef();
  virtual std::string ConvPartICMSComb();
  virtual std::string ConvPartDI();
  virtual std::string ConvPartADI();
  virtual std::string ConvPartZB();
  virtual std::string ConvExporta();
  virtual std::string ConvPartProcRef();
  virtual std::string ConvPartObsCont();
  virtual std::string ConvPartObsFisco();
  virtual std::string ConvPartAutXML();
  virtual std::string ConvPartDetExport();
  virtual void AddDataSetsListaItemNFe();
  virtual void AddDataSetsListaNFE();
  // The whole infNFe text.
  virtual std::string ConverterAuto();

  // Groups that later packages add (empty in the classes that do not write them).
  virtual std::string ConvPartUB() { return {}; }
  virtual std::string ConvPartNA() { return {}; }
  virtual std::string ConvPartI80() { return {}; }
  virtual std::string ConvPartK() { return {}; }
  virtual std::string ConvPartYA01() { return {}; }
  virtual std::string ConvPartYA() { return {}; }
  virtual std::string ConvPartYB() { return {}; }
  virtual std::string ConvPartZD() { return {}; }
  // The item's vTotTrib_M02 and its NVE codes.
  std::string ConvPartM();
  std::string ConvPartNVE();

  // The ICMS group of an item, decided by CST, then partition, then CSOSN.
  struct GrupoICMS {
    std::string elemento;
    Nomes nomes;
  };
  struct RegrasICMS {
    std::map<std::string, GrupoICMS> porCST;
    // "41": none (the CST table alone), ST when a retained or destination value is filled
    // (layout 2.00), ST when a destination value is filled (layout 4.00).
    enum class Regra41 { Tabela, RetidoOuDestino, Destino } regra41 = Regra41::Tabela;
    // "60": ST also for the fuel codes and destination values (layout 4.00).
    bool regra60Combustivel = false;
    GrupoICMS icmsST;
    bool temPartilha = false;
    GrupoICMS partilha;
    std::map<std::string, GrupoICMS> porCSOSN;
    bool sempreEnvolver = false;
  };
  // PIS and COFINS: the codes of each inner group and whether the outer group is written even
  // when no inner group applies.
  struct RegrasPIS {
    std::vector<std::string> aliq, qtde, nt, outr;
    bool sempreEnvolver = true;
  };

 protected:
  std::unique_ptr<TXmlFieldNFe> CriarCampo(TXmlDataSetNFe& parte) override;
  void ConfigurarCampo(const fb::xml::Node& elemento, TXmlFieldNFe& campo) override;
  void CriarDataSets() override;
  std::string FormatarCampo(TXmlFieldNFe& campo) override;

  // Parts "A" to "Z" and every named part the class looks up.
  virtual void AtribuirPartes();
  // Whether the class adds part "CANA" to the note-level list.
  virtual bool IncluiCana() const { return false; }

  // ---- the access key
  // The key of the note (layout 1.10 here: 9-digit cNF, no emission type).
  virtual std::string CalcularChave();
  // Width to which cNF_B03 is padded.
  virtual int TamanhoCNF() const { return 9; }
  // Runs the key step: fills Id_A03, cNF_B03 and cDV_B23 and posts parts A and B.
  void PassoChave();
  // Issuer number of the key by the first packages' rule: CNPJ_D02 when both CNPJ_D02 and
  // CPF_C02a hold values, else CNPJ_C02.
  std::string EmitenteChaveBase();

  // ---- helpers for the builders
  TXmlDataSetNFe& L(char letra) const;
  std::string Doc(char letra, const Nomes& nomes) { return FormatarDocumento(L(letra), nomes); }
  std::string Doc(const std::string& parte, const Nomes& nomes) { return FormatarDocumento(Parte(parte), nomes); }
  // Fields found with Campo and formatted one after the other.
  std::string Campos(const Nomes& nomes);
  std::string Valor(const std::string& campo) const { return Campo(campo).AsString(); }
  static std::string Envolver(const std::string& tag, const std::string& conteudo);
  // Every record of the part, in order.
  template <typename Fn>
  void ParaCada(TXmlDataSetNFe& parte, Fn&& fn) {
    for (parte.First(); !parte.Eof(); parte.Next()) fn();
  }
  // The whole part (current record) in the given element.
  std::string Grupo(TXmlDataSetNFe& parte, const std::string& tag);
  // Every record of the part in the given element (records without data write nothing).
  std::string Repetido(TXmlDataSetNFe& parte, const std::string& tag);
  // The parts of a list, by name.
  std::vector<TXmlDataSetNFe*> Partes(std::initializer_list<const char*> nomes) const;
  // ide: the first list, the second list and the references, these between the two lists or
  // after the second. Part "B" without record fails.
  std::string ConverterIde(const Nomes& primeira, const Nomes& segunda, bool referenciasAoFim);
  // dest: the names, the address of the recipient, then the registrations.
  std::string ConverterDest(const Nomes& nomes, const Nomes& inscricoes);
  // prod of layout 2.00: the fields of part I, import declarations, the order fields in
  // `pedido`, vehicle, medicines, weapons, fuel.
  std::string ConverterProd200(const Nomes& campos, const Nomes& pedido);
  // prod of layouts 3.10 and 4.00: the first fields, NVE codes, the other fields, import and
  // export declarations, the order fields, then (with `grupos400`) batches, vehicle, medicine of
  // part K, or vehicle and the medicines of layout 3.10; weapons, fuel, RECOPI.
  std::string ConverterProd310(const Nomes& inicio, const Nomes& meio, bool grupos400);
  // comb: the fuel fields, CIDE and, with `encerrante`, the pump reading.
  std::string ConverterComb(const Nomes& campos, const Nomes& cide, bool encerrante);
  // The item's groups of layout 2.00 and later: prod, imposto (vTotTrib first when asked),
  // impostoDevol and part V.
  std::string ConverterDet200(bool vTotTrib);
  // The whole infNFe: the groups in the order of the layout, with or without the authorised
  // downloaders after entrega.
  std::string ConverterGrupos(bool autXML);
  // IPI by CST_O09 with the general fields named.
  std::string ConverterIPI(const Nomes& geral);
  // total: ICMSTot with the given content, ISSQNtot with these fields, retTrib.
  std::string ConverterTotal(const std::string& icmsTot, const Nomes& issqn);
  // obsCont / obsFisco: per record of the part with field or text filled.
  std::string ConverterObservacoes(const char* parte, const char* campo, const char* texto, const char* tag);
  std::string ConverterICMS(const RegrasICMS& regras);
  std::string ConverterPIS(const RegrasPIS& regras, bool cofins);
  // The references of a note: the first non-empty of the key, refNF, refNFP, refCTe and refECF.
  struct NomesRef {
    std::string refNFe;
    Nomes refNF, refNFP;
    std::string refCTe;
    Nomes refECF;
  };
  std::string ConverterReferencias(const NomesRef& nomes);
  // retirada / entrega written from a name list, an empty CNPJ in front when no document is there.
  std::string ConverterLocal(char letra, const std::string& tag, const Nomes& nomes);
  // The groups of the current item inside det: prod, imposto, part V.
  virtual std::string ConvPartDet();
  std::string ConverterVolumes();
  std::string ConverterCana();
  std::string Transporta();
  std::string RetTransp();
  std::string VeicTransp();
  std::string Reboques();

  std::vector<TXmlDataSetNFe*> partesNota_, partesItem_;

 private:
  // The part references and the two part lists, from the parts loaded.
  void MontarListas();

  std::vector<std::string> loteNFe_;
  TDataSetState state_ = TDataSetState::dsInactive;
  TDataSetState stateItem_ = TDataSetState::dsInactive;
};

}  // namespace fb::nfe
