/*
 * Adds the Betha20 rows to the ABRASF 2.2 set and supplies what those commands do differently from
 * their bases. The longest path is the substitution: MontarXMLEnvio takes the single RPS out of
 * the caller's XML, fills the request template, has the cancellation part signed and hands the
 * text to AssinarSubstituicao, which signs the RPS and then the whole. That order matters because
 * the last signature is for the element that holds the other signed parts. Lot replies are reduced
 * to a type and a situation by ClassificarLoteE92, a free function that keeps no state.
 */
#include "fiscal/nfse/providers/qbkBetha20Collection.h"

#include <memory>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::betha20 {

namespace {

constexpr int kTipoNoInfDeclaracao = 3;
constexpr int kTipoNoSemElemento = 4;
const char* const kInfDeclaracao = "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
// The %d is an XPath position, so it starts at 1 and counts among the Rps children of one parent.
const char* const kXPathIdentificacaoRps = "//*[local-name()=\"Rps\"][%d]//*[local-name()=\"IdentificacaoRps\"]";

}  // namespace

TqbkLinhasColecao LinhasBetha20() {
  return {
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeBetha20>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeBetha20>(), true},
      {"SubstituirNFSe", Comando<TqbkSubstituirNFSeBetha20>()},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoBetha20>()},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaBetha20>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeBetha20>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeBetha20>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf>(), true},
  };
}

void TqbkBetha20Collection::RegisterItems() {
  // The inherited rows go in first, so this collection's rows come after them.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasBetha20());
}

std::vector<std::string> TqbkConsultarNFSeBetha20::ValoresConsultaNumero(TqbkCustomNFSe* aComponente,
                                                                         const std::string& aNumero) {
  // The values are positional and must keep the template's order: number "15" gives the document
  // block, "15", "15".
  return {webiss20::BlocoDocumento(aComponente), aNumero, aNumero};
}

// ---- the substitution --------------------------------------------------------------------------------

TqbkSubstituirNFSeBetha20::TqbkSubstituirNFSeBetha20()
    : TqbkSubstituirNFSeAbrasf21({"SubstituirNfseEnvio", "substituir_nfse_", "SubstituirNfseEnvio", "", 8}) {}

void TqbkSubstituirNFSeBetha20::RegisterParams() {
  // Calls TqbkSOAPItem directly, past the immediate base, so whatever that base registers for
  // itself is not taken over.
  TqbkSOAPItem::RegisterParams();  // "XML"
  Parametros().RegistrarParametro("NumeroNFSe");
  Parametros().RegistrarParametro("CodigoCancelamento");
}

std::string TqbkSubstituirNFSeBetha20::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero, codigo;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  Parametros().GetValueChecked("CodigoCancelamento", true, codigo, "2");
  const std::string xml = PrepararXmlSubstituicao(aComponente, Parametros().GetValue("XML"));
  const std::string municipio = aComponente->ObterCodigoIBGE();
  const std::string documento = DocumentoSubstituicao(aComponente);

  // Exactly one RPS, and one with content: anything else is refused before anything is signed.
  if (fb::isBlank(xml)) throw EqbkNFSeXmlInvalidoServico("Não foi encontrado RPS no XML de substituição");
  fb::engine::TqbkXPath doc;
  doc.LoadXML(xml);
  // Matching by local name accepts the caller's XML with or without a namespace or prefix.
  if (!doc.SelectNodes(kInfDeclaracao)) throw EqbkNFSeXmlInvalidoServico("Não foi encontrado RPS no XML de substituição");
  if (doc.GetNodeList().size() > 1)
    throw EqbkNFSeXmlInvalidoServico("Não é permitido mais de um RPS no XML de substituição");
  // Just this element is carried over; what surrounds it in the caller's XML, such as an Rps
  // wrapper or a signature beside it, stays out of the request.
  const std::string rps = doc.GetNodeList()[0].xml();
  if (fb::trim(rps).empty()) throw EqbkNFSeXmlInvalidoServico("XML de substituição está vazio");

  std::string requisicao = webiss20::PreencherSemQuebras(
      aComponente, "SubstituirNfseEnvio.xml",
      {numero, documento, aComponente->GetInscricaoMunicipal(), municipio, codigo, rps});
  // This treatment of the text has to come before the first signature: a later change inside a
  // signed element would no longer match its digest.
  requisicao = TratarXmlEntrada(aComponente, requisicao);
  // The registered command is preferred, so a city's own way of signing the cancellation is used
  // here too. When ObterComando gives null or a command of another type, the cast yields null and
  // the general ABRASF 2.2 function signs instead.
  auto* cancelar = dynamic_cast<TqbkCancelarNFSeAbrasf22*>(aComponente->ObterComando("CancelarNFSe"));
  requisicao = cancelar ? cancelar->AssinarPedidoCancelamento(aComponente, requisicao)
                        : AssinarPedidoCancelamentoAbrasf22(aComponente, requisicao);
  requisicao = AssinarSubstituicao(aComponente, requisicao);
  const char* const nome = "SubstituirNfse.xml";
  return EnveloparSoap(aComponente, TqbkCustomNFSe::PreencherTemplateArgs(aComponente->LoadTemplate(nome), nome,
                                                                          ValoresSubstituirNfse(aComponente, requisicao)));
}

std::string TqbkSubstituirNFSeBetha20::DocumentoSubstituicao(TqbkCustomNFSe* aComponente) {
  return webiss20::BlocoDocumento(aComponente);
}

std::string TqbkSubstituirNFSeBetha20::PrepararXmlSubstituicao(TqbkCustomNFSe*, const std::string& aXml) { return aXml; }

std::vector<std::string> TqbkSubstituirNFSeBetha20::ValoresSubstituirNfse(TqbkCustomNFSe*, const std::string& aAssinado) {
  return {aAssinado};
}

std::string TqbkSubstituirNFSeBetha20::ObterIdentificadorEnvio(const std::string& aXml) {
  // The CDATA markers go first because an XPath sees such a section as plain text and would not
  // find a Numero inside it.
  return TextoXPathEnvio(fb::engine::RemoveCData(aXml),
                         "//*[local-name()=\"IdentificacaoNfse\"]/*[local-name()=\"Numero\"]");
}

// One signer makes both signatures and is set up again between them, so the settings before each
// Assinar call belong to that call. The certificate and the two signature modes are shared by
// both.
std::string TqbkSubstituirNFSeBetha20::AssinarSubstituicao(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  auto assinador = std::make_unique<TqbkQuoin>();
  assinador->UsarCertificadoDe(aComponente);
  assinador->ModoAssinatura2 = 3;
  assinador->ModoAssinatura = 0;
  assinador->TipoNo = kTipoNoInfDeclaracao;

  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  if (!doc.SelectNode(kInfDeclaracao)) throw EqbkNFSeXmlInvalidoServico("Não foi encontrado RPS no XML de substituição");
  // Kept now because the SelectNode further down moves doc on to IdentificacaoRps, while the Id
  // has to be written on this node.
  fb::xml::Node rps = doc.GetNode();
  std::string texto = aXml;
  // The lower-case "id" is read just when "Id" is absent. An "Id" that is present but blank counts
  // as no identifier and leads into the branch below.
  std::string referencia = fb::trim(rps.attribute("Id").value_or(rps.attribute("id").value_or("")));
  if (referencia.empty()) {
    // The RPS's identification values joined by "_", given to it as its Id so that the reference
    // names it.
    if (doc.SelectNode(fb::formatMessage(kXPathIdentificacaoRps, 1)))
      for (const fb::xml::Node& filho : doc.GetNode().childElements())
        referencia += (referencia.empty() ? "" : "_") + fb::trim(filho.text());
    // Children with the texts 12, A and 1 have given "12_A_1" by now. Where DarIdAoRps is false,
    // that value still goes to the signer as the reference, but the RPS is left without the
    // attribute.
    if (DarIdAoRps()) {
      if (referencia.empty())
        throw EqbkNFSeSignatureException(
            "O RPS do XML de substituição não possui IdentificacaoRps para formar o seu identificador");
      rps.setAttribute("Id", referencia);
      // The new Id exists only in the loaded document. Without taking the text from it again, the
      // signer would get a reference that names nothing in the XML.
      texto = doc.GetXML();
    }
  }
  texto = assinador->Assinar(texto, referencia);

  // From here the signer targets the outer element by name; it works on the text that already
  // carries the RPS signature.
  assinador->Assinador().SetNomeElemento("SubstituicaoNfse");
  assinador->TipoNo = kTipoNoSemElemento;
  return assinador->Assinar(texto, "S1");
}

// ---- the rest ----------------------------------------------------------------------------------------

std::string TqbkObterLinkImpressaoBetha20::ObterLinkImpressao(const std::string& aXml) {
  // Only a CDATA section is taken out: a plain note whose texts hold an escaped "<" stays whole.
  return TqbkObterLinkImpressao::ObterLinkImpressao(aXml.find("<![CDATA[") == std::string::npos ? aXml
                                                                                                 : ExtrairCData(aXml));
}

void ClassificarLoteE92(const std::string& aXml, const std::string& aXPathNumero, const std::string& aXPathCodigo,
                        std::string& aTipo, std::string& aSituacao) {
  // A note number decides first, so a reply with both a number and an error code is still
  // "LoteNotas". Each branch sets both outputs, so nothing the caller had in them survives.
  if (webiss20::TemValor(aXml, aXPathNumero)) {
    aTipo = "LoteNotas";
    aSituacao = "4";
    return;
  }
  const std::string codigo = webiss20::ValorXPath(aXml, aXPathCodigo);
  if (!codigo.empty()) {
    aTipo = "ListaErros";
    // The code is compared exactly: "E92" gives "2", while a code such as "E10" gives "3".
    aSituacao = codigo == "E92" ? "2" : "3";
  } else {
    aTipo = "undefined";
    aSituacao = "1";
  }
}

void TqbkConsultarLote_ProxyNFSeBetha20::ClassificarRetornoLote(TqbkCustomNFSe*, const std::string& aXml,
                                                                std::string& aTipo, std::string& aSituacao) {
  // Takes the place of the base's classification instead of refining it; the class supplies the
  // paths and the free function supplies the rule.
  ClassificarLoteE92(aXml, RetornaXPathNumeroNfseLote(), RetornaXPathCodigoErro(), aTipo, aSituacao);
}

}  // namespace fb::nfse::betha20
