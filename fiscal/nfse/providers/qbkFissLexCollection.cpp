/*
 * Fits the ABRASF 1.x command set to a service that exchanges its messages as escaped text inside
 * SOAP. RegisterItems lays this collection's rows over the base ones, so callers reach the
 * overrides by command name. A note query goes from the proxy, which demands the taker's document,
 * to ConsultarNFSe, whose request ConsultaNfseCompleta fills out before the base handles it. The
 * replies of the three queries pass through respostaDesescapada, so later steps meet the message
 * itself, and ExtractEscapedContent then leaves such a message whole.
 */
#include "fiscal/nfse/providers/qbkFissLexCollection.h"

#include <exception>
#include <string>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkCuritibaCollection.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::fisslex {

namespace {

// The reply out of its SOAP envelope, its escaped message as XML. Only a message carried as
// escaped text is unescaped, once: a reply that already is the message keeps the escaped
// characters of its texts ("&lt;", "&amp;"), which unescaping again would turn into markup.
std::string respostaDesescapada(const std::string& aResposta) {
  // The envelope has to go first, because the test below judges the root of what the envelope
  // carried.
  const std::string corpo = TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta);
  try {
    const fb::xml::Document doc = fb::xml::Document::parse(corpo);
    const fb::xml::Node raiz = doc.root();
    const std::string texto = fb::trim(raiz.text());
    // A root without child elements whose text begins with a less-than sign is only a wrapper. The
    // parser has already decoded that text once, so it is returned without a second unescaping.
    if (raiz.childElements().empty() && fb::startsWith(texto, "<")) return texto;
    return corpo;
  } catch (const std::exception&) {
    // Not XML: an escaped message given bare.
      return fb::startsWith(fb::trim(corpo), "&lt;") ? TqbkCustomNFSe::DesescaparXml(corpo) : corpo;
  }
}

}  // namespace

TqbkLinhasColecao LinhasFissLex() {
  return {
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaFissLex>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeFissLex>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeFissLex>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeFissLex>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsFissLex>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsFissLex>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeFizzLex>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeFissLex>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentFissLex>(), true},
  };
}

void TqbkFissLexCollection::RegisterItems() {
  // The base rows must be in place before these are added, since these are meant to replace the
  // ones of the same name.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasFissLex());
}

void TqbkEnviarSincrono_ProxyNFSeFissLex::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the common item step directly, passing over the ABRASF synchronous proxy, so none of
  // that proxy's sending work starts before the refusal.
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeEnvioSincronoInexistente(curitiba::kEnvioSincronoIndisponivel);
}

void TqbkConsultarNota_ProxyNFSeFissLex::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkConsultaBase_ProxyNFSeAbrasf::InternalExecute(aComponente);
  const std::string numero = Parametros().GetValue("NumeroNota");
  std::string tomador;
  // Read as optional, so that the check below gives the one refusal message for a missing, an
  // empty and a blank-only value.
  LerParametroExtra(Parametros().GetValue("Extras"), "TomadorCPFCNPJ", false, tomador);
  if (fb::trim(tomador).empty()) throw EqbkNFSeException(kTomadorObrigatorio);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSe");
  // The proxy's NumeroNota is renamed to the query's NumeroNFSe. Both values must be set before
  // the command runs, as it reads its own parameters and not the proxy's.
  consulta->Parametros().SetValue("NumeroNFSe", numero);
  consulta->Parametros().SetValue("TomadorCPFCNPJ", tomador);
  consulta->InternalExecute(aComponente);
  SetResponse(consulta->GetResponse());
}

std::string TqbkConsultarLote_ProxyNFSeFissLex::RetornaXPathCodigoErro() {
  return "//*[local-name()=\"tcMensagemRetorno\"]/*[local-name()=\"Codigo\"]";
}

std::string TqbkConsultarLoteRpsFissLex::TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) {
  return respostaDesescapada(aResposta);
}

std::string TqbkConsultarNFSePorRpsFissLex::TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) {
  return respostaDesescapada(aResposta);
}

std::string TqbkConsultarNFSeFizzLex::TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) {
  return respostaDesescapada(aResposta);
}

// The bare number is returned, with no Cpf or Cnpj element around it, escaped because it becomes
// part of the request's markup.
std::string TqbkConsultarNFSeFizzLex::DocumentoPrestador(TqbkCustomNFSe* aComponente) {
  return fb::xml::escapeText(aComponente->GetCNPJ());
}

std::string TqbkConsultarNFSeFizzLex::TratarFiltroTomador(const std::string& aFiltro) { return aFiltro; }

std::string TqbkConsultarNFSeFizzLex::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // The completion comes first, so the base works on the full structure. Text that is not XML
  // raises in the parse, before the base sees it.
  return TqbkConsultarNFSeAbrasf::TratarXmlEntrada(aComponente, ConsultaNfseCompleta(aXml));
}

std::string ConsultaNfseCompleta(const std::string& aXml) {
  fb::xml::Document doc = fb::xml::Document::parse(aXml);
  // The query element is expected as a direct child of the root, under exactly this spelling.
  // Without it the text goes back untouched.
  fb::xml::Node envio = doc.root() ? doc.root().childElement("Consultarnfseenvio") : fb::xml::Node();
  if (!envio) return aXml;
  // A missing parent and a missing field both give an empty string, so the callers below need no
  // test of their own. Reading decodes the text, hence the new escaping: an ampersand in a name
  // would otherwise break the request.
  const auto texto = [](const fb::xml::Node& n, const char* aNome) {
    const fb::xml::Node f = n ? n.childElement(aNome) : fb::xml::Node();
    return f ? fb::xml::escapeText(fb::trim(f.text())) : std::string();
  };
  const auto elemento = [](const char* aNome, const std::string& aValor) {
    return std::string("<") + aNome + ">" + aValor + "</" + aNome + ">";
  };
  // Writes both elements whatever was given: a taker with only a Cnpj of 14 digits gets an empty
  // Cpf before it.
  const auto cpfCnpj = [&](const fb::xml::Node& n) {
    const fb::xml::Node d = n ? n.childElement("CpfCnpj") : fb::xml::Node();
    return "<CpfCnpj>" + elemento("Cpf", texto(d, "Cpf")) + elemento("Cnpj", texto(d, "Cnpj")) + "</CpfCnpj>";
  };
  // An absent date is written as a nil element, because an empty text is not a valid XML Schema
  // date.
  const auto data = [&](const char* aNome, const std::string& aValor) {
    return aValor.empty() ? std::string("<") + aNome +
                                " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:nil=\"true\"/>"
                          : elemento(aNome, aValor);
  };
  const fb::xml::Node periodo = envio.childElement("PeriodoEmissao");
  const fb::xml::Node tomador = envio.childElement("Tomador");
  const fb::xml::Node intermediario = envio.childElement("IntermediarioServico");
  std::string campos;
  // These two are copied as they stand, and only when present. The three groups after them are
  // written in any case, so a query by number alone still carries a period with two nil dates.
  for (const char* nome : {"Prestador", "NumeroNfse"})
    if (const fb::xml::Node n = envio.childElement(nome)) campos += n.xml();
  campos += "<PeriodoEmissao>" + data("DataInicial", texto(periodo, "DataInicial")) +
            data("DataFinal", texto(periodo, "DataFinal")) + "</PeriodoEmissao>";
  campos += "<Tomador>" + cpfCnpj(tomador) + elemento("InscricaoMunicipal", texto(tomador, "InscricaoMunicipal")) +
            elemento("InscricaoEstadual", texto(tomador, "InscricaoEstadual")) + "</Tomador>";
  campos += "<IntermediarioServico>" + elemento("RazaoSocial", texto(intermediario, "RazaoSocial")) +
            cpfCnpj(intermediario) + elemento("InscricaoMunicipal", texto(intermediario, "InscricaoMunicipal")) +
            "</IntermediarioServico>";
  // The fields take the place of the element's content in the request as written.
  static const std::string kMarca = "@@campos-da-consulta@@";
  for (fb::xml::Node f : envio.children()) f.remove();
  // The built markup cannot be appended as text, since saving would escape it. A marker holds the
  // place and is swapped for the fields once the document is a string.
  envio.appendText(kMarca);
  fb::xml::SaveOptions semDeclaracao;
  semDeclaracao.declaration = false;
  return fb::replaceAll(doc.toString(semDeclaracao), kMarca, campos);
}

// Escaping after signing leaves the signed content intact: the receiver gets the same order back
// by unescaping it.
std::string TqbkCancelarNFSeFissLex::TratarPedidoAssinado(TqbkCustomNFSe*, const std::string& aPedido) {
  return TqbkCustomNFSe::EscaparXml(aPedido);
}

void TqbkExtractEscapedContentFissLex::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  try {
    // Child elements under the root show that the text already is a message. A root holding only
    // text, such as a wrapper around an escaped message, goes on to the general extraction.
    if (!fb::xml::Document::parse(xml).root().childElements().empty()) {
      SetResponse(xml);
      return;
    }
  } catch (const std::exception&) {
    // Not a message of its own: the base's reading below.
  }
  SetResponse(TqbkCustomNFSe::ExtrairConteudoXml(xml));
}

std::string TqbkCancelarNFSeFissLex::ObterIdentificadorEnvio(const std::string& aXml) {
  // The order travels escaped: its number is read inside that text.
  return TextoXPathEnvio(aXml, ComandoIdentificadorCancelamento());
}

}  // namespace fb::nfse::fisslex
