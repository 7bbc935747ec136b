/*
 * Adapts the ABRASF 1.x commands to a provider where one city, Recife, follows its own rules.
 * LinhasTiplan replaces base rows with commands that mostly check or adjust something and then
 * hand over to their ABRASF parent. For a synchronous Recife issue, generation picks another
 * mapping, signing moves the message to Recife's namespace, and the send builds its own SOAP
 * action. RetornaChave and the cancellation proxy share the "number_code" key format, so they must
 * change together.
 */
#include "fiscal/nfse/providers/qbkTiplanCollection.h"

#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeException.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkBlumenauCollection.h"
#include "fiscal/nfse/providers/qbkSaturno20Collection.h"
#include "fiscal/nfse/qbkAbrasfNamespace.h"

namespace fb::nfse::tiplan {

namespace {

const char* const kMappingSincrono = "MappingEnvioSincrono.txt";

}  // namespace

// ---- routines ----------------------------------------------------------------------------------------

bool CidadeRecife(const TqbkCustomNFSe* aComponente) { return fb::iequals(aComponente->GetCidade(), "Recife"); }

void VerificarHomologacao(TqbkCustomNFSe* aComponente) {
  // Outside homologation the city key is not even read. In homologation only the exact value "1"
  // passes, so a missing key refuses the operation.
  if (aComponente->GetAmbiente() == akHomologacao && LerChaveCidade(aComponente, "AmbienteHomologacaoHabilitado") != "1")
    throw EqbkNFSeProxyException(kSemHomologacao);
}

std::string AjustarMensagemRecife(const std::string& aXml) {
  // The closing quote is part of the pattern but ">" is not, so the root may carry further
  // attributes after xmlns, though none before it.
  const std::string raizAbrasf = std::string("<GerarNfseEnvio xmlns=\"") + kNamespaceAbrasfArquivos + "\"";
  if (aXml.find(raizAbrasf) == std::string::npos) return aXml;
  // Only Recife's message moves its root: an ABRASF 1.00 lot keeps its RPS in its own namespace.
  std::string xml = fb::replaceAll(aXml, raizAbrasf, std::string("<GerarNfseEnvio xmlns=\"") + kNamespaceRecife + "\"");
  // Unprefixed elements inherit the default namespace, so without this redeclaration InfRps would
  // follow the root into Recife's. `<InfRps Id="1">` becomes `<InfRps xmlns="..." Id="1">`. A
  // second call returns early, because the root no longer matches, and so cannot add xmlns twice.
  return fb::replaceAll(xml, "<InfRps ", std::string("<InfRps xmlns=\"") + kNamespaceAbrasfArquivos + "\" ");
}

std::string PrepararLogRegistro(const std::string& aLog) {
  // The markers go first because a raw "&" is legal only inside CDATA. Once they are removed,
  // "A&B" would no longer parse and has to become "A&amp;B".
  return saturno20::EscaparEComercialSolto(fb::engine::RemoveCData(aLog));
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasTiplan() {
  return {
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaTiplan>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSTiplan>(), true},
      {"RetornaChave", Comando<TqbkRetornaChaveTiplan>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeTiplan>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Tiplan>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeTiplan>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeTiplan>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeTiplan>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeTiplan>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeTiplan>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeTiplan>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeTiplan>(), true},
  };
}

void TqbkTiplanCollection::RegisterItems() {
  TqbkAbrasfCollection::RegisterItems();
  // Has to follow the base registration, since these rows carry the replace flag and take over
  // names the base has registered.
  AdicionarLinhas(LinhasTiplan());
}

// ---- commands ----------------------------------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaTiplan::RetornaQuebraDeLinhaPadrao() { return "\r\n"; }

std::string TqbkEnviarLoteRPSTiplan::RetornaSoapActionName() {
  if (!EnvioSincrono()) return TqbkEnviarLoteRPSAbrasf22::RetornaSoapActionName();
  std::string servico = fb::trim(LerChaveCidade(Componente(), "TargetNamespace"));
  while (fb::endsWith(servico, "/")) servico.pop_back();
  // Tested after the slashes are stripped, so a value made only of "/" is refused too. A namespace
  // "urn:a//" gives "urn:a/GerarNfse".
  if (servico.empty()) throw EqbkNFSeCheckParams(kMensagemNamespaceServicoRecife);
  return servico + "/GerarNfse";
}

void TqbkEnviarLoteRPSTiplan::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  // Steps over the direct 2.x parent on purpose: the send logic is 2.x, but the lot whose keys are
  // read here has the 1.x layout.
  TqbkEnviarLoteRPSAbrasf::ObterChavesRps(aXml, aChaves);
}

void TqbkRetornaChaveTiplan::RegisterParams() {
  TqbkRetornaChaveAbrasf::RegisterParams();
  Parametros().RegistrarParametro("CodigoCancelamento", "");
}

void TqbkRetornaChaveTiplan::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string codigo = Parametros().GetValue("CodigoCancelamento");
  // An omitted code arrives as the empty default set in RegisterParams. Number 123 alone therefore
  // gives "123_2", which ObterCodigoCancelamento later splits to get "2".
  if (codigo.empty()) codigo = "2";
  SetResponse(numero + "_" + codigo);
}

std::string TqbkGerarRegisterXmlNFSeTiplan::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj,
                                                                   const std::string& aNumero, const std::string& aSerie,
                                                                   const std::string& aTipo) {
  return TqbkGerarRegisterXmlNFSeAbrasf::ObterRpsDoArquivoDeLog(PrepararLogRegistro(aLog), aCnpj, aNumero, aSerie, aTipo);
}

void TqbkAssinar_ProxyNFSe_Tiplan::AssinarXmlLote(std::string& aXml, TqbkCustomNFSe* aComponente) {
  // The namespaces must be settled before signing: an XML signature's digest covers the namespace
  // declarations in scope, so moving them afterwards would invalidate it.
  aXml = AjustarMensagemRecife(aXml);
  TqbkAssinar_ProxyNFSe_Quoin::AssinarXmlLote(aXml, aComponente);
}

// ---- the TX2 generation ----------------------------------------------------------------------------

bool TqbkGerarXMLPorTX2_ProxyNFSeTiplan::SincronoRecife(TqbkCustomNFSe* aComponente) {
  return CidadeRecife(aComponente) && blumenau::EnvioSincronoPedido(Parametros().GetValue("Extras"));
}

void TqbkGerarXMLPorTX2_ProxyNFSeTiplan::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The synchronous mapping serves this run only: the component's file stays as it is.
  if (SincronoRecife(aComponente)) SetArquivoMappingChamada(kMappingSincrono);
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkGerarXMLPorTX2_ProxyNFSeTiplan::LerArquivoTx2(TqbkCustomNFSe* aComponente) {
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::LerArquivoTx2(aComponente);
  // Follows the base's read because it inspects what GetArquivoTx2 holds after it. Two INCLUIRITEM
  // in a synchronous Recife run raise kLoteSincronoRecife; other runs may carry several.
  if (SincronoRecife(aComponente)) blumenau::RecusarTx2ComVariosRps(GetArquivoTx2(), kLoteSincronoRecife, "INCLUIRITEM");
}

// ---- proxies -----------------------------------------------------------------------------------------

void TqbkCancelarNota_ProxyNFSeTiplan::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The check throws, so in a refused environment the base never starts. The other proxies that
  // call it rely on the same order.
  VerificarHomologacao(aComponente);
  TqbkCancelarNota_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkCancelarNota_ProxyNFSeTiplan::ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) {
  return aComponente->ObterCodigoIBGE();
}

std::string TqbkCancelarNota_ProxyNFSeTiplan::ObterCodigoCancelamento() {
  const std::vector<std::string> partes = fb::split(Parametros().GetValue("ChaveNota"), '_');
  // "123_2" splits into "123" and "2". Both "123" (one part) and "123_ " (blank second part) are
  // refused, rather than falling back to a default code as RetornaChave does.
  if (partes.size() < 2 || fb::trim(partes[1]).empty()) throw EqbkNFSeException(kCodigoCancelamentoAusente);
  return partes[1];
}

void TqbkEnviarSincrono_ProxyNFSeTiplan::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Refuses other cities before the base can send anything; the 2.x parent itself is there to
  // serve Recife.
  if (!CidadeRecife(aComponente)) throw EqbkNFSeEnvioSincronoInexistente(kEnvioSincronoIndisponivel);
  TqbkEnviarSincrono_ProxyNFSeAbrasf22::InternalExecute(aComponente);
}

std::string TqbkEnviarSincrono_ProxyNFSeTiplan::RetornaXPathCodigoErro() {
  // The two literals join into one path. The count looks at the whole reply: if any CompNfse has
  // children the predicate fails and no Codigo is selected, so messages beside an issued note are
  // not errors. With CompNfse absent or empty the count is 0 and the codes are found. local-name()
  // makes the match independent of prefixes.
  return "//*[local-name()=\"GerarNfseResposta\" and count((//*[local-name()=\"CompNfse\"]/child::*))=0]"
         "//*[local-name()=\"MensagemRetorno\"]/*[local-name()=\"Codigo\"]";
}

void TqbkEnviar_ProxyNFSeTiplan::InternalExecute(TqbkCustomNFSe* aComponente) {
  VerificarHomologacao(aComponente);
  TqbkEnviar_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkConsultarLote_ProxyNFSeTiplan::InternalExecute(TqbkCustomNFSe* aComponente) {
  VerificarHomologacao(aComponente);
  TqbkConsultarLote_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeTiplan::InternalExecute(TqbkCustomNFSe* aComponente) {
  VerificarHomologacao(aComponente);
  TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkConsultarNota_ProxyNFSeTiplan::InternalExecute(TqbkCustomNFSe* aComponente) {
  VerificarHomologacao(aComponente);
  // Recife reaches the base only outside production, and in homologation only after the check
  // above has accepted the city's key.
  if (CidadeRecife(aComponente) && aComponente->GetAmbiente() == akProducao)
    throw EqbkNFSeOperacaoIndisponivelException(kConsultaRecifeIndisponivel);
  TqbkConsultarNota_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

}  // namespace fb::nfse::tiplan
