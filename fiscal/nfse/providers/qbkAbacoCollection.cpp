/*
 * Registers the city's NFS-e command set over the ABRASF base and holds the overrides where it
 * departs from the Manaus commands. Two of them work as a pair: the lot send derives a key of
 * CNPJ, number and series for each RPS, and the print register builds the same key to find the
 * pointer file that names the request log. That log is reduced to its data message, parsed through
 * the shared LogsLidos and searched for the matching InfRps, whose XML goes into the print record.
 * Other overrides read city settings to choose the cancellation code, refuse a cancellation or
 * order the lot query.
 */
#include "fiscal/nfse/providers/qbkAbacoCollection.h"

#include <exception>
#include <filesystem>
#include <string_view>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::abaco {

namespace {

// Matching by local-name() finds the element under any prefix or default namespace; a plain //Rps
// would miss it in a namespaced request.
const char* const kXPathRps = "//*[local-name()=\"Rps\"]";

// The text of the first node the relative XPath selects below aNo; empty when none.
std::string textoAbaixo(const fb::xml::XPath& aXPath, const fb::xml::Node& aNo, const char* aCaminho) {
  const fb::xml::Node n = aXPath.selectFirst(aCaminho, aNo);
  return n ? n.text() : std::string();
}

// The first element of the local name below aNo (depth first, aNo left out); null when none.
fb::xml::Node descendente(const fb::xml::Node& aNo, std::string_view aNome) {
  for (const fb::xml::Node& f : aNo.childElements()) {
    if (f.localName() == aNome) return f;
    // The search goes down into f before it looks at f's next sibling, so the result is the first
    // match in document order. A null node tests false and lets the loop go on.
    if (fb::xml::Node d = descendente(f, aNome)) return d;
  }
  return {};
}

// The text of the first element of the local name below aNo; empty when none.
std::string textoDescendente(const fb::xml::Node& aNo, std::string_view aNome) {
  // A null aNo is accepted and reads as empty text, so callers may pass on the result of a search
  // that found nothing.
  const fb::xml::Node n = aNo ? descendente(aNo, aNome) : fb::xml::Node();
  return n ? n.text() : std::string();
}

}  // namespace

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasAbaco() {
  return {
      {"AssinarXML", Comando<TqbkAssinarXML>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPS>(), true},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRps>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRps>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRps>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSe>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSe>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSe>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaAbaco>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbaco>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeAbaco>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeAbaco>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeAbaco>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSe>(), true},
  };
}

void TqbkAbacoCollection::RegisterItems() {
  // The base rows must go in first: rows added later under the same command name take their place.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasAbaco());
}

// ---- routines of the unit --------------------------------------------------------------------------

std::string ExtrairNfsedadosmsgAbaco(const std::string& aTexto) {
  // Text that already shows the tag is not unescaped again, since that would turn an escaped "<"
  // inside a value into markup and could break the parse. A log holding "&lt;InfRps" does not
  // contain "<InfRps" and takes the other branch.
  const std::string texto =
      fb::ifind(aTexto, "<InfRps") != std::string::npos ? aTexto : TqbkCustomNFSe::DesescaparXml(aTexto);
  // What goes back here is the argument as received, not the unescaped copy, so a caller can still
  // use the original text.
  if (!fb::xml::Document::isWellFormed(texto)) return aTexto;
  fb::engine::TqbkXPath doc;
  doc.LoadXML(texto);
  return doc.SelectNode("//*[local-name()=\"Nfsedadosmsg\"]") ? doc.GetNode().xml() : aTexto;
}

std::string AssinarPedidoCancelamentoAbaco(TqbkCustomNFSe* aComponente, const std::string& aPedido,
                                           const std::string& aNumero) {
  return manaus::AssinarPedidoCancelamentoManaus(aComponente, aPedido, aNumero);
}

fb::engine::PartesChavePonteiro PartesChaveAbaco(const std::string& aCnpj, const std::string& aNumero,
                                                 const std::string& aSerie) {
  // ObterChavesRps writes with these parts and LerArquivoPonteiroAbaco looks up with them. A
  // change of order, width or fill here would leave the pointer files already written out of
  // reach.
  return {{aCnpj, 14, '0'}, {aNumero}, {aSerie}};
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

void TqbkEnviarLoteRPS::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  // The base's keys stay in the list and the three-part ones are appended after them, so each RPS
  // can be found in either form.
  manaus::TqbkEnviarLoteRPS::ObterChavesRps(aXml, aChaves);
  // With no key from the base there is nothing to add, and the XML is not parsed a second time.
  if (aChaves.empty()) return;
  // The base has checked that every RPS carries its values.
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  doc.SelectNodes(kXPathRps);
  const fb::xml::XPath& xpath = doc.XPathContext();
  // The paths begin with ".//" to stay inside the current Rps; with "//" alone each turn would
  // read the first RPS of the whole document and all the keys would be equal. Numero and Serie are
  // taken as direct children of IdentificacaoRps, so another Numero elsewhere in the RPS is not
  // picked up.
  for (const fb::xml::Node& rps : doc.GetNodeList())
    aChaves.push_back(fb::engine::ChavePonteiro(PartesChaveAbaco(
        textoAbaixo(xpath, rps, ".//*[local-name()=\"Prestador\"]//*[local-name()=\"Cnpj\"]"),
        textoAbaixo(xpath, rps, ".//*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Numero\"]"),
        textoAbaixo(xpath, rps, ".//*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Serie\"]"))));
}

// ---- CancelarNFSe --------------------------------------------------------------------------------

std::string TqbkCancelarNFSe::RetornaCodigoCancelamentoPadrao(TqbkCustomNFSe* aComponente) {
  return LerChaveCidade(aComponente, "CodigoCancelamento", manaus::kCodigoCancelamentoPadrao);
}

// ---- GerarRegisterXml ----------------------------------------------------------------------------

void TqbkGerarRegisterXmlNFSe::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                                             const std::string& aRpsLogEnvio) {
  // The tag is opened and closed whether or not an RPS is found, so a note without one still gets
  // an empty Rps element in its record.
  AbrirTag("Rps");
  const std::string cnpj = ObterValorNo(aSelecao, "IdentificacaoPrestador", aIndice, "Cnpj");
  const std::string numero = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Numero");
  const std::string serie = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Serie");
  const std::string rps = ExtrairRpsDosArquivosDeLogAbaco(cnpj, numero, serie, aComponente, aRpsLogEnvio);
  // Namespaces are taken off because the print reads plain paths such as /Rps/InfRps, which do not
  // match namespaced elements.
  if (!rps.empty()) AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(rps)));
  FecharTag("Rps");
}

// The InfRps of each Rps, as the ABRASF base selects it: the record's "Rps" then holds InfRps as
// its child, where the print's fields read it (/Rps/InfRps/...), and not the signed Rps again.
std::string TqbkGerarRegisterXmlNFSe::ComandoSelecaoRpsChaveAbaco() { return kSelecaoRpsAbrasf; }

bool TqbkGerarRegisterXmlNFSe::CompararChaveRpsAbaco(const fb::xml::Node& aNo, const std::string& aCnpj,
                                                     const std::string& aNumero, const std::string& aSerie) {
  const fb::xml::Node identificacao = descendente(aNo, "IdentificacaoRps");
  // Number and series are compared as exact text: "7" does not match "007". Only the CNPJ below is
  // padded.
  if (!identificacao || textoDescendente(identificacao, "Numero") != aNumero ||
      textoDescendente(identificacao, "Serie") != aSerie)
    return false;
  // Two providers may use the same number and series, so a candidate that names no provider is
  // rejected rather than accepted on those two values.
  const fb::xml::Node prestador = descendente(aNo, "Prestador");
  if (!prestador) return false;
  // Both sides get the same padding to 14 places, so a difference in stored width alone need not
  // prevent the match.
  return PreencherTexto(textoDescendente(prestador, "Cnpj"), 14, '0', true) == PreencherTexto(aCnpj, 14, '0', true);
}

std::string TqbkGerarRegisterXmlNFSe::ObterRpsDoArquivoDeLogAbaco(const std::string& aLog, const std::string& aCnpj,
                                                                  const std::string& aNumero,
                                                                  const std::string& aSerie) {
  // The extracted message and its parsed document are held by LogsLidos, so several notes of one
  // lot share the work instead of parsing the same log for each note.
  fb::engine::TqbkXPath& log = LogsLidos().Documento(
      LogsLidos().Transformado(aLog, "Nfsedadosmsg", ExtrairNfsedadosmsgAbaco), ComandoSelecaoRpsChaveAbaco());
  const fb::xml::Node no = LogsLidos().Procurar(log, ComandoSelecaoRpsChaveAbaco(), [&](const fb::xml::Node& aNo) {
    return CompararChaveRpsAbaco(aNo, aCnpj, aNumero, aSerie);
  });
  return no ? no.xml(true) : std::string();
}

std::string TqbkGerarRegisterXmlNFSe::LerArquivoPonteiroAbaco(const std::string& aCnpj, const std::string& aNumero,
                                                              const std::string& aSerie, TqbkCustomNFSe* aComponente) {
  // Without a component the directory currently set for the print is used. It must be the one the
  // send wrote to, or the pointer is not found.
  const std::string arquivo = fb::engine::ArquivoPonteiro(
      aComponente ? aComponente->GetDiretorioXmlImpressao() : TqbkCustomNFSe::DiretorioXmlImpressaoAtual(),
      PartesChaveAbaco(aCnpj, aNumero, aSerie));
  // The error_code overload makes a missing or unreadable path answer false instead of throwing,
  // so a lacking pointer file simply means no RPS.
  std::error_code ec;
  if (arquivo.empty() || !std::filesystem::is_regular_file(arquivo, ec)) return {};
  // The content is used as a file name, so a trailing line break or blank has to go.
  return fb::trim(GetKarstUtils().LerArquivo(arquivo));
}

std::string TqbkGerarRegisterXmlNFSe::ExtrairRpsDosArquivosDeLogAbaco(const std::string& aCnpj,
                                                                      const std::string& aNumero,
                                                                      const std::string& aSerie,
                                                                      TqbkCustomNFSe* aComponente,
                                                                      const std::string& aRpsLogEnvio) {
  // An empty value could not identify an RPS, and it would equal an element that is absent,
  // because those read as empty text too.
  if (aCnpj.empty() || aNumero.empty() || aSerie.empty()) return {};
  try {
    // A log given by the caller is the only one searched: when it holds no match the result is
    // empty and the pointer file is not tried.
    if (!aRpsLogEnvio.empty()) return ObterRpsDoArquivoDeLogAbaco(aRpsLogEnvio, aCnpj, aNumero, aSerie);
    const std::string nome = LerArquivoPonteiroAbaco(aCnpj, aNumero, aSerie, aComponente);
    // Either an empty name or a null text from LogsLidos ends in an empty result, not in an error.
    const std::string* log = nome.empty() ? nullptr : LogsLidos().Texto(nome, GetKarstUtils());
    return log ? ObterRpsDoArquivoDeLogAbaco(*log, aCnpj, aNumero, aSerie) : std::string();
  } catch (const EqbkNFSeImpressaoException&) {
    // Passed on as it is, so that the handler below does not rebuild it from its message alone.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeImpressaoException(e.what());
  }
}

// ---- proxy commands ------------------------------------------------------------------------------

bool TqbkConsultarLote_ProxyNFSeAbaco::ConsultarSituacaoPrimeiro(TqbkCustomNFSe* aComponente) {
  return LerChaveCidade(aComponente, "ConsultaSituacaoLotePrimeiro", "") == "1";
}

std::string TqbkConsultarLote_ProxyNFSeAbaco::MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente,
                                                                        const std::string& aResposta) {
  // The reply was unescaped whole. When it already holds the lot answer as XML, the base's
  // extraction of escaped content would take an escaped "<" of one of its texts (a description
  // holding "<urgente>") for the message and return a fragment of it: the answer is read as it is.
  fb::engine::TqbkXPath doc;
  bool respostaXml = false;
  try {
    // The copy without its envelope serves only this test; the reply is handed on below as it was
    // received.
    doc.LoadXML(TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta));
    respostaXml = doc.SelectNode("//*[local-name()=\"ConsultarLoteRpsResposta\"]");
  } catch (const std::exception&) {
    // A reply that does not parse is no failure at this point; it just does not count as the XML
    // answer.
    respostaXml = false;
  }
  if (respostaXml) return manaus::TqbkConsultarLote_ProxyNFSeManaus::MontarRetornoConsultaLote(aComponente, aResposta);
  return TqbkConsultarLote_ProxyNFSeAbrasf::MontarRetornoConsultaLote(aComponente, aResposta);
}

void TqbkCancelarNota_ProxyNFSe::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Only "0" refuses. A city without the setting reads as "" and goes on to the Manaus
  // cancellation.
  if (LerChaveCidade(aComponente, "CancelamentoHabilitado", "") == "0")
    throw EqbkNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.");
  manaus::TqbkCancelarNota_ProxyNFSe::InternalExecute(aComponente);
}

}  // namespace fb::nfse::abaco
