// The "Saturno" collection: the ABRASF 2.x set with commands of a layout of the provider's own.
// Notes are "nota" elements under "notas", the company is its "inscricao" followed by a password
// element "chave" (the Extras "Senha", masked in every log), the note query is by year and month
// and answers a "notas" list ("numero"; "codigo" and "mensagem" for errors). The robot's road is
// the synchronous send ("GerarNfse") and the note query; printing goes through the note's link.
// Nothing is signed.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::saturno {

inline constexpr const char* kRegistroNFSeIndisponivel = "Para impressão, utilize o comando auxiliar ObterLinkImpressaoNfse";
inline constexpr const char* kOperacaoNaoSuportada = "Essa operação não é suportada para esta cidade.";
inline constexpr const char* kEnvioAssincronoInexistente = "Envio Assíncrono de NFS-e não disponível para este padrão.";

// A query reply unescaped, its first ISO-8859-1 and UTF-8 declarations taken out, and every
// ampersand made exactly one "&amp;" (a bare "&", an "&amp" without ";" and a doubly escaped
// "&amp;amp;" alike).
std::string NormalizarRespostaConsultaSaturno(const std::string& aResposta);
// The "-1" reply of a note the query did not find, the number as XML text.
std::string RespostaNotaNaoEncontrada(const std::string& aNumero);

// The collection's own 14 rows, all with the replace flag on.
TqbkLinhasColecao LinhasSaturno();

// Registered as "Saturno": the rows of LinhasAbrasf22, then those of LinhasSaturno.
class TqbkSaturnoCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else "&lt;br /&gt;".
class TqbkRetornaStringQuebraDeLinhaSaturno : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "EnviarLoteRPS": parameters "XML" and "Extras" (its "Senha" required). Service, servers key and
// action "GerarNfse" (kind 8). The password goes as "<chave>" (XML text) after each
// "</inscricao>", the "nota" wrappers are taken out, and the message is put into
// "RecepcionarRpsSincrono.xml".
class TqbkEnviarLoteRPSSaturno : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  void RegisterParams() override;
  std::string RetornaNomeServico() override;
  std::string RetornaSoapActionName() override;
  int RetornaTipoServico() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "ConsultarNFSe": parameters "NumeroNFSe", "Ano", "Mes", "Senha" (required). "consultarnfse.xml"
// (year, month, CNPJ, registration, password; an empty year or month the current one). With a
// number, the answer is the "nota" of that "numero" (compared in code), else the whole reply when
// it lists an error "codigo", else the "-1" reply.
class TqbkConsultarNFSeSaturno : public TqbkConsultarNFSeAbrasf {
 public:
  TqbkConsultarNFSeSaturno();
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ObterLinkImpressaoNfse": the "url" of the note (its CDATA markers out first), "&amp;" and "&;"
// made "&".
class TqbkObterLinkImpressaoSaturno : public TqbkObterLinkImpressao {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaModeloLink() override;
  std::string RetornaXPathLink() override;
};

// "GerarRegisterXml": the RPS road prints each "nota"; the NFS-e road is refused (the note is
// printed from its link). A text holding CDATA sections has them turned into "nota" elements
// before its line breaks become "|" ("Elt;brEgt;" is left as it is).
class TqbkGerarRegisterXmlNFSeSaturno : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                   const std::string& aRpsLogEnvio) override;
  std::string SubstituirQuebrasDeLinha(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string SubstituirQuebrasDeLinhaNoTexto(const std::string& aTexto, const std::string& aMarcador) override;
  std::string ComandoNodeRps() override;
};

// "GerarXMLPorTX2_ViaProxy": the Extras "Delimitador" before every opening tag of the "nota"
// elements and after the first "</nota>".
class TqbkGerarXMLPorTX2_ProxyNFSeSaturno : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  std::string RetornaXPathRps() override;
  std::string RealizarDelimitacaoLoteRps(const std::string& aXml) override;
};

// "EnviarSincrono_ViaProxy": the 1.x proxy (its Extras go to "EnviarLoteRPS"); the message is
// checked by the mapping file's schema, escaped when the city asks, and sent unwrapped.
class TqbkEnviarSincrono_ProxyNFSeSaturno : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  std::string ValidarXmlLote(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string RetornaNomeArquivoTemplate() override;
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "ConsultarNota_ViaProxy": "ConsultarNFSe" with "NumeroNota" as its number and the Extras "Ano",
// "Mes" and "Senha" (required).
class TqbkConsultarNota_ProxyNFSeSaturno : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": nothing is signed; "XML" as given.
class TqbkAssinar_ProxyNFSeSaturno : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// The refused operations, before anything is built or sent.
class TqbkEnviar_ProxyNFSeSaturno : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeSaturno : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkCancelarNota_ProxyNFSeSaturno : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePorRPS_ProxyNFSeSaturno : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::saturno
