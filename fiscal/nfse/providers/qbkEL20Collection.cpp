/*
 * Adapts the ABRASF 2.x commands to the EL20 standard by overriding the steps that differ.
 * Registration adds the base rows and then these, and the engine reaches each command through its
 * row name. Requests are filled from the command parameters and templates, cleaned, and put in an
 * envelope, while the synchronous proxy first checks the lot for repeated numbers. The print
 * register goes the other way, turning an RPS lot or returned notes into records and fetching the
 * matching RPS from the request log. Operations the standard lacks throw on execution, before the
 * base command can run.
 */
#include "fiscal/nfse/providers/qbkEL20Collection.h"

#include <set>
#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkWebIss20Collection.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::el20 {

namespace {

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
// Child steps fix the whole path from the list entry down, so a Numero elsewhere, such as in an
// address, is not compared. The outer Rps is the list entry and the inner one holds the
// identification.
const char* const kXPathNumerosRps =
    "//*[local-name()=\"ListaRps\"]/*[local-name()=\"Rps\"]/*[local-name()=\"InfDeclaracaoPrestacaoServico\"]"
    "/*[local-name()=\"Rps\"]/*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Numero\"]";
const char* const kXPathListaRps = "//*[local-name()=\"ListaRps\"]/*[local-name()=\"Rps\"]";
// The closing "/.." steps back from the declaration to its parent. Selecting every Rps instead
// would also pick the inner Rps that carries IdentificacaoRps, and count one document twice.
const char* const kXPathRpsDeclaracao = "//*[local-name()=\"Rps\"]/*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/..";
const char* const kXPathMensagemRetorno = "//*[local-name()=\"ListaMensagemRetorno\"]";

// Only the template loses its line breaks, before the places are filled, so a value that must be
// on one line has to be stripped by the caller.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

}  // namespace

// Numbers are compared as text and without the series: "7" in series A and "7" in series B are
// refused, while "7" and "07" count as different.
void RecusarRpsRepetidos(const std::string& aXml) {
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  if (!doc.SelectNodes(kXPathNumerosRps) || doc.GetNodeList().size() < 2) return;
  std::set<std::string> vistos;
  // insert() reports false in second when the number is already in the set, so 10, 11, 10 throws
  // at the third node.
  for (const fb::xml::Node& no : doc.GetNodeList())
    if (!vistos.insert(no.text()).second)
      throw EqbkNFSeException("O XML de Envio possui mais de um RPS com o mesmo número informado.");
}

TqbkLinhasColecao LinhasEL20() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSEL20>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeEL20>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaEL20>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeEL20>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeEL20>(), true},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlEL20>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLEL20>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeEL20>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeEL20>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeEL20>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeEL20>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeEL20>(), true},
  };
}

void TqbkEL20Collection::RegisterItems() {
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasEL20());
}

// ---- the send --------------------------------------------------------------------------------------

std::string TqbkEnviarLoteRPSEL20::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string xml;
  Parametros().GetValueChecked("XML", false, xml, std::string());
  // Characters are treated before the envelope is put around the request, so that the treatment
  // touches the caller's XML and not the envelope's own text.
  return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, TratarCaracteres(xml, true)));
}

std::string TqbkEnviarLoteRPSEL20::RetornaSoapActionName() { return kRecepcionarLoteRpsSincrono; }

TqbkOpcoesEnvioSoap TqbkEnviarLoteRPSEL20::RetornaOpcoesEnvio() {
  // The lot kind takes its action from the city; this one goes to the synchronous operation too.
  TqbkOpcoesEnvioSoap opcoes = TqbkEnviarLoteRPSAbrasf22::RetornaOpcoesEnvio();
  // Only the action is replaced; the other options stay as the base command set them.
  opcoes.SoapAction = kRecepcionarLoteRpsSincrono;
  return opcoes;
}

std::string TqbkEnviarSincrono_ProxyNFSeEL20::PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // The check must see the lot before it is escaped below, because escaped markup is plain text to
  // XPath and no RPS number would be found. The text returned by the validation serves this check
  // alone; what is sent derives from aXml.
  RecusarRpsRepetidos(ValidarXmlLote(aComponente, aXml));
  std::string xml = aXml;
  if (aComponente->GetConfiguracoesWebService().EscaparXml) xml = TqbkCustomNFSe::EscaparXml(xml);
  return EnveloparWSDL(aComponente, xml);
}

// ---- the cancellation ------------------------------------------------------------------------------

std::string TqbkCancelarNFSeEL20::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Required parameters are read outside ComoExcecaoNFSe, so an error about a missing number or
  // code does not pass through it.
  std::string numero, codigo;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string municipio = Parametros().GetValue("CodigoMunicipioIBGE");
  Parametros().GetValueChecked("CodigoCancelamento", true, codigo, std::string());
  std::string municipioExtras;
  LerParametroExtra(Parametros().GetValue("Extras"), "CodigoMunicipio", false, municipioExtras);
  return ComoExcecaoNFSe([&] {
    // The municipality comes from the first source that has one: the parameter, then
    // CodigoMunicipio in the Extras, then the component's IBGE code. The trim makes a blank Extras
    // value count as absent.
    if (municipio.empty()) municipio = fb::trim(municipioExtras);
    if (municipio.empty()) municipio = aComponente->ObterCodigoIBGE();
    // A code of "0" asks for the default one; the trim lets " 0 " match too, while "00" is sent as
    // given.
    if (fb::trim(codigo) == "0") codigo = RetornaCodigoCancelamentoPadrao();
    // The document block is a value, and preencher strips only the template, so its line breaks
    // are removed here.
    const std::string documento =
        TqbkCustomNFSe::RemoverQuebrasDeLinha(MontarFragmentoDocumento(aComponente, aComponente->GetCNPJ()));
    // Values are matched to the template's places by position, so this order has to change
    // together with the template. The filled request is then the single value of the outer
    // template, which is why it is built first.
    const std::string pedido = preencher(aComponente, "CancelarNfseEnvio.xml",
                                         {numero, documento, aComponente->GetInscricaoMunicipal(), municipio, codigo});
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(), {pedido});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

// ---- the print register ----------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeEL20::GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                               const std::string& aRpsLogEnvio) {
  // Only tags that touch are merged, and the opening and closing pairs must both be replaced or
  // the XML becomes unbalanced. Two neighbouring notes, "</CompNfse><CompNfse>", match neither
  // pattern and stay separate.
  std::string xml = fb::replaceAll(aXml, "<CompNfse><CompNfse>", "<CompNfse>");
  xml = fb::replaceAll(xml, "</CompNfse></CompNfse>", "</CompNfse>");
  return TqbkGerarRegisterXmlNFSeAbrasf::GerarRegisterXmlNFSe(aComponente, xml, aRpsLogEnvio);
}

std::string TqbkGerarRegisterXmlNFSeEL20::ComandoNodeRps() { return kXPathListaRps; }

std::string TqbkGerarRegisterXmlNFSeEL20::ComandoSelecaoRpsChave() {
  return "//*[local-name()=\"Rps\"]/*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
}

// Besides returning the count, this leaves its selection in aSelecao. The list path has priority,
// and a message matching neither path throws instead of returning zero.
int TqbkGerarRegisterXmlNFSeEL20::ContarRps(fb::engine::TqbkXPath& aSelecao) {
  if (aSelecao.SelectNodes(kXPathListaRps)) return static_cast<int>(aSelecao.GetNodeList().size());
  if (aSelecao.SelectNodes(kXPathRpsDeclaracao)) return static_cast<int>(aSelecao.GetNodeList().size());
  throw EqbkNFSeImpressaoException("Não foi possível encontrar RPS na lista");
}

std::string TqbkGerarRegisterXmlNFSeEL20::GerarRegisterXmlRps(TqbkCustomNFSe*, const std::string& aXml) {
  // The RPS of a lot, else each Rps that holds a declaration (a message of one RPS): one record
  // each, whichever selection counted them.
  fb::engine::TqbkXPath selecao;
  selecao.LoadXML(RemoverNamespaces(aXml));
  // Called for its exception: a message without RPS stops here, so no register without records is
  // produced. The count itself is not used.
  ContarRps(selecao);
  if (!selecao.SelectNodes(kXPathListaRps)) selecao.SelectNodes(kXPathRpsDeclaracao);
  // XmlRegistro is the member in which the tag helpers build the register; assigning it drops what
  // an earlier run left there.
  XmlRegistro = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  AbrirTag(RetornaSecaoImpressao());
  for (const fb::xml::Node& no : selecao.GetNodeList()) {
    AbrirTag(RetornaSecaoRegistro());
    AdicionarTexto(ObterElementoRaiz(no.xml(true)));
    FecharTag(RetornaSecaoRegistro());
  }
  FecharTag(RetornaSecaoImpressao());
  return fb::engine::NormalizeXml(XmlRegistro);
}

void TqbkGerarRegisterXmlNFSeEL20::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                 int aIndice, const std::string& aRpsLogEnvio) {
  // The Rps element is opened and closed in every case, so a note whose RPS is not found in the
  // logs still gets an empty one.
  AbrirTag("Rps");
  const std::string numero = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Numero");
  const std::string serie = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Serie");
  const std::string tipo = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Tipo");
  const std::string rps =
      ExtrairRpsDosArquivosDeLog(aComponente->GetCNPJ(), numero, serie, tipo, aComponente, aRpsLogEnvio);
  if (!rps.empty()) AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(rps)));
  FecharTag("Rps");
}

std::string TqbkGerarRegisterXmlNFSeEL20::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj,
                                                                 const std::string& aNumero, const std::string& aSerie,
                                                                 const std::string& aTipo) {
  // Elements inside CDATA are character data to a parser, so the markers go first and let the base
  // search see the RPS.
  return TqbkGerarRegisterXmlNFSeAbrasf::ObterRpsDoArquivoDeLog(fb::engine::RemoveCData(aLog), aCnpj, aNumero, aSerie,
                                                                aTipo);
}

// ---- small commands --------------------------------------------------------------------------------

void TqbkAssinarXMLEL20::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the root command's step, not that of TqbkAssinarXMLAbrasf22, which keeps the inherited
  // signing out of the path.
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(xml);
}

void TqbkGerarXMLPorTX2_ProxyNFSeEL20::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The option is searched as one piece of text, so it must be written without spaces around "=".
  // The refusal comes before the base generates anything.
  if (fb::ifind(Parametros().GetValue("Extras"), "EnvioSincrono=true") == std::string::npos)
    throw EqbkNFSeOperacaoIndisponivelException(
        "Geração de Xml Assíncrono não suportado para EL20, utilize o modo Síncrono.");
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22::InternalExecute(aComponente);
}

std::string TqbkGerarXMLPorTX2_ProxyNFSeEL20::RealizarDelimitacaoLoteRps(const std::string& aXml) {
  std::string delimitador;
  LerParametroExtra(Parametros().GetValue("Extras"), "Delimitador", false, delimitador);
  return webiss20::DelimitarListaRps(aXml, delimitador);
}

std::string TqbkCancelarNota_ProxyNFSeEL20::RetornaXPathMensagemRetorno() { return kXPathMensagemRetorno; }

std::string TqbkCancelarNota_ProxyNFSeEL20::XmlSelectMotivoFalhaCancelamento() {
  // Mensagem is accepted at any depth, but only below ListaMensagemRetorno, so one elsewhere in
  // the reply is not taken as a reason.
  return std::string(kXPathMensagemRetorno) + "//*[local-name()=\"Mensagem\"]";
}

// ---- refusals --------------------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeEL20::InternalExecute(TqbkCustomNFSe*) {
  // The exception type differs from that of the two queries below, so a caller can tell a missing
  // send mode from an unavailable operation.
  throw EqbkNFSeEnvioAssincronoInexistente("Envio Assíncrono de NFS-e não disponível para o padrão EL20");
}

void TqbkConsultarLote_ProxyNFSeEL20::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarNota_ProxyNFSeEL20::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

}  // namespace fb::nfse::el20
