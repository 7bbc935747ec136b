/*
 * Adjusts the ABRASF 2.x set by registering a few commands over it, some of them built on the
 * WebIss20 family. Its largest piece builds a substitution request: it takes the single RPS out of
 * the caller's XML, fills an inner template with it, wraps the result in an outer template and
 * then in the SOAP envelope. The register side pairs a note with an RPS without regard to the
 * series. The commands refused at the end throw at once, and the refusal to cancel points the user
 * to the substitution.
 */
#include "fiscal/nfse/providers/qbkAstenNFSeCollection.h"

#include <functional>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkMappingDataset.h"

namespace fb::nfse::astennfse {

namespace {

// Serves both as the RPS node of the register and as the candidate for the key comparison, so the
// two selections cover the same elements.
const char* const kRpsDeclaracao = "//*[local-name()=\"Rps\"]/*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
const char* const kEnvioAssincrono = "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono.";

}  // namespace

TqbkLinhasColecao LinhasAstenNFSe() {
  // The class in the last row is the one of this namespace: the unqualified name finds it before a
  // class of the same name further out. Moving the function to another namespace could change
  // which class is registered.
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSAstenNFSe>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsAstenNFSe>(), true},
      {"SubstituirNFSe", Comando<TqbkSubstituirNFSeAstenNFSe>()},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaAstenNFSe>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeAstenNfse>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLAstenNFSe>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeAstenNFSe>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeAstenNFSe>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAstenNFSe>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeAbrasf22>(), true},
  };
}

void TqbkAstenNFSeCollection::RegisterItems() {
  // The ABRASF rows come first, so that the rows added next can take the place of those with the
  // same alias.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasAstenNFSe());
}

TqbkOpcoesEnvioSoap TqbkConsultarNFSePorRpsAstenNFSe::RetornaOpcoesEnvio() {
  // Starts from the family's options and changes the action alone; the other options stay as
  // WebIss20 sets them.
  TqbkOpcoesEnvioSoap opcoes = webiss20::TqbkConsultarNFSePorRpsWebIss20::RetornaOpcoesEnvio();
  opcoes.SoapAction = "ConsultarNfsePorRps";
  return opcoes;
}

// ---- the substitution --------------------------------------------------------------------------------

std::string TqbkSubstituirNFSeAstenNFSe::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero, ibge, codigo;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  // The city's code is the fallback, but as an argument it is looked up on each call, even when
  // the parameter is given.
  Parametros().GetValueChecked("CodigoMunicipioIBGE", true, ibge, aComponente->ObterCodigoIBGE());
  Parametros().GetValueChecked("CodigoCancelamento", true, codigo, "1");
  const std::string xml = Parametros().GetValue("XML");

  // Exactly one RPS, and one with content: anything else is refused before anything is sent.
  if (fb::isBlank(xml)) throw EqbkNFSeXmlInvalidoServico("Não foi encontrado RPS no XML de substituição");
  fb::engine::TqbkXPath doc;
  doc.LoadXML(xml);
  // The step ".." climbs from the declaration to the element around it, so the outer Rps is
  // counted and not the inner one with the identification.
  if (!doc.SelectNodes("//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/.."))
    throw EqbkNFSeXmlInvalidoServico("Não foi encontrado RPS no XML de substituição");
  if (doc.GetNodeList().size() > 1)
    throw EqbkNFSeXmlInvalidoServico("Não é permitido mais de um RPS no XML de substituição");
  // The checks above leave exactly one node. Its own XML is taken, so whatever surrounds the RPS
  // in the input, such as a lot element, is dropped.
  const std::string rps = doc.GetNodeList()[0].xml();
  if (fb::trim(rps).empty()) throw EqbkNFSeXmlInvalidoServico("XML de substituição está vazio");

  const std::string documento = webiss20::BlocoDocumento(aComponente);
  // The six values are matched to the template by position, so their order here and in the
  // template must agree.
  std::string requisicao = webiss20::PreencherSemQuebras(
      aComponente, "SubstituirNfseEnvio.xml", {numero, documento, aComponente->GetInscricaoMunicipal(), ibge, codigo, rps});
  // Applied to the inner request only, before the outer template and the envelope go around it.
  requisicao = TratarXmlEntrada(aComponente, requisicao);
  const char* const nome = "SubstituirNfse.xml";
  return EnveloparSoap(aComponente, TqbkCustomNFSe::PreencherTemplate(aComponente->LoadTemplate(nome), nome, requisicao));
}

// The path passes through IdentificacaoRps, so a Numero elsewhere in the request, such as that of
// the note being replaced, is not picked up.
std::string TqbkSubstituirNFSeAstenNFSe::ObterIdentificadorEnvio(const std::string& aXml) {
  return TextoXPathEnvio(fb::engine::RemoveCData(aXml),
                         "//*[local-name()=\"IdentificacaoRps\"]//*[local-name()=\"Numero\"]");
}

// ---- the register ------------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeAstenNfse::ComandoNodeRps() { return kRpsDeclaracao; }

std::string TqbkGerarRegisterXmlNFSeAstenNfse::ComandoSelecaoRpsChave() { return kRpsDeclaracao; }

// The candidate's own series is handed to ChaveRpsConfere as the expected one, so that part
// matches itself. For number 15 asked with series A, a candidate 15 of series B is compared as B
// against B.
bool TqbkGerarRegisterXmlNFSeAstenNfse::CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj,
                                                          const std::string& aNumero, const std::string&,
                                                          const std::string& aTipo) {
  // The prestador, the number and the type; whatever series the candidate carries.
  const std::function<std::string(const fb::xml::Node&)> serieDe = [&](const fb::xml::Node& aPai) -> std::string {
    // Depth-first search for a Serie directly under IdentificacaoRps. An empty result does not
    // stop it: the caller goes on with the next sibling. It is held in a std::function because the
    // lambda calls itself.
    for (const fb::xml::Node& filho : aPai.childElements()) {
      if (aPai.localName() == "IdentificacaoRps" && filho.localName() == "Serie") return filho.text();
      if (std::string s = serieDe(filho); !s.empty()) return s;
    }
    return {};
  };
  // A null node is not walked; the comparison then runs with an empty series.
  const std::string serie = aNo ? serieDe(aNo) : std::string();
  return ChaveRpsConfere(aNo, aCnpj, aNumero, serie, aTipo);
}

// ---- signer and refusals -----------------------------------------------------------------------------

void TqbkAssinarXMLAstenNFSe::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  // The inherited setup runs first, so the two modes set below are the ones that stand.
  TqbkAssinarXMLAbrasf22::ConfigurarAssinador(aAssinador, aComponente);
  aAssinador->ModoAssinatura2 = 3;
  aAssinador->ModoAssinatura = 2;
}

void TqbkEnviar_ProxyNFSeAstenNFSe::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kEnvioAssincrono);
}

void TqbkConsultarLote_ProxyNFSeAstenNFSe::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Consulta de Lote não disponível para o padrão AstenNFSe.");
}

void TqbkConsultarNota_ProxyNFSeAstenNFSe::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Consulta de NFSe não disponível para o padrão AstenNFSe.");
}

// This refusal alone names an alternative, the command registered by LinhasAstenNFSe.
void TqbkCancelarNota_ProxyNFSeAbrasf22::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(
      "Cancelamento de NFSe não disponível para o padrão AstenNFSe, Utilize o comando SubstituirNFSe");
}

}  // namespace fb::nfse::astennfse
