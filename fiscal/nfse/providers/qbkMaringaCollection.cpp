/*
 * Builds the Maringá messages from small city templates, signs them and fits synchronous replies
 * into the register. A query or cancellation fills an inner message, which mensagemEscapada
 * escapes into an outer template and passes to the command's envelope, chosen by environment.
 * Sending is synchronous: the proxy uses the inherited path unless the XML carries
 * NumeroNfseSubstituida, which diverts it to "SubstituirNFSe". That command cuts the marker out,
 * requires exactly one RPS, and signs the cancellation order before the whole substitution. When
 * the register is generated, the protocol is read from the reply first and kept in protocolo_
 * until each note is written.
 */
#include "fiscal/nfse/providers/qbkMaringaCollection.h"

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XPath.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::maringa {

namespace {

// The signing server's element kinds: InfPedidoCancelamento, and no element of the table (the
// element is then named directly).
constexpr int kTipoNoPedidoCancelamento = 5;
// Used together with SetNomeElemento: this kind selects no known element, so the signer depends on
// the name given to it.
constexpr int kTipoNoSemElemento = 4;

const char* const kNamespaceAbrasf = "http://www.abrasf.org.br/nfse.xsd";
const char* const kXPathInfDeclaracao = "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";

// A template of the city without its line breaks.
std::string modelo(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  // Cleans the template alone. Line breaks inside the values filled in later are kept.
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

// A template of the city without its line breaks, filled with the values in order.
template <typename... Args>
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const Args&... aValores) {
  // Values match the template's placeholders by position, so changing a template's order means
  // changing its callers too.
  return TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, aNome), aNome, aValores...);
}

// The inner message escaped into the outer template, through the command's input treatment and
// the environment's envelope.
std::string mensagemEscapada(TqbkSOAPItem& aItem, TqbkCustomNFSe* aComponente, const std::string& aInterna,
                             const std::string& aExterna) {
  // The inner message travels as text inside the outer one: "<Numero>" becomes "&lt;Numero&gt;".
  // Any signature must already be in aInterna, since after this step there are no elements left to
  // sign.
  const std::string x = preencher(aComponente, aExterna, TqbkCustomNFSe::EscaparXml(aInterna));
  return aItem.EnveloparSoap(aComponente, aItem.TratarXmlEntrada(aComponente, x));
}

bool contemSemCaixa(const std::string& aTexto, std::string_view aProcura) {
  return fb::ifind(aTexto, aProcura) != std::string::npos;
}

}  // namespace

// ---- blocks --------------------------------------------------------------------------------------

std::string MontarCpfCnpjMaringa(TqbkCustomNFSe* aComponente) {
  // The length alone decides. 14 characters take the CNPJ template and every other length, an
  // empty document included, takes the CPF one, so the number has to come without punctuation: a
  // CNPJ written with dots, slash and dash has 18 characters.
  const std::string documento = aComponente->GetCNPJ();
  return preencher(aComponente, documento.size() == 14 ? "Cnpj.xml" : "Cpf.xml", documento);
}

std::string MontarInscricaoMunicipalMaringa(TqbkCustomNFSe* aComponente) {
  return preencher(aComponente, "InscricaoMunicipal.xml", aComponente->GetInscricaoMunicipal());
}

std::string MontarBlocoCpfCnpjMaringa(TqbkCustomNFSe* aComponente) {
  // Adds the CpfCnpj layer around the document element. The cancellation uses MontarCpfCnpjMaringa
  // directly, without this layer, so the two are not interchangeable.
  return preencher(aComponente, "CpfCnpj.xml", MontarCpfCnpjMaringa(aComponente));
}

std::string MontarPrestadorMaringa(TqbkCustomNFSe* aComponente) {
  return preencher(aComponente, "Prestador.xml", MontarBlocoCpfCnpjMaringa(aComponente),
                   MontarInscricaoMunicipalMaringa(aComponente));
}

std::string EnvelopeMaringa(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // Production has its own envelope; every other environment value falls to the second template.
  const char* nome = aComponente->GetAmbiente() == akProducao ? "envelope_soap_prod.xml" : "envelope_soap.xml";
  return preencher(aComponente, nome, aXml);
}

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasMaringa() {
  return {
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaMaringa>(), true},
      {"CorrigirXml", Comando<TqbkCorrigeXmlMaringa>(), true},
      {"AssinarXML", Comando<TqbkAssinar_Maringa_Quoin>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeMaringa>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSMaringa>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsMaringa>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeMaringa>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsMaringa>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeMaringa>(), true},
      // The situation query sends the lot query.
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarLoteRpsMaringa>(), true},
      {"SubstituirNFSe", Comando<TqbkSubstituirNFSeMaringa>(), false},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_Maringa_Quoin>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeMaringa>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeMaringa>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeMaringa>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeMaringa>(), true},
  };
}

void TqbkMaringaCollection::RegisterItems() {
  // The inherited rows go first so that the Maringá rows added next take over the aliases they
  // share.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasMaringa());
}

// ---- simple commands -----------------------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaMaringa::RetornaQuebraDeLinhaPadrao() { return "\r\n"; }

void TqbkCorrigeXmlMaringa::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml = Parametros().GetValue("XML");
  // Substitution messages pass through with their namespace declarations unchanged.
  if (!contemSemCaixa(xml, "SubstituirNfseEnvio")) {
    // The closing ">" is part of the searched text, so a tag matches just when this declaration is
    // its last attribute. In the replacement another attribute follows the namespace, so running
    // the command again on its own result finds nothing more to replace.
    const std::string declaracao = fb::formatMessage("xmlns=\"%s\">", kNamespaceAbrasf);
    const std::string completa = fb::formatMessage(
        "xmlns=\"%s\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"%s nfse_v2.01.xsd \">",
        kNamespaceAbrasf, kNamespaceAbrasf);
    xml = fb::replaceAll(xml, declaracao, completa);
  }
  SetResponse(xml);
}

// ---- signing -------------------------------------------------------------------------------------

void TqbkAssinar_Maringa_Quoin::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  // Read before the try, so a missing "XML" keeps its own exception type; failures from here on
  // become EqbkNFSeSignatureException with the same message.
  Parametros().GetValueChecked("XML", true, xml, "");
  try {
    // Renames the opening and closing tags to the synchronous message before signing, so the
    // signer works on the final name. The new name does not contain the old one, so a text already
    // renamed stays as it is.
    xml = fb::replaceAll(xml, "EnviarLoteRpsEnvio", "EnviarLoteRpsSincronoEnvio");
    AssinarXmlLote(xml, aComponente);
    SetResponse(xml);
  } catch (const std::exception& e) {
    throw EqbkNFSeSignatureException(e.what());
  }
}

void TqbkAssinar_Maringa_Quoin::AssinarXmlLote(std::string& aXml, TqbkCustomNFSe* aComponente) {
  if (!contemSemCaixa(aXml, "SubstituirNfseEnvio")) {
    TqbkAssinarXMLAbrasf22::AssinarXmlLote(aXml, aComponente);
    return;
  }
  // A substitution message is signed on its RPS only: the lot signature is switched off for this
  // call and back to the city's setting whatever happens.
  bool& lote = aComponente->GetConfiguracoesWebService().GerarAssinaturaXml;
  // A reference into the component's settings is being changed, which is how the base method sees
  // the new value. The earlier value is saved because the city may have had it off already;
  // restoring a fixed true would alter its configuration.
  const bool anterior = lote;
  lote = false;
  try {
    TqbkAssinarXMLAbrasf22::AssinarXmlLote(aXml, aComponente);
  } catch (...) {
    // Restored before the exception leaves, otherwise a failed substitution would leave later lots
    // on this component without their signature.
    lote = anterior;
    throw;
  }
  lote = anterior;
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

void TqbkEnviarLoteRPSMaringa::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  // The outer Rps of each declaration: its declaration holds the prestador and the inner Rps.
  ObterChavesRpsSelecionados(aXml, "//*[local-name()=\"Rps\"][*[local-name()=\"InfDeclaracaoPrestacaoServico\"]]",
                             aChaves);
}

void TqbkEnviarLoteRPSMaringa::GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                                                 const std::string& aResposta) {
  // The request's CDATA markers are taken off so that the base can find the RPS elements as
  // markup. The reply is passed on untouched.
  TqbkEnviarLoteRPSAbrasf::GerarPonteirosRps(aComponente, fb::engine::RemoveCData(aRequisicao), aResposta);
}

std::string TqbkEnviarLoteRPSMaringa::EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return EnvelopeMaringa(aComponente, aXml);
}

// ---- queries -------------------------------------------------------------------------------------

std::string TqbkConsultarLoteRpsMaringa::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string protocolo;
  // The protocol is required and is checked before any template is loaded, outside the exception
  // conversion below.
  Parametros().GetValueChecked("PROTOCOLO", true, protocolo, std::string());
  return ComoExcecaoNFSe([&] {
    const std::string interna =
        preencher(aComponente, "consultarloterpsEnvio.xml", MontarPrestadorMaringa(aComponente), protocolo);
    return mensagemEscapada(*this, aComponente, interna, RetornaNomeArquivoTemplate());
  });
}

std::string TqbkConsultarLoteRpsMaringa::EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return EnvelopeMaringa(aComponente, aXml);
}

void TqbkConsultarNFSePorRpsMaringa::RegisterParams() {
  // Starts from the common ancestor and not from the ABRASF query, so the parent's parameter list
  // is replaced by the four names below.
  TqbkCollectionItem::RegisterParams();
  for (const char* nome : {"Extras", "NumeroRPS", "SerieRPS", "TipoRPS"}) Parametros().RegistrarParametro(nome);
}

std::string TqbkConsultarNFSePorRpsMaringa::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // The three identifiers are read without a required check, so an absent one does not stop the
  // message here.
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string serie = Parametros().GetValue("SerieRPS");
  const std::string tipo = Parametros().GetValue("TipoRPS");
  return ComoExcecaoNFSe([&] {
    const std::string interna =
        preencher(aComponente, "ConsultarNfsePorRpsEnvio.xml", numero, serie, tipo,
                  MontarBlocoCpfCnpjMaringa(aComponente), MontarInscricaoMunicipalMaringa(aComponente));
    return mensagemEscapada(*this, aComponente, interna, RetornaNomeArquivoTemplate());
  });
}

std::string TqbkConsultarNFSePorRpsMaringa::EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return EnvelopeMaringa(aComponente, aXml);
}

std::string TqbkConsultarNFSeMaringa::RetornaNomeServico() { return "ConsultarNfseFaixa"; }

// A range query has no single note number, so the first number of the range identifies the
// request. MontarXMLEnvio writes the same number at both ends, which makes it the note asked for.
std::string TqbkConsultarNFSeMaringa::RetornaXPathNumeroNfse() {
  return "//*[local-name()=\"NumeroNfseInicial\"]";
}

std::string TqbkConsultarNFSeMaringa::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    const std::string numero = Parametros().GetValue("NumeroNFSe");
    // One note is requested as a range that starts and ends on it: number 45 is sent as 45 to 45.
    const std::string interna =
        preencher(aComponente, "ConsultarNfseFaixaEnvio.xml", MontarBlocoCpfCnpjMaringa(aComponente),
                  MontarInscricaoMunicipalMaringa(aComponente), numero, numero, "1");
    return mensagemEscapada(*this, aComponente, interna, "ConsultarNfseFaixa.xml");
  });
}

std::string TqbkConsultarNFSeMaringa::EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return EnvelopeMaringa(aComponente, aXml);
}

// ---- CancelarNFSe --------------------------------------------------------------------------------

std::string TqbkCancelarNFSeMaringa::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  // The note number is required and its failure stays outside the conversion below. The code is
  // read without a default: the proxy supplies "1", but a direct call has to give its own.
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  const std::string codigo = Parametros().GetValue("CodigoCancelamento");
  return ComoExcecaoNFSe([&] {
    // kIdCancelamento is written into the order here and is also the reference
    // AssinarPedidoCancelamentoMaringa signs. Both must stay the same constant, or the signature
    // would point to an Id the order does not have.
    const std::string pedido =
        preencher(aComponente, "CancelamentoEnvio.xml", kIdCancelamento, numero, MontarCpfCnpjMaringa(aComponente),
                  MontarInscricaoMunicipalMaringa(aComponente), kCodigoMunicipio,
                  preencher(aComponente, "CodigoCancelamento.xml", codigo));
    // Signed first and escaped afterwards, because the signer needs the order as elements.
    return mensagemEscapada(*this, aComponente, AssinarPedidoCancelamento(aComponente, pedido), "CancelarNfse.xml");
  });
}

std::string TqbkCancelarNFSeMaringa::EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return EnvelopeMaringa(aComponente, aXml);
}

// Shared by the cancellation and the substitution, so a change to the modes here affects both
// messages. A new signer is created on each call, so no setting is carried over from another
// signature.
std::string AssinarPedidoCancelamentoMaringa(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  TqbkQuoin assinador;
  assinador.UsarCertificadoDe(aComponente);
  assinador.TipoNo = kTipoNoPedidoCancelamento;
  assinador.ModoAssinatura2 = 0;
  assinador.ModoAssinatura = 0;
  return assinador.Assinar(aXml, kIdCancelamento);
}

std::string TqbkCancelarNFSeMaringa::AssinarPedidoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return AssinarPedidoCancelamentoMaringa(aComponente, aXml);
}

// ---- SubstituirNFSe ------------------------------------------------------------------------------

std::string TqbkSubstituirNFSeMaringa::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero, ibge, codigo;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  // An empty municipality or code gives way to the default passed here, the city's IBGE code and
  // "1". The proxy relies on this when it sets both to empty.
  Parametros().GetValueChecked("CodigoMunicipioIBGE", true, ibge, aComponente->ObterCodigoIBGE());
  Parametros().GetValueChecked("CodigoCancelamento", true, codigo, std::string("1"));
  // Identifies the substitution as a whole, apart from kIdCancelamento, which identifies the order
  // inside it. The parts are joined without separators: registration 123 and note 45 end the id in
  // "12345". AssinarSubstituicaoMaringa must get this same text.
  const std::string id = "pedidoCancelamento_" + aComponente->GetCNPJ() + aComponente->GetInscricaoMunicipal() + numero;

  std::string xml = Parametros().GetValue("XML");
  if (contemSemCaixa(xml, "NumeroNfseSubstituida")) {
    // The marker the generation leaves after the RPS: from its start tag up to the Rps closing it.
    const std::size_t inicio = fb::ifind(xml, "<NumeroNfseSubstituida");
    // The marker counts as the generated one just when the Rps end tag follows it at once, without
    // a space or line break between them. If that pair is not found, the XML stays whole.
    const std::size_t fim = fb::ifind(xml, "</NumeroNfseSubstituida></Rps>");
    if (inicio != std::string::npos && fim != std::string::npos && fim >= inicio) {
      // Skips the marker's end tag but keeps the "</Rps>" after it:
      // "<Rps>A<NumeroNfseSubstituida>45</NumeroNfseSubstituida></Rps>" becomes "<Rps>A</Rps>".
      const std::size_t corte = fim + std::string_view("</NumeroNfseSubstituida>").size();
      xml = fb::trim(xml.substr(0, inicio) + xml.substr(corte));
    }
  }

  fb::engine::TqbkXPath doc;
  doc.LoadXML(xml);
  // A failed selection counts as zero, so both cases end in the same "not found" error. Past the
  // two checks there is exactly one declaration, which makes taking the first node below correct.
  // These errors reach the caller with their own type, as this method does no conversion.
  const std::size_t quantidade = doc.SelectNodes(kXPathInfDeclaracao) ? doc.GetNodeList().size() : 0;
  if (quantidade == 0) throw EqbkNFSeXmlInvalidoServico("Não foi encontrado RPS no XML de substituição");
  if (quantidade > 1) throw EqbkNFSeXmlInvalidoServico("Não é permitido mais de um RPS no XML de substituição");
  const std::string rps = (*doc.GetNodeList().begin()).xml(true);

  std::string corpo = preencher(aComponente, "SubstituirNfseEnvio.xml", id, kIdCancelamento, numero,
                                aComponente->GetCNPJ(), aComponente->GetInscricaoMunicipal(), ibge, codigo, rps);
  // The input treatment runs before the signatures, so nothing it changes can fall on content
  // already signed.
  corpo = TratarXmlEntrada(aComponente, corpo);
  // The city's schema requires the order signed inside the substitution too, as in a cancellation.
  corpo = AssinarPedidoCancelamentoMaringa(aComponente, corpo);
  // Must come after the order's signature: the substitution contains the order, and adding a
  // signature inside it later would change what this one covers.
  corpo = AssinarSubstituicaoMaringa(aComponente, corpo, id);
  // The outer message keeps its line breaks.
  const std::string requisicao =
      TqbkCustomNFSe::PreencherTemplate(aComponente->LoadTemplate("SubstituirNfse.xml"), "SubstituirNfse.xml", corpo);
  return EnveloparSoap(aComponente, requisicao);
}

std::string TqbkSubstituirNFSeMaringa::AssinarSubstituicaoMaringa(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                                 const std::string& aId) {
  TqbkQuoin assinador;
  assinador.UsarCertificadoDe(aComponente);
  assinador.TipoNo = kTipoNoSemElemento;
  assinador.ModoAssinatura2 = 3;
  assinador.ModoAssinatura = 0;
  // Names the element to sign, as the kind set above selects none. The Id given to Assinar must be
  // the one filled into "SubstituirNfseEnvio.xml".
  assinador.Assinador().SetNomeElemento("SubstituicaoNfse");
  return assinador.Assinar(aXml, aId);
}

std::string TqbkSubstituirNFSeMaringa::ObterIdentificadorEnvio(const std::string& aXml) {
  fb::engine::TqbkXPath doc;
  // With the CDATA markers gone the inner message can be searched as elements. The identifier is
  // the Numero under IdentificacaoNfse, or an empty text when there is none.
  doc.LoadXML(fb::engine::RemoveCData(aXml));
  return doc.SelectNode("//*[local-name()=\"IdentificacaoNfse\"]//*[local-name()=\"Numero\"]") ? doc.GetNode().text()
                                                                                               : std::string();
}

// ---- GerarRegisterXml ----------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeMaringa::GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                                  const std::string& aRpsLogEnvio) {
  // Cleared on each call, otherwise a reply without a protocol would put the previous one into its
  // notes.
  protocolo_.clear();
  {
    fb::engine::TqbkXPath doc;
    doc.LoadXML(aXml);
    // Just a synchronous send's reply supplies the protocol; for other documents protocolo_ stays
    // empty and the notes are written without it. The element is stored with its tags, ready to
    // insert, and without namespaces to match the notes.
    if (doc.SelectNode(
            "//*[local-name()=\"EnviarLoteRpsSincronoResposta\"][1]//*[local-name()=\"Protocolo\"]"))
      protocolo_ = fb::engine::RemoverNamespaces(doc.GetNode().xml(true));
  }
  return TqbkGerarRegisterXmlNFSeAbrasf22::GerarRegisterXmlNFSe(aComponente, aXml, aRpsLogEnvio);
}

void TqbkGerarRegisterXmlNFSeMaringa::ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) {
  // The XPath is a format that takes the note's index. An index without a note raises an error
  // instead of writing an empty Nfse.
  if (!aSelecao.SelectNode(fb::formatMessage(ComandoNodeNfsePorIndice(), aIndice)))
    throw CreateFmt<EqbkNFSeImpressaoException>("Não foi possível encontrar a NFSe nº %d na consulta", aIndice);
  // Namespaces go first, so that a prefixed InfNfse can be found by the plain "<InfNfse" search
  // below.
  std::string nfse = fb::engine::RemoverNamespaces(aSelecao.GetNode().xml(true));
  if (!protocolo_.empty()) {
    // The protocol goes first inside the note's InfNfse, whatever its attributes.
    const std::size_t inf = nfse.find("<InfNfse");
    const std::size_t fim = inf == std::string::npos ? inf : nfse.find('>', inf);
    // Inserts right after the start tag's ">": "<InfNfse Id="7"><Numero>" becomes "<InfNfse
    // Id="7">", the protocol, then "<Numero>". A tag ending in "/>" has no inside and is left
    // alone, as is a note without InfNfse.
    if (fim != std::string::npos && nfse[fim - 1] != '/') nfse.insert(fim + 1, protocolo_);
  }
  AbrirTag("Nfse");
  AdicionarTexto(fb::engine::ObterElementoRaiz(nfse));
  FecharTag("Nfse");
}

// ---- proxies -------------------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeMaringa::InternalExecute(TqbkCustomNFSe*) {
  // Raised before any parameter is read or command run, so nothing is sent.
  throw EqbkNFSeEnvioAssincronoInexistente("Envio Assíncrono de NFS-e não disponível para este padrão.");
}

void TqbkEnviarSincrono_ProxyNFSeMaringa::InternalExecute(TqbkCustomNFSe* aComponente) {
  const std::string xml = Parametros().GetValue("XML");
  // The marker left by the generation decides the route. An ordinary lot follows the inherited
  // synchronous send, and the rest of this method handles a substitution.
  if (!contemSemCaixa(xml, "NumeroNfseSubstituida")) {
    TqbkEnviarSincrono_ProxyNFSeAbrasf::InternalExecute(aComponente);
    return;
  }
  TqbkCollectionItem::InternalExecute(aComponente);
  TqbkCollectionItem* substituir = aComponente->ObterComando("SubstituirNFSe");
  TqbkParams& p = substituir->Parametros();
  p.SetValue("XML", xml);
  // The number of the note being replaced exists just inside the marker, so it is taken out here;
  // the XML is handed over with the marker still in it, and the command removes it.
  p.SetValue("NumeroNFSe", ExtrairConteudoTag("NumeroNfseSubstituida", xml));
  // Both codes empty, so their defaults apply: never an earlier direct call's values.
  p.SetValue("CodigoCancelamento", std::string());
  p.SetValue("CodigoMunicipioIBGE", std::string());
  substituir->InternalExecute(aComponente);
  // The substitution's reply goes through the same formatting as a synchronous send, so the caller
  // reads both results alike.
  SetResponse(MontarRetornoSincrono(aComponente, substituir->GetResponse(), substituir));
}

std::string TqbkCancelarNota_ProxyNFSeMaringa::ObterCodigoCancelamento() {
  std::string codigo;
  // The code is optional in Extras. The fallback "1" matters because the cancellation message
  // applies no default of its own.
  LerParametroExtra(Parametros().GetValue("Extras"), "CodigoCancelamento", false, codigo);
  return codigo.empty() ? std::string("1") : codigo;
}

}  // namespace fb::nfse::maringa
