/*
 * Adapts the ABRASF 2.x command set to a service that takes one RPS per request, by registering
 * commands that override single steps of the inherited ones. A TX2 is checked for its RPS count,
 * its declaration is signed on its own Id, and after the send pointer files are written under keys
 * that the register later rebuilds to find the same RPS. Both readers of service replies swap the
 * description for a marker, unescape the rest and put the description back, in that order. The key
 * layout is shared by the writing and the reading side, so the two must change together.
 */
#include "fiscal/nfse/providers/qbkArrecadaNetCollection.h"

#include <filesystem>

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkBlumenauCollection.h"

namespace fb::nfse::arrecadanet {

namespace {

// Shared by four of the five refusals at the end of the unit; the asynchronous send has a message
// and an exception type of its own.
const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
// Both tags are in escaped form because they are searched for before the reply is unescaped. The
// match is literal, so a tag with a prefix or an attribute is not found.
const char* const kAbertura = "&lt;Discriminacao&gt;";
const char* const kFechamento = "&lt;/Discriminacao&gt;";
// The paths compare local names, so they match whatever namespace prefix the request uses.
const char* const kXPathListaRps = "//*[local-name()=\"ListaRps\"]/*[local-name()=\"Rps\"]";
// An RPS inside a ListaRps matches this path as well, since its declaration holds an inner Rps.
// ObterChavesRps must therefore try the list path first.
const char* const kXPathRpsUnico = "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/*[local-name()=\"Rps\"]";

// The description put back where it stood as the marker.
std::string RestaurarDiscriminacao(const std::string& aTexto, const std::string& aDiscriminacao) {
  return fb::replaceAll(aTexto, kMarcadorDiscriminacao, aDiscriminacao);
}

}  // namespace

void TqbkArrecadaNetUtils::ProtegerDiscriminacao(const std::string& aEntrada, std::string& aDiscriminacao,
                                                 std::string& aTexto) {
  // Both outputs get their "nothing protected" values first, so the two early returns below leave
  // a consistent pair: no description and the whole input.
  aDiscriminacao.clear();
  aTexto = aEntrada;
  const std::size_t inicio = aEntrada.find(kAbertura);
  if (inicio == std::string::npos) return;
  // Without a closing tag after the opening one the description has no end: nothing is protected.
  const std::size_t fim = aEntrada.find(kFechamento, inicio);
  if (fim == std::string::npos) return;
  // The length runs from the start of the opening tag to the end of the closing one. With the
  // opening tag (21 characters) at 10 and 5 characters of content, fim is 36 and the length is 36
  // + 22 - 10 = 48, which is 21 + 5 + 22.
  const std::string parte = aEntrada.substr(inicio, fim + std::string(kFechamento).size() - inicio);
  aTexto = fb::replaceAll(aEntrada, parte, kMarcadorDiscriminacao);
  // Only the two tags become real markup, so they fit the unescaped XML the passage returns to.
  // The content stays escaped: a less-than sign typed in a description would otherwise be read as
  // the start of a tag.
  aDiscriminacao = fb::replaceAll(fb::replaceAll(parte, kAbertura, "<Discriminacao>"), kFechamento, "</Discriminacao>");
}

// An 11-digit CPF gains three zeros here, while the number goes in as given. GerarPonteirosRps
// reaches this key through ObterChavesRps and LerArquivoPonteiro uses it to look the file up, so
// another width or order would leave pointer files already on disk unfound under this key.
fb::engine::PartesChavePonteiro PartesChaveArrecadaNet(const std::string& aDocumento, const std::string& aNumero) {
  return {{aDocumento, 14, '0'}, {aNumero}};
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasArrecadaNet() {
  // The aliases are the names callers ask for and must stay as they are. Refused operations need a
  // row too: without it the alias would keep the working ABRASF command.
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_ArrecadaNet>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSArrecadaNet>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeArrecadaNet>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsArrecadaNet>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsArrecadaNet>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeArrecadaNet>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentArrecadaNet>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeArrecadaNet>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeArrecadaNet>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeArrecadaNet>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeArrecadaNet>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeArrecadaNet>(), true},
  };
}

void TqbkArrecadaNetCollection::RegisterItems() {
  // The inherited set goes in first because the rows added next take over aliases it already
  // holds.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasArrecadaNet());
}

// ---- GerarXMLPorTX2 --------------------------------------------------------------------------------

void TqbkGerarXMLPorTX2_ArrecadaNet::LerArquivoTx2(TqbkCustomNFSe* aComponente) {
  // The inherited read comes first, so an error raised there is reported before the RPS count is
  // looked at.
  TqbkGerarXMLPorTX2_Abrasf22::LerArquivoTx2(aComponente);
  // A TX2 given as text is counted like a file's: either way one RPS per request.
  blumenau::RecusarTx2ComVariosRps(GetArquivoTx2(), "Padrão ArrecadaNet não aceita inclusão em lote.");
}

std::string TqbkGerarXMLPorTX2_ArrecadaNet::RetornaSecaoMapping() { return "ENVIAR"; }

// ---- EnviarLoteRPS ---------------------------------------------------------------------------------

int TqbkEnviarLoteRPSArrecadaNet::RetornaTipoServico() { return 0; }

void TqbkEnviarLoteRPSArrecadaNet::GerarPonteirosRps(TqbkCustomNFSe*, const std::string& aRequisicao,
                                                     const std::string& aResposta) {
  // The number in the reply is the sign that a note was issued. Without one the method returns and
  // no pointer file is written for the request.
  const std::string numero = fb::engine::ExtrairConteudoTag("Numero", fb::replaceAll(aResposta, "&#xD;", ""));
  if (numero.empty()) return;
  std::vector<std::string> chaves;
  // The message travels as CDATA, which XPath sees as plain text. With the markers removed its
  // elements can be selected. All keys are collected before a file is written, so an element
  // missing in the second RPS of a list throws before the first one gets its pointer file.
  ObterChavesRps(fb::engine::RemoveCData(aRequisicao), chaves);
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

// Fills aChaves with one key per RPS, in document order. A request that matches neither path
// leaves the list empty without an error, while an RPS that lacks one of its identification
// elements throws.
void TqbkEnviarLoteRPSArrecadaNet::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  aChaves.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  // The text of one identification element ("%s" takes its name); a missing one is an error.
  auto valor = [&](const std::string& aXPath, const char* aNome) {
    if (!doc.SelectNode(fb::formatMessage(aXPath, aNome)))
      throw CreateFmt<EqbkNFSeException>("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"",
                                         aNome);
    return doc.GetNode().text();
  };
  // The list is tested first because its RPS would also satisfy the single-declaration path and
  // would then get the two-part key instead of the four-part one.
  if (doc.SelectNodes(kXPathListaRps)) {
    // The count is taken before the loop, so it does not depend on what the selections made inside
    // leave in doc.
    const int quantidade = static_cast<int>(doc.GetNodeList().size());
    // XPath positions start at 1, so a list of two RPS is visited as Rps[1] and Rps[2].
    for (int i = 1; i <= quantidade; ++i) {
      // The index is filled in on its own, before the parts with "%s" are appended. Each
      // formatMessage call thus sees a single placeholder.
      const std::string rps = fb::formatMessage(
          "//*[local-name()=\"ListaRps\"]/*[local-name()=\"Rps\"][%d]/*[local-name()=\"InfDeclaracaoPrestacaoServico\"]", i);
      const std::string documento =
          ObterDocumentoPrestador(doc, rps + "/*[local-name()=\"Prestador\"]/*[local-name()=\"CpfCnpj\"]/*[local-name()=\"%s\"]");
      const std::string identificacao = rps + "/*[local-name()=\"Rps\"]/*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"%s\"]";
      const std::string numero = valor(identificacao, "Numero");
      const std::string serie = valor(identificacao, "Serie");
      const std::string tipo = valor(identificacao, "Tipo");
      aChaves.push_back(fb::engine::ChavePonteiro(fb::engine::PartesChaveRps(documento, numero, serie, tipo)));
    }
  } else if (doc.SelectNodes(kXPathRpsUnico)) {
    // One declaration, the usual request: the document and the number, as the register reads them.
    const std::string rps = "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
    const std::string documento =
        ObterDocumentoPrestador(doc, rps + "/*[local-name()=\"Prestador\"]/*[local-name()=\"CpfCnpj\"]/*[local-name()=\"%s\"]");
    const std::string numero =
        valor(rps + "/*[local-name()=\"Rps\"]/*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"%s\"]", "Numero");
    // LerArquivoPonteiro tries this two-part key before the four-part one.
    aChaves.push_back(fb::engine::ChavePonteiro(PartesChaveArrecadaNet(documento, numero)));
  }
}

// ---- ConsultarNFSePorRPS ---------------------------------------------------------------------------

std::string TqbkConsultarNFSePorRpsArrecadaNet::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = Parametros().GetValue("NumeroRPS");
  return ComoExcecaoNFSe([&] {
    const std::string nome = RetornaNomeArquivoTemplate();
    // Line breaks are taken out of the template before the values go in, so this step does not
    // touch breaks inside a value. The values are matched by position: number, document block,
    // registration.
    const std::string x = TqbkCustomNFSe::PreencherTemplate(
        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome, numero,
        MontarFragmentoDocumento(aComponente, aComponente->GetCNPJ()), aComponente->GetInscricaoMunicipal());
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

// The identifier only names things, so a request that cannot be parsed gives an empty one instead
// of an exception.
std::string TqbkConsultarNFSePorRpsArrecadaNet::ObterIdentificadorEnvio(const std::string& aXml) {
  std::string numero;
  try {
    LerValorXPath(ExtrairCData(fb::engine::RemoveCData(aXml)), "//*[local-name()=\"Numero\"]", numero);
  } catch (const std::exception&) {
    return {};
  }
  return numero;
}

// ---- GerarRegisterXml --------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeArrecadaNet::ComandoNodeRps() {
  return "//*[local-name()=\"Rps\"]//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/..";
}

// Unlike ComandoNodeRps this stops at the declaration itself, the element below which the
// prestador and the RPS identification are found.
std::string TqbkGerarRegisterXmlNFSeArrecadaNet::ComandoSelecaoRpsChave() {
  return "//*[local-name()=\"Rps\"]/*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
}

std::string TqbkGerarRegisterXmlNFSeArrecadaNet::LerArquivoPonteiro(const std::string& aCnpj, const std::string& aNumero,
                                                                    const std::string& aSerie, const std::string& aTipo,
                                                                    TqbkCustomNFSe* aComponente) {
  const std::string pasta =
      aComponente ? aComponente->GetDiretorioXmlImpressao() : TqbkCustomNFSe::DiretorioXmlImpressaoAtual();
  // The key of a single declaration first (the send writes it for its one RPS), then the ABRASF
  // four of an RPS sent in a list.
  for (const auto& partes : {PartesChaveArrecadaNet(aCnpj, aNumero), fb::engine::PartesChaveRps(aCnpj, aNumero, aSerie, aTipo)}) {
    // An empty path means no file for that key, and the error_code form of is_regular_file makes a
    // file system error count as "not found" instead of throwing. The first file that exists ends
    // the search, even if its trimmed text is empty.
    const std::string arquivo = fb::engine::ArquivoPonteiro(pasta, partes);
    std::error_code ec;
    if (!arquivo.empty() && std::filesystem::is_regular_file(arquivo, ec)) return fb::trim(GetKarstUtils().LerArquivo(arquivo));
  }
  return {};
}

std::string TqbkGerarRegisterXmlNFSeArrecadaNet::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj,
                                                                        const std::string& aNumero,
                                                                        const std::string& aSerie,
                                                                        const std::string& aTipo) {
  // The message sits in a CDATA section after the header's: read whole.
  return TqbkGerarRegisterXmlNFSeAbrasf::ObterRpsDoArquivoDeLog(fb::engine::RemoveCData(aLog), aCnpj, aNumero, aSerie,
                                                                 aTipo);
}

// ---- replies -----------------------------------------------------------------------------------------

void TqbkExtractEscapedContentArrecadaNet::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The call goes straight to TqbkCollectionItem, past the direct parent, so the parent's own
  // InternalExecute does not run on the same XML.
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  std::string discriminacao, texto;
  TqbkArrecadaNetUtils::ProtegerDiscriminacao(xml, discriminacao, texto);
  // The restore must be the last step: a description put back before the unescaping would be
  // unescaped with the rest.
  SetResponse(RestaurarDiscriminacao(TqbkCustomNFSe::ExtrairConteudoXml(texto), discriminacao));
}

// The fault test looks at the text with the description already replaced, so a description that
// quotes the fault tag is not taken for a fault. A fault returns aResposta and not texto, which
// could carry the marker.
std::string TqbkEnviarSincrono_ProxyNFSeArrecadaNet::TratarRespostaSincrona(TqbkCustomNFSe*, const std::string& aResposta) {
  std::string discriminacao, texto;
  TqbkArrecadaNetUtils::ProtegerDiscriminacao(aResposta, discriminacao, texto);
  // A fault comes back as it came.
  if (fb::ifind(texto, "</faultstring>") != std::string::npos) return aResposta;
  // The envelope goes first, then the content is unescaped, and the description returns last.
  return RestaurarDiscriminacao(TqbkCustomNFSe::ExtrairConteudoXml(TqbkCustomNFSe::RemoverEnvelopeSoap(texto)),
                                discriminacao);
}

// ---- AssinarXML_ViaProxy ---------------------------------------------------------------------------

void TqbkAssinar_ProxyNFSeArrecadaNet::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  // Validity is checked before the searches below, so malformed input gets this message and not
  // the one about a missing Id.
  if (!fb::engine::IsValidXml(xml)) throw EqbkNFSeException("XML inválido");
  // Just a receiver for LerValorXPath; the decision rests on the returned bool.
  std::string assinatura;
  // Signed already: the XML is the answer as it came.
  if (LerValorXPath(xml, "//*[local-name()=\"Rps\"]//*[local-name()=\"Signature\"]", assinatura)) {
    SetResponse(xml);
    return;
  }
  TqbkQuoin assinador;
  assinador.UsarCertificadoDe(aComponente);
  assinador.TipoNo = 3;  // "InfDeclaracaoPrestacaoServico"
  assinador.IdTag = aComponente->GetConfiguracoesWebService().IdTag;
  // The signer looks for the Rps under GerarNfseEnvio, while the Id below is read from the
  // declaration wherever it stands.
  assinador.XPathNoRps = "//*[local-name()=\"GerarNfseEnvio\"]//*[local-name()=\"Rps\"]";
  assinador.ModoAssinatura = 0;
  assinador.ModoAssinatura2 = 0;
  // Fixed here and not taken from the component's settings. The signature covers the text without
  // accents, so the signer's output has to be sent as it is: a later change inside the signed
  // element would invalidate the digest.
  assinador.RemoverAcentos = true;
  // The Id is read from the attribute the city names; an attribute name that is no XML name
  // selects nothing.
  std::string referencia;
  const std::string idTag = fb::trim(assinador.IdTag);
  bool achado = false;
  // The name is joined to the XPath text, so it may not hold characters that have a meaning there.
  // "Id" gives the step @Id, while "Id x" contains a blank and is not looked up at all.
  if (!idTag.empty() && idTag.find_first_of(" \t\r\n/[]()@=\"'*|,:") == std::string::npos)
    achado = LerValorXPath(xml, "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@" + idTag, referencia);
  // An empty attribute name, a rejected one, a missing attribute and an empty value all end here,
  // so the signer is never called without a reference.
  if (!achado || referencia.empty()) throw EqbkNFSeSignatureException("Id do RPS (parâmetro IdRps) não foi localizado");
  // The signer treats the characters (accents removed) before it signs.
  SetResponse(assinador.Assinar(xml, referencia));
}

// ---- refusals --------------------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeArrecadaNet::InternalExecute(TqbkCustomNFSe*) {
  // The refusal is thrown before a parameter is read. Its exception type differs from the other
  // refusals, so a caller can tell a missing asynchronous mode from an operation the city lacks.
  throw EqbkNFSeEnvioAssincronoInexistente("Envio Assíncrono de NFS-e não disponível para este padrão.");
}

void TqbkCancelarNFSeArrecadaNet::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarLoteRpsArrecadaNet::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarNota_ProxyNFSeArrecadaNet::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkCancelarNota_ProxyNFSeArrecadaNet::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

}  // namespace fb::nfse::arrecadanet
