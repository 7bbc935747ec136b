// The "ABACO" collection: the ABRASF 1.x set in per-command wrappers, as the Manaus collection
// (whose classes these derive from), with the city's own settings:
//
// - "CodigoCancelamento": the cancellation code when the caller gives none (default "MC01");
// - "CancelamentoHabilitado" "0": the city takes no cancellation (refused before anything is sent);
// - "ConsultaSituacaoLotePrimeiro" "1": the lot query asks for the lot's situation first.
//
// The print register matches an RPS by CNPJ, number and series (no type); after an accepted lot
// the send writes, beside the ABRASF pointer files, one of that three-part form per RPS.
#pragma once

#include <string>
#include <vector>

#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/qbkMappingDataset.h"
#include "fiscal/nfse/providers/qbkManausCollection.h"

namespace fb::nfse::abaco {

// The collection's own 15 rows, registered after LinhasAbrasf, each replacing the base's command.
TqbkLinhasColecao LinhasAbaco();

// Registered as "ABACO": the rows of LinhasAbrasf, then those of LinhasAbaco.
class TqbkAbacoCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// The data message of a request: the XML of its first Nfsedadosmsg element (the text read as it is
// when it holds "<InfRps" in any case, else unescaped first); the text unchanged when it holds
// none or does not load.
std::string ExtrairNfsedadosmsgAbaco(const std::string& aTexto);
// The cancellation order signed as the Manaus collection signs it.
std::string AssinarPedidoCancelamentoAbaco(TqbkCustomNFSe* aComponente, const std::string& aPedido,
                                           const std::string& aNumero);
// The parts of the three-part pointer key: CNPJ padded with "0" to 14, number, series.
fb::engine::PartesChavePonteiro PartesChaveAbaco(const std::string& aCnpj, const std::string& aNumero,
                                                 const std::string& aSerie);

// "EnviarLoteRPS": the Manaus send; each RPS keyed also in the three-part form.
class TqbkEnviarLoteRPS : public manaus::TqbkEnviarLoteRPS {
 public:
  TqbkEnviarLoteRPS() { mensagemComoTexto_ = false; }
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
};

// ABACO's messages go as the city's EscaparXml says (its service published no description).
class TqbkConsultarSituacaoLoteRps : public manaus::TqbkConsultarSituacaoLoteRps {
 public:
  TqbkConsultarSituacaoLoteRps() { mensagemComoTexto_ = false; }
};
class TqbkConsultarLoteRps : public manaus::TqbkConsultarLoteRps {
 public:
  TqbkConsultarLoteRps() { mensagemComoTexto_ = false; }
};
class TqbkConsultarNFSe : public manaus::TqbkConsultarNFSe {
 public:
  TqbkConsultarNFSe() { mensagemComoTexto_ = false; }
};

// "ConsultarNFSePorRPS": "ConsultarNfsePorRpsEnv.xml", the reply unescaped as the others.
class TqbkConsultarNFSePorRps : public manaus::TqbkMensagemEnvManaus<TqbkConsultarNFSePorRpsAbrasf> {
 public:
  TqbkConsultarNFSePorRps() : TqbkMensagemEnvManaus("ConsultarNfsePorRpsEnv.xml", true) { mensagemComoTexto_ = false; }
};

// "CancelarNFSe": the Manaus order; the code by default the city's "CodigoCancelamento" ("MC01").
class TqbkCancelarNFSe : public manaus::TqbkCancelarNFSe {
 public:
  TqbkCancelarNFSe() { mensagemComoTexto_ = false; }
  std::string RetornaCodigoCancelamentoPadrao(TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": each NFS-e's RPS found by CNPJ, number and series: in "RpsLogEnvio" when
// given, else in the request log the three-part pointer file names (each log read and parsed once
// per run, in the base's LogsLidos). Candidates are the InfRps of the Rps elements (by local
// names); the values are compared in code.
class TqbkGerarRegisterXmlNFSe : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;

  // The XML of the first candidate of the log (its data message) that matches; empty when none.
  virtual std::string ObterRpsDoArquivoDeLogAbaco(const std::string& aLog, const std::string& aCnpj,
                                                  const std::string& aNumero, const std::string& aSerie);
  // Empty when a value is empty; failures as EqbkNFSeImpressaoException.
  virtual std::string ExtrairRpsDosArquivosDeLogAbaco(const std::string& aCnpj, const std::string& aNumero,
                                                      const std::string& aSerie, TqbkCustomNFSe* aComponente,
                                                      const std::string& aRpsLogEnvio);
  // The request-log name the three-part pointer file holds (trimmed); empty without one.
  virtual std::string LerArquivoPonteiroAbaco(const std::string& aCnpj, const std::string& aNumero,
                                              const std::string& aSerie, TqbkCustomNFSe* aComponente);
  virtual std::string ComandoSelecaoRpsChaveAbaco();
  // Number and series of the candidate's IdentificacaoRps, and its prestador's CNPJ padded to 14.
  virtual bool CompararChaveRpsAbaco(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie);
};

class TqbkRetornaStringQuebraDeLinhaAbaco : public manaus::TqbkRetornaStringQuebraDeLinhaManaus {};
class TqbkExtractEscapedContentAbaco : public manaus::TqbkExtractEscapedContentManaus {};
class TqbkEnviar_ProxyNFSeAbaco : public manaus::TqbkEnviar_ProxyNFSeManaus {};
class TqbkEnviarSincrono_ProxyNFSeAbaco : public manaus::TqbkEnviarSincrono_ProxyNFSeManaus {};

// "ConsultarLote_ViaProxy": the situation first only when the city's "ConsultaSituacaoLotePrimeiro"
// is "1"; the lot's reply in the ABRASF 1.x answer.
class TqbkConsultarLote_ProxyNFSeAbaco : public manaus::TqbkConsultarLote_ProxyNFSeManaus {
 public:
  bool ConsultarSituacaoPrimeiro(TqbkCustomNFSe* aComponente) override;
  std::string MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "CancelarNota_ViaProxy": refused (EqbkNFSeOperacaoIndisponivelException, nothing sent) when the
// city's "CancelamentoHabilitado" is "0"; else the Manaus proxy.
class TqbkCancelarNota_ProxyNFSe : public manaus::TqbkCancelarNota_ProxyNFSe {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::abaco
