/*
 * Fits the ABRASF 1.x command set to one city: the base rows are registered first and the city's
 * rows follow, taking over the aliases they share. A message is filled from its template, signed
 * by TratarXmlEntrada when its class was built with a signature kind, placed in an outer template
 * and then enveloped. The lot arrives here already signed, so its command only wraps it. Replies
 * are read back for pointer files, the lot's situation and the print link, while two proxy
 * commands do nothing but refuse.
 */
#include "fiscal/nfse/providers/qbkSaoJoseDosCamposCollection.h"

#include <exception>
#include <string>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::saojosedoscampos {

namespace {

// The kind of ElementosTipoNo the cancellation is signed as: its order, InfPedidoCancelamento.
constexpr int kTipoInfPedidoCancelamento = 5;

// The declaration the city's send replies carry inside their escaped content.
constexpr const char* kDeclaracaoResposta = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

}  // namespace

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasSaoJoseDosCampos() {
  // Fourteen rows end in true and take over an alias of the base; the link command, whose alias is
  // new, is the one row without it. A row added for an existing alias should follow the same
  // pattern.
  return {
      {"AssinarXML", Comando<TqbkAssinarXmlEnvioSaoJoseDosCampos>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRpsSaoJoseDosCampos>(), true},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRpsSaoJoseDosCampos>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsSaoJoseDosCampos>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsSaoJoseDosCampos>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeSaoJoseDosCampos>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaSaoJoseDosCampos>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlSaoJoseDosCampos>(), true},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoSaoJoseDosCampos>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin_SaoJoseDosCampos>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSe_SaoJoseDosCampos>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSe_SaoJoseDosCampos>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSe_SaoJoseDosCampos>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSe_SaoJoseDosCampos>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSe_SaoJoseDosCampos>(), true},
  };
}

void TqbkSaoJoseDosCamposCollection::RegisterItems() {
  // The base rows have to be there before the city's are added, because most of the latter take
  // the place of an alias already registered.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasSaoJoseDosCampos());
}

// ---- routines of the unit --------------------------------------------------------------------------

std::string LimparEmails(const std::string& aXml) { return ginfes::AjustarEmailsGinfes(aXml); }

std::string MontarLinkImpressao(const std::string& aModelo, const std::string& aCodigo) {
  // An empty result is the signal that no link can be made; TqbkObterLinkImpressaoSaoJoseDosCampos
  // turns it into its parameter error.
  if (aModelo.empty() || aCodigo.empty()) return {};
  // The code is the reply's: encoded, so it neither changes the address nor reads as a format.
  std::string link = aModelo;
  // The two characters of the marker are cut out and the code put there: a model ending in
  // "hash=%s" with the code AB12 ends in "hash=AB12". A model without the marker comes back
  // unchanged, and a second marker stays as literal text.
  if (const auto p = link.find("%s"); p != std::string::npos) link.replace(p, 2, CodificarUrl(aCodigo));
  return link;
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

std::string TqbkEnviarLoteRpsSaoJoseDosCampos::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  std::string texto;
  // Nothing is signed at this point, since AssinarXML has already signed the lot. FormatarTemplate
  // hands its result back through texto.
  FormatarTemplate(aComponente, aXml, texto, "RecepcionarLoteRps.xml");
  return texto;
}

// The declaration is removed by exact text, so one with other spacing or attributes would stay in
// the reply. The request goes on to the base untouched; only the reply is changed.
void TqbkEnviarLoteRpsSaoJoseDosCampos::GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                                                          const std::string& aResposta) {
  // The declaration sits inside the reply's content, where no parser takes it.
  TqbkEnviarLoteRPSAbrasf::GerarPonteirosRps(aComponente, aRequisicao,
                                             fb::replaceAll(aResposta, kDeclaracaoResposta, ""));
}

// ---- the queries and the cancellation --------------------------------------------------------------

TqbkConsultarSituacaoLoteRpsSaoJoseDosCampos::TqbkConsultarSituacaoLoteRpsSaoJoseDosCampos()
    : TqbkMensagemSaoJoseDosCampos(kSemAssinatura, "ConsultarSituacaoLoteRpsAssinado.xml", false) {}

// The final true is for replies that carry NFS-e, whose e-mails are then cleaned. The lot query
// passes it too, while the situation query and the cancellation pass false.
TqbkConsultarNFSePorRpsSaoJoseDosCampos::TqbkConsultarNFSePorRpsSaoJoseDosCampos()
    : TqbkMensagemSaoJoseDosCampos(kSemAssinatura, "ConsultarNfsePorRpsAssinado.xml", true) {}

// Because of kSemAssinatura, TratarXmlEntrada passes the message on without calling
// AssinarXmlGinfes. Only the template name and the base command set this query apart from the one
// by RPS.
TqbkConsultarLoteRpsSaoJoseDosCampos::TqbkConsultarLoteRpsSaoJoseDosCampos()
    : TqbkMensagemSaoJoseDosCampos(kSemAssinatura, "ConsultarLoteRpsAssinado.xml", true) {}

// A kind other than kSemAssinatura makes TratarXmlEntrada sign the order before it goes into the
// outer template.
TqbkCancelarNFSeSaoJoseDosCampos::TqbkCancelarNFSeSaoJoseDosCampos()
    : TqbkMensagemSaoJoseDosCampos(kTipoInfPedidoCancelamento, "CancelarNfseAssinada.xml", false) {}

void TqbkCancelarNFSeSaoJoseDosCampos::RegisterParams() {
  TqbkCancelarNFSeAbrasf::RegisterParams();
  // MontarXMLEnvio looks here for the municipality when CodigoMunicipioIBGE is empty, so the
  // parameter must exist beside the base's own.
  Parametros().RegistrarParametro("Extras");
}

// The parameters are read before ComoExcecaoNFSe is entered, so an error of those reads leaves as
// it was raised. Failures while filling, signing or enveloping happen inside it.
std::string TqbkCancelarNFSeSaoJoseDosCampos::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero, extrasMunicipio;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string municipio = Parametros().GetValue("CodigoMunicipioIBGE");
  std::string codigo = Parametros().GetValue("CodigoCancelamento");
  LerParametroExtra(Parametros().GetValue("Extras"), "CodigoMunicipio", false, extrasMunicipio);
  // A value made only of blanks becomes empty here, so the city's IBGE code can still take its
  // place below.
  extrasMunicipio = fb::trim(extrasMunicipio);
  return ComoExcecaoNFSe([&] {
    const std::string cnpj = AjustarDocumentoCidade(aComponente->GetCidade(), aComponente->GetCNPJ());
    const std::string inscricao = aComponente->GetInscricaoMunicipal();
    // The order of these two lines is the precedence: each source is tried only while the value is
    // still empty. Swapped, the city's code would hide one given in Extras.
    if (municipio.empty()) municipio = extrasMunicipio;
    if (municipio.empty()) municipio = aComponente->ObterCodigoIBGE();
    if (codigo.empty()) codigo = "2";
    const std::string nome = RetornaNomeArquivoTemplate();
    const auto texto = [](const std::string& v) { return fb::xml::escapeText(v); };
    // The values are matched to the template by position: number, document, inscription,
    // municipality, code. Line breaks are removed before filling, so the values are not touched by
    // that step, and each value is escaped because the result must still parse as XML to be
    // signed.
    const std::string pedido = TqbkCustomNFSe::PreencherTemplate(
        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome, texto(numero), texto(cnpj),
        texto(inscricao), texto(municipio), texto(codigo));
    // Signing and the outer template come first and the envelope last, so the signature is made
    // over the bare order.
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, pedido));
  });
}

// ---- GerarRegisterXml ------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlSaoJoseDosCampos::ObterRpsDoArquivoDeLog(const std::string& aLog,
                                                                         const std::string& aCnpj,
                                                                         const std::string& aNumero,
                                                                         const std::string& aSerie,
                                                                         const std::string& aTipo) {
  // With the CDATA markers gone, the RPS inside them become ordinary elements that the base's
  // search can select.
  return TqbkGerarRegisterXmlNFSeAbrasf::ObterRpsDoArquivoDeLog(fb::engine::RemoveCData(aLog), aCnpj, aNumero, aSerie,
                                                                aTipo);
}

bool TqbkGerarRegisterXmlSaoJoseDosCampos::CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj,
                                                            const std::string& aNumero, const std::string& aSerie,
                                                            const std::string& aTipo) {
  // Padding comes before the mask characters are dropped, so it counts them. A CNPJ of 13 plain
  // digits gets one "0" in front and can match the 14 digits in the RPS.
  return ChaveRpsConfere(aNo, fb::engine::RemoveMaskChars(fb::engine::PreencherTexto(aCnpj, 14, '0', true)), aNumero,
                         aSerie, aTipo);
}

// ---- ObterLinkImpressaoNfse --------------------------------------------------------------------------

void TqbkObterLinkImpressaoSaoJoseDosCampos::InternalExecute(TqbkCustomNFSe* aComponente) {
  try {
    // The step called is that of TqbkCollectionItem, not of the direct base, so the base's own way
    // of building a link is passed over. That is why RetornaModeloLink and RetornaXPathLink may
    // return nothing.
    TqbkCollectionItem::InternalExecute(aComponente);
    std::string xml;
    Parametros().GetValueChecked("XML", true, xml, "");
    xml = ExtrairCData(xml);
    std::string codigo;
    // A well-formed reply is read by local name, whatever its namespace prefix. Any other text is
    // searched for the tag itself, so a fragment can still yield its code.
    if (fb::xml::Document::isWellFormed(xml))
      LerValorXPath(xml, "//*[local-name()=\"CodigoVerificacao\"]", codigo);
    else
      codigo = ExtrairConteudoTag("CodigoVerificacao", xml);
    const std::string link =
        MontarLinkImpressao(LerChaveCidade(aComponente, "LinkImpressao", kLinkImpressaoPadrao), codigo);
    if (link.empty()) throw EqbkNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    SetResponse(link);
  } catch (...) {
    // VerificarExcecao sees the error first and may raise one of its own. If it returns, the throw
    // below passes the original on, so the command does not end as if it had worked.
    VerificarExcecao(std::current_exception());
    throw;
  }
}

// ---- proxy commands ------------------------------------------------------------------------------

void TqbkEnviarSincrono_ProxyNFSe_SaoJoseDosCampos::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The common step runs first, so an error raised there is seen before the refusal. No request is
  // built or sent.
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeEnvioSincronoInexistente("Envio Síncrono de NFS-e não disponível para este padrão.");
}

void TqbkConsultarLote_ProxyNFSe_SaoJoseDosCampos::ClassificarRetornoLote(TqbkCustomNFSe*, const std::string& aXml,
                                                                          std::string& aTipo, std::string& aSituacao) {
  std::string numero, codigo;
  // Note numbers are looked for before errors, so a reply holding both counts as a lot with notes.
  if (LerValorXPath(aXml, RetornaXPathNumeroNfseLote(), numero) && !numero.empty()) {
    aTipo = "LoteNotas";
    aSituacao = "4";
  } else if ((LerValorXPath(aXml, RetornaXPathCodigoErro(), codigo) && !codigo.empty()) ||
             fb::ifind(aXml, "ListaMensagemRetorno/") != std::string::npos) {
    aTipo = "ListaErros";
    // A code " E178 " is trimmed and gives "2", while "E10" gives "3". A message list without a
    // code leaves codigo empty and also gives "3".
    aSituacao = fb::trim(codigo) == "E178" ? "2" : "3";
  } else {
    aTipo = "undefined";
    aSituacao = "1";
  }
}

// No default is applied here: an empty code travels on to MontarXMLEnvio, which is the one place
// that puts "2".
std::string TqbkCancelarNota_ProxyNFSe_SaoJoseDosCampos::ObterCodigoCancelamento() {
  std::string codigo;
  LerParametroExtra(Parametros().GetValue("Extras"), "CodigoCancelamento", false, codigo);
  return codigo;
}

void TqbkConsultarNota_ProxyNFSe_SaoJoseDosCampos::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.");
}

}  // namespace fb::nfse::saojosedoscampos
