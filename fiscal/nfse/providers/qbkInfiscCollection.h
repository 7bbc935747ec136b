// The "INFISC" collection: a municipal layout of its own (NFS-e elements holding infNFSe) on a
// list of 28 aliases of its own; the ABRASF 1.x list is not registered.
//
// - Every order (queries, cancellation, disablement) and the lot are signed whole by a signer of
//   the unit when the city's GerarAssinaturaXml is on, reference "vazio"; unsigned otherwise.
// - The queries and the cancellation are an inner order in an outer operation template.
// - The lot's protocol is confirmaLote/cLote; the lot query's header comes from the sit codes.
// - Pointer files are "<issuer CNPJ, 14>_<nNFS-e, 9>_<mod>", written and read alike.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::infisc {

// The reference key an NFS-e that references nothing carries: 39 zeros.
inline constexpr const char* kRefNFVazio = "000000000000000000000000000000000000000";
// The largest range one disablement may name.
inline constexpr long long kMaximoInutilizacao = 10000;

// The collection's 28 rows.
TqbkLinhasColecao LinhasInfisc();

// Registered as "INFISC": LinhasInfisc only.
class TqbkInfiscCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
  // A rejected lot reply made well formed: the SOAP body's first element unescaped, its XML
  // declaration taken out, every "<" and ">" removed from the texts of mot. A mot without
  // "</mot>" keeps the rest of the text unchanged.
  static std::string CorrigirMensagensRetorno(const std::string& aTexto);
};

// The signer of the unit: the element named (not a kind of ElementosTipoNo) signed whole, its
// characters treated only when TratarTexto is set.
class TqbkQuoinInfisc : public TqbkQuoin {
 public:
  std::string NomeElemento;
  bool TratarTexto = false;
  std::string TratarCaracteres(const std::string& aXml) override;

 protected:
  void ConfigurarServidor() override;
};

// "RetornaStringQuebraDeLinha": CR LF unless the city names its own.
class TqbkRetornaStringQuebraDeLinhaInfisc : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "\r\n"; }
};

// The request signed as aElemento (ModoAssinatura2 3, aModo, reference "vazio"), its characters
// treated first when aTratar; unchanged when the city's GerarAssinaturaXml is off. A failure of the
// signer raises EqbkNFSeException with its message.
std::string AssinarPedidoInfisc(TqbkCustomNFSe* aComponente, const std::string& aXml, const std::string& aElemento,
                                int aModo = 0, bool aTratar = false);

// The key of an NFS-e's pointer file: the issuer's CNPJ padded to 14, the number to 9, the model.
std::string ChavePonteiroInfisc(const std::string& aCnpj, const std::string& aNumero, const std::string& aModelo);

// The own SOAP commands: the NFS-e query's service (kind 4).
class TqbkBaseInfiscItem : public TqbkSOAPItem {
 public:
  using TqbkSOAPItem::TqbkSOAPItem;
  int RetornaTipoServico() override { return 4; }
  static std::string AssinarPedido(TqbkCustomNFSe* aComponente, const std::string& aXml, const std::string& aElemento);
};

// "ConsultarStatusNota": "CNPJ" (blank: the component's), "ChaveAcesso" (required); not signed.
class TqbkSituacaoNotaInfisc : public TqbkBaseInfiscItem {
 public:
  TqbkSituacaoNotaInfisc();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLotePng": "CNPJ", "NumeroNfseInicial" (required), the final number, dates and series;
// not signed.
class TqbkConsultaLotePngInfisc : public TqbkBaseInfiscItem {
 public:
  TqbkConsultaLotePngInfisc();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "InutilizarNumeracao" and "InutilizarNumeracao_ViaProxy": one inutilizar element per number of
// the range, dated by the clock, signed as solicitacaoInutilizacao, in the ws:inutilizacao
// wrapper. An inverted range, or one of more than kMaximoInutilizacao numbers, is refused before
// anything is built.
class TqbkInutilizaInfisc : public TqbkBaseInfiscItem {
 public:
  TqbkInutilizaInfisc();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSe": the range form (both dates, both numbers or a series) signed as pedidoLoteNFSe
// in "obterLoteNotaFiscal.xml", else the single form signed as pedidoNFSe in "obterNotaFiscal.xml".
class TqbkConsultarNFSeInfisc : public TqbkConsultarNFSeAbrasf {
 public:
  TqbkConsultarNFSeInfisc();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathNumeroNfse() override;
};

// "ConsultarNFSePorRPS": refused.
class TqbkConsultarNFSePorRpsInfisc : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLoteRPS": "Protocolo" (required) and "Extras"; signed as pedidoStatusLote in
// "obterCriticaLote.xml".
class TqbkConsultarLoteRpsInfisc : public TqbkConsultarLoteRpsAbrasf {
 public:
  TqbkConsultarLoteRpsInfisc();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": "NumeroNFSe" (required), "MotivoCancelamento" (blank: "1"); signed as
// pedCancelaNFSe in "CancelarNfse.xml".
class TqbkCancelarNFSeInfisc : public TqbkCancelarNFSeAbrasf {
 public:
  TqbkCancelarNFSeInfisc();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ComandoIdentificadorCancelamento() override;
};

// "EnviarLoteRPS": the protocol is confirmaLote/cLote; one pointer per NFS-e of the lot, keyed by
// its issuer (emit, else prest, else the lot's first CNPJ).
class TqbkEnviarLoteRPSInfisc : public TqbkEnviarLoteRPSAbrasf {
 public:
  std::string RetornaXPathProtocolo() override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
};

// "Enviar_ViaProxy": the protocol is confirmaLote/cLote.
class TqbkEnviar_ProxyNFSeInfisc : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string RetornaXPathProtocolo() override;
};

// "EnviarSincrono_ViaProxy": refused.
class TqbkEnviarSincrono_ProxyNFSeInfisc : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": the 1.x proxy ("ConsultarLoteRPS" with "Protocolo" and "Extras"); the
// header from the reply's sit codes.
class TqbkConsultarLote_ProxyNFSeInfisc : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  std::string RetornaXPathNumeroNfseLote() override;
  void ObterSituacaoLote(TqbkCustomNFSe* aComponente, const std::string& aResposta, std::string& aSituacao) override;
  // The reply's messages repaired when a sit 200 is escaped in it and its UTF-8 declaration
  // removed; then, with "Cabecalho", the header around it.
  std::string MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "CancelarNota_ViaProxy": the number of ChaveNota and the Extras "MotivoCancelamento"; cancelled
// by sit 100, refused by 200, 300 or a SOAP fault (mot as the reason).
class TqbkCancelarNota_ProxyNFSeInfisc : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  std::string MontarRetornoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "GerarXMLPorTX2_ViaProxy": the generated NFS_e names made NFS-e.
class TqbkGerarXMLPorTX2_ProxyNFSeInfisc : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  std::string RetornaXPathRps() override;
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};

// "AssinarXML" and "AssinarXML_ViaProxy": with GerarAssinaturaXml the NFS_e names made NFS-e, the
// characters treated, the notes completed and the lot signed as envioLote; unchanged otherwise.
class TqbkAssinar_ProxyNFSeInfisc : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  // Every NFS-e whose refNF is exactly kRefNFVazio gets the key of "GerarAssinaturaAdicional" and
  // its ambienteEmi "1" in production, "2" otherwise.
  virtual std::string CompletarNotasLote(TqbkCustomNFSe* aComponente, const std::string& aXml);
};

// "GerarAssinaturaAdicional": UF, CNPJ, model, series (3), number (9) and code (9) joined.
class TqbkGerarAssinaturaAdicionalInfisc : public TqbkCollectionItem {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": notes are NFS-e; each note's RPS is the NFS-e of the sent lot with the same
// issuer, number and model, compared in code.
class TqbkGerarRegisterXmlNFSeInfisc : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeNfsePorIndice() override;
  std::string ComandoSelecaoRpsChave() override;
  std::string ObterValorNo(fb::engine::TqbkXPath& aSelecao, const std::string& aPai, int aIndice,
                           const std::string& aFilho) override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
  std::string ExtrairRpsDosArquivosDeLog(const std::string& aCnpj, const std::string& aNumero,
                                         const std::string& aSerie, const std::string& aTipo,
                                         TqbkCustomNFSe* aComponente, const std::string& aRpsLogEnvio) override;
};

}  // namespace fb::nfse::infisc
