/*
 * Adapts the 1.x command classes to the 2.x message layout and lists the rows that make up the
 * set. Many overrides just swap an XPath, a template name or a default and leave the flow to the
 * base class. The proxies work by setting parameters on another command of the same component,
 * found by name with ObterComando, and letting that command do the exchange. Those command objects
 * outlive the call, so their parameters are shared state: what one run sets, the next run sees
 * unless it is overwritten or put back.
 */
#include "fiscal/nfse/qbkAbrasf22Collection.h"

#include <exception>

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfNotasTomadas.h"
#include "fiscal/nfse/qbkAtualizarArquivosNFSe.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse {

namespace {

// Matches by local name at any depth, so neither the namespace prefix nor the enclosing message
// matters. The signer and the register share it and thus agree on which node is the RPS.
const char* const kInfDeclaracao = "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";

std::string extraAbrasf22(const std::string& aExtras, const char* aNome) {
  std::string v;
  LerParametroExtra(aExtras, aNome, false, v);
  return fb::trim(v);
}

}  // namespace

// " True " counts as yes; "1", "sim" and an empty value count as no, so an ordinary run needs no
// key at all.
bool EnvioSincronoExtras(const std::string& aExtras) { return fb::iequals(extraAbrasf22(aExtras, "EnvioSincrono"), "true"); }

// ---- GerarXMLPorTX2 and its proxy form -------------------------------------------------------------

void TqbkGerarXMLPorTX2_Abrasf22::RegisterParams() {
  TqbkGerarXMLPorTX2_Abrasf::RegisterParams();
  // InternalExecute reads this parameter by name; the empty default means the city's own mapping
  // file.
  Parametros().RegistrarParametro("Extras", "");
}

void TqbkGerarXMLPorTX2_Abrasf22::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The mapping file of this run only: the generation that asked for it uses it, the next one the
  // city's again.
  if (EnvioSincronoExtras(Parametros().GetValue("Extras"))) SetArquivoMappingChamada(kMappingEnvioSincrono);
  // The generation happens in here, so the mapping file has to be chosen before this call.
  TqbkGerarXMLPorTX2_Abrasf::InternalExecute(aComponente);
}

void TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The same choice as in the direct command, repeated because this class descends from the 1.x
  // proxy and not from TqbkGerarXMLPorTX2_Abrasf22.
  if (EnvioSincronoExtras(Parametros().GetValue("Extras"))) SetArquivoMappingChamada(kMappingEnvioSincrono);
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

// ---- small commands ------------------------------------------------------------------------------

void TqbkCorrigeXmlAbrasf22::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The base correction supplies the response. The XML parameter is read afterwards merely to
  // recognise the kind of message by its element names.
  TqbkCorrigeXmlAbrasf::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  // A single RPS has no lot to sign: its lot signature step would find no LoteRps.
  if (fb::ifind(xml, "GerarNfseEnvio") != std::string::npos || fb::ifind(xml, "SubstituirNfseEnvio") != std::string::npos)
    aComponente->GetConfiguracoesWebService().GerarAssinaturaXml = false;
}

void TqbkExtractEscapedContentAbrasf22::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Goes to the root class and so skips the direct parent's own InternalExecute: the text is to be
  // answered as it came.
  TqbkCollectionItem::InternalExecute(aComponente);
  // Handed over: a large reply is answered in its own buffer, not copied.
  SetResponse(Parametros().TomarTextoObrigatorio("XML"));
}

std::string TqbkRetornaStringQuebraDeLinhaAbrasf22::RetornaQuebraDeLinhaPadrao() { return "\r\n"; }

// ---- signing -------------------------------------------------------------------------------------

void TqbkAssinarXMLAbrasf22::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  // The base setup runs first so that the 2.x node path assigned after it is the one that stays.
  TqbkAssinar_ProxyNFSe_Quoin::ConfigurarAssinador(aAssinador, aComponente);
  aAssinador->XPathNoRps = kInfDeclaracao;
}

// Attribute names are case-sensitive in XML, so the union asks for both spellings.
std::string TqbkAssinarXMLAbrasf22::RetornaXPathIdRps() {
  return "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@Id|//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@id";
}

// ---- GerarRegisterXml ------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeAbrasf22::ComandoNodeRps() { return kInfDeclaracao; }

std::string TqbkGerarRegisterXmlNFSeAbrasf22::ComandoNodeNfse() { return "//*[local-name()=\"Nfse\"]"; }

// The position counts CompNfse siblings. The path goes down to InfNfse and climbs two levels back,
// so it yields the CompNfse itself, and just when it really holds an Nfse with an InfNfse.
std::string TqbkGerarRegisterXmlNFSeAbrasf22::ComandoNodeNfsePorIndice() {
  return "//*[local-name()=\"CompNfse\"][%d]/*[local-name()=\"Nfse\"]/*[local-name()=\"InfNfse\"]/../..";
}

std::string TqbkGerarRegisterXmlNFSeAbrasf22::ComandoSelecaoRpsChave() {
  return "//*[local-name()=\"Rps\"]/*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
}

std::string TqbkGerarRegisterXmlNFSeAbrasf22::ObterValorNo(fb::engine::TqbkXPath& aSelecao, const std::string& aPai,
                                                           int aIndice, const std::string& aFilho) {
  // The parentheses make the index count over the whole document: (//Nfse)[2] is the second note,
  // while //Nfse[2] would want a second Nfse inside one CompNfse and find nothing.
  const std::string xpath = fb::formatMessage("(" + ComandoNodeNfse() + ")[%d]//*[local-name()=\"%s\"]//*[local-name()=\"%s\"]",
                                              aIndice, aPai, aFilho);
  // A missing element and an empty one both give an empty string.
  return aSelecao.SelectNode(xpath) ? aSelecao.GetNode().text() : std::string();
}

std::string TqbkGerarRegisterXmlNFSeAbrasf22::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj,
                                                                     const std::string& aNumero,
                                                                     const std::string& aSerie,
                                                                     const std::string& aTipo) {
  // The message of a 2.x request sits in a CDATA section after the header's: read whole.
  return TqbkGerarRegisterXmlNFSeAbrasf::ObterRpsDoArquivoDeLog(
      LogsLidos().Transformado(aLog, "RemoveCData", fb::engine::RemoveCData), aCnpj, aNumero, aSerie, aTipo);
}

std::string TqbkGerarRegisterXmlNFSeAbrasf22::MontarRpsRegistro(const fb::xml::Node& aNo) {
  // ComandoSelecaoRpsChave selects the declaration below its Rps, so the base writes it without
  // that parent; the wrapper puts it back.
  const std::string elemento = TqbkGerarRegisterXmlNFSeAbrasf::MontarRpsRegistro(aNo);
  return aNo.localName() == "InfDeclaracaoPrestacaoServico" ? "<Rps>" + elemento + "</Rps>" : elemento;
}

// ---- proxies -------------------------------------------------------------------------------------

std::string TqbkEnviar_ProxyNFSeAbrasf22::ValidarXmlLote(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // Nothing is taken from the check: the text goes on exactly as received, which leaves signatures
  // in it intact, and a failure stops the send only by an exception.
  TqbkCollectionUtils::ValidarXmlEnvio(aComponente, aXml);
  return aXml;
}

void TqbkEnviarSincrono_ProxyNFSeAbrasf22::RegisterParams() {
  TqbkEnviarSincrono_ProxyNFSeAbrasf::RegisterParams();
  Parametros().RegistrarParametro("EnvioSincrono");
}

std::string TqbkEnviarSincrono_ProxyNFSeAbrasf22::RetornaNomeArquivoTemplate() { return "RecepcionarRpsSincrono.xml"; }

std::string TqbkEnviarSincrono_ProxyNFSeAbrasf22::ValidarXmlLote(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  TqbkCollectionUtils::ValidarXmlEnvio(aComponente, aXml);
  return aXml;
}

void TqbkEnviarSincrono_ProxyNFSeAbrasf22::InternalExecute(TqbkCustomNFSe* aComponente) {
  auto marcar = [aComponente](const char* aValor) {
    TqbkParams& p = aComponente->ObterComando("EnviarLoteRPS")->Parametros();
    // An EnviarLoteRPS registered without this parameter is left as it is.
    if (p.Exists("EnvioSincrono")) p.SetValue("EnvioSincrono", aValor);
  };
  // Set before the base runs, because EnviarLoteRPS reads it while choosing its service, action
  // and kind.
  marcar("true");
  try {
    TqbkEnviarSincrono_ProxyNFSeAbrasf::InternalExecute(aComponente);
  } catch (...) {
    // The command stays with the collection: a later lot must not go as a synchronous send.
    try {
      // An error while resetting is dropped here so that the caller gets the exception of the send
      // itself.
      marcar("false");
    } catch (const std::exception&) {
    }
    throw;
  }
  marcar("false");
}

void TqbkConsultarLote_ProxyNFSeAbrasf22::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkConsultarLote_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkConsultarLote_ProxyNFSeAbrasf22::ObterSituacaoLote(TqbkCustomNFSe*, const std::string& aResposta,
                                                            std::string& aSituacao) {
  // Cleared first so that a reply without the element leaves an empty value, which
  // MontarRetornoConsultaLote takes as "keep the implied situation".
  aSituacao.clear();
  LerValorXPath(aResposta, "//*[local-name()=\"ConsultarLoteRpsResposta\"]/*[local-name()=\"Situacao\"]", aSituacao);
}

std::string TqbkConsultarLote_ProxyNFSeAbrasf22::MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente,
                                                                           const std::string& aResposta) {
  const std::string r = TqbkConsultarLote_ProxyNFSeAbrasf::MontarRetornoConsultaLote(aComponente, aResposta);
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return r;
  // The answer holds the treated lot reply: its Situacao tells a lot still being processed (2)
  // from one processed with errors (3), which the return type alone cannot.
  std::string situacao;
  ObterSituacaoLote(aComponente, r, situacao);
  situacao = fb::trim(situacao);
  const std::string abre = "<SituacaoLote>", fecha = "</SituacaoLote>";
  const auto a = r.find(abre);
  // The closing tag is searched from the opening one onwards. With r =
  // "<SituacaoLote>4</SituacaoLote>" and Situacao 2, a is 0 and b is 15; the first 14 characters,
  // "2" and the rest from 15 are joined, replacing the 4.
  const auto b = a == std::string::npos ? std::string::npos : r.find(fecha, a);
  if (situacao.empty() || b == std::string::npos) return r;
  return r.substr(0, a + abre.size()) + EscaparXml(situacao) + r.substr(b);
}

void TqbkConsultarNota_ProxyNFSeAbrasf22::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the common query base and passes over the 1.x note proxy, whose own InternalExecute is
  // not wanted here.
  TqbkConsultaBase_ProxyNFSeAbrasf::InternalExecute(aComponente);
  const std::string numero = Parametros().GetValue("NumeroNota");
  const std::string extras = Parametros().GetValue("Extras");
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSeServicoPrestado");
  TqbkParams& p = consulta->Parametros();
  p.SetValue("NumeroNFSe", numero);
  // Each key is written on every run, empty when the Extras lack it; otherwise a filter of an
  // earlier query would stay on the shared command and narrow this one.
  for (const char* nome : {"DataInicial", "DataFinal", "CompetenciaDataInicial", "CompetenciaDataFinal", "TomadorCPFCNPJ",
                           "TomadorIM", "IntermediarioRazaoSocial", "IntermediarioCPFCNPJ", "IntermediarioIM", "Pagina"})
    p.SetValue(nome, extraAbrasf22(extras, nome));
  consulta->InternalExecute(aComponente);
  SetResponse(consulta->GetResponse());
}

void TqbkCancelarNota_ProxyNFSeAbrasf22::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  TqbkCancelarNota_ProxyNFSeAbrasf::PreencherParametrosCancelamento(aComponente);
  TqbkParams& p = aComponente->ObterComando(RetornaComandoCancelamento())->Parametros();
  // TqbkCancelarNFSeAbrasf22 takes "CodigoMunicipio" from these Extras when its own municipality
  // parameter is empty. An empty value is copied too, so nothing of the previous cancellation
  // remains.
  if (p.Exists("Extras")) p.SetValue("Extras", Parametros().GetValue("Extras"));
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasAbrasf22() {
  // The names are a contract: the proxies find "EnviarLoteRPS" and "ConsultarNFSeServicoPrestado"
  // by these exact strings, and derived collections replace rows by them.
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_Abrasf22>()},
      {"CorrigirXml", Comando<TqbkCorrigeXmlAbrasf22>()},
      {"EnviarLoteRPS", ComandoComRaizes<TqbkEnviarLoteRPSAbrasf22>(raizes_abrasf::EnvioLote())},
      {"ConsultarLoteRPS", ComandoComRaizes<TqbkConsultarLoteRpsAbrasf22>(raizes_abrasf::ConsultaLote())},
      {"ConsultarNFSeServicoPrestado", ComandoComRaizes<TqbkConsultarNFSeAbrasf22>(raizes_abrasf::ConsultaNfse())},
      {"ConsultarNFSePorRPS", ComandoComRaizes<TqbkConsultarNFSePorRpsAbrasf22>(raizes_abrasf::ConsultaPorRps())},
      {"ConsultarNfseServicoTomado", ComandoComRaizes<TqbkConsultarNFSeServicoTomado>(raizes_abrasf::ConsultaNfse())},
      {"CancelarNFSe", ComandoComRaizes<TqbkCancelarNFSeAbrasf22>(raizes_abrasf::Cancelamento())},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeAbrasf22>()},
      {"RetornaChave", Comando<TqbkRetornaChaveAbrasf>()},
      {"RetornaCampoComum", Comando<TqbkRetornaCampoComumAbrasf>()},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaAbrasf22>()},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbrasf>()},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>()},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>()},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>()},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLAbrasf22>()},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeAbrasf22>()},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeAbrasf22>()},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeAbrasf22>()},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf22>()},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf>()},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeAbrasf22>()},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>()},
  };
}

void TqbkAbrasf22Collection::RegisterItems() {
  // The 1.x list is not inherited: the set is its own 25 rows.
  TqbkNFSeCollection::RegisterItems();
  AdicionarLinhas(LinhasAbrasf22());
}

}  // namespace fb::nfse
