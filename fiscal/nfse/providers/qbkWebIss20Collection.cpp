/*
 * Builds the requests of an ABRASF 2.x service and classifies its replies, changing the base
 * commands only where this family differs. Registration adds the base rows and then the rows
 * below. A query command reads its parameters, fills a template by position and puts the result in
 * an envelope. Log identifiers are then read back from the message carried inside that finished
 * request. The proxies judge replies through ValorXPath and TemValor, which turn text that does
 * not load into an empty value, so a classification goes on instead of stopping with an exception.
 */
#include "fiscal/nfse/providers/qbkWebIss20Collection.h"

#include <exception>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::webiss20 {

namespace {


// Replaces the first occurrence only.
std::string substituirPrimeira(const std::string& aTexto, const std::string& aDe, const std::string& aPara) {
  const auto p = aTexto.find(aDe);
  if (p == std::string::npos) return aTexto;
  // With a match at 4 and a three-character aDe, characters 0 to 3 stay, aPara follows, and the
  // copy resumes at character 7.
  return aTexto.substr(0, p) + aPara + aTexto.substr(p + aDe.size());
}

// A document as "Cnpj.xml" (14 characters once its mask is taken away) or "Cpf.xml" (11), filled
// with the document without its mask (the schema takes digits only); any other length: empty.
std::string documentoServicoPrestado(TqbkCustomNFSe* aComponente, const std::string& aDocumento) {
  // The length is judged after the mask is gone: a company document typed with its punctuation has
  // 18 characters and still counts as 14.
  const std::string digitos = fb::engine::RemoveMaskChars(aDocumento);
  const char* nome = digitos.size() == 14 ? "Cnpj.xml" : digitos.size() == 11 ? "Cpf.xml" : nullptr;
  // Returning empty instead of throwing lets a query without a taker go out with that place of the
  // template blank.
  if (!nome) return {};
  return TqbkCustomNFSe::PreencherTemplate(aComponente->LoadTemplate(nome), nome, fb::xml::escapeText(digitos));
}

// An empty registration yields no element at all, so the request does not carry an empty tag. A
// filled one is escaped here, which is why callers pass the raw text.
std::string elementoInscricao(const std::string& aInscricao) {
  return aInscricao.empty() ? std::string() : "<InscricaoMunicipal>" + fb::xml::escapeText(aInscricao) + "</InscricaoMunicipal>";
}

}  // namespace

// ---- the shapes ------------------------------------------------------------------------------------

std::string BlocoDocumento(TqbkCustomNFSe* aComponente) {
  // Line breaks are taken out after the fill, so the block can go as one value into a template
  // that is already on a single line.
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(MontarFragmentoDocumento(aComponente, aComponente->GetCNPJ()));
}

std::string PreencherSemQuebras(TqbkCustomNFSe* aComponente, const std::string& aNome,
                                const std::vector<std::string>& aValores) {
  // The breaks are removed from the template before the values go in, so a value's own line breaks
  // are not touched here. Values are matched by position: a caller that changes their order
  // changes which field each one fills.
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

std::string IdentificadorDadosMsg(const std::string& aXml, const std::string& aElemento,
                                  const std::function<std::string(const std::string&)>& aBase) {
  std::string mensagem;
  try {
    // The element is matched by local name, so a namespace prefix on it makes no difference. Its
    // text is the message itself, carried as character data, which an XPath over the outer request
    // could not look into.
    if (!LerValorXPath(aXml, "//*[local-name()=\"" + aElemento + "\"]", mensagem)) return {};
  } catch (const std::exception&) {
    return {};
  }
  // The message is handed on as a document of its own. This call stands outside the try, so an
  // exception from aBase reaches the caller, while a failure to read the outer request gives an
  // empty identifier.
  return aBase(mensagem);
}

std::string DelimitarListaRps(const std::string& aXml, const std::string& aDelimitador) {
  if (aDelimitador.empty()) return aXml;
  // The patterns stop at the tag name without its closing bracket, so an Rps with attributes
  // matches too. They need the tags to touch: white space between them leaves that place without a
  // delimiter. Three adjacent RPS receive four delimiters, one before the first, two between them
  // and one after the last.
  std::string r = substituirPrimeira(aXml, "<ListaRps><Rps", "<ListaRps>" + aDelimitador + "<Rps");
  r = fb::replaceAll(r, "</Rps><Rps", "</Rps>" + aDelimitador + "<Rps");
  return substituirPrimeira(r, "</Rps></ListaRps>", "</Rps>" + aDelimitador + "</ListaRps>");
}

bool TemValor(const std::string& aXml, const std::string& aXPath) { return !ValorXPath(aXml, aXPath).empty(); }

bool MensagemDeEsquema(const std::string& aTexto) {
  // Both words must be present, in either order and at any distance from each other.
  return fb::ifind(aTexto, "MensagemRetorno") != std::string::npos && fb::ifind(aTexto, "Element ") != std::string::npos;
}

std::string ValorXPath(const std::string& aXml, const std::string& aXPath) {
  std::string v;
  // A reply that is plain text or broken XML ends up as an empty value. ClassificarRetornoLote
  // relies on this: it finds no note and no code in such a reply, and goes on to search the raw
  // text.
  try {
    if (!LerValorXPath(aXml, aXPath, v)) return {};
  } catch (const std::exception&) {
    return {};
  }
  return v;
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasWebIss20() {
  // ConsultarNota_ViaProxy is the one row that uses a base command unchanged; the other ten create
  // classes declared in this unit's header.
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSWebIss20>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeWebIss20>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsWebIss20>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeWebIss20>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaWebIss20>(), true},
      {"ConsultarNFSeServicoPrestado", Comando<TqbkConsultarNFSeServicoPrestado>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLWebIss20>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeWebIss20>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeWebIss20>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeWebIss20>(), true},
  };
}

void TqbkWebIss20Collection::RegisterItems() {
  // The base rows are registered before this collection's own; keep that order when adding rows.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasWebIss20());
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

std::string TqbkEnviarLoteRPSWebIss20::RetornaNomeServico() {
  // Any other setting of the synchronous option leaves the service name to the base command.
  return EnvioSincrono() ? std::string(kRecepcionarLoteRpsSincrono) : TqbkEnviarLoteRPSAbrasf22::RetornaNomeServico();
}

// Unlike the service name above, this does not look at the synchronous option.
std::string TqbkEnviarLoteRPSWebIss20::RetornaSoapActionName() { return kRecepcionarLoteRpsSincrono; }

// ---- ConsultarNFSe -----------------------------------------------------------------------------------

std::vector<std::string> TqbkConsultarNFSeWebIss20::ValoresConsultaNumero(TqbkCustomNFSe* aComponente,
                                                                           const std::string& aNumero) {
  // The number fills both ends of the range, so asking for note 15 queries from 15 to 15. It
  // arrives already escaped. A derived provider whose template has other fields or another order
  // overrides this method and keeps MontarXMLEnvio as it is.
  return {BlocoDocumento(aComponente), aComponente->GetInscricaoMunicipal(), aNumero, aNumero};
}

std::string TqbkConsultarNFSeWebIss20::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  // The required number is checked outside the ComoExcecaoNFSe block, so a missing one is reported
  // just as GetValueChecked raises it.
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  return ComoExcecaoNFSe([&] {
    const std::string x = PreencherSemQuebras(aComponente, RetornaNomeArquivoTemplate(),
                                              ValoresConsultaNumero(aComponente, fb::xml::escapeText(numero)));
    // TratarXmlEntrada works on the bare message, so it has to run before the envelope is put
    // around it.
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarNFSeWebIss20::ObterIdentificadorEnvio(const std::string& aXml) {
  // The lambda names the base class explicitly. A plain call would be dispatched to this override
  // again and recurse without end.
  return IdentificadorDadosMsg(aXml, RetornaElementoDadosMsg(),
                               [this](const std::string& m) { return TqbkConsultarNFSeAbrasf::ObterIdentificadorEnvio(m); });
}

// Reading the start of the range is enough, because ValoresConsultaNumero puts the same number at
// both ends.
std::string TqbkConsultarNFSeWebIss20::RetornaXPathNumeroNfse() { return "//*[local-name()=\"NumeroNfseInicial\"]"; }

// ---- ConsultarNFSePorRPS -------------------------------------------------------------------------

std::string TqbkConsultarNFSePorRpsWebIss20::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string serie = Parametros().GetValue("SerieRPS");
  const std::string tipo = Parametros().GetValue("TipoRPS");
  return ComoExcecaoNFSe([&] {
    // Here the document block and the registration come after the RPS fields, whereas
    // ConsultarNFSe puts them first; the lists follow their templates and are not interchangeable.
    const std::string x =
        PreencherSemQuebras(aComponente, RetornaNomeArquivoTemplate(),
                            {numero, serie, tipo, BlocoDocumento(aComponente), aComponente->GetInscricaoMunicipal()});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarNFSePorRpsWebIss20::ObterIdentificadorEnvio(const std::string& aXml) {
  // The base reads number, series and type from the inner message, so a header placed before it in
  // the request cannot supply them.
  return IdentificadorDadosMsg(aXml, RetornaElementoDadosMsg(), [this](const std::string& m) {
    return TqbkConsultarNFSePorRpsAbrasf::ObterIdentificadorEnvio(m);
  });
}

// ---- CancelarNFSe --------------------------------------------------------------------------------

std::string TqbkCancelarNFSeWebIss20::ObterIdentificadorEnvio(const std::string& aXml) {
  return IdentificadorDadosMsg(aXml, RetornaElementoDadosMsg(), [this](const std::string& m) {
    return TqbkCancelarNFSeAbrasf22::ObterIdentificadorEnvio(m);
  });
}

// ---- RetornaStringQuebraDeLinha --------------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaWebIss20::RetornaQuebraDeLinhaPadrao() {
  // Without a component there is no city to compare, and the general break below applies.
  if (Componente() && fb::iequals(Componente()->GetCidade(), "Niteroi")) return "\\s\\n";
  // The break is already escaped, so inside an XML text it stays text and does not become an
  // element.
  return "&lt;br /&gt;";
}

// ---- ConsultarNFSeServicoPrestado ----------------------------------------------------------------

TqbkConsultarNFSeServicoPrestado::TqbkConsultarNFSeServicoPrestado()
    : TqbkConsultarNFSeAbrasf22({"ConsultarNFSeServicoPrestado", "consultar_nfse_", "ConsultarNfseServicoPrestado",
                                 "ConsultarNotasPrestadas.xml", 8,
                                 std::vector<std::string>{"TomadorCPFCNPJ", "TomadorIM", "DataInicial", "DataFinal",
                                                          "Pagina"},
                                 ""}) {}

// Collects the parameters first, then builds the pieces, the request and the envelope in that
// order. It fills its own envelope template and calls neither TratarXmlEntrada nor EnveloparSoap,
// so a change to those two does not reach this query.
std::string TqbkConsultarNFSeServicoPrestado::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string cnpj = aComponente->GetCNPJ();
  const std::string im = aComponente->GetInscricaoMunicipal();
  TqbkParams& p = Parametros();
  const std::string dataInicial = p.GetValue("DataInicial"), dataFinal = p.GetValue("DataFinal");
  const std::string tomador = p.GetValue("TomadorCPFCNPJ"), tomadorIM = p.GetValue("TomadorIM");
  const std::string pagina = p.GetValue("Pagina");
  return ComoExcecaoNFSe([&] {
    // The document and registration pieces are finished markup, escaped when they were built; only
    // plain values such as the dates and the page are escaped in this method.
    const std::string documentoTomador = documentoServicoPrestado(aComponente, tomador);
    const std::string inscricaoTomador = elementoInscricao(tomadorIM);
    const std::string periodo =
        TqbkCustomNFSe::PreencherTemplate(aComponente->LoadTemplate("PeriodoCompetencia.xml"), "PeriodoCompetencia.xml",
                                          fb::xml::escapeText(dataInicial), fb::xml::escapeText(dataFinal));
    const std::string nome = RetornaNomeArquivoTemplate();
    const std::string modelo = aComponente->LoadTemplate(nome);
    const std::string paginaTexto = fb::xml::escapeText(pagina);
    // Both branches supply the same six positions: document, registration, period, taker document,
    // taker registration, page. A blank or all-spaces company CNPJ puts the taker's pair in
    // positions one and two, and positions four and five hold the taker in either case.
    const std::string pedido =
        fb::trim(cnpj).empty()
            ? TqbkCustomNFSe::PreencherTemplate(modelo, nome, documentoTomador, inscricaoTomador, periodo,
                                                documentoTomador, inscricaoTomador, paginaTexto)
            : TqbkCustomNFSe::PreencherTemplate(modelo, nome, documentoServicoPrestado(aComponente, cnpj),
                                                elementoInscricao(im), periodo, documentoTomador, inscricaoTomador,
                                                paginaTexto);
    const char* const envelope = "envelope_soapTomadas.xml";
    // Only the envelope is compacted, and before the fill, so the request goes in with the spacing
    // its own template gave it.
    return TqbkCustomNFSe::PreencherTemplate(fb::engine::CompactXml(aComponente->LoadTemplate(envelope)), envelope,
                                             pedido);
  });
}

// ---- signing and generation ------------------------------------------------------------------------

void TqbkAssinarXMLWebIss20::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  TqbkAssinarXMLAbrasf22::ConfigurarAssinador(aAssinador, aComponente);
  // Set after the base configuration, so that this value is the one left on the signer.
  aAssinador->ModoAssinatura2 = 3;
}

std::string TqbkGerarXMLPorTX2_ProxyNFSeWebIss20::LerDelimitador() {
  // Stays empty when the Extras give no delimiter, and DelimitarListaRps then returns the lot
  // unchanged.
  std::string delimitador;
  LerParametroExtra(Parametros().GetValue("Extras"), "Delimitador", false, delimitador);
  return delimitador;
}

std::string TqbkGerarXMLPorTX2_ProxyNFSeWebIss20::RealizarDelimitacaoLoteRps(const std::string& aXml) {
  // The delimiter comes through a virtual method, so a derived provider can read it from elsewhere
  // and keep the placement rule.
  return DelimitarListaRps(aXml, LerDelimitador());
}

// ---- ConsultarLote_ViaProxy --------------------------------------------------------------------------

std::string TqbkConsultarLote_ProxyNFSeWebIss20::MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente,
                                                                           const std::string& aResposta) {
  // The 1.x summary: the family's header is its own rule's, not the reply's Situacao.
  return TqbkConsultarLote_ProxyNFSeAbrasf::MontarRetornoConsultaLote(aComponente, aResposta);
}

void TqbkConsultarLote_ProxyNFSeWebIss20::ClassificarRetornoLote(TqbkCustomNFSe*, const std::string& aXml,
                                                                 std::string& aTipo, std::string& aSituacao) {
  // The order of the tests is the rule: a note number settles the result even if errors are listed
  // beside it. Every path assigns both outputs, so the caller's earlier values do not survive.
  if (TemValor(aXml, RetornaXPathNumeroNfseLote())) {
    aTipo = "LoteNotas";
    aSituacao = "4";
    return;
  }
  const std::string codigo = ValorXPath(aXml, RetornaXPathCodigoErro());
  if (!codigo.empty()) {
    aTipo = "ListaErros";
    // A lot answered with "E178" gets "2", the same situation as the not-ready text below; a code
    // such as "E10" gets "3".
    aSituacao = codigo == "E178" ? "2" : "3";
  } else if (aXml.find(kServidorNaoProcessou) != std::string::npos) {
    // This text is looked for in the raw reply, because such an answer carries no error code to
    // select.
    aTipo = "ListaErros";
    aSituacao = "2";
  } else {
    aTipo = "undefined";
    aSituacao = "1";
  }
}

// ---- EnviarSincrono_ViaProxy -----------------------------------------------------------------------

std::string TqbkEnviarSincrono_ProxyNFSeWebIss20::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                        const std::string& aResposta,
                                                                        TqbkCollectionItem* aComando) {
  // The success test and the summary both use the treated text, not the reply as received.
  const std::string texto = TratarRespostaSincrona(aComponente, aResposta);
  if (SucessoSincrono(texto)) return MontarRetornoEnvioSincrono(aComponente, texto);
  // The failure result is built from the command alone; the treated text is not passed on.
  return RetornoSemProtocolo(aComando);
}

bool TqbkEnviarSincrono_ProxyNFSeWebIss20::SucessoSincrono(const std::string& aTexto) {
  // A code together with a note is a success, and a code without a note is a failure. With no code
  // the second test is not evaluated.
  return !TemValor(aTexto, RetornaXPathCodigoErro()) || TemValor(aTexto, kXPathCompNfse);
}

}  // namespace fb::nfse::webiss20
