// The "Memory" collection: the ABRASF 1.x command set whose every message carries the city's IBGE
// code, the company's CNPJ and the Extras "Senha" in the provider's own templates, and whose
// replies use lower-case elements of their own (status and protocolo after a lot; notas/nota/xml,
// avisos/aviso and erros/erro for a lot query; confirmacoes/confirmacao after a cancellation), often
// as escaped CDATA sections. Lots only; nothing is signed.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasfCollection.h"

namespace fb::nfse::memory {

// The reply without the CDATA markers it carries escaped: every "&lt;![CDATA[", then every
// "&amp;lt;![CDATA[", then every "]]&gt;", then every "]]&amp;gt;" removed (case-sensitive).
std::string LimparMarcadoresCData(const std::string& aResposta);

// The collection's own 14 rows, each replacing the ABRASF 1.x command of its alias
// ("ConsultarNFSePorRPS_ViaProxy" is SinSoft's: the number, series, type and Extras to
// "ConsultarNFSePorRPS", its response unchanged).
TqbkLinhasColecao LinhasMemory();

// Registered as "Memory": the ABRASF 1.x rows, then those of LinhasMemory.
class TqbkMemoryCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else "&lt;br /&gt;".
class TqbkRetornaStringQuebraDeLinhaMemory : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "Enviar_ViaProxy": the lot in "RecepcionarLoteRps.xml" (lot, IBGE code, CNPJ, password); the
// protocol only when the reply's status is "true" (any case).
class TqbkEnviar_ProxyNFSeMemory : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string RetornaXPathProtocolo() override;
  std::string ObterProtocolo(const std::string& aResposta) override;
};

// "EnviarSincrono_ViaProxy": no synchronous send.
class TqbkEnviarSincrono_ProxyNFSeMemory : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarLoteRPS": the message's accents always removed; the reply without its CDATA markers before
// it is logged; pointer files only when the reply's status is "true" (any case).
class TqbkEnviarLoteRPSMemory : public TqbkEnviarLoteRPSAbrasf {
 public:
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
};

// "ConsultarLoteRPS": "Protocolo" and "Extras"; "ConsultarLoteRPS.xml" (protocol, IBGE code, CNPJ,
// password); logs named by the request's protocolo.
class TqbkConsultarLoteRpsMemory : public TqbkConsultarLoteRpsAbrasf {
 public:
  TqbkConsultarLoteRpsMemory();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarLote_ViaProxy": the 1.x proxy ("ConsultarLoteRPS" with this command's protocol and
// Extras); the 1.x summary, notes under notas/nota/xml, errors under erros/erro, and a first aviso
// saying "fila de processamento" (any case) a lot still processing ("ListaErros"/"2").
class TqbkConsultarLote_ProxyNFSeMemory : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  std::string RetornaXPathNumeroNfseLote() override;
  std::string RetornaXPathCodigoErro() override;
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

// "ConsultarNFSePorRPS": "NumeroRPS", "SerieRPS", "TipoRPS" and "Extras"; "ConsultarNfsePorRps.xml"
// (number, IBGE code, CNPJ, password); logs named by numeroRPS.
class TqbkConsultarNFSePorRpsMemory : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  TqbkConsultarNFSePorRpsMemory();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNFSe": "NumeroNFSe" and "Extras"; "ConsultarNfse.xml" (number, IBGE code, CNPJ,
// password); logs named by numeroNFSE.
class TqbkConsultarNFSeMemory : public TqbkConsultarNFSeAbrasf {
 public:
  TqbkConsultarNFSeMemory();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNota_ViaProxy": "NumeroNota" and Extras to "ConsultarNFSe"; its response unchanged.
class TqbkConsultarNota_ProxyNFSeMemory : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the whole "ChaveNota" as the number and the Extras to "CancelarNFSe";
// confirmacoes/confirmacao tells a cancellation, erros/erro a refusal and its reason.
class TqbkCancelarNota_ProxyNFSeMemory : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathSucessoCancelamento() override;
  std::string RetornaXPathMensagemRetorno() override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
};

// "CancelarNFSe": "NumeroNFSe" (a blank one refused before any template) and "Extras";
// "CancelarNfse.xml" (number, IBGE code, CNPJ, password); logs named by numeroNFSE.
class TqbkCancelarNFSeMemory : public TqbkCancelarNFSeAbrasf {
 public:
  TqbkCancelarNFSeMemory();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "GerarRegisterXml": a reply without CompNfse is repaired (its escaping undone once, the
// ISO-8859-1 declarations and "<br />" taken out, the description's brackets escaped, seven doubly
// encoded letters written as UTF-8); the line breaks after the ISO-8859-1 declarations are gone.
class TqbkGerarRegisterXmlNFSeMemory : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string NormalizarInfNfse(const std::string& aXml) override;
  std::string SubstituirQuebrasDeLinha(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

}  // namespace fb::nfse::memory
