/*
 * Adapts the SIGISS provider to a city whose service takes one RPS per request and answers with an
 * authenticity code for the note. The overrides leave the inherited command flow in place and
 * change single steps of it: the generators count the RPS, the send cuts the one DescricaoRps out
 * of its lot, and the cancellation and print link get fallbacks. Send and print register meet only
 * through files: an accepted send stores its request log's name under the authenticity code, and
 * the register later uses a note's CodigoVerificacao as that key to reach the log and the RPS
 * inside it.
 */
#include "fiscal/nfse/providers/qbkBauruCollection.h"

#include <filesystem>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::bauru {

namespace {

// Matches on local names, so the prefix or namespace of the reply does not matter, but
// autenticidade has to be a direct child of GerarNotaResult.
const char* const kXPathAutenticidade =
    "//*[local-name()=\"GerarNotaResult\"]/*[local-name()=\"autenticidade\"]";

// A lot of more than one RPS is refused before its XML is generated.
void exigirUmRps(TqbkNFSeDataSet& aDataSet) {
  // Zero records pass this check; it limits the lot from above and does not demand an RPS.
  if (aDataSet.Parte("DescricaoRps")->RecordCount() > 1) throw EqbkNFSeCollectionException(kMensagemUmRps);
}

}  // namespace

std::string RepararColchetesBauru(const std::string& aTexto) {
  // Both sequences have to occur; a text with only one of them is returned as it came.
  if (fb::ifind(aTexto, "&amp;amp;gt;") == std::string::npos || fb::ifind(aTexto, "&amp;amp;lt;") == std::string::npos)
    return aTexto;
  // For example, "&amp;amp;lt;NFe&amp;amp;gt;" becomes "&lt;NFe&gt;". The brackets stay escaped
  // once, so the result is still text inside its parent element and not new markup.
  return SubstituirSemCaixa(SubstituirSemCaixa(aTexto, "&amp;amp;gt;", "&gt;"), "&amp;amp;lt;", "&lt;");
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasBauru() {
  return {
      {"CorrigirXml", Comando<TqbkCorrigeXmlBauru>(), true},
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_Bauru>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPS_Bauru>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSe_Bauru>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeBauru>(), true},
      {"ObterLinkImpressaoNfse", Comando<TqbkExportaNFSe_Bauru>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSe_Bauru>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSe_Bauru>(), true},
  };
}

void TqbkBauruCollection::RegisterItems() {
  // The inherited rows go in first: the rows added next replace some of them, and the time-out
  // loop looks its commands up by alias in the finished table.
  sigiss::TqbkSIGISSCollection::RegisterItems();
  AdicionarLinhas(LinhasBauru());
  // The city's service answers slowly: its own requests wait longer, the component's TimeOut
  // (every other city's) stays as it is.
  for (const char* alias : {"EnviarLoteRPS", "ConsultarNFSe", "CancelarNFSe"})
    if (auto* soap = dynamic_cast<TqbkSOAPItem*>(ObterItem(alias))) soap->SetTimeOutEnvio(kTimeOutBauru);
}

// ---- GerarXMLPorTX2 ----------------------------------------------------------------------------------

void TqbkGerarXMLPorTX2_Bauru::PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet) {
  // The base prepares the dataset first, so the count is taken on the records the generation will
  // use.
  TqbkGerarXMLPorTX2_Abrasf::PrepararDatasetParaGeracaoDeXml(aDataSet);
  exigirUmRps(aDataSet);
}

void TqbkGerarXMLPorTX2_ProxyNFSe_Bauru::PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet) {
  // Same order as in the direct generator, but through the proxy's own base class, which is why
  // the check lives in a shared function.
  sigiss::TqbkGerarXMLPorTX2_ProxyNFSeSIGISS::PrepararDatasetParaGeracaoDeXml(aDataSet);
  exigirUmRps(aDataSet);
}

// ---- EnviarLoteRPS -----------------------------------------------------------------------------------

std::string TqbkEnviarLoteRPS_Bauru::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // Starts as the whole input, so a text that cannot be parsed, or that holds no DescricaoRps,
  // still reaches the base class unchanged.
  std::string rps = aXml;
  fb::engine::TqbkXPath doc;
  bool carregado = false;
  try {
    doc.LoadXML(aXml);
    carregado = true;
  } catch (const std::exception&) {
    // A text that is no XML goes as it came: the city answers it.
  }
  if (carregado && doc.SelectNodes(sigiss::kXPathDescricaoRps)) {
    // This throw stands outside the try block above on purpose of flow: inside it, the handler for
    // unreadable XML would swallow the refusal and the lot would be sent.
    if (doc.GetNodeList().size() > 1) throw EqbkNFSeException(kMensagemUmRps);
    // From here on only the DescricaoRps element travels; the lot's wrapper around it is dropped.
    rps = doc.GetNodeList()[0].xml(true);
  }
  return sigiss::TqbkEnviarLoteRPSSIGISS::TratarXmlEntrada(aComponente, rps);
}

// Hands the reply on untouched, so the pointer step below and the caller see the city's own text.
std::string TqbkEnviarLoteRPS_Bauru::NormalizarRetornoEnvio(TqbkCustomNFSe*, const std::string& aResposta) {
  return aResposta;
}

std::string TqbkEnviarLoteRPS_Bauru::RetornaXPathNumeroNota() { return "//*[local-name()=\"Nota\"]"; }

void TqbkEnviarLoteRPS_Bauru::GerarPonteirosRps(TqbkCustomNFSe*, const std::string&, const std::string& aResposta) {
  // The carriage return entity is removed first, since it would otherwise become part of the
  // number and make an empty "Nota" look filled.
  const std::string resposta = fb::replaceAll(aResposta, "&#xD;", "");
  std::string nota;
  if (!LerValorXPath(resposta, RetornaXPathNumeroNota(), nota)) return;
  nota = fb::trim(nota);
  // An answer without an issued note ends here: " 0 " is trimmed to "0" and writes no pointer,
  // while "57" goes on to the key.
  if (nota.empty() || nota == "0") return;
  std::vector<std::string> chaves;
  ObterChavesRetorno(aResposta, chaves);
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

// Leaves exactly one key in the list or throws; whatever the caller had in it is discarded first.
void TqbkEnviarLoteRPS_Bauru::ObterChavesRetorno(const std::string& aResposta, std::vector<std::string>& aChaves) {
  aChaves.clear();
  std::string codigo;
  if (!LerValorXPath(aResposta, kXPathAutenticidade, codigo))
    throw EqbkNFSeException(
        "Erro ao processar o retorno do envio: não foi possível encontrar o código de autenticidade no XML de retorno");
  // The code is the server's text: it names a file only through the key routine and its check.
  aChaves.push_back(fb::engine::ChavePonteiro({{codigo}}));
}

// ---- GerarRegisterXml --------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSe_Bauru::ComandoNodeNfse() { return "//*[local-name()=\"NFe\"]"; }

// The %d stays in the text as a placeholder for the note's position, to be filled in by
// formatting.
std::string TqbkGerarRegisterXmlNFSe_Bauru::ComandoNodeNfsePorIndice() { return ComandoNodeNfse() + "[%d]"; }

// The same XPath the send cuts the RPS out with, so what was sent can be found again in the
// request log.
std::string TqbkGerarRegisterXmlNFSe_Bauru::ComandoNodeRps() { return sigiss::kXPathDescricaoRps; }

std::string TqbkGerarRegisterXmlNFSe_Bauru::GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                                 const std::string& aRpsLogEnvio) {
  // The repair has to come before the base parses the text, because the note's elements are looked
  // up by name there.
  return TqbkGerarRegisterXmlNFSeAbrasf::GerarRegisterXmlNFSe(aComponente, RepararColchetesBauru(aXml), aRpsLogEnvio);
}

std::string TqbkGerarRegisterXmlNFSe_Bauru::GerarRegisterXmlRps(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return TqbkGerarRegisterXmlNFSeAbrasf::GerarRegisterXmlRps(aComponente, RepararColchetesBauru(aXml));
}

// Writes the Rps element for one note of the register. The element is opened and closed even when
// no RPS is found, so such a note gets an empty one.
void TqbkGerarRegisterXmlNFSe_Bauru::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                   int aIndice, const std::string& aRpsLogEnvio) {
  AbrirTag("Rps");
  const std::string codigo = ObterValorNo(aSelecao, "ChaveNFe", aIndice, "CodigoVerificacao");
  const std::string rps = ObterRpsPorCodigo(codigo, aComponente, aRpsLogEnvio);
  if (!rps.empty()) AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(rps)));
  FecharTag("Rps");
}

std::string TqbkGerarRegisterXmlNFSe_Bauru::ObterRpsPorCodigo(const std::string& aCodigo, TqbkCustomNFSe* aComponente,
                                                              const std::string& aRpsLogEnvio) {
  if (aCodigo.empty()) return {};
  try {
    // A log handed in by the caller wins over the pointer file, and the code is then not used to
    // search.
    if (!aRpsLogEnvio.empty()) return ObterRpsDoLog(aRpsLogEnvio);
    const std::string nome = LerArquivoPonteiroCodigo(aCodigo, aComponente);
    std::error_code ec;
    // The error_code overload turns a file system error into "no such file", so a missing or
    // unreachable log gives an empty RPS and not an exception.
    if (nome.empty() || !std::filesystem::is_regular_file(nome, ec)) return {};
    const std::string* log = LogsLidos().Texto(nome, GetKarstUtils());
    return log ? ObterRpsDoLog(*log) : std::string();
  } catch (const EqbkNFSeImpressaoException&) {
    // Passed on as it is, so that the next handler wraps only foreign exceptions and does not
    // rebuild this one.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeImpressaoException(e.what());
  }
}

std::string TqbkGerarRegisterXmlNFSe_Bauru::LerArquivoPonteiroCodigo(const std::string& aCodigo,
                                                                     TqbkCustomNFSe* aComponente) {
  // The key is built from the code as a single part, just as the send does in ObterChavesRetorno;
  // a change to one side alone would leave existing pointers unreachable. Without a component the
  // current print directory is used.
  const std::string arquivo = fb::engine::ArquivoPonteiro(
      aComponente ? aComponente->GetDiretorioXmlImpressao() : TqbkCustomNFSe::DiretorioXmlImpressaoAtual(), {{aCodigo}});
  std::error_code ec;
  if (arquivo.empty() || !std::filesystem::is_regular_file(arquivo, ec)) return {};
  return fb::trim(GetKarstUtils().LerArquivo(arquivo));
}

std::string TqbkGerarRegisterXmlNFSe_Bauru::ObterRpsDoLog(const std::string& aLog) {
  fb::engine::TqbkXPath log;
  // The message is first taken out of the log by the RPS XPath, then parsed and searched with the
  // same XPath.
  log.LoadXML(TqbkSOAPItem::ConteudoMensagem(aLog, ComandoNodeRps()));
  if (!log.SelectNode(ComandoNodeRps())) throw EqbkNFSeImpressaoException("Não foi possível encontrar o RPS no arquivo de log");
  return log.GetNode().xml(true);
}

// ---- CancelarNFSe and its proxy ------------------------------------------------------------------------

std::string TqbkCancelarNFSeBauru::TratarMotivoCancelamento(const std::string& aMotivo) {
  // Only an empty string is replaced; a reason made of spaces goes out as given.
  return aMotivo.empty() ? std::string(kMotivoCancelamentoPadrao) : aMotivo;
}

std::string TqbkCancelarNota_ProxyNFSe_Bauru::RetornaXPathSucessoCancelamento() {
  // StatusNFe may sit at any depth below NFe.
  return "//*[local-name()=\"NFe\"]//*[local-name()=\"StatusNFe\"]";
}

// ---- ObterLinkImpressaoNfse --------------------------------------------------------------------------

void TqbkExportaNFSe_Bauru::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The built link reads the city's page: the component of this run is kept for it.
  TqbkCollectionItem::InternalExecute(aComponente);
  sigiss::TqbkObterLinkImpressaoSIGISS::InternalExecute(aComponente);
}

std::string TqbkExportaNFSe_Bauru::ObterLinkImpressao(const std::string& aXml) {
  // Two passes are needed for a note escaped twice: "&amp;lt;LinkImpressao&amp;gt;" becomes
  // "&lt;LinkImpressao&gt;" and then a real element the tag search can find.
  const std::string texto = DesescaparXml(DesescaparXml(aXml));
  const std::string link = fb::trim(ExtrairConteudoTag("LinkImpressao", texto));
  // A link in the reply ends the search; neither the code nor the city key is read then.
  if (!link.empty()) return sigiss::LinkHttps(link);
  const std::string codigo = fb::trim(ExtrairConteudoTag("CodigoVerificacao", texto));
  if (codigo.empty()) throw EqbkNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
  std::string pagina = fb::trim(LerChaveCidade(Componente(), "LinkImpressao", kLinkDocumentoPadrao));
  // A key that is present but blank also falls back to the default page. With the code ABC123, a
  // page without a question mark gets "?c=ABC123" and one that already has a query gets
  // "&c=ABC123".
  if (pagina.empty()) pagina = kLinkDocumentoPadrao;
  // The code comes from the reply: encoded, it is one value of the page's query and nothing more.
  return pagina + (pagina.find('?') == std::string::npos ? "?" : "&") + "c=" + CodificarUrl(codigo);
}

}  // namespace fb::nfse::bauru
