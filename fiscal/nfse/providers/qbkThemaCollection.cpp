/*
 * Builds the requests of a variant of the ABRASF 1.x note service and decides which part of each
 * reply counts as its result. Registration puts its commands over the ABRASF rows, so callers keep
 * using the same aliases. Direct commands fill the city's templates, sign where needed and add the
 * SOAP envelope last. Proxy commands read their own parameters and "Extras", then either run a
 * direct command and copy its response or, when a protocol is known and the city allows it, go
 * through the lot query. The XPath methods return patterns whose "%s" places match
 * RetornaValoresXPathResultado in number and order.
 */
#include "fiscal/nfse/providers/qbkThemaCollection.h"

#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasfNamespace.h"
#include "fiscal/nfse/qbkCustomNFSe.h"
#include "fiscal/nfse/providers/qbkCuritibaCollection.h"

namespace fb::nfse::thema {

namespace {

// The signing server's element kind of InfPedidoCancelamento.
constexpr int kTipoNoPedidoCancelamento = 5;

const char* const kCodigoCancelamentoPadrao = "E506";
// Written in the same yyyy-mm-dd form that formatDateTime gives the end date, since both go as
// text into one period filter.
const char* const kDataInicialPadrao = "2012-01-01";
// Compared with the component's city name without regard to case; any other difference in spelling
// leads to the base's query.
const char* const kCidadeLoteRps = "Montenegro";

// A template of the city without its line breaks.
std::string modelo(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  // The breaks go before the filling, so only the template's own are removed and those inside a
  // value stay.
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

// Reads the "Extras" of the item passed in, so a proxy looks at its own and not at those of the
// command it delegates to. The string starts empty, and that is what the caller gets when nothing
// is written to it.
std::string extra(TqbkCollectionItem& aItem, const char* aNome) {
  std::string v;
  LerParametroExtra(aItem.Parametros().GetValue("Extras"), aNome, false, v);
  return v;
}

// The Extras value, or the default when it is empty.
std::string extraOu(TqbkCollectionItem& aItem, const char* aNome, const std::string& aPadrao) {
  const std::string v = extra(aItem, aNome);
  return v.empty() ? aPadrao : v;
}

// The answer documents: the ABRASF namespace in the "/ABRASF/arquivos/nfse.xsd" form, the
// signature namespace as ns2.
std::string respostaConsulta(const char* aElemento) {
  // The "%s" stays in the returned text as the place for the selected note, between the start and
  // end tags.
  return std::string("<") + aElemento + " xmlns:ns2=\"http://www.w3.org/2000/09/xmldsig#\" xmlns=\"" +
         kNamespaceAbrasfArquivos + "\">%s</" + aElemento + ">";
}

}  // namespace

// The aliases are also lookup keys inside the collection: the note proxy asks ObterComando for
// "ConsultarNFSe", so renaming that row means changing the proxy too.
TqbkLinhasColecao LinhasThema() {
  return {
      {"AssinarXML", Comando<TqbkAssinarXML>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeThema>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeThema>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaThema>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeThema>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeThema>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeThema>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeThema>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeThema>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeThema>(), true},
  };
}

void TqbkThemaCollection::RegisterItems() {
  // The base rows have to be in place first, because the rows added next replace commands by
  // alias.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasThema());
}

std::string AssinarPedidoCancelamentoThema(TqbkCustomNFSe* aComponente, const std::string& aPedido,
                                           const std::string& aId) {
  // The signer is created for each call, so no setting is carried from one order to the next.
  TqbkQuoin assinador;
  assinador.UsarCertificadoDe(aComponente);
  assinador.TipoNo = kTipoNoPedidoCancelamento;
  // XML attribute names are case-sensitive: this has to be spelled as in the order's template, or
  // the reference finds no element.
  assinador.IdTag = "id";
  assinador.ModoAssinatura2 = 3;
  assinador.ModoAssinatura = 0;
  return assinador.Assinar(aPedido, aId);
}

std::string TqbkRetornaStringQuebraDeLinhaThema::RetornaQuebraDeLinhaPadrao() { return "\r\n"; }

// ---- ConsultarNFSe -------------------------------------------------------------------------------

std::string TqbkConsultarNFSeThema::MontarCpfCnpjFiltro(const std::string& aCpfCnpj, const std::string& aParametro) {
  // Punctuation is dropped before the length decides: "111.222.333-44" leaves 11 digits and
  // becomes a Cpf, "11.222.333/0001-44" leaves 14 and becomes a Cnpj. Ten digits, as when a
  // leading zero was lost, are refused and not padded.
  const std::string digitos = fb::onlyDigits(aCpfCnpj);
  // A value without a single digit counts as not given, even when it holds other text.
  if (digitos.empty()) return {};
  if (digitos.size() == 11) return "<Cpf>" + digitos + "</Cpf>";
  if (digitos.size() == 14) return "<Cnpj>" + digitos + "</Cnpj>";
  // aParametro serves only to name the offending parameter in the message.
  throw EqbkNFSeException(fb::formatMessage("Tamanho do parâmetro %s não é válido. Informe um CPF, CNPJ ou vazio.",
                                            aParametro));
}

std::string TqbkConsultarNFSeThema::MontarInscricaoMunicipalFiltro(const std::string& aInscricaoMunicipal) {
  // The value is inserted as it comes, so the caller has to escape it first, as MontarXMLEnvio
  // does.
  const std::string im = fb::trim(aInscricaoMunicipal);
  if (im.empty()) return {};
  return fb::formatMessage("<%s>%s</%s>", std::string("InscricaoMunicipal"), im, std::string("InscricaoMunicipal"));
}

std::string TqbkConsultarNFSeThema::MontarFiltroTomador(TqbkCustomNFSe* aComponente, const std::string& aCpfCnpj,
                                                        const std::string& aInscricaoMunicipal) {
  const std::string tomador = TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, "Tomador.xml"), "Tomador.xml",
                                                                MontarCpfCnpjFiltro(aCpfCnpj, "TomadorCPFCNPJ"),
                                                                MontarInscricaoMunicipalFiltro(aInscricaoMunicipal));
  // The city's schema wants a Cpf or a Cnpj inside CpfCnpj: without the taker's document its empty
  // CpfCnpj goes away, and so does a Tomador left with nothing in it.
  static const std::regex cpfCnpjVazio(R"(<CpfCnpj>\s*</CpfCnpj>)");
  // Both patterns match bare tags with nothing but white space between them; an element carrying
  // an attribute is kept.
  static const std::regex tomadorVazio(R"(^\s*<Tomador>\s*</Tomador>\s*$)");
  // The empty CpfCnpj has to go before the Tomador is tested, since a Tomador still holding it
  // would not count as empty. With only an IM given, the CpfCnpj goes and the Tomador stays; with
  // neither value, the whole filter becomes an empty string.
  const std::string semDocumentoVazio = std::regex_replace(tomador, cpfCnpjVazio, "");
  return std::regex_match(semDocumentoVazio, tomadorVazio) ? std::string() : semDocumentoVazio;
}

std::string TqbkConsultarNFSeThema::MontarFiltroIntermediario(TqbkCustomNFSe* aComponente,
                                                              const std::string& aRazaoSocial,
                                                              const std::string& aCpfCnpj,
                                                              const std::string& aInscricaoMunicipal) {
  // Unlike the taker's, the IM goes in without an element of its own and no empty part is removed
  // afterwards. The caller avoids an empty document by not asking for this filter at all.
  return TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, "IntermediarioServico.xml"), "IntermediarioServico.xml",
                                           aRazaoSocial, MontarCpfCnpjFiltro(aCpfCnpj, "IntermediarioCPFCNPJ"),
                                           aInscricaoMunicipal);
}

std::string TqbkConsultarNFSeThema::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // The parameters are read inside the wrapper too, so a missing required one reaches the caller
  // as the same exception type as a template failure.
  return ComoExcecaoNFSe([&] {
    TqbkParams& p = Parametros();
    // Every value goes in as XML text.
    const auto obrigatorio = [&](const char* aNome) {
      std::string v;
      p.GetValueChecked(aNome, true, v, std::string());
      return fb::xml::escapeText(v);
    };
    // An "&" or "<" in a company name would otherwise make the request ill-formed. The filters
    // built from these values are finished XML and must not be escaped again.
    const auto texto = [&](const char* aNome) { return fb::xml::escapeText(p.GetValue(aNome)); };
    // The three required values are read before a template is loaded, so a missing one stops the
    // command early.
    const std::string numero = obrigatorio("NumeroNFSe");
    const std::string dataInicial = obrigatorio("DataInicial");
    const std::string dataFinal = obrigatorio("DataFinal");
    const std::string intermediarioDocumento = texto("IntermediarioCPFCNPJ");

    const std::string filtroNumero = MontarFiltroNumeroNfse(aComponente, numero);
    const std::string periodo = MontarFiltroPeriodoEmissao(aComponente, dataInicial, dataFinal);
    const std::string tomador = MontarFiltroTomador(aComponente, texto("TomadorCPFCNPJ"), texto("TomadorIM"));
    std::string intermediario;
    // The document alone decides: a name or an IM given without it is left out of the request.
    if (!intermediarioDocumento.empty())
      intermediario = MontarFiltroIntermediario(aComponente, texto("IntermediarioRazaoSocial"), intermediarioDocumento,
                                                texto("IntermediarioIM"));

    const std::string nome = RetornaNomeArquivoTemplate();
    // PreencherTemplate fills by position, so the order of these values has to match the
    // placeholders of the city's template. An empty filter simply leaves its place blank.
    const std::string x = TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, nome), nome, aComponente->GetCNPJ(),
                                                            aComponente->GetInscricaoMunicipal(), filtroNumero, periodo,
                                                            tomador, intermediario);
    // The envelope goes on last, so TratarXmlEntrada works on the bare request.
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

// ---- CancelarNFSe --------------------------------------------------------------------------------

std::string TqbkCancelarNFSeThema::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero, ibge;
  // Both checks stand outside ComoExcecaoNFSe, so what they raise reaches the caller unchanged,
  // while failures further down are converted.
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  Parametros().GetValueChecked("CodigoMunicipioIBGE", true, ibge, std::string());
  const std::string codigoCancelamento = Parametros().GetValue("CodigoCancelamento");
  return ComoExcecaoNFSe([&] {
    // Only an exact "0" counts as not given; "00" would be sent as written.
    const std::string codigo = codigoCancelamento.empty() || fb::iequals(codigoCancelamento, "0")
                                   ? std::string(kCodigoCancelamentoPadrao)
                                   : fb::xml::escapeText(codigoCancelamento);
    const std::string elementoCodigo = "<CodigoCancelamento>" + codigo + "</CodigoCancelamento>";
    const std::string numeroXml = fb::xml::escapeText(numero);
    // Number 123 gives "Cancelamento_123". The same string goes into the order and to the signer
    // as its reference, and the two must stay equal for the signature to point at the order.
    const std::string id = "Cancelamento_" + numeroXml;
    const std::string pedido = TqbkCustomNFSe::PreencherTemplate(
        modelo(aComponente, "PedidoCancelamento.xml"), "PedidoCancelamento.xml", id, numeroXml, aComponente->GetCNPJ(),
        aComponente->GetInscricaoMunicipal(), fb::xml::escapeText(ibge), elementoCodigo);
    // Signing falls between the two fillings: the signature covers the order alone, and the signed
    // text is then placed in the outer template. A later change inside the signed element would
    // invalidate it.
    const std::string assinado = AssinarPedidoCancelamentoThema(aComponente, pedido, id);
    const std::string nome = RetornaNomeArquivoTemplate();
    const std::string x = TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, nome), nome, assinado);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

// ---- proxies ---------------------------------------------------------------------------------------

std::string TqbkEnviar_ProxyNFSeThema::ObterProtocolo(const std::string& aResposta) {
  try {
    // The CDATA content is taken out first, so that the carriage-return entities inside it are
    // removed as well.
    const std::string xml = fb::replaceAll(ExtrairCData(aResposta), "&#xD;", "");
    // A reply that carries an error code besides its protocol gives none.
    std::string protocolo;
    if (!LerValorXPath(xml, RetornaXPathProtocolo(), protocolo)) return {};
    // A plain text test, not an XPath: the end tag of an unprefixed Codigo element is enough,
    // wherever it stands in the reply.
    if (fb::ifind(xml, "/Codigo") != std::string::npos) return {};
    return protocolo;
  } catch (const std::exception& e) {
    // Only the exception type changes here; the message is kept.
    throw EqbkNFSeException(e.what());
  }
}

void TqbkEnviarSincrono_ProxyNFSeThema::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The common step runs before the refusal, so an error it raises is the one the caller sees.
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeEnvioSincronoInexistente(curitiba::kEnvioSincronoIndisponivel);
}

void TqbkConsultarNota_ProxyNFSeThema::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string protocolo = ObterProtocoloExtras();
  // The city key is looked up only when a protocol was given, and only the exact value "1" selects
  // the lot query.
  if (!protocolo.empty() && LerChaveCidade(aComponente, "ConsultaLoteComProtocolo") == "1") {
    // This path returns before the check of "NumeroNota" below, which belongs to the direct query
    // alone.
    ConsultarLoteViaProxy(aComponente, protocolo, true);
    return;
  }
  std::string numero;
  Parametros().GetValueChecked("NumeroNota", true, numero, std::string());
  // The command is obtained from the component and is not deleted here.
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSe");
  TqbkParams& p = consulta->Parametros();
  p.SetValue("NumeroNFSe", numero);
  // Without dates in the Extras the period runs from 2012-01-01 to the current day, which
  // satisfies the direct command's required dates.
  p.SetValue("DataInicial", extraOu(*this, "DataInicial", kDataInicialPadrao));
  p.SetValue("DataFinal", extraOu(*this, "DataFinal", fb::formatDateTime("yyyy-mm-dd", fb::DateTime::now())));
  // Empty values are set as well, so a taker or intermediary left in the command by an earlier
  // query cannot narrow this one. Together with the number and dates these are the eight
  // parameters ConsultarNFSe reads.
  for (const char* nome : {"TomadorCPFCNPJ", "TomadorIM", "IntermediarioRazaoSocial", "IntermediarioCPFCNPJ",
                           "IntermediarioIM"})
    p.SetValue(nome, extra(*this, nome));
  consulta->InternalExecute(aComponente);
  SetResponse(consulta->GetResponse());
}

std::string TqbkConsultarNota_ProxyNFSeThema::RetornaComandoConsulta() { return respostaConsulta("ConsultarNfseResposta"); }

std::string TqbkConsultarNota_ProxyNFSeThema::RetornaXPathResultado() {
  // Numero must be a direct child of InfNfse, so the number of an RPS inside the note is not taken
  // for the note's. The three steps up lead from Numero to InfNfse, to the note and to the element
  // around it, which is selected. local-name() makes prefixes irrelevant, and the text must be
  // equal: "12" does not find "0012".
  return "//*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\" and text()=\"%s\"]/../../..";
}

std::vector<std::string> TqbkConsultarNota_ProxyNFSeThema::RetornaValoresXPathResultado() {
  return {Parametros().GetValue("NumeroNota")};
}

void TqbkConsultarNFSePorRPS_ProxyNFSeThema::InternalExecute(TqbkCustomNFSe* aComponente) {
  const std::string protocolo = ObterProtocoloExtras();
  if (!protocolo.empty() && fb::iequals(aComponente->GetCidade(), kCidadeLoteRps)) {
    // The common step is called only on this branch, because the other one hands the whole
    // execution to the base class.
    TqbkCollectionItem::InternalExecute(aComponente);
    ConsultarLoteViaProxy(aComponente, protocolo, true);
    return;
  }
  TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkConsultarNFSePorRPS_ProxyNFSeThema::RetornaComandoConsulta() {
  return respostaConsulta("ConsultarNfseRpsResposta");
}

std::string TqbkConsultarNFSePorRPS_ProxyNFSeThema::RetornaXPathResultado() {
  // The path returns to IdentificacaoRps between the tests, so number, series and type must all
  // belong to the same RPS. From Tipo, four steps up pass IdentificacaoRps, the note's content and
  // the note, and end at the element around it.
  return "//*[local-name()=\"Nfse\"]//*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Numero\" and text()=\"%s\"]"
         "/../*[local-name()=\"Serie\" and text()=\"%s\"]/../*[local-name()=\"Tipo\" and text()=\"%s\"]/../../../..";
}

std::vector<std::string> TqbkConsultarNFSePorRPS_ProxyNFSeThema::RetornaValoresXPathResultado() {
  // The order number, series, type follows the three "%s" of the XPath above.
  return {Parametros().GetValue("NumeroRPS"), Parametros().GetValue("SerieRPS"), Parametros().GetValue("TipoRPS")};
}

void TqbkCancelarNota_ProxyNFSeThema::InternalExecute(TqbkCustomNFSe* aComponente) {
  // RetornaXPathSucessoCancelamento receives no component but needs its city, so the pointer is
  // stored before the base runs. It is not owned and keeps its value after the call.
  componente_ = aComponente;
  TqbkCancelarNota_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkCancelarNota_ProxyNFSeThema::ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) {
  return aComponente->ObterCodigoIBGE();
}

std::string TqbkCancelarNota_ProxyNFSeThema::RetornaXPathSucessoCancelamento() {
  // Without a stored component the code is empty, strtoll gives 0, and the general selection below
  // applies. A code that does not begin with a number ends the same way without an exception.
  const std::string codigo = componente_ ? fb::trim(componente_->ObterCodigoIBGE()) : std::string();
  const long long numero = std::strtoll(codigo.c_str(), nullptr, 10);
  // "not(node())" demands a MensagemRetorno with no text or child at all. From there the path
  // climbs to the parent of the list and looks for a DataHoraCancelamento anywhere below it.
  if (numero == 4311403 || numero == 4322608)
    return "//*[local-name()=\"ListaMensagemRetorno\"]/*[local-name()=\"MensagemRetorno\" and not(node())]/../.."
           "//*[local-name()=\"DataHoraCancelamento\"]";
  // The text must be exactly "OK". Three steps up from Mensagem, the path looks for an
  // InfPedidoCancelamento whose Numero has text.
  return "//*[local-name()=\"Mensagem\" and text()= \"OK\"]/../../..//*[local-name()=\"InfPedidoCancelamento\"]"
         "//*[local-name()=\"Numero\" and text() != \"\"]";
}

std::string TqbkConsultarLote_ProxyNFSeThema::MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente,
                                                                        const std::string& aResposta) {
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  // The summary as the base builds it, its "&" written "&amp;": the proxy front unescapes what it
  // returns once more, and a note text holding an escaped "<" would otherwise cut the document.
  return TqbkConsultarLote_ProxyNFSeAbrasf::MontarRetornoConsultaLote(aComponente, aResposta);
}

}  // namespace fb::nfse::thema
