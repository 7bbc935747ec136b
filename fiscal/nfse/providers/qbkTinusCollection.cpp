/*
 * Reshapes ABRASF 1.x lots into the RecepcionarLoteRps request of a service with its own
 * namespace, and makes its replies readable as plain escaped XML. AjustarEnvioTinus is the shared
 * step: both TX2 generators and CorrigirXml pass their text through it. It also writes the
 * reference attribute as "id", which the signer setup looks for, so it has to run before the lot
 * is signed. Cancellations are signed by another route, as a whole request just before the SOAP
 * envelope is added. The three query commands turn CDATA sections of their replies into escaped
 * text.
 */
#include "fiscal/nfse/providers/qbkTinusCollection.h"

#include <cstdint>

#include "common/Text.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkGinfesCollection.h"
#include "fiscal/nfse/qbkAbrasfNamespace.h"

namespace fb::nfse::tinus {

namespace {

const char* const kEnvioSemTagArg = "EnvioSemTagArg";

// Only the exact value "1" selects the form without Arg.
bool envioSemTagArg(TqbkCustomNFSe* aComponente) { return LerChaveCidade(aComponente, kEnvioSemTagArg) == "1"; }

// Every EnviarLoteRpsEnvio start tag that declares only the ABRASF 1.x namespace (ours or one of
// path "/ABRASF/arquivos/nfse.xsd") as its default namespace, replaced by aPor.
std::string substituirInicioLote(const std::string& aXml, const std::string& aPor) {
  // "de" marks the first character not yet copied and "p" the current match. Text between replaced
  // tags is copied unchanged, so input without a match comes back as it was.
  static const std::string abertura = "<EnviarLoteRpsEnvio xmlns=\"";
  std::string r;
  std::size_t de = 0;
  for (std::size_t p = aXml.find(abertura); p != std::string::npos; p = aXml.find(abertura, p + 1)) {
    const std::size_t inicioNs = p + abertura.size();
    const std::size_t aspas = aXml.find('"', inicioNs);
    // The quote must be followed directly by ">", so a tag with further attributes is left alone.
    // The length test comes first to keep the index inside the string.
    if (aspas == std::string::npos || aspas + 1 >= aXml.size() || aXml[aspas + 1] != '>') continue;
    const std::string ns = aXml.substr(inicioNs, aspas - inicioNs);
    // A lot in a foreign namespace is not rewritten; the search goes on behind it.
    if (ns != kNamespaceAbrasf100 && !NamespaceAbrasfArquivos(ns)) continue;
    r.append(aXml, de, p - de);
    r += aPor;
    // With the closing quote at 100, copying resumes at 102, after the ">", and "p" becomes 101 so
    // that the loop's own step searches from 102 too.
    de = aspas + 2;
    p = aspas + 1;
  }
  r.append(aXml, de, std::string::npos);
  return r;
}

}  // namespace

// ---- routines of the unit --------------------------------------------------------------------------

std::string AjustarEnvioTinus(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // The published schema's reference attribute is "id" in either form.
  std::string x = AtributoIdMinusculo(aXml);
  // Kept in one variable because the homologation step below searches for exactly this text.
  const std::string declaracao = std::string("xmlns=\"") + kNamespaceTinus + "\"";
  // In this form Arg takes the place of EnviarLoteRpsEnvio. A second pass over the result changes
  // no tags, since no EnviarLoteRpsEnvio is left.
  if (!envioSemTagArg(aComponente)) {
    x = substituirInicioLote(x, "<RecepcionarLoteRps " + declaracao + "><Arg>");
    x = fb::replaceAll(x, "</EnviarLoteRpsEnvio>", "</Arg></RecepcionarLoteRps>");
    return x;
  }
  // The inner element loses its own xmlns and takes the default namespace from the wrapper around
  // it.
  x = substituirInicioLote(x, "<RecepcionarLoteRps " + declaracao + "><EnviarLoteRpsEnvio>");
  x = fb::replaceAll(x, "</EnviarLoteRpsEnvio>", "</EnviarLoteRpsEnvio></RecepcionarLoteRps>");
  // Makes a repeated pass harmless: the start tag, now without xmlns, is not matched again, but
  // the end tag gains a second RecepcionarLoteRps end, and this line folds the two into one.
  x = fb::replaceAll(x, "</RecepcionarLoteRps></RecepcionarLoteRps>", "</RecepcionarLoteRps>");
  // Reached only in the form without Arg, as the other one has already returned. City key and test
  // environment must both agree.
  if (LerChaveCidade(aComponente, "NameSpaceHomologacao") == "1" && aComponente->GetAmbiente() == akHomologacao) {
    const std::string homologacao = aComponente->GetConfiguracoesWebService().SoapURI;
    // An empty or default SoapURI means no test namespace was configured, and the usual one stays.
    // The value is escaped because it goes into an attribute.
    if (!homologacao.empty() && homologacao != kSoapURIPadrao)
      x = fb::replaceAll(x, declaracao, "xmlns=\"" + TqbkCustomNFSe::EscaparXml(homologacao) + "\"");
  }
  return x;
}

std::string EscaparCDataTinus(const std::string& aResposta) {
  // For an XML parser both forms carry the same characters, so the embedded document is still read
  // as text and not as child elements.
  static const std::string abre = "<![CDATA[", fecha = "]]>";
  std::string r = aResposta;
  for (std::size_t p = r.find(abre); p != std::string::npos; p = r.find(abre, p)) {
    const std::size_t f = r.find(fecha, p + abre.size());
    // A section that is never closed is left as it stands, together with everything after it.
    if (f == std::string::npos) break;
    const std::string secao = r.substr(p, f + fecha.size() - p);
    // The opening mark has 9 characters and the closing one 3: a section of 17 holds 5 of content.
    const std::string conteudo = secao.substr(abre.size(), secao.size() - abre.size() - fecha.size());
    // The escaped content holds no "<": the search goes on from where the section was.
    r = fb::replaceAll(r, secao, TqbkCustomNFSe::EscaparXml(conteudo));
  }
  return r;
}

std::string AssinarXmlTinus(TqbkCustomNFSe* aComponente, const std::string& aXml, int aTipoNo) {
  // The GINFES cities sign their requests whole with the same settings.
  return ginfes::AssinarXmlGinfes(aComponente, aXml, aTipoNo);
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasTinus() {
  // Signing and TX2 generation each have a direct row and a "_ViaProxy" row; a change in how the
  // lot is shaped or signed has to reach both.
  return {
      {"AssinarXML", Comando<TqbkAssinarXmlEnvioTinus>(), true},
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2Tinus>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsTinus>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeTinus>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsTinus>(), true},
      {"CorrigirXml", Comando<TqbkCorrigeXmlTinus>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaTinus>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeTinus>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeTinus>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeTinus>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeTinus>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeTinus>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeTinus>(), true},
  };
}

void TqbkTinusCollection::RegisterItems() {
  // The ABRASF rows go in first, so that the Tinus rows of the same alias come after them.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasTinus());
}

// ---- commands --------------------------------------------------------------------------------------

void TqbkAssinarXmlEnvioTinus::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  // The base configures first, so the settings made here are the ones that remain.
  TqbkAssinar_ProxyNFSe_Quoin::ConfigurarAssinador(aAssinador, aComponente);
  aAssinador->ModoAssinatura2 = 3;
  aAssinador->ModoAssinatura = 0;
  // The Tinus lot carries the published "id" after its correction; the file-import key that shares
  // these signers ("TinusUP") renames its attributes "Id" before signing.
  aAssinador->IdTag = aComponente->GetConfiguracoesWebService().CollectionName == "TinusUP" ? "Id" : "id";
}

void TqbkAssinar_ProxyNFSeTinus::RegisterParams() {
  // Calls the root item's registration directly, so parameters that a class in between would
  // register are not added.
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("XML", "");
  Parametros().RegistrarParametro("Extras", "");
}

void TqbkGerarXMLPorTX2Tinus::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  // The base has to put in the real line delimiters first; the lot correction then works on the
  // finished text.
  TqbkGerarXMLPorTX2_Abrasf::SubstituirDelimitadorLinha(aComponente, aXml);
  aXml = AjustarEnvioTinus(aComponente, aXml);
}

void TqbkGerarXMLPorTX2_ProxyNFSeTinus::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  // Same order as in the direct generator, so both give the lot the same shape.
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::SubstituirDelimitadorLinha(aComponente, aXml);
  aXml = AjustarEnvioTinus(aComponente, aXml);
}

// The component goes unused: the conversion depends on neither city nor environment.
std::string TqbkConsultarLoteRpsTinus::TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) {
  return EscaparCDataTinus(aResposta);
}

std::string TqbkConsultarNFSeTinus::TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) {
  return EscaparCDataTinus(aResposta);
}

std::string TqbkConsultarNFSePorRpsTinus::TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) {
  return EscaparCDataTinus(aResposta);
}

std::string TqbkConsultarNFSePorRpsTinus::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string serie = Parametros().GetValue("SerieRPS");
  const std::string tipo = Parametros().GetValue("TipoRPS");
  return ComoExcecaoNFSe([&] {
    const std::string nome = RetornaNomeArquivoTemplate();
    // The CNPJ passes through AjustarDocumentoCidade with the city's name before it is filled in.
    std::string x = TqbkCustomNFSe::PreencherTemplate(
        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome, numero, serie, tipo,
        AjustarDocumentoCidade(aComponente->GetCidade(), aComponente->GetCNPJ()), aComponente->GetInscricaoMunicipal());
    // The template is written with Arg, and the city key may name another element. Without the
    // key, Arg is replaced by itself and nothing changes.
    const std::string tag = LerChaveCidade(aComponente, "TagConsultaNFSePorRps", "Arg");
    x = fb::replaceAll(x, "<Arg>", "<" + tag + ">");
    x = fb::replaceAll(x, "</Arg>", "</" + tag + ">");
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

void TqbkCorrigeXmlTinus::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  std::string xml;
  // "XML" is read as not required, so an empty value is not refused here. Text already corrected
  // by a generator may pass through again.
  Parametros().GetValueChecked("XML", false, xml, std::string());
  SetResponse(AjustarEnvioTinus(aComponente, xml));
}

std::string TqbkRetornaStringQuebraDeLinhaTinus::RetornaQuebraDeLinhaPadrao() { return "\r\n"; }

std::string TqbkCancelarNFSeTinus::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string ibge = Parametros().GetValue("CodigoMunicipioIBGE");
  const std::string codigo = Parametros().GetValue("CodigoCancelamento");
  // An IBGE code that was not given goes out as "0", so the order's field is not left empty.
  if (ibge.empty()) ibge.push_back('0');
  return ComoExcecaoNFSe([&] {
    const char* const nomePedido = "PedidoCancelamento.xml";
    // Breaks are removed after the filling, so those inside the values disappear as well.
    const std::string pedido = TqbkCustomNFSe::RemoverQuebrasDeLinha(TqbkCustomNFSe::PreencherTemplate(
        aComponente->LoadTemplate(nomePedido), nomePedido, numero, aComponente->GetCNPJ(),
        aComponente->GetInscricaoMunicipal(), ibge, codigo));
    const std::string nome = RetornaNomeArquivoTemplate();
    const std::string x = TqbkCustomNFSe::PreencherTemplate(
        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome, pedido);
    // TratarXmlEntrada is this class's override and signs the complete request; the envelope is
    // added afterwards and stays outside the signature.
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkCancelarNFSeTinus::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return AssinarXmlTinus(aComponente, aXml, kTipoNoPedidoCancelamento);
}

std::string TqbkGerarRegisterXmlNFSeTinus::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj,
                                                                  const std::string& aNumero, const std::string& aSerie,
                                                                  const std::string& aTipo) {
  // The number as a whole number of up to 15 digits (the layout's limit), written back.
  const std::string n = fb::trim(aNumero);
  // Digits only, after trimming: "-5" and "1.0" are refused. Fifteen digits fit easily in an
  // unsigned 64-bit number, so stoull below cannot overflow.
  const bool valido = !n.empty() && n.size() <= 15 && fb::onlyDigits(n) == n;
  if (!valido) throw EqbkNFSeImpressaoException("\"" + aNumero + "\" não é um número de RPS válido");
  // Leading zeros are lost here: "000123" is searched for as "123".
  const std::string numero = std::to_string(std::stoull(n));
  return TqbkGerarRegisterXmlNFSeAbrasf::ObterRpsDoArquivoDeLog(aLog, aCnpj, numero, aSerie, aTipo);
}

void TqbkEnviarSincrono_ProxyNFSeTinus::InternalExecute(TqbkCustomNFSe* aComponente) {
  // An error from the common step comes out before the refusal; otherwise the call ends in the
  // exception below.
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeEnvioSincronoInexistente("Envio Síncrono de NFS-e não disponível para este padrão");
}

}  // namespace fb::nfse::tinus
