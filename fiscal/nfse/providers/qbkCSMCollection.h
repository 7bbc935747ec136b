// The "CSM" collection: the Simpliss design (qbkSimplissCollection.h) without its additions. The
// same credentials in every message and the same lot namespace rewriting (always, by
// "CorrigirXml" and after the TX2 generation); no CNPJ check, no synchronous send, the lot read
// directly, the cancellation's code sent as given and the 1.x print register.
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkSimplissCollection.h"

namespace fb::nfse::csm {

using simpliss::TqbkPadraoSimpliss;
const TqbkPadraoSimpliss& PadraoCSM();

// The collection's own 17 rows, registered after LinhasAbrasf.
TqbkLinhasColecao LinhasCSM();

// Registered as "CSM": the rows of LinhasAbrasf, then those of LinhasCSM.
class TqbkCSMCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// The family's routines with CSM's message.
class TqbkUtilsCSM {
 public:
  static void ObterLoginSenha(const std::string& aExtras, std::string& aLogin, std::string& aSenha) {
    simpliss::TqbkUtilsSimpliss::ObterLoginSenha(PadraoCSM(), aExtras, aLogin, aSenha);
  }
};

// "GerarXMLPorTX2" and "GerarXMLPorTX2_ViaProxy": the 1.x proxy generation, then the lot's
// namespace rewriting.
class TqbkGerarXMLPorTX2_ProxyNFSeCSM : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};

class TqbkEnviarLoteRPSCSM : public simpliss::TqbkEnviarLoteRPSPadraoSimpliss {
 public:
  TqbkEnviarLoteRPSCSM() : TqbkEnviarLoteRPSPadraoSimpliss(PadraoCSM()) {}
};
class TqbkConsultarLoteRpsCSM : public simpliss::TqbkConsultarLoteRpsPadraoSimpliss {
 public:
  TqbkConsultarLoteRpsCSM() : TqbkConsultarLoteRpsPadraoSimpliss(PadraoCSM()) {}
};
class TqbkConsultarNFSePorRpsCSM : public simpliss::TqbkConsultarNFSePorRpsPadraoSimpliss {
 public:
  TqbkConsultarNFSePorRpsCSM() : TqbkConsultarNFSePorRpsPadraoSimpliss(PadraoCSM()) {}
};
class TqbkConsultarNFSeCSM : public simpliss::TqbkConsultarNFSePadraoSimpliss {
 public:
  TqbkConsultarNFSeCSM() : TqbkConsultarNFSePadraoSimpliss(PadraoCSM()) {}
};
class TqbkCancelarNFSeCSM : public simpliss::TqbkCancelarNFSePadraoSimpliss {
 public:
  TqbkCancelarNFSeCSM() : TqbkCancelarNFSePadraoSimpliss(PadraoCSM()) {}
};
class TqbkConsultarSituacaoLoteRpsCSM : public simpliss::TqbkConsultarSituacaoLoteRpsPadraoSimpliss {
 public:
  TqbkConsultarSituacaoLoteRpsCSM() : TqbkConsultarSituacaoLoteRpsPadraoSimpliss(PadraoCSM()) {}
};

// "CorrigirXml": "XML" (not required) with the lot's namespace rewriting.
class TqbkCorrigeXmlCSM : public TqbkCorrigeXmlAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "RetornaStringQuebraDeLinha": "|".
class TqbkRetornaStringQuebraDeLinhaCSM : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "|"; }
};

class TqbkEnviar_ProxyNFSeCSM : public simpliss::TqbkEnviar_ProxyNFSePadraoSimpliss {};

// "EnviarSincrono_ViaProxy": EqbkNFSeEnvioSincronoInexistente before anything is sent.
class TqbkEnviarSincrono_ProxyNFSeCSM : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": the 1.x proxy ("ConsultarLoteRPS" with this command's "Protocolo" and
// "Extras"), the 1.x answer.
class TqbkConsultarLote_ProxyNFSeCSM : public TqbkConsultarLote_ProxyNFSeAbrasf {};

class TqbkCancelarNota_ProxyNFSeCSM : public simpliss::TqbkCancelarNota_ProxyNFSePadraoSimpliss {};

}  // namespace fb::nfse::csm
