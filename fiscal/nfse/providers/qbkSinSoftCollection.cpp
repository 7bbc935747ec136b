/*
 * Adapts the ABRASF command set to a city system that takes a login, a password and a city tag in
 * its messages. Registration puts the base rows first and this collection's rows after them, some
 * of which borrow classes from other providers. The query by RPS and the cancellation read their
 * parameters, fill a city template with ready XML text and wrap the result in the SOAP envelope;
 * the synchronous proxy fills its template from the given XML in the same way. TX2 generation
 * serves synchronous sending alone, one RPS per run. Identifiers are taken back out of the
 * enveloped message by looking inside its data element.
 */
#include "fiscal/nfse/providers/qbkSinSoftCollection.h"

#include <string>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeException.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkBlumenauCollection.h"
#include "fiscal/nfse/providers/qbkIssSimplesCollection.h"
#include "fiscal/nfse/providers/qbkSaatriCollection.h"
#include "fiscal/nfse/providers/qbkWebIss20Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"

namespace fb::nfse::sinsoft {

namespace {

const char* const kMappingSincrono = "MappingEnvioSincrono.txt";
const char* const kXPathDadosMsg = "nfseDadosMsg";

// A template of the city without its line breaks, filled with the values in order.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  // Values are matched by position, so their order must follow the template's. Callers escape
  // plain text beforehand and pass XML fragments, such as the document or the lot, as they are.
  return webiss20::PreencherSemQuebras(aComponente, aNome, aValores);
}

// The credentials of the Extras as XML text; the password, the senha element's content, is a
// secret of the run.
struct Credenciais {
  // Both hold escaped text, so escaping them again would corrupt a value containing an ampersand.
  std::string login, senha;
};

// With aObrigatorias true, as in the cancellation, both entries are demanded; the query by RPS and
// the synchronous send pass false.
Credenciais credenciais(const std::string& aExtras, bool aObrigatorias) {
  Credenciais c;
  LerParametroExtra(aExtras, "Login", aObrigatorias, c.login);
  LerParametroExtra(aExtras, "Senha", aObrigatorias, c.senha);
  // The secret is registered by element name and before the values are returned, so it is in place
  // before a caller can build a message holding the password.
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("senha"));
  // A password "a&b" comes back as "a&amp;b", which can stand inside an element without breaking
  // the message.
  return {fb::xml::escapeText(c.login), fb::xml::escapeText(c.senha)};
}

std::string tag(TqbkCustomNFSe* aComponente) { return fb::xml::escapeText(TqbkUtilsSinsoft::ObterTagPrefeitura(aComponente)); }

}  // namespace

// ---- routines ----------------------------------------------------------------------------------------

std::string TqbkUtilsSinsoft::ObterTagPrefeitura(TqbkCustomNFSe* aComponente) {
  // The test environment has one fixed tag, so neither the city's key nor its name is consulted
  // there.
  if (aComponente->GetAmbiente() == akHomologacao) return "banco_demonstracao";
  // A TagPrefeitura key set for the city wins over the tag derived from the name below.
  const std::string daCidade = LerChaveCidade(aComponente, "TagPrefeitura", "");
  if (!daCidade.empty()) return daCidade;
  const std::string cidade = aComponente->GetCidade();
  // Drops the last two characters and lower-cases the rest: "BlumenauSC", ten characters, keeps
  // eight and gives "blumenau". The size test stops the unsigned subtraction from wrapping on a
  // shorter name; two characters or fewer give an empty tag.
  return fb::lower(cidade.size() > 2 ? cidade.substr(0, cidade.size() - 2) : std::string());
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasSinSoft() {
  return {
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaSinSoft>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSSinSoft>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRPSSinSoft>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeSinSoft>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeSinSoft>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeSinSoft>(), true},
      {"AssinarXML_ViaProxy", Comando<saatri::TqbkAssinar_ProxyNFSeSaatri>(), true},
      {"Enviar_ViaProxy", Comando<isssimples::TqbkEnviar_ProxyNFSeIssSimples>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeSinSoft>(), true},
      {"ConsultarLote_ViaProxy", Comando<isssimples::TqbkConsultarLote_ProxyNFSeIssSimples>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeSinSoft>(), true},
      {"ConsultarNota_ViaProxy", Comando<isssimples::TqbkConsultarNota_ProxyNFSeIssSimples>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeAbrasf>(), true},
  };
}

void TqbkSinSoftCollection::RegisterItems() {
  TqbkAbrasfCollection::RegisterItems();
  // Goes after the base registration because these rows reuse command names of the ABRASF set.
  AdicionarLinhas(LinhasSinSoft());
}

// ---- commands ----------------------------------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaSinSoft::RetornaQuebraDeLinhaPadrao() { return "&#xD;"; }

std::string TqbkEnviarLoteRPSSinSoft::TratarXmlEntrada(TqbkCustomNFSe*, const std::string& aXml) {
  return TratarCaracteres(aXml, true);
}

std::string TqbkEnviarLoteRPSSinSoft::ObterIdentificadorEnvio(const std::string& aXml) {
  // The lambda receives the inner message and looks for Numero by local name, so a namespace
  // prefix or default namespace does not matter.
  return webiss20::IdentificadorDadosMsg(aXml, kXPathDadosMsg, [](const std::string& m) {
    return webiss20::ValorXPath(m, "//*[local-name()=\"Numero\"]");
  });
}

void TqbkEnviarLoteRPSSinSoft::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  ObterChavesRpsSelecionados(aXml, "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]", aChaves);
}

void TqbkConsultarNFSePorRPSSinSoft::RegisterParams() {
  TqbkConsultarNFSePorRpsAbrasf::RegisterParams();
  // MontarXMLEnvio reads the credentials from this parameter, and the proxy at the end of the file
  // fills it.
  Parametros().RegistrarParametro("Extras");
}

std::string TqbkConsultarNFSePorRPSSinSoft::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string serie = Parametros().GetValue("SerieRPS");
  const std::string tipo = Parametros().GetValue("TipoRPS");
  // Read outside ComoExcecaoNFSe, so an error raised here leaves with its own type; only the
  // building of the message is converted.
  const Credenciais c = credenciais(Parametros().GetValue("Extras"), false);
  return ComoExcecaoNFSe([&] {
    const std::string documento =
        TqbkCustomNFSe::RemoverQuebrasDeLinha(MontarFragmentoDocumento(aComponente, aComponente->GetCNPJ()));
    // Eight values in template order. The document is already an XML fragment and is the one value
    // not escaped here or in a helper.
    const std::string x = preencher(aComponente, "ConsultarNfsePorRps.xml",
                                    {fb::xml::escapeText(numero), fb::xml::escapeText(serie), fb::xml::escapeText(tipo),
                                     documento, fb::xml::escapeText(aComponente->GetInscricaoMunicipal()), c.login,
                                     c.senha, tag(aComponente)});
    // The filled message goes through TratarXmlEntrada before enveloping, so that treatment does
    // not touch the envelope.
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarNFSePorRPSSinSoft::ObterIdentificadorEnvio(const std::string& aXml) {
  return webiss20::IdentificadorDadosMsg(
      aXml, kXPathDadosMsg, [this](const std::string& m) { return TqbkConsultarNFSePorRpsAbrasf::ObterIdentificadorEnvio(m); });
}

void TqbkCancelarNFSeSinSoft::RegisterParams() {
  TqbkCancelarNFSeAbrasf::RegisterParams();
  Parametros().RegistrarParametro("Extras");
}

std::string TqbkCancelarNFSeSinSoft::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string codigo = Parametros().GetValue("CodigoCancelamento");
  std::string ibge = Parametros().GetValue("CodigoMunicipioIBGE");
  // Credentials are mandatory for a cancellation, and a missing one is reported before the message
  // is built.
  const Credenciais c = credenciais(Parametros().GetValue("Extras"), true);
  return ComoExcecaoNFSe([&] {
    const std::string documento =
        TqbkCustomNFSe::RemoverQuebrasDeLinha(MontarFragmentoDocumento(aComponente, aComponente->GetCNPJ()));
    // Exactly "0" is sent as "2"; other values, an empty one included, go on unchanged.
    if (codigo == "0") codigo = "2";
    // The component's municipality code stands in when the caller gives none.
    if (ibge.empty()) ibge = aComponente->ObterCodigoIBGE();
    const std::string x = preencher(aComponente, "CancelarNfse.xml",
                                    {fb::xml::escapeText(numero), documento,
                                     fb::xml::escapeText(aComponente->GetInscricaoMunicipal()), fb::xml::escapeText(ibge),
                                     fb::xml::escapeText(codigo), c.login, c.senha, tag(aComponente)});
    return EnveloparSoap(aComponente, x);
  });
}

std::string TqbkCancelarNFSeSinSoft::ObterIdentificadorEnvio(const std::string& aXml) {
  return webiss20::IdentificadorDadosMsg(
      aXml, kXPathDadosMsg, [this](const std::string& m) { return TqbkCancelarNFSeAbrasf::ObterIdentificadorEnvio(m); });
}

std::string TqbkGerarRegisterXmlNFSeSinSoft::ComandoNodeRps() {
  // The declaration must have an Rps somewhere above it, so one held in another structure is not
  // selected as an RPS.
  return "//*[local-name()=\"Rps\"]//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
}

// ---- the TX2 generation ----------------------------------------------------------------------------

void TqbkGerarXMLPorTX2_ProxyNFSeSinSoft::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The synchronous mapping serves this run only: the component's file stays as it is.
  SetArquivoMappingChamada(kMappingSincrono);
  // The base run does the generation, so the mapping has to be set before this call.
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkGerarXMLPorTX2_ProxyNFSeSinSoft::LerArquivoTx2(TqbkCustomNFSe* aComponente) {
  // The base reading comes first because the checks below work on the text it leaves in
  // GetArquivoTx2.
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::LerArquivoTx2(aComponente);
  // One RPS at a time, whether the TX2 comes as a file or as its text; nothing is generated else.
  blumenau::RecusarTx2ComVariosRps(GetArquivoTx2(), "Padrão SinSoft não aceita inclusão em lote.");
  // InternalExecute has already chosen the synchronous mapping, so a run whose Extras do not ask
  // for synchronous sending is refused instead of getting XML of that shape. A TX2 with several
  // RPS is refused earlier, with the other message.
  if (!blumenau::EnvioSincronoPedido(Parametros().GetValue("Extras")))
    throw EqbkNFSeOperacaoIndisponivelException("Geração de XML Assíncrono não disponível para o padrão SinSoft.");
}

// Names the TqbkGerarXMLPorTX2_Abrasf version directly; calling the proxy base instead would bring
// its extra steps back.
void TqbkGerarXMLPorTX2_ProxyNFSeSinSoft::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  // The marker only: no RPS delimiter, no "&amp;amp;" step.
  TqbkGerarXMLPorTX2_Abrasf::SubstituirDelimitadorLinha(aComponente, aXml);
}

// ---- proxies -----------------------------------------------------------------------------------------

std::string TqbkEnviarSincrono_ProxyNFSeSinSoft::EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  const Credenciais c = credenciais(Parametros().GetValue("Extras"), false);
  // The lot goes in unescaped as the first value because it is already XML.
  return preencher(aComponente, RetornaNomeArquivoTemplate(), {aXml, c.login, c.senha, tag(aComponente)});
}

std::string TqbkEnviarSincrono_ProxyNFSeSinSoft::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                       const std::string& aResposta,
                                                                       TqbkCollectionItem* aComando) {
  // An error code in the reply settles the answer first: it is built without a protocol, and only
  // a reply without one is read as a successful send.
  if (webiss20::TemValor(aResposta, RetornaXPathCodigoErro())) return RetornoSemProtocolo(aComando);
  return MontarRetornoEnvioSincrono(aComponente, aResposta);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeSinSoft::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the root class's run and not the ABRASF proxy's, since the delegation to the query
  // command is done here in full.
  TqbkCollectionItem::InternalExecute(aComponente);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSePorRPS");
  // All four must be copied before the run, as the query reads its own parameters and not the
  // proxy's.
  for (const char* nome : {"NumeroRPS", "SerieRPS", "TipoRPS", "Extras"})
    consulta->Parametros().SetValue(nome, Parametros().GetValue(nome));
  consulta->InternalExecute(aComponente);
  // The query's response is handed on unchanged, so callers of the proxy see the same answer as
  // callers of the command.
  SetResponse(consulta->GetResponse());
}

}  // namespace fb::nfse::sinsoft
