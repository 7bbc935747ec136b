// The document class of every schema package, one chain of inheritance: each class takes the
// group builders of its parent and overrides only what its package changed.
#pragma once

#include "fiscal/nfe/base/qbkNFeType.h"
#include "fiscal/nfe/model/qbkNFeCustomDataSet.h"

#include <memory>

namespace fb::nfe {

// ---- layout 1.10
class TqbkDS_pl005a : public TqbkNFeCustomDataSet {};
// An empty subclass like this one gives its schema package a type of its own while behaving
// exactly like its parent.
class TqbkDS_pl005b : public TqbkDS_pl005a {};
class TqbkDS_pl005c : public TqbkDS_pl005b {
 public:
  std::string ConvPartN() override;
  // No class further down overrides this builder again, so a change to it also reaches layouts
  // 2.00, 3.10 and 4.00.
  std::string ConvPartICMSComb() override;
};
class TqbkDS_pl005d : public TqbkDS_pl005c {};
// A side branch: layout 2.00 continues from pl005d, so these Q and S builders are passed on to no
// other class. pl006e and pl006f still use the ones in force before pl005f, and pl006g brings its
// own.
class TqbkDS_pl005f : public TqbkDS_pl005d {
 public:
  std::string ConvPartQ() override;
  std::string ConvPartS() override;
};

// ---- layout 2.00
class TqbkDS_pl006e : public TqbkDS_pl005d {
 public:
  std::string ConvPartB() override;
  std::string ConvPartRef() override;
  // C and X are not overridden again below, so the builders of this class serve each package from
  // pl006e to pl009g.
  std::string ConvPartC() override;
  std::string ConvPartE() override;
  std::string ConvPartI() override;
  std::string ConvPartL1() override;
  std::string ConvPartN() override;
  std::string ConvPartO() override;
  std::string ConvPartX() override;

 protected:
  bool IncluiCana() const override { return true; }
  // Stays in force through the whole of layout 3.10, because pl009 is the next class to replace
  // it.
  void AtribuirPartes() override;
  std::string CalcularChave() override;
  // From layout 2.00 on, the 44-digit access key holds tpEmis as a digit of its own, which leaves
  // eight digits for cNF instead of nine. No class below changes this length.
  int TamanhoCNF() const override { return 8; }
  std::string ConvPartDet() override;
};
class TqbkDS_pl006f : public TqbkDS_pl006e {};
class TqbkDS_pl006g : public TqbkDS_pl006f {
 public:
  std::string ConvPartQ() override;
  std::string ConvPartS() override;
};
class TqbkDS_pl006i : public TqbkDS_pl006g {};
class TqbkDS_pl006j : public TqbkDS_pl006i {};
class TqbkDS_pl006m : public TqbkDS_pl006j {};
class TqbkDS_pl006n : public TqbkDS_pl006m {};
class TqbkDS_pl006p : public TqbkDS_pl006n {};
class TqbkDS_pl006q : public TqbkDS_pl006p {};
class TqbkDS_pl006r : public TqbkDS_pl006q {
 public:
  std::string ConvPartW() override;

 protected:
  // Takes over from the pl006e version for this class and its descendants, pl009g included.
  std::string ConvPartDet() override;
};
class TqbkDS_pl006s : public TqbkDS_pl006r {
 public:
  std::string ConvPartI() override;
};
// pl006t, pl006u and pl006v form another side branch, because pl008a derives from pl006s. An
// override added to one of them would not reach layouts 3.10 and 4.00.
class TqbkDS_pl006t : public TqbkDS_pl006s {};
class TqbkDS_pl006u : public TqbkDS_pl006t {};
class TqbkDS_pl006v : public TqbkDS_pl006u {};

// ---- layout 3.10
class TqbkDS_pl008a : public TqbkDS_pl006s {
 public:
  std::string ConvPartB() override;
  std::string ConvPartRef() override;
  std::string ConvPartE() override;
  std::string ConvPartF() override;
  std::string ConvPartG() override;
  std::string ConvPartI() override;
  std::string ConvPartL1() override;
  std::string ConvPartN() override;
  // The Q and S builders set here also serve layout 4.00, since neither pl009 nor pl009g overrides
  // them.
  std::string ConvPartQ() override;
  std::string ConvPartS() override;
  std::string ConvPartW() override;
  std::string ConvExporta() override;
  std::string ConvPartUB() override;
  void AddDataSetsListaItemNFe() override;
  void AddDataSetsListaNFE() override;
  std::string ConverterAuto() override;

 protected:
  std::string CalcularChave() override;
};
class TqbkDS_pl008b : public TqbkDS_pl008a {};
class TqbkDS_pl008c : public TqbkDS_pl008b {};
class TqbkDS_pl008d : public TqbkDS_pl008c {};
class TqbkDS_pl008e : public TqbkDS_pl008d {};
class TqbkDS_pl008f : public TqbkDS_pl008e {};
class TqbkDS_pl008g : public TqbkDS_pl008f {
 public:
  std::string ConvPartI() override;
  std::string ConvPartL1() override;
  std::string ConvPartW() override;
  std::string ConvPartNA() override;
  // Replaces the pl008a version from this package on, until pl009 replaces it in turn. The
  // note-level AddDataSetsListaNFE stays that of pl008a.
  void AddDataSetsListaItemNFe() override;
};
class TqbkDS_pl008h : public TqbkDS_pl008g {};
class TqbkDS_pl008i : public TqbkDS_pl008h {};
class TqbkDS_pl008i1 : public TqbkDS_pl008i {};
class TqbkDS_pl008i2 : public TqbkDS_pl008i1 {};

// ---- layout 4.00
class TqbkDS_pl009 : public TqbkDS_pl008i2 {
 public:
  std::string ConvPartB() override;
  std::string ConvPartF() override;
  std::string ConvPartG() override;
  std::string ConvPartI() override;
  std::string ConvPartL1() override;
  std::string ConvPartN() override;
  std::string ConvPartO() override;
  std::string ConvPartW() override;
  std::string ConvPartNA() override;
  std::string ConvPartI80() override;
  std::string ConvPartK() override;
  std::string ConvPartYA01() override;
  std::string ConvPartYA() override;
  std::string ConvPartYB() override;
  std::string ConvPartZD() override;
  void AddDataSetsListaItemNFe() override;
  void AddDataSetsListaNFE() override;

 protected:
  void AtribuirPartes() override;
  std::string CalcularChave() override;
  // Whether prod carries cBarra and cBarraTrib.
  virtual bool ComCodigoBarras() const { return false; }
};
class TqbkDS_pl009g : public TqbkDS_pl009 {
 public:
  std::string ConvPartN() override;
  std::string ConvPartR() override;
  std::string ConvPartT() override;

 protected:
  // Only the answer of this hook changes for the barcode fields; ConvPartI itself stays the one of
  // pl009.
  bool ComCodigoBarras() const override { return true; }
};

// A new document object of the class of the schema package.
std::unique_ptr<TqbkNFeCustomDataSet> CriarDocumentoNFe(TVersaoEsquema versao);

}  // namespace fb::nfe
