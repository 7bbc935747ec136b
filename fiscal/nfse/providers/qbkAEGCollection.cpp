/*
 * Adapts the ABRASF 2.2 commands to a municipal system that authenticates requests by a login and
 * password carried in the XML. Sending, querying by RPS and cancelling take both from "Extras"
 * through LerLoginSenha, fill templates with them and wrap the result in a SOAP envelope. The
 * proxy commands prepare or forward parameters to those commands, or raise when the operation does
 * not exist here. LinhasAEG ties the command names to the classes, and RegisterItems adds them
 * after the inherited ones.
 */
#include "fiscal/nfse/providers/qbkAEGCollection.h"

#include <vector>

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkMappingDataset.h"

namespace fb::nfse::aeg {

namespace {

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
// The lot's credentials go in just before this closing tag. The match is on the exact text, so a
// lot whose root is written with a prefix goes on without the block.
const char* const kFechamentoLote = "</EnviarLoteRpsSincronoEnvio>";

// Loads the template through the component on each call. Callers ask for line breaks to be
// removed, except for the lot's authentication block, which keeps them.
std::string ModeloAEG(TqbkCustomNFSe* aComponente, const std::string& aNome, bool aSemQuebras) {
  const std::string modelo = aComponente->LoadTemplate(aNome);
  return aSemQuebras ? TqbkCustomNFSe::RemoverQuebrasDeLinha(modelo) : modelo;
}

// "Cnpj.xml" when the component's document has 14 characters, else "Cpf.xml", filled with it.
std::string BlocoDocumentoAEG(TqbkCustomNFSe* aComponente) {
  const std::string& documento = aComponente->GetCNPJ();
  const std::string nome = documento.size() == 14 ? "Cnpj.xml" : "Cpf.xml";
  return TqbkCustomNFSe::PreencherTemplate(ModeloAEG(aComponente, nome, true), nome, documento);
}

}  // namespace

// Returns the credentials through the two output arguments, or raises EqbkNFSeCheckParams. Callers
// run it before building XML, so a request without credentials is never put together.
void LerLoginSenha(const std::string& aExtras, std::string& aLogin, std::string& aSenha) {
  try {
    LerParametroExtra(aExtras, "Login", true, aLogin);
    LerParametroExtra(aExtras, "Senha", true, aSenha);
  } catch (const std::exception&) {
    // Any failure while reading either parameter becomes the same message as a blank value, so the
    // user sees one error for both cases.
    throw EqbkNFSeCheckParams(kMensagemCredenciais);
  }
  aLogin = fb::trim(aLogin);
  aSenha = fb::trim(aSenha);
  // Tested after trimming, so a password made only of spaces is refused as well.
  if (aLogin.empty() || aSenha.empty()) throw EqbkNFSeCheckParams(kMensagemCredenciais);
  // The password travels in every request, in its Senha element: the run's logs and messages
  // mask that element's content.
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("Senha"));
}

std::string InscricaoAEG(const std::string& aInscricaoMunicipal) {
  std::string inscricao = fb::engine::RemoveMaskChars(aInscricaoMunicipal);
  // Eight characters left after the mask is removed get a hyphen before the last: "12345678"
  // becomes "1234567-8". Other lengths go without one.
  if (inscricao.size() == 8) inscricao.insert(7, "-");
  return inscricao;
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasAEG() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSAEG>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeAEG>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsAEG>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaAEG>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeAEG>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLAEG>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeAEG>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeAEG>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAEG>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeAEG>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeAEG>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeAEG>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeAEG>(), true},
  };
}

void TqbkAEGCollection::RegisterItems() {
  // The inherited rows are registered first, so the ones from LinhasAEG are added to a collection
  // that already holds the ABRASF 2.2 commands.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasAEG());
}

// ---- EnviarLoteRPS ---------------------------------------------------------------------------------

void TqbkEnviarLoteRPSAEG::RegisterParams() {
  TqbkEnviarLoteRPSAbrasf22::RegisterParams();
  // Added to the inherited parameters because MontarXMLEnvio reads the login and password from it.
  // Left at its empty default, it ends in the credentials exception.
  Parametros().RegistrarParametro("Extras", "");
}

std::string TqbkEnviarLoteRPSAEG::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string login, senha;
  LerLoginSenha(Parametros().GetValue("Extras"), login, senha);
  const std::string xml = fb::engine::TrimXmlLines(TratarXmlEntrada(aComponente, Parametros().GetValue("XML")));
  const std::string nome = "AutenticacaoPrefeitura.xml";
  // The template is filled by position: login, password, then the name of the lot's root element,
  // which must agree with kFechamentoLote. The credentials are escaped because they become element
  // text; a password "a&b" would otherwise break the XML.
  const std::string bloco = TqbkCustomNFSe::PreencherTemplate(ModeloAEG(aComponente, nome, false), nome,
                                                              EscaparXml(login), EscaparXml(senha),
                                                              std::string("EnviarLoteRpsSincronoEnvio"));
  // The block is inserted before the envelope is added, while the lot is still the whole text.
  const std::string autenticado = fb::replaceAll(xml, kFechamentoLote, bloco + kFechamentoLote);
  return TratarCaracteres(EnveloparSoap(aComponente, autenticado), true);
}

std::string TqbkEnviarLoteRPSAEG::RetornaNomeServico() {
  // Outside synchronous sending, the name comes from TqbkEnviarLoteRPSAbrasf directly, not from
  // the Abrasf22 class whose parameters are inherited above.
  return EnvioSincrono() ? std::string("EnviarLoteRpsSincrono") : TqbkEnviarLoteRPSAbrasf::RetornaNomeServico();
}

// ---- ConsultarNFSePorRPS ---------------------------------------------------------------------------

void TqbkConsultarNFSePorRpsAEG::RegisterParams() {
  TqbkConsultarNFSePorRpsAbrasf22::RegisterParams();
  Parametros().RegistrarParametro("Extras", "");
}

std::string TqbkConsultarNFSePorRpsAEG::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string serie = Parametros().GetValue("SerieRPS");
  const std::string tipo = Parametros().GetValue("TipoRPS");
  std::string login, senha;
  // Called outside the ComoExcecaoNFSe block below, so a credentials error reaches the caller
  // without passing through that wrapper.
  LerLoginSenha(Parametros().GetValue("Extras"), login, senha);
  return ComoExcecaoNFSe([&] {
    const std::string inscricao = InscricaoAEG(aComponente->GetInscricaoMunicipal());
    const std::string nome = RetornaNomeArquivoTemplate();
    // The arguments fill the template by position, so their order must follow it: RPS number,
    // series and type, document block, registration, login, password. The document block is
    // already XML and is not escaped; the credentials are.
    const std::string x = TqbkCustomNFSe::PreencherTemplate(ModeloAEG(aComponente, nome, true), nome, numero, serie,
                                                            tipo, BlocoDocumentoAEG(aComponente), inscricao,
                                                            EscaparXml(login), EscaparXml(senha));
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

// ---- CancelarNFSe ----------------------------------------------------------------------------------

std::string TqbkCancelarNFSeAEG::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string municipio = Parametros().GetValue("CodigoMunicipioIBGE");
  std::string codigo = Parametros().GetValue("CodigoCancelamento");
  std::string municipioExtras;
  LerParametroExtra(extras, "CodigoMunicipio", false, municipioExtras);
  municipioExtras = fb::trim(municipioExtras);
  std::string login, senha;
  LerLoginSenha(extras, login, senha);
  return ComoExcecaoNFSe([&] {
    // The municipality code is taken from the first source that has one: the CodigoMunicipioIBGE
    // parameter, then CodigoMunicipio in "Extras", then the component's own city.
    if (fb::trim(municipio).empty()) municipio = municipioExtras.empty() ? aComponente->ObterCodigoIBGE() : municipioExtras;
    // Only "0" is replaced by the default, which is "2" here; an empty code goes to the template
    // as it is.
    if (fb::trim(codigo) == "0") codigo = RetornaCodigoCancelamentoPadrao();
    const std::string inscricao = InscricaoAEG(aComponente->GetInscricaoMunicipal());
    const std::string nome = RetornaNomeArquivoTemplate();
    // Unsigned: the municipal system authenticates the request by its login and password.
    const std::string x = TqbkCustomNFSe::PreencherTemplate(ModeloAEG(aComponente, nome, true), nome, numero,
                                                            BlocoDocumentoAEG(aComponente), inscricao, municipio,
                                                            codigo, EscaparXml(login), EscaparXml(senha));
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkCancelarNFSeAEG::RetornaCodigoCancelamentoPadrao() { return "2"; }

// ---- GerarRegisterXml --------------------------------------------------------------------------------

bool TqbkGerarRegisterXmlNFSeAEG::CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj,
                                                   const std::string& aNumero, const std::string&, const std::string&) {
  // The municipal system numbers its RPS in series "1" of type "1".
  return ChaveRpsConfere(aNo, aCnpj, aNumero, "1", "1");
}

// Writes the note at the given index inside an Nfse tag, without the declarations that repeat its
// own RPS number. The note is parsed again on its own, so the searches below cannot reach other
// notes of the reply.
void TqbkGerarRegisterXmlNFSeAEG::ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) {
  if (!aSelecao.SelectNode(fb::formatMessage(ComandoNodeNfsePorIndice(), aIndice)))
    throw CreateFmt<EqbkNFSeImpressaoException>("Não foi possível encontrar a NFSe nº %d na consulta", aIndice);
  // Namespaces are dropped and the text compacted here because the declarations are later located
  // in it by plain text search, which needs both sides in the same form.
  std::string nfse = fb::engine::CompactXml(ElementoSemNamespaces(aSelecao.GetNode()));
  // The note's own RPS number is read in this note's declaration, and every declaration of this
  // note carrying it leaves the note's text once.
  const std::string declaracao =
      "//*[local-name()=\"InfNfse\"]/*[local-name()=\"DeclaracaoPrestacaoServico\"]/*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
  const std::string numeroRps = "*[local-name()=\"Rps\"]/*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Numero\"]";
  fb::engine::TqbkXPath doc;
  doc.LoadXML(nfse);
  std::vector<std::string> remover;
  if (doc.SelectNodes(declaracao)) {
    const fb::xml::XPath& xpath = doc.XPathContext();
    std::string proprio;
    for (const fb::xml::Node& d : doc.GetNodeList()) {
      const fb::xml::Node numero = xpath.selectFirst(numeroRps, d);
      const std::string valor = numero ? fb::trim(numero.text()) : std::string();
      // The first number that is not empty becomes the note's own. With declarations numbered "",
      // "15", "16" and "15", the two "15" are removed while the empty one and "16" stay.
      if (proprio.empty()) proprio = valor;
      if (!valor.empty() && valor == proprio) remover.push_back(fb::engine::CompactXml(d.xml(true)));
    }
  }
  // Erasing waits until the node list has been read. Each entry erases one occurrence, so two
  // identical declarations, listed twice, both go; a text that is not found is skipped.
  for (const std::string& d : remover)
    if (const auto p = nfse.find(d); p != std::string::npos) nfse.erase(p, d.size());
  AbrirTag("Nfse");
  AdicionarTexto(nfse);
  FecharTag("Nfse");
}

// ---- small commands ----------------------------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaAEG::RetornaQuebraDeLinhaPadrao() { return "\\s\\n"; }

// Hands the given XML back unchanged as the response: no signature is added, in keeping with
// requests that authenticate by login and password.
void TqbkAssinarXMLAEG::InternalExecute(TqbkCustomNFSe*) {
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(xml);
}

// Places the "Delimitador" value from "Extras" before the first RPS, between neighbours and after
// the last. With "|", a list of two becomes <ListaRps>|<Rps>…</Rps>|<Rps>…</Rps>|</ListaRps>.
// Without a delimiter the XML is returned untouched.
std::string TqbkGerarXMLPorTX2_ProxyNFSeAEG::RealizarDelimitacaoLoteRps(const std::string& aXml) {
  std::string extras, delimitador;
  Parametros().GetValueChecked("Extras", false, extras, std::string());
  LerParametroExtra(extras, "Delimitador", false, delimitador);
  if (delimitador.empty()) return aXml;
  std::string xml = aXml;
  // Tags are matched only when nothing stands between them, not even a space. The 14 here and the
  // 17 below are the lengths of the searched texts and must change with them. "<Rps" is left open
  // so that an element with attributes also matches.
  if (const auto p = xml.find("<ListaRps><Rps"); p != std::string::npos)
    xml.replace(p, 14, "<ListaRps>" + delimitador + "<Rps");
  xml = fb::replaceAll(xml, "</Rps><Rps", "</Rps>" + delimitador + "<Rps");
  if (const auto p = xml.find("</Rps></ListaRps>"); p != std::string::npos)
    xml.replace(p, 17, "</Rps>" + delimitador + "</ListaRps>");
  return xml;
}

// ---- the proxies -----------------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeAEG::InternalExecute(TqbkCustomNFSe*) {
  // Always raises: a lot goes out through EnviarSincrono_ViaProxy instead.
  throw EqbkNFSeEnvioAssincronoInexistente("Envio Assíncrono de NFS-e não disponível para este padrão");
}

void TqbkConsultarLote_ProxyNFSeAEG::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarNota_ProxyNFSeAEG::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkEnviarSincrono_ProxyNFSeAEG::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Names TqbkCollectionItem directly, so only that class's step runs before the XML is prepared
  // and handed to the sending command.
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string xml = PrepararXmlEnvio(aComponente, Parametros().GetValue("XML"));
  // "EnvioSincrono" is left as it is: the lot goes under the city's lot service and action.
  RepassarAoEnvio(aComponente, xml, Parametros().GetValue("Extras"));
}

std::string TqbkEnviarSincrono_ProxyNFSeAEG::RetornaNomeArquivoTemplate() { return "RecepcionarRpsSincrono.xml"; }

void TqbkConsultarNFSePorRPS_ProxyNFSeAEG::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The credentials must be on the ConsultarNFSePorRPS command before the inherited proxy runs,
  // since that command's MontarXMLEnvio reads them from its own "Extras". The value stays set
  // there after the call.
  aComponente->ObterComando("ConsultarNFSePorRPS")->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

bool TqbkCancelarNota_ProxyNFSeAEG::CancelamentoSucesso(const std::string& aResposta) {
  // The return code is consulted only when the inherited test does not recognise the reply as a
  // success.
  return TqbkCancelarNota_ProxyNFSeAbrasf22::CancelamentoSucesso(aResposta) || CancelamentoAceitoPorCodigo(aResposta);
}

bool TqbkCancelarNota_ProxyNFSeAEG::CancelamentoAceitoPorCodigo(const std::string& aResposta) {
  std::string codigo;
  LerValorXPath(aResposta, "//*[local-name()=\"MensagemRetorno\"]/*[local-name()=\"Codigo\"]", codigo);
  // The comparison is exact, so a reply without a MensagemRetorno code, which leaves the text
  // empty, does not count as accepted.
  return codigo == "CA1";
}

}  // namespace fb::nfse::aeg
