/*
 * Builds and signs the MaisISS requests from XML templates and reshapes the replies. A query or
 * cancellation reads its parameters, fills the requester block and its own template, and signs the
 * result in MontarXMLEnvio. A lot gets its password and signature in AssinarXML instead, so that
 * command has to run before EnviarLoteRPS. The synchronous, note query and cancellation proxies
 * copy their parameters to the plain commands, run them directly and treat the reply. Replies that
 * embed a note's XML in CompNfse have that content blanked before they are read further.
 */
#include "fiscal/nfse/providers/qbkMaisISSCollection.h"

#include <exception>
#include <memory>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::maisiss {

namespace {

const char* const kXPathNumeroLote = "//*[local-name()=\"NumeroLote\"]";
const char* const kXPathProtocolo = "//*[local-name()=\"Protocolo\"]";
// Matches an Xml element only as a direct child of CompNfse; LimparXmlCompNfseMaisISS empties
// these nodes.
const char* const kXPathCompNfseXml = "//*[local-name()=\"CompNfse\"]/*[local-name()=\"Xml\"]";

std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  return PreencherModeloMaisISS(aComponente, aNome, aValores);
}

// For plain values only: a fragment that another template produced goes in without it, or its tags
// would turn into text.
std::string texto(const std::string& aValor) { return fb::engine::EscaparXml(aValor); }

// The trim turns a value of blanks into an empty one, so the callers' tests for empty catch it
// too.
std::string extra(const std::string& aExtras, const char* aNome) {
  std::string v;
  LerParametroExtra(aExtras, aNome, false, v);
  return fb::trim(v);
}

// Runs a plain command as the proxies do: straight through its InternalExecute.
std::string executar(TqbkCustomNFSe* aComponente, TqbkCollectionItem* aComando) {
  aComando->InternalExecute(aComponente);
  return aComando->GetResponse();
}

// The text of the XPath in the reply with every "&#xD;" removed, trimmed; empty when absent.
std::string valorResposta(const std::string& aResposta, const char* aXPath) {
  // The reference is removed before parsing, because the parser would turn it into a carriage
  // return, and trim does not reach one in the middle of a value.
  std::string v;
  LerValorXPath(fb::replaceAll(aResposta, "&#xD;", ""), aXPath, v);
  return fb::trim(v);
}

// Only the exact "0" counts as no number; "00" or "57" passes.
bool valorValido(const std::string& aValor) { return !aValor.empty() && aValor != "0"; }

}  // namespace

// ---- the Extras readings -------------------------------------------------------------------------

std::string TqbkUtilsMaisIss::ObterSenhaMaisISS(const std::string& aExtras) {
  // The password is required by the signing command, the queries and the cancellation; blank
  // counts as missing.
  const std::string senha = extra(aExtras, "Senha");
  if (senha.empty())
    throw EqbkNFSeProxyException(
        "Para cidades padrão MaisISS é necessário incluir no parâmetro Extras a Senha. Ex:\rSenha=Q7RW4XKZ");
  return senha;
}

// Fills both outputs before testing them, and one missing value is enough to raise: Extras with
// just "Senha=abc" fails for lack of ChaveAcesso. LerCredenciais comes here only when the
// ChaveAcesso parameter is blank.
void TqbkUtilsMaisIss::ObterCredenciaisCancelamentoMaisISS(const std::string& aExtras, std::string& aChaveAcesso,
                                                           std::string& aSenha) {
  aChaveAcesso = extra(aExtras, "ChaveAcesso");
  aSenha = extra(aExtras, "Senha");
  if (aChaveAcesso.empty() || aSenha.empty())
    throw EqbkNFSeProxyException(
        "Para o Cancelamento de NFS-e do padrão MaisISS é necessário incluir no parâmetro Extras a Chave de Acesso e a "
        "Senha. Ex:\rChaveAcesso=0a1b2c3d4e5f60718293a4b5c6d7e8f9;Senha=Q7RW4XKZ");
}

std::string TqbkUtilsMaisIss::ObterCodigoCancelamentoMaisISS(const std::string& aExtras) {
  const std::string codigo = extra(aExtras, "CodigoCancelamento");
  // A missing or blank code becomes "2"; any other text is passed on trimmed.
  return codigo.empty() ? std::string("2") : codigo;
}

// ---- routines of the unit --------------------------------------------------------------------------

std::string PreencherModeloMaisISS(TqbkCustomNFSe* aComponente, const std::string& aNome,
                                   const std::vector<std::string>& aValores) {
  // Line breaks are taken out of the template before it is filled, so those inside a value are
  // kept.
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

// Registers the element by name, not the value, so it can be called where the password itself is
// not at hand, as in EnviarLoteRPS.
void RegistrarSenhaMaisISS() { fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("Senha")); }

// Signs aXml with the component's certificate and accent setting. The text has to be final: a
// later change to signed content would break the signature, which is why callers apply
// TratarXmlEntrada first. The signer belongs to this call and is released even when Assinar
// throws.
std::string AssinarRequisicaoMaisISS(TqbkCustomNFSe* aComponente, const std::string& aXml, int aTipoNo) {
  const auto assinador = std::make_unique<TqbkQuoin>();
  assinador->UsarCertificadoDe(aComponente);
  assinador->RemoverAcentos = aComponente->GetRemoverAcentos();
  assinador->TipoNo = aTipoNo;
  assinador->ModoAssinatura2 = 3;
  assinador->ModoAssinatura = 0;
  return assinador->Assinar(aXml, std::string());
}

std::string ObterHomologaMaisISS(TqbkCustomNFSe* aComponente) {
  // Every environment other than akHomologacao gives "false".
  return aComponente->GetAmbiente() == akHomologacao ? "true" : "false";
}

std::string MontarCpfCnpjMaisISS(TqbkCustomNFSe* aComponente) {
  const std::string cnpj = aComponente->GetCNPJ();
  // The length alone picks the template: 14 characters take Cnpj.xml, 11 or any other length
  // Cpf.xml. The number therefore has to come without punctuation, as a formatted CNPJ has 18
  // characters.
  return preencher(aComponente, cnpj.size() == 14 ? "Cnpj.xml" : "Cpf.xml", {texto(cnpj)});
}

// Builds the block that identifies the company in the queries and the cancellation: document,
// registration, password and test flag, in the template's order. The password is registered as a
// secret before it enters any text.
std::string MontarIdentificacaoRequerenteMaisISS(TqbkCustomNFSe* aComponente, const std::string& aSenha) {
  RegistrarSenhaMaisISS();
  // Each template is filled once, the document first: a value is never read again as a format.
  const std::string documento = preencher(aComponente, "CpfCnpj.xml", {MontarCpfCnpjMaisISS(aComponente)});
  const std::string im =
      preencher(aComponente, "InscricaoMunicipal.xml", {texto(aComponente->GetInscricaoMunicipal())});
  return preencher(aComponente, "IdentificacaoRequerente.xml",
                   {documento, im, texto(aSenha), ObterHomologaMaisISS(aComponente)});
}

// Returns the reply with the embedded note content blanked, or an empty string when there is
// nothing to do. Callers take empty to mean "use the reply as it came", so an unreadable reply is
// never lost here.
std::string LimparXmlCompNfseMaisISS(const std::string& aResposta) {
  // LoadXML is reached only with well-formed text; a plain-text answer leaves here.
  if (!fb::xml::Document::isWellFormed(aResposta)) return {};
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aResposta);
  if (!doc.SelectNodes(kXPathCompNfseXml)) return {};
  // The element stays and only its content goes: "<CompNfse><Xml>abc</Xml></CompNfse>" keeps an
  // empty Xml, and its siblings are untouched.
  for (fb::xml::Node n : doc.GetNodeList()) n.setText("");
  return doc.GetXML();
}

std::string TratarRespostaConsultaMaisISS(const std::string& aResposta) {
  const std::string limpa = LimparXmlCompNfseMaisISS(aResposta);
  // The envelope comes off last, from the cleaned text when there is one and otherwise from the
  // original reply.
  return TqbkCustomNFSe::RemoverEnvelopeSoap(limpa.empty() ? aResposta : limpa);
}

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasMaisISS() {
  // AssinarXML and AssinarXML_ViaProxy share one command class, so a change to the signing reaches
  // both. LinhasMaisISS20 adds rows under four of these names; renaming one of them here would
  // leave the old command registered beside the new one.
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_Abrasf>()},
      {"AssinarXML", Comando<TqbkAssinarXMLMaisIss>()},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSMaisIss>()},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsMaisIss>()},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsMaisIss>()},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeMaisIss>()},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeMaisIss>()},
      {"CorrigirXml", Comando<TqbkCorrigeXmlAbrasf>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaMaisIss>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeMaisIss>()},
      {"RetornaChave", Comando<TqbkRetornaChaveAbrasf>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentMaisIss>()},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>()},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>()},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRpsMaisIss>()},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLMaisIss>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeMaisIss>()},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeMaisIss>()},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeMaisIss>()},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeMaisIss>()},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeMaisIss>()},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeMaisIss>()},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>()},
  };
}

void TqbkMaisISSCollection::RegisterItems() {
  TqbkNFSeCollection::RegisterItems();
  AdicionarLinhas(LinhasMaisISS());
}

// ---- AssinarXML ----------------------------------------------------------------------------------

void TqbkAssinarXMLMaisIss::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, "");
  // Read before the try block, so a missing password leaves as EqbkNFSeProxyException and not as a
  // signature error.
  const std::string senha = TqbkUtilsMaisIss::ObterSenhaMaisISS(Parametros().GetValue("Extras"));
  RegistrarSenhaMaisISS();
  try {
    // A lot that already has the element, in whatever case, is left alone, so signing the same XML
    // again does not put in a second password.
    if (fb::ifind(xml, "<Senha>") == std::string::npos) {
      static const std::string fim = "</InscricaoMunicipal>";
      // The pair goes right after the first closing tag only:
      // "<InscricaoMunicipal>123</InscricaoMunicipal>" is followed by
      // "<Senha>abc</Senha><Homologa>false</Homologa>" outside the test environment. The search is
      // case-sensitive, and a lot without that tag goes on to the signature with nothing inserted.
      if (const auto p = xml.find(fim); p != std::string::npos)
        xml.insert(p + fim.size(), "<Senha>" + texto(senha) + "</Senha><Homologa>" + ObterHomologaMaisISS(aComponente) +
                                       "</Homologa>");
    }
    // Signing comes after the insertion, because elements added to a signed lot would invalidate
    // its signature.
    AssinarXmlLote(xml, aComponente);
    SetResponse(xml);
  } catch (const EqbkNFSeSignatureException&) {
    // Signature errors pass through as they are; the handler below turns other standard exceptions
    // into that type and keeps only their message.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeSignatureException(e.what());
  }
}

int TqbkAssinarXMLMaisIss::RetornaTipoNoRps() {
  // There is no node type for signing a single RPS here, so asking for one raises. When that
  // happens inside InternalExecute, the exception type lets it through unchanged.
  throw EqbkNFSeSignatureException(
      "Tipo de assinatura não suportada por este padrão. Favor efetuar configurações para assinar somente o lote.");
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

std::string TqbkEnviarLoteRPSMaisIss::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string xml;
  Parametros().GetValueChecked("XML", false, xml, std::string());
  // The password "AssinarXML" put into the lot travels with it: masked in this run's logs too.
  RegistrarSenhaMaisISS();
  return TratarXmlEntrada(aComponente, xml);
}

// Pointer files are written only for a lot the provider took in. With Protocolo absent and
// NumeroLote "0" the method returns without writing; with NumeroLote "57" it goes on.
void TqbkEnviarLoteRPSMaisIss::GerarPonteirosRps(TqbkCustomNFSe*, const std::string& aRequisicao,
                                                 const std::string& aResposta) {
  // The provider answers the lot's number where others answer a protocol.
  if (!valorValido(valorResposta(aResposta, kXPathProtocolo)) &&
      !valorValido(valorResposta(aResposta, kXPathNumeroLote)))
    return;
  std::vector<std::string> chaves;
  // The RPS keys are taken from the request, not from the reply, and are all tied to this run's
  // send log.
  ObterChavesRps(fb::engine::RemoveCData(aRequisicao), chaves);
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

// ---- the queries and the cancellation ------------------------------------------------------------

TqbkConsultarLoteRpsMaisIss::TqbkConsultarLoteRpsMaisIss()
    : TqbkConsultarLoteRpsAbrasf({"ConsultarLoteRps", "consultar_lote_rps_", "", "ConsultarLoteRPS.xml", 2,
                                  std::vector<std::string>{"Protocolo", "Extras"}, kXPathNumeroLote}) {}

std::string TqbkConsultarLoteRpsMaisIss::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string protocolo;
  // What goes in here is the lot number, since the sending proxy's RetornaXPathProtocolo points at
  // NumeroLote.
  Parametros().GetValueChecked("Protocolo", true, protocolo, std::string());
  // Being outside ComoExcecaoNFSe, a missing password keeps its own exception type; failures from
  // the filling and signing go through the wrapper.
  const std::string senha = TqbkUtilsMaisIss::ObterSenhaMaisISS(Parametros().GetValue("Extras"));
  return ComoExcecaoNFSe([&] {
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                    {MontarIdentificacaoRequerenteMaisISS(aComponente, senha), texto(protocolo)});
    return AssinarRequisicaoMaisISS(aComponente, TratarXmlEntrada(aComponente, x), kTipoNoWsSecurity);
  });
}

TqbkConsultarNFSePorRpsMaisIss::TqbkConsultarNFSePorRpsMaisIss()
    : TqbkConsultarNFSePorRpsAbrasf({"ConsultarNFsePorRps", "consultar_nfse_rps_", "", "ConsultarNfsePorRps.xml", 3,
                                     std::vector<std::string>{"Extras", "NumeroRPS", "SerieRPS", "TipoRPS"}, ""}) {}

std::string TqbkConsultarNFSePorRpsMaisIss::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string serie = Parametros().GetValue("SerieRPS");
  const std::string tipo = Parametros().GetValue("TipoRPS");
  const std::string senha = TqbkUtilsMaisIss::ObterSenhaMaisISS(Parametros().GetValue("Extras"));
  return ComoExcecaoNFSe([&] {
    const std::string requerente = MontarIdentificacaoRequerenteMaisISS(aComponente, senha);
    const std::string rps = preencher(aComponente, "IdentificacaoRPS.xml", {texto(numero), texto(serie), texto(tipo)});
    // Templates are filled by position, and this one takes the RPS first and the requester second,
    // the reverse of the lot query. Swapping the two would put each block in the other's place.
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(), {rps, requerente});
    return AssinarRequisicaoMaisISS(aComponente, TratarXmlEntrada(aComponente, x), kTipoNoWsSecurity);
  });
}

TqbkConsultarNFSeMaisIss::TqbkConsultarNFSeMaisIss()
    : TqbkConsultarNFSeAbrasf({"ConsultarNFSe", "consultar_nfse_", "", "ConsultarNfseFaixa.xml", 4,
                               std::vector<std::string>{"NumeroNFSe", "Extras", "DataInicial", "DataFinal",
                                                        "TomadorCPFCNPJ", "TomadorIM", "IntermediarioRazaoSocial",
                                                        "IntermediarioCPFCNPJ", "IntermediarioIM"},
                               ""}) {}

// The query asks for a range of notes, so the number is looked up in the range's first element.
std::string TqbkConsultarNFSeMaisIss::RetornaXPathNumeroNfse() {
  return "//*[local-name()=\"NumeroNfseInicial\"]";
}

std::string TqbkConsultarNFSeMaisIss::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Unlike the other queries, this one reads its parameters inside the wrapper, so a missing
  // password goes through ComoExcecaoNFSe as well.
  return ComoExcecaoNFSe([&] {
    const std::string numero = Parametros().GetValue("NumeroNFSe");
    const std::string senha = TqbkUtilsMaisIss::ObterSenhaMaisISS(Parametros().GetValue("Extras"));
    // The same number fills both ends of the range: for note "120" the request asks from 120 to
    // 120, which narrows it to one note.
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                    {MontarIdentificacaoRequerenteMaisISS(aComponente, senha), texto(numero),
                                     texto(numero), "1"});
    return AssinarRequisicaoMaisISS(aComponente, TratarXmlEntrada(aComponente, x), kTipoNoWsSecurity);
  });
}

TqbkCancelarNFSeMaisIss::TqbkCancelarNFSeMaisIss()
    : TqbkCancelarNFSeAbrasf({"CancelarNFSe", "cancelar_nfse_", "", "CancelamentoEnvio.xml", 5,
                              std::vector<std::string>{"ChaveNota", "ChaveAcesso", "Extras"}, ""}) {}

// The ChaveAcesso parameter wins over the one in the Extras. When it is filled, the Extras need
// only the password; when it is blank, both values must be there. Both elements are then
// registered as secrets, before either value is put into a request. The version 2.0 cancellation
// relies on this method too.
void TqbkCancelarNFSeMaisIss::LerCredenciais(std::string& aChaveAcesso, std::string& aSenha) {
  const std::string extras = Parametros().GetValue("Extras");
  aChaveAcesso = fb::trim(Parametros().GetValue("ChaveAcesso"));
  if (aChaveAcesso.empty())
    TqbkUtilsMaisIss::ObterCredenciaisCancelamentoMaisISS(extras, aChaveAcesso, aSenha);
  else
    aSenha = TqbkUtilsMaisIss::ObterSenhaMaisISS(extras);
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("ChaveAcesso"));
  RegistrarSenhaMaisISS();
}

std::string TqbkCancelarNFSeMaisIss::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string chaveNota, chaveAcesso, senha;
  Parametros().GetValueChecked("ChaveNota", true, chaveNota, std::string());
  LerCredenciais(chaveAcesso, senha);
  // Parameters, credentials and code are read before the wrapper starts, so credential errors keep
  // their type and nothing is built without them.
  const std::string codigo = TqbkUtilsMaisIss::ObterCodigoCancelamentoMaisISS(Parametros().GetValue("Extras"));
  return ComoExcecaoNFSe([&] {
    const std::string requerente = MontarIdentificacaoRequerenteMaisISS(aComponente, senha);
    const std::string codigoXml = preencher(aComponente, "CodigoCancelamento.xml", {texto(codigo)});
    // The requester and the code are finished XML and go in as they are, while the note key and
    // the access key are escaped.
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                    {requerente, texto(chaveNota), texto(chaveAcesso), codigoXml});
    return AssinarRequisicaoMaisISS(aComponente, TratarXmlEntrada(aComponente, x), kTipoNoWsSecurity);
  });
}

// ---- the small commands --------------------------------------------------------------------------

void TqbkConsultarSituacaoLoteRpsMaisIss::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.");
}

void TqbkExtractEscapedContentMaisIss::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkExtractEscapedContentAbrasf::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  // This replaces whatever response the inherited command set: the answer is the "XML" parameter
  // unchanged. The inherited call still runs first, so an exception it raises ends this command
  // too.
  SetResponse(xml);
}

// Writes one Rps element for the note at aIndice, with the sent RPS recovered from the log files.
// Provider document, number, series and type together identify it.
void TqbkGerarRegisterXmlNFSeMaisIss::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                    int aIndice, const std::string& aRpsLogEnvio) {
  AbrirTag("Rps");
  std::string documento = ObterValorNo(aSelecao, "Prestador", aIndice, "Cnpj");
  // A provider registered as a person has no Cnpj, so the Cpf is the fallback.
  if (documento.empty()) documento = ObterValorNo(aSelecao, "Prestador", aIndice, "Cpf");
  const std::string numero = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Numero");
  const std::string serie = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Serie");
  const std::string tipo = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Tipo");
  const std::string rps = ExtrairRpsDosArquivosDeLog(documento, numero, serie, tipo, aComponente, aRpsLogEnvio);
  // Namespaces are removed before the root element is taken. When no log holds the RPS, the tag is
  // still opened and closed, leaving an empty Rps for that note.
  if (!rps.empty()) AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(rps)));
  FecharTag("Rps");
}

// ---- proxies -------------------------------------------------------------------------------------

std::string TqbkEnviar_ProxyNFSeMaisIss::EnveloparWSDL(TqbkCustomNFSe*, const std::string& aXml) { return aXml; }

std::string TqbkEnviar_ProxyNFSeMaisIss::PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // Validation has to come before the escaping: once escaped, the lot is plain text with no
  // elements to check.
  std::string xml = ValidarXmlLote(aComponente, aXml);
  if (aComponente->GetConfiguracoesWebService().EscaparXml) xml = TqbkCustomNFSe::EscaparXml(xml);
  return xml;
}

// The lot number is answered as the protocol, and it is the value ConsultarLoteRPS later expects
// in "Protocolo".
std::string TqbkEnviar_ProxyNFSeMaisIss::RetornaXPathProtocolo() { return kXPathNumeroLote; }

void TqbkEnviarSincrono_ProxyNFSeMaisIss::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  TqbkCollectionItem* comando = ObterComandoEnvio(aComponente);
  // Only the XML is handed over, since AssinarXML has already put the password into the lot.
  comando->Parametros().SetValue("XML", Parametros().GetValue("XML"));
  const std::string resposta = executar(aComponente, comando);
  SetResponse(MontarRetornoSincrono(aComponente, resposta, comando));
}

std::string TqbkEnviarSincrono_ProxyNFSeMaisIss::RetornaXPathCodigoErro() {
  // Finds a Codigo directly under either kind of message, those of the lot included.
  // MontarRetornoSincrono treats a match as a refused send.
  return "//*[local-name()=\"MensagemRetorno\" or local-name()=\"MensagemRetornoLote\"]/*[local-name()=\"Codigo\"]";
}

std::string TqbkEnviarSincrono_ProxyNFSeMaisIss::TratarRespostaSincrona(TqbkCustomNFSe*, const std::string& aResposta) {
  // A SOAP fault is returned untouched, before any cleaning or extraction.
  if (fb::ifind(aResposta, "</faultstring>") != std::string::npos) return aResposta;
  const std::string limpa = LimparXmlCompNfseMaisISS(aResposta);
  // The embedded notes are blanked before the extraction, so their content does not take part in
  // it.
  return TqbkCustomNFSe::ExtrairConteudoXml(limpa.empty() ? aResposta : limpa);
}

std::string TqbkEnviarSincrono_ProxyNFSeMaisIss::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                       const std::string& aResposta,
                                                                       TqbkCollectionItem* aComando) {
  const std::string xml = TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta);
  std::string codigo;
  // The well-formed test comes first, so the XPath runs only on text that parses. A reply with an
  // error code is answered through RetornoSemProtocolo; one without a code, or one that does not
  // parse, goes on to the normal treatment.
  if (fb::xml::Document::isWellFormed(xml) && LerValorXPath(xml, RetornaXPathCodigoErro(), codigo))
    return RetornoSemProtocolo(aComando);
  return MontarRetornoEnvioSincrono(aComponente, TratarRespostaSincrona(aComponente, xml));
}

std::string TqbkConsultarLote_ProxyNFSeMaisIss::MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente,
                                                                          const std::string& aResposta) {
  // The inherited reading gets the reply with the embedded notes blanked, or the original when
  // there was nothing to blank.
  const std::string limpa = LimparXmlCompNfseMaisISS(aResposta);
  return TqbkConsultarLote_ProxyNFSeAbrasf::MontarRetornoConsultaLote(aComponente, limpa.empty() ? aResposta : limpa);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeMaisIss::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSePorRPS");
  // All four are set on every call, even when empty, so that no value from an earlier query stays
  // in the command.
  for (const char* nome : {"NumeroRPS", "SerieRPS", "TipoRPS", "Extras"})
    consulta->Parametros().SetValue(nome, Parametros().GetValue(nome));
  SetResponse(TratarRespostaConsultaMaisISS(executar(aComponente, consulta)));
}

void TqbkConsultarNota_ProxyNFSeMaisIss::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSe");
  // The proxy's "NumeroNota" is the plain query's "NumeroNFSe"; that query uses it for both ends
  // of its range.
  consulta->Parametros().SetValue("NumeroNFSe", Parametros().GetValue("NumeroNota"));
  consulta->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  SetResponse(TratarRespostaConsultaMaisISS(executar(aComponente, consulta)));
}

// ChaveNota may carry the access key after a "_". With "120_ab12" the command receives the key
// directly and needs only the password from the Extras; with "120" the parameter is emptied, and
// LerCredenciais requires both in the Extras.
void TqbkCancelarNota_ProxyNFSeMaisIss::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  const std::string chave = Parametros().GetValue("ChaveNota");
  TqbkCollectionItem* cancelar = aComponente->ObterComando(RetornaComandoCancelamento());
  TqbkParams& p = cancelar->Parametros();
  p.SetValue("ChaveNota", ObterNumeroNFSe());
  // The key of this call only: without "_" the command reads it from the Extras, never an
  // earlier call's.
  p.SetValue("ChaveAcesso", chave.find('_') != std::string::npos ? ObterValorChave(1) : std::string());
  p.SetValue("Extras", Parametros().GetValue("Extras"));
}

void TqbkCancelarNota_ProxyNFSeMaisIss::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // The parameters have to be set before the command runs, as its MontarXMLEnvio reads them from
  // there.
  PreencherParametrosCancelamento(aComponente);
  TqbkCollectionItem* cancelar = aComponente->ObterComando(RetornaComandoCancelamento());
  // MontarRetornoCancelamento sees the reply as it came, and the cleaning is applied to what it
  // returns. A result without embedded notes only has its envelope removed.
  SetResponse(TratarRespostaConsultaMaisISS(MontarRetornoCancelamento(aComponente, executar(aComponente, cancelar))));
}

}  // namespace fb::nfse::maisiss
