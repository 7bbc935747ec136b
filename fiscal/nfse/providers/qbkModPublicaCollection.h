// The "ModPublica" collection: the WebIss20 family's shapes (qbkWebIss20Collection.h) for a city
// whose every reply is read again through the XML parser (a reply that does not load stays as it
// came), whose messages travel in "Nfsedadosmsg", whose cancellation goes unsigned with a reason
// and can be switched off by the city ("CancelamentoHabilitado" "0"), whose RPS without Id get
// "R" + their number, and whose replies list errors in "ErroMensagem".
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkNEACollection.h"
#include "fiscal/nfse/providers/qbkWebIss20Collection.h"

namespace fb::nfse::modpublica {

// The reason of a cancellation given none in the Extras.
inline constexpr const char* kMotivoPadrao = "NFSe cancelada a pedido do prestador.";

// The reply serialised again by the XML parser; unchanged when it does not load.
std::string NormalizarRespostaXml(const std::string& aResposta);

// The collection's own 12 rows.
TqbkLinhasColecao LinhasModPublica();

// Registered as "ModPublica": the rows of LinhasAbrasf22, then those of LinhasModPublica.
class TqbkModPublicaCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

class TqbkEnviarLoteRPSModPublica : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};
class TqbkConsultarLoteRpsModPublica : public TqbkConsultarLoteRpsAbrasf22 {
 public:
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};
class TqbkConsultarNFSePorRPSModPublica : public TqbkConsultarNFSePorRpsAbrasf22 {
 public:
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNFSe": the family's query by number, the message in "Nfsedadosmsg".
class TqbkConsultarNFSeModPublica : public webiss20::TqbkConsultarNFSeWebIss20 {
 public:
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string RetornaElementoDadosMsg() override { return "Nfsedadosmsg"; }
};

// "CancelarNFSe": "CancelarNfseEnvio.xml" ("C1", number, document block, IM, municipality, code,
// reason) inside "CancelarNfse.xml", unsigned. The reason is the Extras "MotivoCancelamento", else
// "Motivo", else kMotivoPadrao; a code "0" goes as "2".
class TqbkCancelarNFSeModPublica : public webiss20::TqbkCancelarNFSeWebIss20 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string RetornaElementoDadosMsg() override { return "Nfsedadosmsg"; }
};

// "RetornaStringQuebraDeLinha": "\s\n" (backslash, s, backslash, n).
class TqbkRetornaStringQuebraDeLinhaModPublica : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "\\s\\n"; }
};

// "GerarRegisterXml": the RPS of a key found with the key's CNPJ (padded to 14) without "/", "-"
// and ".".
class TqbkGerarRegisterXmlNFSeModPublica : public TqbkGerarRegisterXmlNFSeAbrasf22 {
 public:
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;
};

// "GerarXMLPorTX2_ViaProxy": every RPS without IdRps gets "R" + its NumeroRps; the delimiter is
// the Extras "Delimitador", else "DelimitadorRPS".
class TqbkGerarXMLPorTX2_ProxyNFSeModPublica : public webiss20::TqbkGerarXMLPorTX2_ProxyNFSeWebIss20 {
 public:
  void PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet) override;
  std::string LerDelimitador() override;
};

// "EnviarSincrono_ViaProxy": errors in Erro/ErroMensagem or ListaMensagemRetorno/Mensagem; the reply
// without envelope, escaping and its "iso-8859-1" declarations (a SOAP fault as it came).
class TqbkEnviarSincrono_ProxyNFSeModPublica : public webiss20::TqbkEnviarSincrono_ProxyNFSeWebIss20 {
 public:
  std::string RetornaXPathCodigoErro() override;
  std::string TratarRespostaSincrona(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  bool SucessoSincrono(const std::string& aTexto) override;
  virtual std::string RetornaXPathMensagemErro();
};

// "ConsultarLote_ViaProxy": an ErroMensagem holding "E178" (any case) is a lot still processing
// ("ListaErros"/"2"); else a Situacao "2" is "ListaErros"/"3"; else "undefined"/"1".
class TqbkConsultarLote_ProxyNFSeModPublica : public webiss20::TqbkConsultarLote_ProxyNFSeWebIss20 {
 public:
  std::string RetornaXPathCodigoErro() override;
  virtual std::string RetornaXPathSituacaoErro();
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

// "CancelarNota_ViaProxy": refused (EqbkNFSeOperacaoIndisponivelException) before anything is sent
// when the city's "CancelamentoHabilitado" is "0".
class TqbkCancelarNota_ProxyNFSeModPublica : public TqbkCancelarNota_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::modpublica
