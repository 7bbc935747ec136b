/*
 * Adapts the ABRASF 2.2 and WebIss20 commands to cities that may still use the ABRASF 1.00 layout.
 * The collection registers the inherited rows and then its own, and the commands override just the
 * steps that differ: names, keys, request values and reply reading. The city key read by
 * VersaoAbrasf100 is consulted at each decision rather than stored, so pointer keys, register
 * selections and the default cancellation code follow the same setting. Replies to lot sending and
 * to the note query lose their escaped prologs before the inherited treatment sees them.
 */
#include "fiscal/nfse/providers/qbkGovBR20Collection.h"

#include <exception>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkMappingDataset.h"

namespace fb::nfse::govbr20 {

namespace {

// Matching by local name finds the code whatever namespace or prefix the reply uses.
const char* const kXPathCodigo = "//*[local-name()=\"MensagemRetorno\"]/*[local-name()=\"Codigo\"]";

}  // namespace

// A null component counts as not 1.00, and so does a near match such as "1.0"; both lead to the
// 2.x behaviour.
bool VersaoAbrasf100(const TqbkCustomNFSe* aComponente) {
  return aComponente && LerChaveCidade(aComponente, "VersaoAbrasf") == "1.00";
}

std::string RemoverPrologos(const std::string& aResposta) {
  // The longer form must go first: it contains the shorter one, whose removal would leave a stray
  // "?" in front of the message. Only this exact text is matched, so a prolog written with "UTF-8"
  // stays.
  std::string r = fb::replaceAll(aResposta, "?&lt;?xml version=\"1.0\" encoding=\"utf-8\"?&gt;&#xD;", "");
  return fb::replaceAll(r, "&lt;?xml version=\"1.0\" encoding=\"utf-8\"?&gt;&#xD;", "");
}

TqbkLinhasColecao LinhasGovBR20() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSGovBR20>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeGovBR20>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeGovBR20>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaGovBR20>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeGovBR20>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeGovBR20>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeGovBR20>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeGovBR20>(), true},
  };
}

void TqbkGovBR20Collection::RegisterItems() {
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasGovBR20());
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

std::string TqbkEnviarLoteRPSGovBR20::RetornaNomeServico() {
  return EnvioSincrono() ? std::string("EnviarLoteRpsSincrono") : TqbkEnviarLoteRPSAbrasf22::RetornaNomeServico();
}

std::string TqbkEnviarLoteRPSGovBR20::RetornaSoapActionName() { return "INFSEGeracao/EnviarLoteRpsSincrono"; }

std::string TqbkEnviarLoteRPSGovBR20::TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  // Prologs are removed first so that the inherited treatment works on the message alone.
  return TqbkEnviarLoteRPSAbrasf22::TratarRespostaServidor(aComponente, RemoverPrologos(aResposta));
}

void TqbkEnviarLoteRPSGovBR20::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  if (!VersaoAbrasf100(Componente())) {
    TqbkEnviarLoteRPSAbrasf22::ObterChavesRps(aXml, aChaves);
    return;
  }
  // From here on only the 1.00 layout is handled. The list is emptied first, so a request without
  // any Rps ends with no keys and no error.
  aChaves.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  const char* const lista = "//*[local-name()=\"ListaRps\"]/*[local-name()=\"Rps\"]";
  if (!doc.SelectNodes(lista)) return;
  // The count is taken before the loop because the same doc runs further selections inside it.
  const int quantidade = static_cast<int>(doc.GetNodeList().size());
  for (int i = 1; i <= quantidade; ++i) {
    const std::string rps = fb::formatMessage(std::string(lista) + "[%d]/*[local-name()=\"InfRps\"]", i);
    // The "%s" is left unfilled on purpose: ObterDocumentoPrestador receives the path as a pattern
    // for the document's element name.
    const std::string documento =
        ObterDocumentoPrestador(doc, rps + "/*[local-name()=\"Prestador\"]/*[local-name()=\"%s\"]");
    std::string valores[3];
    const char* const nomes[3] = {"Numero", "Serie", "Tipo"};
    for (int k = 0; k < 3; ++k) {
      // One missing element stops the whole run with an exception naming it, so no key is built
      // from an incomplete identification. The test is for presence, not for content.
      if (!doc.SelectNode(rps + "/*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"" + nomes[k] + "\"]"))
        throw CreateFmt<EqbkNFSeException>("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"",
                                           nomes[k]);
      valores[k] = doc.GetNode().text();
    }
    aChaves.push_back(fb::engine::ChavePonteiroRps(documento, valores[0], valores[1], valores[2]));
  }
}

// ---- ConsultarNFSe -------------------------------------------------------------------------------

std::vector<std::string> TqbkConsultarNFSeGovBR20::ValoresConsultaNumero(TqbkCustomNFSe* aComponente,
                                                                          const std::string& aNumero) {
  return {webiss20::BlocoDocumento(aComponente), aNumero, aNumero};
}

std::string TqbkConsultarNFSeGovBR20::ObterIdentificadorEnvio(const std::string& aXml) {
  // The qualified call goes straight to the Abrasf class, passing over the WebIss20 parent;
  // calling the parent instead could change how logs are named.
  return TqbkConsultarNFSeAbrasf::ObterIdentificadorEnvio(aXml);
}

std::string TqbkConsultarNFSeGovBR20::TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  return webiss20::TqbkConsultarNFSeWebIss20::TratarRespostaServidor(aComponente, RemoverPrologos(aResposta));
}

// ---- CancelarNFSe --------------------------------------------------------------------------------

std::string TqbkCancelarNFSeGovBR20::RetornaCodigoCancelamentoPadrao() {
  return VersaoAbrasf100(Componente()) ? "CE37" : "2";
}

// Fills the cancellation request, places it in the command's own template, then passes the result
// through TratarXmlEntrada before the SOAP envelope is added. The work after the parameters are
// read runs inside ComoExcecaoNFSe.
std::string TqbkCancelarNFSeGovBR20::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  std::string numero, codigo;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string municipio = Parametros().GetValue("CodigoMunicipioIBGE");
  Parametros().GetValueChecked("CodigoCancelamento", true, codigo, std::string());
  return ComoExcecaoNFSe([&] {
    std::string municipioExtras;
    LerParametroExtra(extras, "CodigoMunicipio", false, municipioExtras);
    // The municipality comes from the first source that is not empty: the parameter, the trimmed
    // "CodigoMunicipio" of the Extras, then the component's IBGE code. With an empty parameter and
    // " 1234567 " in the Extras, "1234567" is sent.
    if (municipio.empty()) municipio = fb::trim(municipioExtras);
    if (municipio.empty()) municipio = aComponente->ObterCodigoIBGE();
    // Only a lone zero asks for the default: " 0 " is replaced, while "00" or "2" goes as given.
    if (fb::trim(codigo) == "0") codigo = RetornaCodigoCancelamentoPadrao();
    // The values are positional, so their order must match the template's. Number, municipality
    // and code are escaped because they may come from the caller; the document block is passed as
    // built.
    const std::string pedido = webiss20::PreencherSemQuebras(
        aComponente, "CancelarNfseEnvio.xml",
        {"C1", fb::xml::escapeText(numero), webiss20::BlocoDocumento(aComponente), aComponente->GetInscricaoMunicipal(),
         fb::xml::escapeText(municipio), fb::xml::escapeText(codigo)});
    const std::string x = webiss20::PreencherSemQuebras(aComponente, RetornaNomeArquivoTemplate(), {pedido});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

// ---- GerarRegisterXml ------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeGovBR20::ComandoNodeRps() {
  // In the 2.x layout an Rps contains another Rps, so this selection at any depth would match each
  // one twice there; it suits 1.00 alone.
  return VersaoAbrasf100(Componente()) ? "//*[local-name()=\"Rps\"]" : TqbkGerarRegisterXmlNFSeAbrasf22::ComandoNodeRps();
}

std::string TqbkGerarRegisterXmlNFSeGovBR20::ComandoSelecaoRpsChave() {
  // Must switch on the same condition as ComandoNodeRps, or nodes and keys would be selected for
  // different layouts.
  return VersaoAbrasf100(Componente()) ? std::string(kSelecaoRpsAbrasf)
                                       : TqbkGerarRegisterXmlNFSeAbrasf22::ComandoSelecaoRpsChave();
}

// ---- proxies ---------------------------------------------------------------------------------------

void TqbkConsultarLote_ProxyNFSeGovBR20::ClassificarRetornoLote(TqbkCustomNFSe*, const std::string& aXml,
                                                                std::string& aTipo, std::string& aSituacao) {
  // A note number decides first, so a reply that carries both a number and a message code is still
  // classed as a lot with notes.
  if (webiss20::TemValor(aXml, RetornaXPathNumeroNfseLote())) {
    aTipo = "LoteNotas";
    aSituacao = "4";
    return;
  }
  // Reached only without a note number. An empty code leaves the lot undefined; otherwise "CE95"
  // is separated from real errors only by the situation, as both share the type "ListaErros".
  const std::string codigo = webiss20::ValorXPath(aXml, RetornaXPathCodigoErro());
  if (codigo.empty()) {
    aTipo = "undefined";
    aSituacao = "1";
  } else {
    aTipo = "ListaErros";
    aSituacao = codigo == "CE95" ? "2" : "3";
  }
}

bool TqbkCancelarNota_ProxyNFSeGovBR20::CodigoRetornoIndicaCancelada(const std::string& aResposta) {
  return webiss20::ValorXPath(aResposta, kXPathCodigo) == "CA1";
}

bool TqbkCancelarNota_ProxyNFSeGovBR20::CancelamentoSucesso(const std::string& aResposta) {
  // Either sign is enough: the reply's code is read only when the inherited check has not already
  // found success.
  return TqbkCancelarNota_ProxyNFSeAbrasf22::CancelamentoSucesso(aResposta) || CodigoRetornoIndicaCancelada(aResposta);
}

}  // namespace fb::nfse::govbr20
