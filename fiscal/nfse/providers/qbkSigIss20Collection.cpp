/*
 * Builds the SigIss20 command set by laying its own rows over those of ABRASF 2.x, and supplies
 * the few behaviours that differ from the DEISS classes it derives from. Most overrides adjust an
 * input or a result and leave the work to the base method. The exceptions are the query by number,
 * which refuses outright, and the RPS key comparison and batch delimitation, which are done here
 * in full. The key comparison looks elements up by local name at any depth, so namespace prefixes
 * and intermediate elements do not matter to it.
 */
#include "fiscal/nfse/providers/qbkSigIss20Collection.h"

#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::sigiss20 {

namespace {

// Depth-first in document order, starting with aNo itself, so a node that already bears the name
// is part of the result. Matches are appended and aLista is not cleared: pass an empty list for a
// fresh search.
void descendentes(const fb::xml::Node& aNo, const std::string& aNome, std::vector<fb::xml::Node>& aLista) {
  if (aNo.type() == fb::xml::NodeType::Element && aNo.localName() == aNome) aLista.push_back(aNo);
  for (fb::xml::Node f = aNo.firstChild(); f; f = f.nextSibling()) descendentes(f, aNome, aLista);
}

// Whether a child named aNome of one of the nodes has a text that aIgual accepts.
template <typename F>
bool algumFilho(const std::vector<fb::xml::Node>& aNos, const char* aNome, F aIgual) {
  for (const fb::xml::Node& no : aNos) {
    std::vector<fb::xml::Node> filhos;
    // The search goes to any depth, which lets a Cnpj inside a CpfCnpj of the Prestador be found
    // as well.
    descendentes(no, aNome, filhos);
    for (const fb::xml::Node& f : filhos)
      if (aIgual(fb::trim(f.text()))) return true;
  }
  return false;
}

}  // namespace

TqbkLinhasColecao LinhasSigIss20() {
  // The rows marked true replace a command of the same alias; the print link row lacks the mark
  // because it adds an alias.
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSSigIss20>(), true},
      {"AssinarXML", Comando<TqbkAssinarXmlEnvioSigIss20>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsSigIss20>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeSigIss20>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeSigIss20>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentSigIss20>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeSigIss20>(), true},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoSigIss20>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin_SigIss20>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeSigIss20>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeSigIss20>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeSigIss20>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeSigIss20>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeSigIss20>(), true},
  };
}

void TqbkSigIss20Collection::RegisterItems() {
  // The 2.x rows go in first, since the replacing rows below need something to replace.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasSigIss20());
}

std::string TqbkEnviarLoteRPSSigIss20::RetornaNomeServico() {
  // The asynchronous name is taken from TqbkEnviarLoteRPSAbrasf by explicit qualification, so an
  // override in a class in between is not run.
  return EnvioSincrono() ? std::string("EnviarLoteRpsSincronoRequest") : TqbkEnviarLoteRPSAbrasf::RetornaNomeServico();
}

void TqbkConsultarNFSeSigIss20::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.");
}

std::string TqbkCancelarNFSeSigIss20::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // The municipality is never read from the Extras: they go empty to the 2.x request.
  Parametros().SetValue("Extras", "");
  // The parameter itself has been overwritten by now, so whatever reads this command's Extras
  // later also finds them empty.
  return deiss::TqbkCancelarNFSeDEISS::MontarXMLEnvio(aComponente);
}

std::string TqbkGerarRegisterXmlNFSeSigIss20::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj,
                                                                     const std::string& aNumero,
                                                                     const std::string& aSerie, const std::string& aTipo) {
  // The CDATA markers go first. A declaration that stood inside a CDATA section would then sit in
  // the middle of the document, where XML does not allow one, so both the form with apostrophes
  // and the remaining ones are removed before the base searches the log.
  const std::string log = fb::replaceAll(deiss::RemoverMarcasCData(aLog), deiss::kDeclaracaoXmlApostrofos, "");
  return TqbkGerarRegisterXmlNFSeAbrasf22::ObterRpsDoArquivoDeLog(deiss::RemoverDeclaracaoXml(log), aCnpj, aNumero,
                                                                  aSerie, aTipo);
}

bool TqbkGerarRegisterXmlNFSeSigIss20::CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj,
                                                        const std::string& aNumero, const std::string& aSerie,
                                                        const std::string&) {
  if (!aNo) return false;
  std::vector<fb::xml::Node> identificacoes, prestadores;
  descendentes(aNo, "IdentificacaoRps", identificacoes);
  // Numbers and series are compared as text after trimming the document's side only: "007" does
  // not match "7".
  if (!algumFilho(identificacoes, "Numero", [&](const std::string& t) { return t == aNumero; }) ||
      !algumFilho(identificacoes, "Serie", [&](const std::string& t) { return t == aSerie; }))
    return false;
  descendentes(aNo, "Prestador", prestadores);
  // Both CNPJs pass through the same fill to 14 characters with "0", so a difference in fill alone
  // does not prevent a match.
  const std::string cnpj = PreencherTexto(aCnpj, 14, '0', true);
  return algumFilho(prestadores, "Cnpj", [&](const std::string& t) { return PreencherTexto(t, 14, '0', true) == cnpj; });
}

std::string TqbkObterLinkImpressaoSigIss20::ObterLinkImpressao(const std::string& aXml) {
  // The CDATA content is taken out first so that LinkNota can be found as an element; the
  // ampersands are restored last, on the link alone: "a=1&amp;b=2" becomes "a=1&b=2".
  return fb::replaceAll(TqbkObterLinkImpressao::ObterLinkImpressao(ExtrairCData(aXml)), "&amp;", "&");
}

void TqbkGerarXMLPorTX2_ProxyNFSeSigIss20::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Checked before the base runs, so a refused call generates nothing.
  if (!EnvioSincronoExtras(Parametros().GetValue("Extras")))
    throw EqbkNFSeOperacaoIndisponivelException("Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono.");
  deiss::TqbkGerarXMLPorTX2_ProxyNFSeDEISS::InternalExecute(aComponente);
}

// Works on plain text, so it relies on the tags being adjacent, with no spaces or line breaks
// between them. With the delimiter "|" and two RPS, the list reads: start of ListaRps, "|", first
// Rps, "|", second Rps, "|", end of ListaRps. Without a delimiter the XML is returned unchanged.
std::string TqbkGerarXMLPorTX2_ProxyNFSeSigIss20::RealizarDelimitacaoLoteRps(const std::string& aXml) {
  std::string delimitador;
  LerParametroExtra(Parametros().GetValue("Extras"), "Delimitador", false, delimitador);
  if (delimitador.empty()) return aXml;
  // Replaces the first occurrence only and returns the text unchanged when there is none; aTexto
  // is a copy, so the caller's string is not touched.
  auto primeira = [](std::string aTexto, const std::string& aDe, const std::string& aPara) {
    if (const auto p = aTexto.find(aDe); p != std::string::npos) aTexto.replace(p, aDe.size(), aPara);
    return aTexto;
  };
  std::string xml = primeira(aXml, "<ListaRps><Rps", "<ListaRps>" + delimitador + "<Rps");
  xml = fb::replaceAll(xml, "</Rps><Rps", "</Rps>" + delimitador + "<Rps");
  return primeira(xml, "</Rps></ListaRps>", "</Rps>" + delimitador + "</ListaRps>");
}

}  // namespace fb::nfse::sigiss20
