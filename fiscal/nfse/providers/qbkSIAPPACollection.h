// The "SIAPPA" collection: a municipal system with a message set of its own on the ABRASF 2.x
// frame. One operation per message: "ws_gera_nfse_x_pnfse" issues (fields "ws_001_in_" and
// "ws_001_out_"), the cancellation's fields are "ws_002_", the query by RPS's "ws_003_". The
// company logs in with its sequential registration and password (the Extras "InscricaoSequencial"
// and "Senha"); nothing is signed; issuing is synchronous only. The execution option of a message
// is "D" in production and "T" otherwise.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::siappa {

inline constexpr const char* kMensagemLogin =
    "Parâmetros login e senha são obrigatórios, (InscricaoSequencial e Senha). consulte a documentação do padrão "
    "Siappa para maiores informações.";

struct LoginSiappa {
  std::string inscricao;
  std::string senha;
};
// The trimmed Extras "InscricaoSequencial" and "Senha", the password's ws_00N_in_pnfse_senha
// element registered as a secret of the run; either missing or blank: EqbkNFSeCheckParams kMensagemLogin.
LoginSiappa ObterLoginSiappa(const std::string& aExtras);
// "D" in production, "T" otherwise.
std::string OpcaoExecucao(const TqbkCustomNFSe* aComponente);
// The pointer key parts of an issue: CNPJ, block sequence, detail sequence.
fb::engine::PartesChavePonteiro PartesChaveSiappa(const std::string& aCnpj, const std::string& aBloco,
                                                  const std::string& aDetalhe);
// Whether the "&" at aPos of the text begins a character reference ("&#10;", "&#xA;") or an
// entity reference ("&name;", the name of letters, digits and "_").
bool ComecaReferencia(const std::string& aTexto, std::size_t aPos);
// aResposta with the text of every ws_003_out_nfse_desc_detalhada made well-formed: a "&" that
// begins no character or entity reference, "<" and ">" escaped; everything else as it came.
std::string EscaparDescricaoDetalhada(const std::string& aResposta);

TqbkLinhasColecao LinhasSIAPPA();

// Registered as "SIAPPA": the rows of LinhasAbrasf22, then those of LinhasSIAPPA.
class TqbkSIAPPACollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "GerarXMLPorTX2": section "ENVIAR"; the root "ws_gera_nfse_x_pnfse" renamed
// "ws_gera_nfse_x_pnfse.Execute", then the 2.x step.
class TqbkGerarXMLPorTX2_Siappa : public TqbkGerarXMLPorTX2_Abrasf22 {
 public:
  std::string RetornaSecaoMapping() override { return "ENVIAR"; }
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};

// "GerarXMLPorTX2_ViaProxy": the 2.x proxy generation with the same renaming of the root, so that
// the message the robot generates, signs and sends is the operation the service takes.
class TqbkGerarXMLPorTX2_ProxyNFSeSiappa : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22 {
 public:
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};

// "EnviarLoteRPS": kind 0 always; the message's characters treated (accents removed), the "?"
// placeholders of the password and registration filled (as XML text), "T" made "D" in
// production. Pointer files when the reply's validation code is neither empty nor "0", keyed by
// PartesChaveSiappa.
class TqbkEnviarLoteRPSSiappa : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  void RegisterParams() override;
  int RetornaTipoServico() override { return 0; }
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
};

// "ConsultarNFSePorRPS": "ConsultarNfsePorRps.xml" (registration, CNPJ, password, series, number,
// "CodigoPreNota", "EnvioEmail"); every failure as EqbkNFSeException.
class TqbkConsultarNFSePorRpsSiappa : public TqbkConsultarNFSePorRpsAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "CancelarNFSe": "CancelarNfse.xml" (registration, CNPJ, password, block, sequence, pre-note code,
// number, "10", activity, note code, month, year, execution option).
class TqbkCancelarNFSeSiappa : public TqbkCancelarNFSeAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ComandoIdentificadorCancelamento() override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarLoteRPS": refused.
class TqbkConsultarLoteRpsSiappa : public TqbkConsultarLoteRpsAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ObterLinkImpressaoNfse": ws_003_out_nfse_url_emissao of the CDATA content of "XML".
class TqbkObterLinkImpressaoSiappa : public TqbkObterLinkImpressao {
 public:
  std::string ObterLinkImpressao(const std::string& aXml) override;
  std::string RetornaModeloLink() override;
  std::string RetornaXPathLink() override;
};

// "GerarRegisterXml": the notes of a query by RPS (Sdt_ws_003_out_cons_nfse_x_pnfse); an issue
// reply is refused.
class TqbkGerarRegisterXmlNFSeSiappa : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                   const std::string& aRpsLogEnvio) override;
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfsePorIndice() override;
};

// "ExtractEscapedContent": "XML" unchanged.
class TqbkExtractEscapedContentSiappa : public TqbkExtractEscapedContentAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

class TqbkEnviar_ProxyNFSeSiappa : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": nothing signed: the city's "CorrigirXml", compacted, characters treated.
class TqbkAssinar_ProxyNFSeSiappa : public TqbkAssinarXMLAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS_ViaProxy": "Extras" handed to the query; its reply with the detailed
// description made well-formed (EscaparDescricaoDetalhada).
class TqbkConsultarNFSePorRPS_ProxyNFSeSiappa : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

class TqbkConsultarNota_ProxyNFSeSiappa : public TqbkConsultarNota_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": "ChaveNota" is NumeroNFSe_CodigoAtividade_CodigoNota_Mes_Ano; success
// is ws_002_out_codigo_retorno "0", failure any other value, the reason ws_002_out_msg_retorno.
class TqbkCancelarNota_ProxyNFSeSiappa : public TqbkCancelarNota_ProxyNFSeAbrasf22 {
 public:
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathSucessoCancelamento() override;
  std::string RetornaXPathMensagemRetorno() override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
  bool CancelamentoSucesso(const std::string& aResposta) override;
  bool CancelamentoFalha(const std::string& aResposta) override;
};

// "EnviarSincrono_ViaProxy": the 2.x synchronous flow ("Extras" handed to "EnviarLoteRPS"); the
// result by ws_001_out_codigo_retorno and ws_001_out_nfse_numero.
class TqbkEnviarSincrono_ProxyNFSeSiappa : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  std::string RetornaXPathCodigoErro() override;
  std::string RetornaXPathNumeroNfseSincrono() override;
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
  std::string MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

}  // namespace fb::nfse::siappa
