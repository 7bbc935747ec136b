/*
 * Prepares and signs the lot, sends it and the signed queries and cancellation to the GINFES
 * service, and reads the print link out of a reply. A lot passes through AssinarXML, which adjusts
 * its characters and signs it, and then through EnviarLoteRPS, which places it in the outer
 * template without touching the signature. The queries check the municipal registration, let the
 * ABRASF base build the message, and sign and wrap it in TratarXmlEntrada. The cancellation builds
 * its own message and then takes the same road. Adjustments to a text come before its signature,
 * because a later change would break it.
 */
#include "fiscal/nfse/providers/qbkGinfesCollection.h"

#include <exception>
#include <memory>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::ginfes {

namespace {

// The kinds of ElementosTipoNo the messages are signed as.
constexpr int kTipoConsultarSituacaoLoteRpsEnvio = 8;
constexpr int kTipoConsultarLoteRpsEnvio = 9;
constexpr int kTipoConsultarNfseRpsEnvio = 10;
constexpr int kTipoConsultarNfseEnvio = 11;
constexpr int kTipoCancelarNfseEnvio = 12;

// Every node below (and including) aNo, in document order.
template <typename F>
void visitar(const fb::xml::Node& aNo, F&& aVisita) {
  // The node is visited before firstChild is asked for, so the walk goes through the children the
  // visitor leaves behind, not through ones it has just replaced.
  aVisita(aNo);
  for (fb::xml::Node f = aNo.firstChild(); f; f = f.nextSibling()) visitar(f, aVisita);
}

std::string semCaracteres(std::string aTexto, std::string_view aRemover) {
  // aRemover is a set of characters, not a substring: "A&B<C" with "&<>" gives "ABC".
  std::erase_if(aTexto, [&](char c) { return aRemover.find(c) != std::string_view::npos; });
  return aTexto;
}

// "yyyy-mm-dd" of a date of the query's period.
std::string dataPeriodo(const std::string& aData) {
  std::string data = aData;
  // A dash at index 2 marks a day-first date, so "25-03-2024" becomes "25/03/2024" before it is
  // read. "2024-03-25" has its first dash at index 4 and goes on as it is.
  if (data.find('-') == 2) data = fb::replaceAll(data, "-", "/");
  try {
    return FormatarDataXsd(data, "yyyy-mm-dd");
  } catch (const std::exception& e) {
    // The message quotes the date after the change of separators, so a bad "99-99-2024" is shown
    // as "99/99/2024".
    throw EqbkNFSeException(std::string(e.what()) + ". Formato da data: " + data +
                            " está inválida. Formatos aceitos \"YYYY-MM-DD\", \"DD/MM/YYYY\" ou \"DD-MM-YYYY\".");
  }
}

}  // namespace

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasGinfes() {
  // The print link is the one row without the last true, and also the one alias the ABRASF set
  // lacks; the other fifteen take the place of a command registered before them. The commands made
  // with ComandoComRaizes also receive the root names of their ABRASF messages.
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTx2Ginfes>(), true},
      {"AssinarXML", Comando<TqbkAssinarXmlEnvioGinfes>(), true},
      {"EnviarLoteRPS", ComandoComRaizes<TqbkEnviarLoteRpsGinfes>(raizes_abrasf::EnvioLote()), true},
      {"ConsultarSituacaoLoteRPS", ComandoComRaizes<TqbkConsultarSituacaoLoteRpsGinfes>(raizes_abrasf::SituacaoLote()), true},
      {"ConsultarNFSePorRPS", ComandoComRaizes<TqbkConsultarNFSePorRpsGinfes>(raizes_abrasf::ConsultaPorRps()), true},
      {"ConsultarLoteRPS", ComandoComRaizes<TqbkConsultarLoteRpsGinfes>(raizes_abrasf::ConsultaLote()), true},
      {"ConsultarNFSe", ComandoComRaizes<TqbkConsultarNFSeGinfes>(raizes_abrasf::ConsultaNfse()), true},
      {"CancelarNFSe", ComandoComRaizes<TqbkCancelarNFSeGinfes>(raizes_abrasf::Cancelamento()), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaGinfes>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlGinfes>(), true},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoGinfes>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin_Ginfes>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSe_Ginfes>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSe_Ginfes>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSe_Ginfes>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSe_Ginfes>(), true},
  };
}

void TqbkGinfesCollection::RegisterItems() {
  // The base rows go in first because those of LinhasGinfes reuse their aliases; in the opposite
  // order the ABRASF commands would take the place of these.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasGinfes());
}

// ---- routines of the unit --------------------------------------------------------------------------

std::string AssinarXmlGinfes(TqbkCustomNFSe* aComponente, const std::string& aXml, int aTipoNo) {
  const auto assinador = std::make_unique<TqbkQuoin>();
  assinador->NomeCertificado = aComponente->GetCertStrings().Text();
  assinador->CaminhoCertificado = aComponente->GetCaminhoCertificado();
  assinador->SenhaCertificado = aComponente->GetSenhaCertificado();
  assinador->RemoverAcentos = aComponente->GetRemoverAcentos();
  // The kind tells the signer which element to sign, so it has to agree with the root of the
  // message in aXml.
  assinador->TipoNo = aTipoNo;
  // These are the same two modes that ConfigurarAssinador gives the lot's signer. The two places
  // are separate, so a change of mode has to be made in both.
  assinador->ModoAssinatura2 = 3;
  assinador->ModoAssinatura = 0;
  return assinador->Assinar(aXml, "vazio");
}

std::string AjustarEmailsGinfes(const std::string& aXml) {
  // A reply that is no XML passes through TratarRetorno unharmed this way. In AssinarXML the same
  // text goes on to RemoverCaracteresReservadosGinfes, whose parse raises.
  if (!fb::xml::Document::isWellFormed(aXml)) return aXml;
  fb::xml::Document doc = fb::xml::Document::parse(aXml);
  visitar(doc.root(), [](fb::xml::Node n) {
    // The local name is compared, so an Email element is found under whatever namespace prefix it
    // has.
    if (n.type() != fb::xml::NodeType::Element || n.localName() != "Email") return;
    // text() has already resolved one level of escaping; this resolves a second, so that a "<"
    // escaped twice is also seen by the searches below.
    std::string email = DesescaparXml(n.text());
    // For "Loja <conta>" the first "<" is at 5, so "Loja <" is taken out and "conta>" is left; the
    // next line then takes out ">" and leaves "conta". A text without either sign stays as it is.
    if (const auto p = email.find('<'); p != std::string::npos) email = fb::replaceAll(email, email.substr(0, p + 1), "");
    if (const auto p = email.find('>'); p != std::string::npos) email = fb::replaceAll(email, email.substr(p), "");
    n.setText(email);
  });
  return doc.toString();
}

std::string RemoverCaracteresReservadosGinfes(const std::string& aXml) {
  fb::xml::Document doc = fb::xml::Document::parse(aXml);
  visitar(doc.root(), [](fb::xml::Node n) {
    switch (n.type()) {
      case fb::xml::NodeType::Text:
      case fb::xml::NodeType::CData:
        // Line feeds are not in this list, so the line breaks inside a description survive, and a
        // CR LF pair becomes a single LF.
        n.setText(semCaracteres(n.text(), "&<>\r"));
        break;
      case fb::xml::NodeType::Element:
        // An element has just its attributes changed here. Its text is reached as Text or CData
        // nodes when the walk goes down, and setting it on the element would put its child
        // elements at risk.
        for (fb::xml::Node a : n.attributes()) a.setText(semCaracteres(a.text(), "&<>\r\n\t\"'"));
        break;
      default:
        break;
    }
  });
  return doc.toString();
}

std::string FormatarModeloAmbienteGinfes(TqbkSOAPItem& aItem, TqbkCustomNFSe* aComponente, const std::string& aXml,
                                         const std::string& aRadical) {
  std::string texto;
  // The radical and the environment make the template's name: "RecepcionarLoteRps" gives
  // "RecepcionarLoteRpsHom.xml" in homologation. FormatarTemplate leaves the result in texto.
  aItem.FormatarTemplate(aComponente, aXml, texto,
                         aRadical + (aComponente->GetAmbiente() == akHomologacao ? "Hom.xml" : "Prod.xml"));
  return texto;
}

void ExigirInscricaoMunicipal(TqbkCustomNFSe* aComponente) {
  // The value is trimmed first, so a registration made of blanks counts as missing.
  if (fb::trim(aComponente->GetInscricaoMunicipal()).empty())
    throw EqbkNFSeException("Para essa operação é obrigatório informar a Inscrição Municipal.");
}

// ---- GerarXMLPorTX2 ------------------------------------------------------------------------------

void TqbkGerarXMLPorTx2Ginfes::PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet) {
  aDataSet.MoverCpfParaCnpj();
}

// ---- AssinarXML ----------------------------------------------------------------------------------

void TqbkAssinarXmlEnvioGinfes::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  // Read outside the try, so a missing "XML" keeps its own kind of exception instead of becoming a
  // signature error.
  Parametros().GetValueChecked("XML", true, xml, "");
  try {
    // The e-mails go first because they need the "<" and ">" that the second step takes out: in
    // the opposite order "Loja <conta>" would become "Loja conta" and the address could no longer
    // be told apart. Both steps precede the signature, which covers the text as it then stands.
    xml = RemoverCaracteresReservadosGinfes(AjustarEmailsGinfes(xml));
    AssinarXmlLote(xml, aComponente);
    SetResponse(xml);
  } catch (const EqbkNFSeSignatureException&) {
    // Rethrown as it is, so a signature error keeps its own object; the handler below would build
    // a new one from the message alone.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeSignatureException(e.what());
  }
}

void TqbkAssinarXmlEnvioGinfes::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  TqbkAssinar_ProxyNFSe_Quoin::ConfigurarAssinador(aAssinador, aComponente);
  // Set after the base's settings, so that these two values are the ones that remain.
  aAssinador->ModoAssinatura2 = 3;
  aAssinador->ModoAssinatura = 0;
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

std::string TqbkEnviarLoteRpsGinfes::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // The check reads the lot as the caller gave it, before the outer template and the envelope are
  // put around it, since the schema describes the lot alone.
  if (aComponente->GetValidarEsquemaAntesEnvio()) {
    std::string xml, erros;
    Parametros().GetValueChecked("XML", false, xml, std::string());
    fb::engine::ValidateSchema(xml, kNamespaceLote, ResolverCaminho(aComponente->GetDiretorioEsquemas()),
                               kPastaEsquemas, kEsquemaLote, erros);
  }
  return TqbkEnviarLoteRPSAbrasf::MontarXMLEnvio(aComponente);
}

std::string TqbkEnviarLoteRpsGinfes::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // Unlike the queries' TratarXmlEntrada, this one does not sign: the lot has to arrive already
  // signed by AssinarXML, and is placed in the template as it is.
  return FormatarModeloAmbienteGinfes(*this, aComponente, aXml, "RecepcionarLoteRps");
}

// ---- the queries and the cancellation --------------------------------------------------------------

TqbkConsultarSituacaoLoteRpsGinfes::TqbkConsultarSituacaoLoteRpsGinfes()
    : TqbkMensagemAssinadaGinfes(kTipoConsultarSituacaoLoteRpsEnvio, "ConsultarSituacaoLoteRpsEnv", false) {}

std::string TqbkConsultarSituacaoLoteRpsGinfes::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // The protocol and the municipal registration are checked before the base builds anything, so a
  // refused query never reaches the signer.
  return MontarExigindo(aComponente, "Protocolo");
}

TqbkConsultarNFSePorRpsGinfes::TqbkConsultarNFSePorRpsGinfes()
    : TqbkMensagemAssinadaGinfes(kTipoConsultarNfseRpsEnvio, "ConsultarNfsePorRpsEnv", true) {}

std::string TqbkConsultarNFSePorRpsGinfes::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // A null name means that no parameter is demanded at this point; the municipal registration
  // still is.
  return MontarExigindo(aComponente, nullptr);
}

TqbkConsultarLoteRpsGinfes::TqbkConsultarLoteRpsGinfes()
    : TqbkMensagemAssinadaGinfes(kTipoConsultarLoteRpsEnvio, "ConsultarLoteRpsEnv", true) {}

std::string TqbkConsultarLoteRpsGinfes::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return MontarExigindo(aComponente, "PROTOCOLO");
}

TqbkConsultarNFSeGinfes::TqbkConsultarNFSeGinfes()
    : TqbkMensagemAssinadaGinfes(kTipoConsultarNfseEnvio, "ConsultarNfseEnv", true) {}

std::string TqbkConsultarNFSeGinfes::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return MontarExigindo(aComponente, nullptr);
}

std::string TqbkConsultarNFSeGinfes::MontarFiltroPeriodoEmissao(TqbkCustomNFSe* aComponente,
                                                               const std::string& aDataInicial,
                                                               const std::string& aDataFinal) {
  // Both ends of the period are converted before the base writes the filter: "01-03-2024" and
  // "31/03/2024" go in as "2024-03-01" and "2024-03-31".
  return TqbkConsultarNFSeAbrasf::MontarFiltroPeriodoEmissao(aComponente, dataPeriodo(aDataInicial),
                                                             dataPeriodo(aDataFinal));
}

TqbkCancelarNFSeGinfes::TqbkCancelarNFSeGinfes()
    : TqbkMensagemAssinadaGinfes(kTipoCancelarNfseEnvio, "CancelarNfseEnv", false) {}

void TqbkCancelarNFSeGinfes::RegisterParams() {
  TqbkCancelarNFSeAbrasf::RegisterParams();
  // Registered so that a caller can pass it; MontarXMLEnvio below does not read it.
  Parametros().RegistrarParametro("Extras");
}

std::string TqbkCancelarNFSeGinfes::ComandoIdentificadorCancelamento() { return "//*[local-name()=\"NumeroNfse\"]"; }

std::string TqbkCancelarNFSeGinfes::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  // MontarExigindo is not used because it would end in the base's request, which this command
  // replaces. Its two checks are repeated here in the same order, outside the ComoExcecaoNFSe
  // block.
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  ExigirInscricaoMunicipal(aComponente);
  return ComoExcecaoNFSe([&] {
    const std::string nome = RetornaNomeArquivoTemplate();
    // The values fill the template by position (document, municipal registration, number), so
    // their order has to follow the places in the file. Line breaks leave the template before the
    // values enter it.
    const std::string pedido = TqbkCustomNFSe::PreencherTemplate(
        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome,
        AjustarDocumentoCidade(aComponente->GetCidade(), aComponente->GetCNPJ()), aComponente->GetInscricaoMunicipal(),
        numero);
    // TratarXmlEntrada signs the finished request and puts it in the outer template; from there on
    // the signed text must not change.
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, pedido));
  });
}

// ---- small commands ------------------------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaGinfes::RetornaQuebraDeLinhaPadrao() { return "\r\n"; }

std::string TqbkGerarRegisterXmlGinfes::NormalizarInfNfse(const std::string& aXml) {
  // Without the prefixed tag the reply is returned untouched, so a reply already in the CompNfse
  // form is not wrapped a second time.
  if (fb::ifind(aXml, "<ns4:InfNfse>") == std::string::npos) return aXml;
  // "<ns4:InfNfse>x</ns4:InfNfse>" becomes
  // "<CompNfse><Nfse><InfNfse>x</InfNfse></Nfse></CompNfse>". The elements inside keep their
  // "ns4:" prefix.
  return SubstituirSemCaixa(SubstituirSemCaixa(aXml, "<ns4:InfNfse>", "<CompNfse><Nfse><InfNfse>"), "</ns4:InfNfse>",
                            "</InfNfse></Nfse></CompNfse>");
}

void TqbkObterLinkImpressaoGinfes::InternalExecute(TqbkCustomNFSe* aComponente) {
  try {
    TqbkCollectionItem::InternalExecute(aComponente);
    std::string xml;
    Parametros().GetValueChecked("XML", true, xml, "");
    // A reply that holds the NFS-e as it is read as it is (its texts may hold an escaped "<");
    // one that carries it escaped or in CDATA, unescaped.
    xml = TqbkSOAPItem::ConteudoMensagem(xml, "//*[local-name()=\"CodigoVerificacao\"]");
    std::string codigo, numero, cnpj;
    // A well-formed reply is read by local name, whatever its prefixes. Any other text is searched
    // for the literal "ns4:" tags, without regard to where they stand.
    if (fb::xml::Document::isWellFormed(xml)) {
      LerValorXPath(xml, "//*[local-name()=\"CodigoVerificacao\"]", codigo);
      // The parent is part of the path because other elements, such as the RPS identification,
      // have a Numero of their own.
      LerValorXPath(xml, "//*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]", numero);
      LerValorXPath(xml, "//*[local-name()=\"IdentificacaoPrestador\"]/*[local-name()=\"Cnpj\"]", cnpj);
    } else {
      codigo = ExtrairConteudoTag("ns4:CodigoVerificacao", xml);
      numero = ExtrairConteudoTag("ns4:Numero", xml);
      cnpj = ExtrairConteudoTag("ns4:Cnpj", xml);
    }
    // The results of the reads above are not tested one by one: a value that was not found is
    // still empty here, and so is one found blank.
    if (codigo.empty() || numero.empty() || cnpj.empty())
      throw EqbkNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    // The address as the city gives it; the reply's values encoded, so none of them changes the
    // query or reads as a place of a format.
    const std::string base = LerChaveCidade(aComponente, kChaveLinkImpressao);
    if (fb::trim(base).empty()) throw EqbkNFSeCheckParams(kMensagemLinkImpressaoCidade);
    // The values are joined with "&" from the first on, so the city's address has to bring its "?"
    // and a first parameter already. Code "A1" and number "25" add "&cdVerificacao=A1&numNota=25"
    // before the CNPJ.
    SetResponse(base +
                "&cdVerificacao=" + CodificarUrl(codigo) + "&numNota=" + CodificarUrl(numero) +
                "&cnpjPrestador=" + CodificarUrl(cnpj));
  } catch (...) {
    // VerificarExcecao sees the exception first and may raise another in its place; if it returns,
    // the original goes on to the caller.
    VerificarExcecao(std::current_exception());
    throw;
  }
}

// ---- proxy commands ------------------------------------------------------------------------------

std::string TqbkEnviar_ProxyNFSe_Ginfes::PrepararXmlEnvio(TqbkCustomNFSe*, const std::string& aXml) { return aXml; }

void TqbkEnviarSincrono_ProxyNFSe_Ginfes::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The collection item's own execution is called, not that of the synchronous ABRASF class, so
  // nothing is sent before the refusal below.
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeEnvioSincronoInexistente("Envio Síncrono de NFS-e não disponível para este padrão");
}

void TqbkConsultarLote_ProxyNFSe_Ginfes::ClassificarRetornoLote(TqbkCustomNFSe*, const std::string& aXml,
                                                                std::string& aTipo, std::string& aSituacao) {
  std::string valor;
  // Tested before the error code, so a reply holding both a note number and a message counts as a
  // lot with notes. An empty number does not count, and the reply is then judged by its code.
  if (LerValorXPath(aXml, RetornaXPathNumeroNfseLote(), valor) && !valor.empty()) {
    aTipo = "LoteNotas";
    aSituacao = "4";
  } else if (!LerValorXPath(aXml, RetornaXPathCodigoErro(), valor)) {
    aTipo = "undefined";
    aSituacao = "1";
  } else {
    aTipo = "ListaErros";
    // valor now holds the error code, read by the condition of the branch above. A code element
    // that is present but empty also ends here, as "3".
    aSituacao = valor == "A02" ? "2" : "3";
  }
}

std::string TqbkCancelarNota_ProxyNFSe_Ginfes::RetornaXPathSucessoCancelamento() {
  // The text is compared exactly, so "True" or " true " matches neither this path nor the one for
  // the refusal.
  return "//*[local-name()=\"Sucesso\" and text()=\"true\"]";
}

std::string TqbkCancelarNota_ProxyNFSe_Ginfes::RetornaXPathMensagemRetorno() {
  return "//*[local-name()=\"Sucesso\" and text()=\"false\"]";
}

}  // namespace fb::nfse::ginfes
