// The São Paulo service-taker notes (NFTS, "SaoPauloTS"): the layout of the notes a service taker
// declares. What it shares with the city's RPS notes lives in qbkSaoPauloCollection.h.
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkSaoPauloCollection.h"

namespace fb::nfse::saopaulots {

// The city key holding the host of the NFTS web service ("https://..."): the SOAP actions of the
// queries and of the cancellation are paths on it ("/nfts/ws/..."). Nothing published gives that
// host, so each city's section names it.
inline constexpr const char* kChaveHostServicoNFTS = "HostServicoNFTS";
inline constexpr const char* kMensagemHostServicoNFTS =
    "Informe o endereço do serviço de NFTS (HostServicoNFTS) na seção da cidade.";
// The city key holding the namespace the NFTS lot and requests are written in. Nothing published
// gives it, so each city's section names it: the lot generated from the TX2 declares it on its root
// (Esquemas/SaoPauloTS/ has the lot in no namespace), the request templates write it where they say
// kMarcaNamespaceNFTS. A city without it is refused before anything is generated or sent.
inline constexpr const char* kChaveNamespaceNFTS = "NamespaceNFTS";
inline constexpr const char* kMensagemNamespaceNFTS =
    "Informe o namespace das mensagens de NFTS (NamespaceNFTS) na seção da cidade.";
inline constexpr const char* kMarcaNamespaceNFTS = "{{NamespaceNFTS}}";

// The city's kChaveNamespaceNFTS, trimmed; EqbkNFSeCheckParams(kMensagemNamespaceNFTS) when the
// section names none.
std::string NamespaceNFTS(const TqbkCustomNFSe* aComponente);

// The collection's 27 rows, in order.
TqbkLinhasColecao LinhasSaoPauloTS();

// Registered as "SaoPauloTS": LinhasSaoPauloTS only.
class TqbkSaoPauloTSCollection : public TqbkNFSeCollection {
 public:
  void RegisterItems() override;
};

// "GerarAssinaturaAdicional": parameters "InscricaoPrestador", "SerieRPS", "NumeroRPS",
// "DataEmissao", "TributacaoRPS", "StatusRPS", "ISSRetido", "ValorServicos", "ValorDeducoes",
// "CodigoServico", "CPFCNPJTomador"; the 86-character text of the RPS notes without an
// intermediary, its series as given, trimmed; Response: its signature (AssinarTextoSaoPaulo).
class TqbkGerarAssinaturaAdicionalSaoPauloTS : public saopaulo::TqbkGerarAssinaturaAdicionalSaoPaulo {
 public:
  void RegisterParams() override;
  std::string MontarTextoAssinatura() override;
};

// "GerarAssinaturaAdicionalCancelamento": "InscricaoTomador" (8) and "NumeroNFTS" (12), both
// required, "0" on the left, trimmed; Response: its signature.
class TqbkGerarAssinaturaAdicionalCancelamentoSaoPauloTS : public TqbkGerarAssinaturaAdicionalSaoPauloTS {
 public:
  void RegisterParams() override;
  std::string MontarTextoAssinatura() override;
};

// ---- the SOAP commands ------------------------------------------------------------------------------

// The base of the NFTS service's commands: kind 8, the request signed whole by the request signer
// (AssinarRequisicao: ModoAssinatura2 3, no Id) and put into the command's envelope template.
class TqbkBaseSaoPauloTSItem : public TqbkSOAPItem {
 public:
  using TqbkSOAPItem::TqbkSOAPItem;
  int RetornaTipoServico() override { return 8; }
  virtual std::string AssinarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aXml, const std::string& aId,
                                        int aTipoNo);
  virtual std::string RetornaTemplateMensagem() { return GetDados().NomeArquivoTemplate; }
  // An action that is a path ("/...") goes on the city's kChaveHostServicoNFTS; a city without it
  // is refused with kMensagemHostServicoNFTS (EqbkNFSeCheckParams) before anything is sent.
  std::string EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;

 protected:
  // The verification code: the key "CodigoVerificacao" of the parameter's text read as Extras
  // (required there).
  std::string LerCodigoVerificacao();
  // aModelo filled (stripped of its line breaks when aSemQuebras), signed as aTipoNo, in the
  // envelope template, in the SOAP envelope.
  std::string MontarRequisicaoAssinada(TqbkCustomNFSe* aComponente, const std::string& aModelo,
                                       const std::vector<std::string>& aValores, int aTipoNo, bool aSemQuebras);
};

// "EnvioLoteRPS": the NFTS lot ("XML", signed before) to "envioLoteRPS", in homologation to
// "testeenvio"; an accepted lot writes one pointer file per NFTS: registration (8), number,
// series and type, the key the print register reads.
class TqbkEnvioLoteNFTSSaoPauloTS : public TqbkBaseSaoPauloTSItem {
 public:
  TqbkEnvioLoteNFTSSaoPauloTS();
  std::string RetornaNomeServico() override;
  std::string RetornaSoapActionName() override { return RetornaNomeServico(); }
  std::string RetornaPrefixoArquivoLog() override;
  std::string RetornaTemplateMensagem() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  void ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;

 private:
  bool homologacao_ = false;
};

// "ConsultaNFe": "NumeroNFTS", "CodigoVerificacao" (an Extras text).
class TqbkConsultaNFTSSaoPauloTS : public TqbkBaseSaoPauloTSItem {
 public:
  TqbkConsultaNFTSSaoPauloTS();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultaLote": "NumeroLote".
class TqbkConsultaLoteSaoPauloTS : public TqbkBaseSaoPauloTSItem {
 public:
  TqbkConsultaLoteSaoPauloTS();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "CancelamentoNFe": "NumeroNFTS", "CodigoVerificacao" (an Extras text); the cancellation text's
// signature of the component's registration and the note.
class TqbkCancelamentoNFeSaoPauloTS : public TqbkBaseSaoPauloTSItem {
 public:
  TqbkCancelamentoNFeSaoPauloTS();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// ---- signing and TX2 --------------------------------------------------------------------------------

// "AssinarXML": every NFTS with an Assinatura gets its text's signature ("GerarAssinaturaAdicional"
// from its own element names and the lot's Remetente), then the lot is signed as the city says
// (PedidoEnvioLoteNFTS, option 1). Failures as EqbkNFSeSignatureException.
// The parameters, the failures and the signer's settings are SaoPaulo's; only the lot kind and the
// elements each text signature is read from differ.
class TqbkAssinarXMLSaoPauloTS : public saopaulo::TqbkAssinarXMLSaoPaulo {
 public:
  int RetornaTipoNoLote() override { return 33; }
  // The lot with the Assinatura of each NFTS that has one filled from that NFTS's elements.
  std::string GerarAssinaturasRps(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "GerarXMLPorTX2" and "GerarXMLPorTX2_ViaProxy": the notes are "NFTS"; a blank Assinatura gets
// forty "0"; the lot's root declares the city's NamespaceNFTS.
class TqbkGerarXMLPorTX2SaoPauloTS : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  // The lot in the city's NamespaceNFTS (refused before generating when the city names none).
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathRps() override;
  void PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet) override;
};

// ---- small commands, register and link --------------------------------------------------------------

class TqbkRetornaStringQuebraDeLinhaSaoPauloTS : public saopaulo::TqbkRetornaStringQuebraDeLinhaSaoPaulo {};
class TqbkRetornaCampoComumSaoPauloTS : public saopaulo::TqbkRetornaCampoComumSaoPaulo {};
class TqbkObterLinkImpressaoSaoPauloTS : public saopaulo::TqbkObterLinkImpressaoSaoPaulo {};

// "GerarRegisterXml": notes and RPS are "NFTS". A reply's note gets the lot's NFTS with the same
// registration (padded to 8), number, series and type, compared in code, from "RpsLogEnvio" or the
// pointer file's log; a note whose NFTS is not in the log gets no RPS part (recorded in the
// exception log). Each note's part is "<Nota>" and the NFTS.
class TqbkGerarRegisterXmlNFSeSaoPauloTS : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeNfsePorIndice() override;
  std::string ComandoSelecaoRpsChave() override;
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aInscricao, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  void ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) override;
  std::string LerArquivoPonteiro(const std::string& aInscricao, const std::string& aNumero, const std::string& aSerie,
                                 const std::string& aTipo, TqbkCustomNFSe* aComponente) override;
  std::string GerarRegisterXmlRps(TqbkCustomNFSe* aComponente, const std::string& aXml) override;

  std::string ObterValorNota(fb::engine::TqbkXPath& aSelecao, const std::string& aCampo, int aIndice);
};

// ---- proxy commands ---------------------------------------------------------------------------------

// "AssinarXML_ViaProxy": "AssinarXML" with ElementoXML "PedidoEnvioLoteNFTS".
class TqbkAssinar_ProxyNFSeSaoPauloTS : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

class TqbkEnviar_ProxyNFSeSaoPauloTS : public saopaulo::TqbkEnviar_ProxyNFSeSaoPaulo {};
class TqbkEnviarSincrono_ProxyNFSeSaoPauloTS : public saopaulo::TqbkEnviarSincrono_ProxyNFSeSaoPaulo {};

// "ConsultarLote_ViaProxy": the situation "1" for the error code 1105, "3" for another code;
// without a code "4" when Sucesso is "true", else "3".
class TqbkConsultarLote_ProxyNFSeSaoPauloTS : public saopaulo::TqbkConsultarLote_ProxyNFSeSaoPaulo {
 public:
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

// "ConsultarNota_ViaProxy": "ConsultaNFe" with the note's number and the Extras as the
// verification code's text.
class TqbkConsultarNota_ProxyNFSeSaoPauloTS : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS_ViaProxy": the NFTS service has no query by RPS: refused at once
// (EqbkNFSeOperacaoIndisponivelException), nothing sent.
class TqbkConsultarNFSePorRPS_ProxyNFSeSaoPauloTS : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": "CancelamentoNFe" with the key's number and the Extras as the
// verification code's text; answered as the RPS notes' cancellation.
class TqbkCancelarNota_ProxyNFSeSaoPauloTS : public saopaulo::TqbkCancelarNota_ProxyNFSeSaoPaulo {
 public:
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::saopaulots
