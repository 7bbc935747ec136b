// The "AEG" collection: the ABRASF 2.x set for a municipal system that authenticates by login and
// password inside the messages (the Extras "Login" and "Senha"): the synchronous lot gets an
// authentication block before its closing tag, the query by RPS and the cancellation carry both
// as template values. The municipal registration goes with a hyphen before its last digit when it
// has eight; nothing is signed; a cancellation code "0" goes as "2", and a cancellation answered
// with the message code "CA1" counts as done. The lot send, the lot query and the note query
// through the proxy are refused. The password is a secret of the run.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasf22Collection.h"

namespace fb::nfse::aeg {

inline constexpr const char* kMensagemCredenciais =
    "Parâmetros login e senha são obrigatórios, consulte a documentação do padrão AEG para maiores informações.";

// The Extras' "Login" and "Senha", trimmed; a missing or blank one raises EqbkNFSeCheckParams
// kMensagemCredenciais. The password is registered as a secret of the run.
void LerLoginSenha(const std::string& aExtras, std::string& aLogin, std::string& aSenha);
// The registration without "/", "-" and "."; when that leaves eight characters, "-" before the last.
std::string InscricaoAEG(const std::string& aInscricaoMunicipal);

// The collection's own 13 rows, each replacing the ABRASF 2.x command of its alias.
TqbkLinhasColecao LinhasAEG();

// Registered as "AEG": the rows of LinhasAbrasf22, then those of LinhasAEG.
class TqbkAEGCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": "XML", "EnvioSincrono", "Extras"; "AutenticacaoPrefeitura.xml" (login,
// password, "EnviarLoteRpsSincronoEnvio") before each "</EnviarLoteRpsSincronoEnvio>", accents
// removed from the whole request. Service "EnviarLoteRpsSincrono" only with "EnvioSincrono".
class TqbkEnviarLoteRPSAEG : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaNomeServico() override;
};

// "ConsultarNFSePorRPS": "NumeroRPS", "SerieRPS", "TipoRPS", "Extras"; "ConsultarNfsePorRps.xml"
// (number, series, type, document block, registration, login, password).
class TqbkConsultarNFSePorRpsAEG : public TqbkConsultarNFSePorRpsAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": "CancelarNfse.xml" (number, document block, registration, municipality, code,
// login, password), unsigned; the municipality is the Extras "CodigoMunicipio", else the city's.
class TqbkCancelarNFSeAEG : public TqbkCancelarNFSeAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaCodigoCancelamentoPadrao() override;
};

// "GerarRegisterXml": the 2.x register; an RPS of the log is the note's when its prestador's
// document and number are the note's and its series and type are "1" (compared in code); each
// NFS-e is written without its own embedded declarations (those of the note's own RPS number),
// which the register carries separately as its Rps.
class TqbkGerarRegisterXmlNFSeAEG : public TqbkGerarRegisterXmlNFSeAbrasf22 {
 public:
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;
  void ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else "\s\n".
class TqbkRetornaStringQuebraDeLinhaAEG : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "AssinarXML_ViaProxy": the "XML" unchanged (nothing is signed).
class TqbkAssinarXMLAEG : public TqbkAssinarXMLAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarXMLPorTX2_ViaProxy": the Extras "Delimitador" before each RPS of the list and before its end.
class TqbkGerarXMLPorTX2_ProxyNFSeAEG : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22 {
 public:
  std::string RealizarDelimitacaoLoteRps(const std::string& aXml) override;
};

// "Enviar_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy": refused.
class TqbkEnviar_ProxyNFSeAEG : public TqbkEnviar_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeAEG : public TqbkConsultarLote_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSeAEG : public TqbkConsultarNota_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": the 1.x proxy with "RecepcionarRpsSincrono.xml"; "EnvioSincrono" is
// not set, so the lot goes with the city's lot action (kind 0).
class TqbkEnviarSincrono_ProxyNFSeAEG : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaNomeArquivoTemplate() override;
};

// "ConsultarNFSePorRPS_ViaProxy": the ABRASF proxy with this command's Extras given to the query.
class TqbkConsultarNFSePorRPS_ProxyNFSeAEG : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the 2.x proxy; a reply whose MensagemRetorno/Codigo is "CA1" is a
// cancellation done.
class TqbkCancelarNota_ProxyNFSeAEG : public TqbkCancelarNota_ProxyNFSeAbrasf22 {
 public:
  bool CancelamentoSucesso(const std::string& aResposta) override;
  virtual bool CancelamentoAceitoPorCodigo(const std::string& aResposta);
};

}  // namespace fb::nfse::aeg
