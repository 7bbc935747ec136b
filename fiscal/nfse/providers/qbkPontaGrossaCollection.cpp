/*
 * Builds, signs and reads the messages of a city service whose requests carry a header fragment
 * beside the ABRASF message. Small fragments (document, registration, provider) are filled first
 * and nested into the larger templates, which the commands then wrap in the SOAP envelope. Signing
 * goes from the inside out, single RPS before the lot, and the text must be final before it
 * starts. The request text is also read back later: for the identifier of its log, for the pointer
 * files and for finding the RPS of a note, the last two after LimparLogEnvio has taken the
 * wrapping off.
 */
#include "fiscal/nfse/providers/qbkPontaGrossaCollection.h"

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XPath.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkAbrasfNotasTomadas.h"
#include "fiscal/nfse/qbkAtualizarArquivosNFSe.h"

namespace fb::nfse::pontagrossa {

namespace {

// The signing server's element kind "no element of the table": the element is named directly.
constexpr int kTipoNoSemElemento = 4;

const char* const kXPathNumeroLote = "//*[local-name()=\"NumeroLote\"]";
const char* const kXPathNumero = "//*[local-name()=\"Numero\"]";
const char* const kXPathProtocolo = "//*[local-name()=\"Protocolo\"]";
// Selects the declaration under the outer Rps. The layout nests a second Rps inside the
// declaration, which has no declaration of its own and so is not matched.
const char* const kXPathRpsDeclaracao = "//*[local-name()=\"Rps\"]/*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
const char* const kDeclaracaoXml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// A template of the city without its line breaks.
std::string modelo(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

// A template of the city without its line breaks, filled with the values in order.
template <typename... Args>
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const Args&... aValores) {
  return TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, aNome), aNome, aValores...);
}

// Every occurrence of aProcura taken out of aTexto, without regard to case.
std::string removerTodosSemCaixa(std::string aTexto, std::string_view aProcura) {
  // The search resumes at the point of removal, so neighbours are caught: taking "ab" out of
  // "xababy" leaves "xy". Text that only forms across a cut is not: "aabb" leaves "ab". aProcura
  // must not be empty, or the loop would not advance.
  for (std::size_t p = fb::ifind(aTexto, aProcura); p != std::string::npos; p = fb::ifind(aTexto, aProcura, p))
    aTexto.erase(p, aProcura.size());
  return aTexto;
}

// The first occurrence of aProcura taken out of aTexto (exact case, or any case).
std::string removerPrimeiro(std::string aTexto, std::string_view aProcura, bool aSemCaixa = false) {
  const std::size_t p = aSemCaixa ? fb::ifind(aTexto, aProcura) : aTexto.find(aProcura);
  if (p != std::string::npos) aTexto.erase(p, aProcura.size());
  return aTexto;
}

// The request without its CDATA markers (and, when asked, without its utf-8 declarations), so the
// message beside the header's CDATA section is read as part of the document.
std::string textoIdentificador(const std::string& aXml, const std::vector<const char*>& aXPaths, bool aSemDeclaracao) {
  // Declarations go before the markers do, because one that sat inside a CDATA section would stand
  // in the middle of the document afterwards and stop it from parsing. The paths are tried in
  // order and the first one found wins; a text that cannot be read gives an empty identifier.
  const std::string xml = fb::engine::RemoveCData(aSemDeclaracao ? removerTodosSemCaixa(aXml, kDeclaracaoXml) : aXml);
  for (const char* xpath : aXPaths) {
    std::string valor;
    try {
      if (LerValorXPath(xml, xpath, valor)) return valor;
    } catch (const std::exception&) {
      return {};
    }
  }
  return {};
}

// The lot without the XML declaration it may start with: the outer templates carry their own.
std::string semDeclaracaoInicial(const std::string& aXml) {
  // Blanks before and after the declaration go with it, so a declaration, a line break and a lot
  // give just the lot. A text without a declaration, or with one that is never closed, comes back
  // unchanged, and a text that is nothing but a declaration becomes empty.
  const std::size_t inicio = aXml.find_first_not_of(" \t\r\n");
  if (inicio == std::string::npos || aXml.compare(inicio, 5, "<?xml") != 0) return aXml;
  const std::size_t fim = aXml.find("?>", inicio);
  if (fim == std::string::npos) return aXml;
  const std::size_t resto = aXml.find_first_not_of(" \t\r\n", fim + 2);
  return resto == std::string::npos ? std::string() : aXml.substr(resto);
}

bool sincrono(const std::string& aValor) { return fb::iequals(fb::trim(aValor), "true"); }

}  // namespace

// ---- fragments -----------------------------------------------------------------------------------

std::string CabecalhoLog() {
  // LimparLogEnvio removes this header from a logged request by comparing text, so apart from
  // upper and lower case it must stay identical to what the request holds, CDATA markers included.
  return "<cabecalho><![CDATA[<cabecalho xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" versao=\"0100\"><versaoDados>0100</versaoDados>"
         "</cabecalho>]]></cabecalho>";
}

std::string MontarCabecalho(TqbkCustomNFSe* aComponente) { return modelo(aComponente, "cabecalho.xml"); }

// Returned with its placeholder still open; MontarBlocoCpfCnpj puts the document element into it.
// MontarPrestador is a template of the same sort, filled by MontarBlocoPrestador.
std::string MontarCpfCnpj(TqbkCustomNFSe* aComponente) { return modelo(aComponente, "CpfCnpj.xml"); }

std::string MontarDocumentoPrestador(TqbkCustomNFSe* aComponente) {
  // The length alone decides: 14 characters are written as a CNPJ, and any other length, be it the
  // 11 digits of a CPF or an empty value, as a CPF.
  const std::string documento = aComponente->GetCNPJ();
  return preencher(aComponente, documento.size() == 14 ? "Cnpj.xml" : "Cpf.xml", documento);
}

std::string MontarInscricaoMunicipal(TqbkCustomNFSe* aComponente) {
  return preencher(aComponente, "InscricaoMunicipal.xml", aComponente->GetInscricaoMunicipal());
}

std::string MontarPrestador(TqbkCustomNFSe* aComponente) { return modelo(aComponente, "Prestador.xml"); }

std::string MontarBlocoCpfCnpj(TqbkCustomNFSe* aComponente) {
  return TqbkCustomNFSe::PreencherTemplate(MontarCpfCnpj(aComponente), "CpfCnpj.xml",
                                           MontarDocumentoPrestador(aComponente));
}

// Nests three levels: the document goes into CpfCnpj, and that into Prestador followed by the
// registration. The values are placed by position, so their order must follow the template.
std::string MontarBlocoPrestador(TqbkCustomNFSe* aComponente) {
  return TqbkCustomNFSe::PreencherTemplate(MontarPrestador(aComponente), "Prestador.xml",
                                           MontarBlocoCpfCnpj(aComponente), MontarInscricaoMunicipal(aComponente));
}

// Gets the lot back out of a logged send request, and the order of the steps matters. The header
// is removed while the CDATA markers are still there, because CabecalhoLog contains them. The
// markers go next, which brings the opening tags and the declaration together so that they match
// the text searched for, including the single blank on either side of the lot. A piece that does
// not match is left in place.
std::string LimparLogEnvio(const std::string& aTexto) {
  std::string texto = fb::engine::ExtrairCorpoSoap(aTexto);
  texto = removerPrimeiro(texto, CabecalhoLog(), true);
  texto = fb::replaceAll(fb::replaceAll(texto, "<![CDATA[", ""), "]]>", "");
  texto = removerPrimeiro(texto, fb::formatMessage("<RecepcionarLoteRps xmlns=\"%s\"><xml>%s ", kNamespaceServico,
                                                   kDeclaracaoXml));
  return removerPrimeiro(texto, " </xml></RecepcionarLoteRps>");
}

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasPontaGrossa() {
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_Abrasf>()},
      {"AssinarXML", Comando<TqbkAssinarXmlPG>()},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSPG>()},
      {"CorrigirXml", Comando<TqbkCorrigeXmlAbrasf>()},
      {"RetornaChave", Comando<TqbkRetornaChaveAbrasf>()},
      {"RetornaCampoComum", Comando<TqbkRetornaCampoComumPontaGrossa>()},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaPG>()},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsPG>()},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsPG>()},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSePG>()},
      {"CancelarNFSe", Comando<TqbkCancelarNFSePG>()},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSePG>()},
      // The situation query sends the full lot query.
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarLoteRpsPG>()},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbrasf22>()},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>()},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>()},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>()},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSePG>()},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSePG>()},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSePG>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXmlPG>()},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSePG>()},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf>()},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf>()},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSePG>()},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>()},
  };
}

void TqbkPontaGrossaCollection::RegisterItems() {
  TqbkNFSeCollection::RegisterItems();
  AdicionarLinhas(LinhasPontaGrossa());
}

// ---- small commands ------------------------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaPG::RetornaQuebraDeLinhaPadrao() { return "#13#10"; }

std::string TqbkRetornaCampoComumPontaGrossa::RetornaXPathCnpjPrestador() {
  return "//*[local-name()=\"Rps\" or local-name()=\"InfDeclaracaoPrestacaoServico\"][%d]//*[local-name()=\"Prestador\"]"
         "/*[local-name()=\"CpfCnpj\"]/*[local-name()=\"Cnpj\"]";
}

std::string TqbkGerarXMLPorTX2_ProxyNFSePG::RealizarDelimitacaoLoteRps(const std::string& aXml) {
  std::string delimitador;
  LerParametroExtra(Parametros().GetValue("Extras"), "Delimitador", false, delimitador);
  if (delimitador.empty()) return aXml;
  std::string xml = aXml;
  auto primeiro = [&xml](const std::string& aDe, const std::string& aPara) {
    const std::size_t p = xml.find(aDe);
    if (p != std::string::npos) xml.replace(p, aDe.size(), aPara);
  };
  // With delimiter # and two RPS, A and B, the list becomes #A#B#. The patterns join neighbouring
  // tags, so they match the outer Rps of the list and not the one nested in a declaration, and
  // they need the XML to have no blanks between those tags. The opening tag is left unclosed in
  // the pattern so that an Rps with attributes matches too.
  primeiro("<ListaRps><Rps", "<ListaRps>" + delimitador + "<Rps");
  xml = fb::replaceAll(xml, "</Rps><Rps", "</Rps>" + delimitador + "<Rps");
  primeiro("</Rps></ListaRps>", "</Rps>" + delimitador + "</ListaRps>");
  return xml;
}

// ---- signing -------------------------------------------------------------------------------------

std::string TqbkAssinarXmlPG::PreencherIdsRps(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  const fb::xml::Node raiz = doc.GetRootNode();
  const std::string nome = raiz ? raiz.localName() : std::string();
  // Other documents go back as the text that came in, not as the parser would write it again.
  if (!fb::iequals(nome, "EnviarLoteRpsEnvio") && !fb::iequals(nome, "GerarNfseEnvio")) return aXml;
  // The attribute name is configurable here, but AssinarListaRpsPG looks for "Id". The RPS
  // therefore get signatures of their own from these values when IdTag is exactly that.
  const std::string idTag = aComponente->GetConfiguracoesWebService().IdTag;
  // Every Rps inside a declaration, in one walk of the lot ("//Declaracao//Rps" merges one result
  // per declaration into the others, which grows with the square of the RPS).
  if (!doc.SelectNodes(
          "//*[local-name()=\"Rps\"][ancestor::*[local-name()=\"InfDeclaracaoPrestacaoServico\"]]"))
    return doc.GetXML();
  const fb::xml::XPath& xpath = doc.XPathContext();
  for (fb::xml::Node rps : doc.GetNodeList()) {
    // Each RPS's Id from its own identification: the values joined by "_" in document order.
    std::string id;
    if (const fb::xml::Node identificacao = xpath.selectFirst(".//*[local-name()=\"IdentificacaoRps\"]", rps)) {
      bool primeiro = true;
      for (const fb::xml::Node& filho : identificacao.childElements()) {
        // Number 12, series A and type 1 give "12_A_1". Values are trimmed so that blanks in the
        // layout do not end up in the Id.
        id += (primeiro ? "" : "_") + fb::trim(filho.text());
        primeiro = false;
      }
    }
    // Written even when no identification was found; AssinarListaRpsPG leaves out an RPS whose Id
    // is blank.
    rps.setAttribute(idTag, id);
  }
  return doc.GetXML();
}

std::string TqbkAssinarXmlPG::AssinarListaRpsPG(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  // Two shapes are signed: a single note request, whose Rps hangs directly under the root, and a
  // lot with a ListaRps. The first has no list, so the pass over the list finds nothing and its
  // one Rps is signed in the final step.
  const bool gerarNfse = doc.SelectNode("//*[local-name()=\"GerarNfseEnvio\"]");
  std::string idLote;
  LerValorXPath(aXml,
                gerarNfse ? "//*[local-name()=\"Rps\"]/@Id" : "//*[local-name()=\"LoteRps\"]/@Id", idLote);

  // Every RPS with an Id on its inner Rps, signed there on one parse of the lot; each signature
  // goes under the RPS's own outer Rps, its nearest Rps ancestor.
  std::vector<std::string> ids;
  if (doc.SelectNodes("//*[local-name()=\"ListaRps\"]/*[local-name()=\"Rps\"]")) {
    const fb::xml::XPath& xpath = doc.XPathContext();
    for (const fb::xml::Node& rps : doc.GetNodeList()) {
      const fb::xml::Node interno =
          xpath.selectFirst("*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/*[local-name()=\"Rps\"]", rps);
      if (!interno) continue;
      // An RPS without an Id cannot be referred to by a signature, so it gets none of its own.
      const std::string id = fb::trim(interno.attribute("Id").value_or(""));
      if (!id.empty()) ids.push_back(id);
    }
  }

  TqbkQuoin assinador;
  assinador.UsarCertificadoDe(aComponente);
  assinador.RemoverAcentos = aComponente->GetRemoverAcentos();
  assinador.TipoNo = kTipoNoSemElemento;
  assinador.ModoAssinatura = 0;
  std::string xml = aXml;
  if (!ids.empty()) {
    assinador.ModoAssinatura2 = 3;
    assinador.Assinador().SetNomeElemento("Rps");
    assinador.Assinador().SetCaminhoNo("ancestor::*[local-name()=\"Rps\"][1]");
    // Has to happen before the lot is signed: the RPS signatures lie inside LoteRps, and adding
    // them later would change content that the lot's signature already covers.
    xml = assinador.AssinarVarios(xml, ids);
  }

  // The same signer object is used again, so mode, element name and path are set anew in both
  // branches. The lot branch clears the path, or the ancestor path of the RPS pass would still be
  // in force.
  if (gerarNfse) {
    assinador.ModoAssinatura2 = 3;
    assinador.Assinador().SetNomeElemento("Rps");
    assinador.Assinador().SetCaminhoNo("/*[local-name()=\"GerarNfseEnvio\"]/*[local-name()=\"Rps\"]");
  } else {
    assinador.ModoAssinatura2 = 2;
    assinador.Assinador().SetNomeElemento("LoteRps");
    assinador.Assinador().SetCaminhoNo(std::string());
  }
  return assinador.Assinar(xml, idLote);
}

void TqbkAssinarXmlPG::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, "");
  // Ids and character treatment both change the text, so they come before the signature, whose
  // digest would no longer match otherwise. With IdRpsAutomatico off, the Ids already in the XML
  // are used.
  if (aComponente->GetConfiguracoesWebService().IdRpsAutomatico) xml = PreencherIdsRps(aComponente, xml);
  xml = TratarCaracteres(xml, aComponente->GetRemoverAcentos());
  SetResponse(AssinarListaRpsPG(aComponente, xml));
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

TqbkEnviarLoteRPSPG::TqbkEnviarLoteRPSPG()
    : TqbkEnviarLoteRPSAbrasf({"", "enviar_lote_rps_", "", "", 0, std::vector<std::string>{"EnvioSincrono", "XML"},
                               kXPathNumeroLote}) {}

// Read again from the parameter at each call. Service name, SOAP action and service kind all hang
// on it and must agree, so "EnvioSincrono" has to be set before the first of them is asked for. "
// True " counts as synchronous; an empty value or "1" does not.
bool TqbkEnviarLoteRPSPG::Sincrono() { return sincrono(Parametros().GetValue("EnvioSincrono")); }

std::string TqbkEnviarLoteRPSPG::RetornaNomeServico() {
  return Sincrono() ? std::string("GerarNfse") : TqbkEnviarLoteRPSAbrasf::RetornaNomeServico();
}

std::string TqbkEnviarLoteRPSPG::RetornaSoapActionName() {
  return Sincrono() ? std::string("GerarNfse") : TqbkEnviarLoteRPSAbrasf::RetornaSoapActionName();
}

int TqbkEnviarLoteRPSPG::RetornaTipoServico() { return Sincrono() ? 8 : 0; }

// The lot number is preferred; a request without one, such as a single note, is identified by the
// first Numero in it.
std::string TqbkEnviarLoteRPSPG::ObterIdentificadorEnvio(const std::string& aXml) {
  return textoIdentificador(aXml, {kXPathNumeroLote, kXPathNumero}, true);
}

void TqbkEnviarLoteRPSPG::GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                                            const std::string& aResposta) {
  // The inherited pointer files, the RPS read from the lot the request carried.
  TqbkEnviarLoteRPSAbrasf::GerarPonteirosRps(aComponente, LimparLogEnvio(aRequisicao), aResposta);
}

void TqbkEnviarLoteRPSPG::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  // The outer Rps of each declaration: its declaration holds the prestador and the inner Rps.
  ObterChavesRpsSelecionados(aXml, "//*[local-name()=\"Rps\"][*[local-name()=\"InfDeclaracaoPrestacaoServico\"]]",
                             aChaves);
}

// ---- queries -------------------------------------------------------------------------------------

std::string TqbkConsultarLoteRpsPG::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string protocolo;
  Parametros().GetValueChecked("PROTOCOLO", true, protocolo, std::string());
  return ComoExcecaoNFSe([&] {
    const std::string nome = RetornaNomeArquivoTemplate();
    const std::string x =
        preencher(aComponente, nome, MontarCabecalho(aComponente), MontarBlocoPrestador(aComponente), protocolo);
    // The message is treated before it goes into the envelope, so the treatment does not touch the
    // envelope itself.
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarLoteRpsPG::ObterIdentificadorEnvio(const std::string& aXml) {
  return textoIdentificador(aXml, {kXPathProtocolo}, false);
}

void TqbkConsultarNFSePorRpsPG::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  for (const char* nome : {"Extras", "NumeroRPS", "SerieRPS", "TipoRPS"}) Parametros().RegistrarParametro(nome);
}

std::string TqbkConsultarNFSePorRpsPG::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string serie = Parametros().GetValue("SerieRPS");
  const std::string tipo = Parametros().GetValue("TipoRPS");
  const std::string cpfCnpj = MontarBlocoCpfCnpj(aComponente);
  const std::string inscricao = MontarInscricaoMunicipal(aComponente);
  return ComoExcecaoNFSe([&] {
    const std::string nome = RetornaNomeArquivoTemplate();
    const std::string x =
        preencher(aComponente, nome, MontarCabecalho(aComponente), numero, serie, tipo, cpfCnpj, inscricao);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarNFSePorRpsPG::ObterIdentificadorEnvio(const std::string& aXml) {
  // The request is stripped once here and then read three times. Number 12, series A and type 1
  // give "12-A-1". Without a number there is no identifier, while a missing series only leaves its
  // place empty, as in "12--1".
  std::string xml = fb::replaceAll(fb::replaceAll(aXml, "<![CDATA[", ""), "]]>", "");
  xml = fb::engine::CompactXml(removerTodosSemCaixa(xml, kDeclaracaoXml));
  const std::string numero = textoIdentificador(xml, {kXPathNumero}, false);
  if (numero.empty()) return {};
  return fb::formatMessage("%s-%s-%s", numero, textoIdentificador(xml, {"//*[local-name()=\"Serie\"]"}, false),
                           textoIdentificador(xml, {"//*[local-name()=\"Tipo\"]"}, false));
}

std::string TqbkConsultarNFSePG::RetornaNomeServico() { return "ConsultarNfseFaixa"; }

std::string TqbkConsultarNFSePG::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    // The service queries a range, so one note is asked for by giving its number as both ends: 45
    // is sent as 45 to 45.
    const std::string numero = Parametros().GetValue("NumeroNFSe");
    const std::string x = preencher(aComponente, "ConsultarNfseFaixa.xml", MontarCabecalho(aComponente),
                                    MontarBlocoCpfCnpj(aComponente), MontarInscricaoMunicipal(aComponente), numero,
                                    numero, "1");
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

// Both ends of the range hold the same number, so the second path is merely a fallback for the
// first.
std::string TqbkConsultarNFSePG::ObterIdentificadorEnvio(const std::string& aXml) {
  return textoIdentificador(aXml, {"//*[local-name()=\"NumeroNfseInicial\"]", "//*[local-name()=\"NumeroNfseFinal\"]"},
                            true);
}

// ---- CancelarNFSe --------------------------------------------------------------------------------

std::string TqbkCancelarNFSePG::RetornaNomeServico() { return "CancelarNFSe"; }

std::string TqbkCancelarNFSePG::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero, codigo;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  Parametros().GetValueChecked("CodigoCancelamento", true, codigo, std::string("2"));
  return ComoExcecaoNFSe([&] {
    // The request is signed as a document of its own and only then nested beside the header. The
    // Id written here is the constant that AssinarCancelamento passes to the signer; if the two
    // differed, the signature would point at no element.
    const std::string pedido = preencher(aComponente, "CancelamentoEnvio.xml", kIdCancelamento, numero,
                                         MontarDocumentoPrestador(aComponente), MontarInscricaoMunicipal(aComponente),
                                         kCodigoMunicipio, preencher(aComponente, "CodigoCancelamento.xml", codigo));
    const std::string x = preencher(aComponente, "CancelarNfse.xml", MontarCabecalho(aComponente),
                                    AssinarCancelamento(aComponente, pedido));
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkCancelarNFSePG::ObterIdentificadorEnvio(const std::string& aXml) {
  return textoIdentificador(aXml, {kXPathNumero}, true);
}

std::string TqbkCancelarNFSePG::AssinarCancelamento(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  TqbkQuoin assinador;
  assinador.UsarCertificadoDe(aComponente);
  assinador.TipoNo = kTipoNoSemElemento;
  assinador.ModoAssinatura2 = 3;
  assinador.ModoAssinatura = 0;
  assinador.Assinador().SetNomeElemento("InfPedidoCancelamento");
  return assinador.Assinar(aXml, kIdCancelamento);
}

// ---- GerarRegisterXml ----------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSePG::ComandoNodeRps() { return kXPathRpsDeclaracao; }

// Same path as ComandoNodeRps. ObterRpsDoArquivoDeLog depends on getting declarations from it,
// since it compares the key there and takes the inner Rps as a direct child.
std::string TqbkGerarRegisterXmlNFSePG::ComandoSelecaoRpsChave() { return kXPathRpsDeclaracao; }

void TqbkGerarRegisterXmlNFSePG::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                               int aIndice, const std::string& aRpsLogEnvio) {
  // The tag is opened before the search and closed after it whether or not an RPS turns up, so a
  // note without one has an empty Rps in its record. The provider's CNPJ is tried first, then the
  // CPF.
  AbrirTag("Rps");
  std::string cnpj = ObterValorNo(aSelecao, "Prestador", aIndice, "Cnpj");
  if (cnpj.empty()) cnpj = ObterValorNo(aSelecao, "Prestador", aIndice, "Cpf");
  const std::string numero = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Numero");
  const std::string serie = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Serie");
  const std::string tipo = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Tipo");
  const std::string rps = ExtrairRpsDosArquivosDeLog(cnpj, numero, serie, tipo, aComponente, aRpsLogEnvio);
  // The text is embedded in the record, so namespaces are dropped and just the root element is
  // kept, leaving a declaration behind.
  if (!rps.empty()) AdicionarTexto(fb::engine::ObterElementoRaiz(fb::engine::RemoverNamespaces(rps)));
  FecharTag("Rps");
}

std::string TqbkGerarRegisterXmlNFSePG::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj,
                                                               const std::string& aNumero, const std::string& aSerie,
                                                               const std::string& aTipo) {
  // The log is a whole request, so it is unwrapped to the lot before it is searched. The first
  // declaration whose key matches decides: its inner Rps is returned, or an empty text if it has
  // none, and later declarations are not looked at.
  fb::engine::TqbkXPath& log = LogsLidos().Documento(LimparLogEnvio(aLog), ComandoSelecaoRpsChave());
  if (!log.SelectNodes(ComandoSelecaoRpsChave())) return {};
  const fb::xml::XPath& xpath = log.XPathContext();
  for (const fb::xml::Node& no : log.GetNodeList())
    if (CompararChaveRps(no, aCnpj, aNumero, aSerie, aTipo)) {
      const fb::xml::Node rps = xpath.selectFirst("*[local-name()=\"Rps\"]", no);
      return rps ? rps.xml(true) : std::string();
    }
  return {};
}

// ---- proxies -------------------------------------------------------------------------------------

std::string TqbkEnviar_ProxyNFSePG::EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // The lot is placed inside the template's document, and an XML declaration is only allowed at
  // the very start of one, so the lot's own has to go.
  return preencher(aComponente, RetornaNomeArquivoTemplate(), MontarCabecalho(aComponente),
                   semDeclaracaoInicial(aXml));
}

std::string TqbkEnviarSincrono_ProxyNFSePG::RetornaNomeArquivoTemplate() { return "GerarNfse.xml"; }

std::string TqbkEnviarSincrono_ProxyNFSePG::EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // Unlike the lot send, this template takes the XML alone, without the header fragment as a
  // value.
  return preencher(aComponente, RetornaNomeArquivoTemplate(), semDeclaracaoInicial(aXml));
}

std::string TqbkCancelarNota_ProxyNFSePG::ObterCodigoCancelamento() {
  std::string codigo;
  // Read as optional, so Extras without a code give an empty one and no error here.
  LerParametroExtra(Parametros().GetValue("Extras"), "CodigoCancelamento", false, codigo);
  return codigo;
}

}  // namespace fb::nfse::pontagrossa
