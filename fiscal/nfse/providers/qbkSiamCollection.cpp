/*
 * Adapts the ABRASF 2.x commands to a service with its own SOAP action and its own wrapping of
 * error replies. Its rows are registered over the 2.x ones. Cancellation builds its request from
 * parameters, Extras and the component's data. Replies to cancellation and lot queries are
 * rewrapped before the base class reads them, because the error marks are recognised only while
 * the text is still escaped. Three proxy operations are refused with an exception.
 */
#include "fiscal/nfse/providers/qbkSiamCollection.h"

#include <exception>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::siam {

namespace {

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
const char* const kEnvioAssincrono = "Envio Assíncrono de NFS-e não disponível para este padrão.";

// Line breaks are removed from the template before it is filled, so those inside the values are
// not touched here. The values are positional and must keep the template's order.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

}  // namespace

std::string EnvolverRespostaSiam(const std::string& aResposta, const std::vector<std::string>& aMarcasErro,
                                 const std::string& aElemento) {
  // Both forms of the declaration are removed, the plain one and the escaped one, in any case.
  // This happens to every reply, with or without an error.
  std::string r = SubstituirSemCaixa(aResposta, "<?xml version=\"1.0\" encoding=\"utf-8\"?>", "");
  r = SubstituirSemCaixa(r, "&lt;?xml version=\"1.0\" encoding=\"utf-8\"?&gt;", "");
  bool erro = false;
  // Unlike the replacements, this search is case-sensitive. One mark is enough, and with an empty
  // list the reply only loses its declarations.
  for (const std::string& marca : aMarcasErro) erro = erro || r.find(marca) != std::string::npos;
  if (!erro) return r;
  // The new tags are written escaped, at the same level as the content, so one unescaping turns
  // all of it into markup. With "CancelarNfseResposta", "<a:xmlString>&lt;ListaMensagemRetorno"
  // becomes "&lt;CancelarNfseResposta&gt;&lt;ListaMensagemRetorno". The error list thus gets a
  // response element around it.
  r = SubstituirSemCaixa(r, "<a:xmlString>", "&lt;" + aElemento + "&gt;");
  return SubstituirSemCaixa(r, "</a:xmlString>", "&lt;/" + aElemento + "&gt;");
}

// A command without a row here, such as "AssinarXML", keeps what the 2.x collection registers for
// it.
TqbkLinhasColecao LinhasSiam() {
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_Siam>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSSiam>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeSiam>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeSiam>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsSiam>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeSiam>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeSiam>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeSiam>(), true},
  };
}

void TqbkSiamCollection::RegisterItems() {
  // The 2.x rows come first, then the own ones that replace them by name.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasSiam());
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

std::string TqbkEnviarLoteRPSSiam::EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  // The options are a local value, so changing the action below affects this send only. An
  // asynchronous send leaves them as they came.
  TqbkOpcoesEnvioSoap opcoes = RetornaOpcoesEnvio();
  // The city's service names its synchronous operation itself, as its lot action: that one goes
  // when the city gives it, else the 2.x service's.
  if (EnvioSincrono() && LerChaveCidade(aComponente, "SoapActionRecepcionarLoteRps", "").empty())
    opcoes.SoapAction = RetornaSoapActionName();
  return aComponente->EnviarSoap(aComponente, RetornaTipoServico(), aRequisicao, RetornaNomeServico(),
                                 RetornaSoapActionName(), opcoes);
}

// ---- AssinarXML_ViaProxy -------------------------------------------------------------------------

void TqbkAssinar_ProxyNFSeSiam::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  // "XML" is required. The text is corrected, compacted and then has its characters treated
  // according to the component's RemoverAcentos, and the result is the response; no signer is
  // called in this method.
  Parametros().GetValueChecked("XML", true, xml, std::string());
  xml = fb::engine::CompactXml(CorrigirXml(aComponente, xml));
  SetResponse(TratarCaracteres(xml, aComponente->GetRemoverAcentos()));
}

// ---- CancelarNFSe --------------------------------------------------------------------------------

std::string TqbkCancelarNFSeSiam::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  std::string numero, codigo;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string municipio = Parametros().GetValue("CodigoMunicipioIBGE");
  Parametros().GetValueChecked("CodigoCancelamento", true, codigo, std::string());
  std::string municipioExtras, motivo;
  LerParametroExtra(extras, "CodigoMunicipio", false, municipioExtras);
  LerParametroExtra(extras, "Motivo", false, motivo);
  // Trimming makes a value of blanks count as empty, so the choice of the municipality below can
  // pass over it.
  municipioExtras = fb::trim(municipioExtras);
  motivo = fb::trim(motivo);
  return ComoExcecaoNFSe([&] {
    // The municipality is taken from the first source that has one: the parameter, the Extras,
    // then the component's IBGE code.
    if (municipio.empty()) municipio = municipioExtras;
    if (municipio.empty()) municipio = aComponente->ObterCodigoIBGE();
    // "0" stands for the default reason: " 0 " is replaced by the default code, while "2" goes as
    // given.
    if (fb::trim(codigo) == "0") codigo = RetornaCodigoCancelamentoPadrao();
    const std::string documento =
        TqbkCustomNFSe::RemoverQuebrasDeLinha(MontarFragmentoDocumento(aComponente, aComponente->GetCNPJ()));
    // The list order is that of the template: number, company document, registration,
    // municipality, code, reason. The reason is free text and is escaped so that a "&" or "<" in
    // it cannot break the message.
    std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                              {numero, documento, aComponente->GetInscricaoMunicipal(), municipio, codigo,
                               fb::engine::EscaparXml(motivo)});
    // Characters are treated before the envelope is added, so this step never touches the
    // envelope.
    x = TratarCaracteres(TratarXmlEntrada(aComponente, x), aComponente->GetRemoverAcentos());
    return EnveloparSoap(aComponente, x);
  });
}

std::string TqbkCancelarNFSeSiam::TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  // The mark is the escaped tag, so the rewrapping has to run before the base class treats the
  // reply.
  return TqbkCancelarNFSeAbrasf22::TratarRespostaServidor(
      aComponente, EnvolverRespostaSiam(aResposta, {"&lt;ListaMensagemRetorno"}, "CancelarNfseResposta"));
}

// ---- ConsultarLoteRPS ----------------------------------------------------------------------------

std::string TqbkConsultarLoteRpsSiam::ObterIdentificadorEnvio(const std::string& aXml) {
  // The protocol is read from inside the message, so CDATA markers and wrapping are dealt with
  // first.
  const std::string xml = TqbkCustomNFSe::ExtrairConteudoXml(fb::engine::RemoveCData(aXml));
  std::string protocolo;
  LerValorXPath(xml, "//*[local-name()=\"Protocolo\"]", protocolo);
  // Slashes are dropped: "123/2024" gives "1232024". This is the identifier only; the request
  // keeps the protocol as it is.
  return fb::replaceAll(protocolo, "/", "");
}

std::string TqbkConsultarLoteRpsSiam::TratarRespostaServidor(TqbkCustomNFSe* aComponente,
                                                             const std::string& aResposta) {
  // The lot query knows two error marks, the message list and a bare "Erro" element; either one
  // causes the rewrapping.
  return TqbkConsultarLoteRpsAbrasf22::TratarRespostaServidor(
      aComponente, EnvolverRespostaSiam(aResposta, {"&lt;ListaMensagemRetorno", "&lt;Erro&gt;"},
                                        "ConsultarLoteRpsResposta"));
}

// ---- refused operations --------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeSiam::InternalExecute(TqbkCustomNFSe*) {
  // The refusals skip the base method, so they happen whatever the parameters hold. The
  // asynchronous send has an exception type of its own.
  throw EqbkNFSeEnvioAssincronoInexistente(kEnvioAssincrono);
}

void TqbkConsultarNota_ProxyNFSeSiam::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeSiam::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

}  // namespace fb::nfse::siam
