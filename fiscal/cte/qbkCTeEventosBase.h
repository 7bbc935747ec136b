// The base of the CT-e events object: the component's settings (TqbkCustomCTe) with its own
// server objects, plus the issuer's state, the recipients' folder and the manual version, the
// event Id and the clean-up of a signed event.
#pragma once

#include <string>

#include "fiscal/cte/qbkCustomCTe.h"

namespace fb::cte {

class TqbkEventos : public TqbkCustomCTe {
 public:
  TqbkEventos();
  ~TqbkEventos() override;

  // The 27 "UF=code" lines.
  void PreencherLocalList() override;

  // The issuer's state: key of the template folder and of the servers INI section.
  virtual std::string GetUF() const { return Local(); }
  virtual void SetUF(const std::string& v) { SetLocal(v); }

  // The recipients' folder ("/" ended; empty when unset).
  const std::string& DiretorioXmlTomadorServico() const { return diretorioXmlTomadorServico_; }
  void SetDiretorioXmlTomadorServico(const std::string& v);

  TVersaoManualCTe VersaoManualCTe() const { return versaoManual_; }
  void SetVersaoManualCTe(TVersaoManualCTe v) { versaoManual_ = v; }
  // The version text ("3.00", "3.00a", ...) and its first four characters.
  std::string VersaoTexto() const { return TqbkCTEUtils::VersaoToStr(versaoManual_); }
  std::string VersaoEvento() const { return VersaoTexto().substr(0, 4); }

  // AjustarAssinatura, then the first "<?xml version="1.0"?>" and every line break removed,
  // then the text compacted.
  virtual std::string NormalizarXMLAssinado(const std::string& xml);
  // Inside KeyInfo and SignatureValue every pair of blanks removed, repeatedly.
  virtual std::string AjustarAssinatura(const std::string& xml);
  virtual std::string GetNamespace() const { return "http://www.portalfiscal.inf.br/cte"; }
  // "ID" + tpEvento + key + sequence, the sequence (trimmed) prefixed with "0" when shorter than
  // 2 ("1" gives "01", an empty text "0").
  virtual std::string GerarIdEvento(const std::string& chave, const std::string& tpEvento,
                                    const std::string& nSeqEvento);

 private:
  std::string diretorioXmlTomadorServico_;
};

}  // namespace fb::cte
