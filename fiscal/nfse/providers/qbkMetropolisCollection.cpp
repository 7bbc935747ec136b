/*
 * Lays a set of commands over the ABRASF 1.x rows, most of them changed to look inside the text
 * that nfseDadosMsg carries. Two ways of reading it are used: ExtrairNfseDadosMsg parses the whole
 * text as XML, while the cancellation works on character positions found by spanNfseDadosMsg, so
 * that what surrounds the message is not rewritten. A cancellation reads its values, fills the
 * template, takes the message out, signs it, puts it back and only then builds the envelope. That
 * order has to stay, since the signature covers the message in its unwrapped form.
 */
#include "fiscal/nfse/providers/qbkMetropolisCollection.h"

#include <memory>
#include <regex>
#include <string>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkMensagemEmbrulhada.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::metropolis {

namespace {

// Nine characters long: the literal 9 in spanNfseDadosMsg and TextoNfseDadosMsg is this length and
// has to change with it.
const char* const kCData = "<![CDATA[";

// The span of the content of the first nfseDadosMsg element (any prefix) in a text; false when
// there is none.
bool spanNfseDadosMsg(const std::string& aTexto, std::size_t& aInicio, std::size_t& aFim) {
  // Group 1 is the prefix with its colon, such as "ws:", or empty. Attributes must start with
  // white space, so a longer name that merely begins with nfseDadosMsg does not match.
  static const std::regex abre("<([A-Za-z_][\\w.-]*:)?nfseDadosMsg(\\s[^>]*)?>");
  std::smatch m;
  if (!std::regex_search(aTexto, m, abre)) return false;
  // In "<a><nfseDadosMsg>x</nfseDadosMsg></a>" the tag is at 3 and is 14 long, so the content
  // starts at 17 and aFim becomes 18, the "<" of the closing tag.
  aInicio = static_cast<std::size_t>(m.position(0) + m.length(0));
  // The closing tag must carry the same prefix as the opening one: "ws:" looks for
  // "</ws:nfseDadosMsg>".
  const std::string fecho = "</" + m[1].str() + "nfseDadosMsg>";
  // A CDATA section may hold anything but its end: look for the closing tag after it.
  std::size_t depois = aInicio;
  // White space is skipped only to recognise a CDATA section; aInicio does not move, so the span
  // still includes it.
  const std::size_t espacos = aTexto.find_first_not_of(" \t\r\n", aInicio);
  if (espacos != std::string::npos && aTexto.compare(espacos, 9, kCData) == 0) {
    const std::size_t fimCData = aTexto.find("]]>", espacos);
    // A CDATA section that never ends counts as no element at all.
    if (fimCData == std::string::npos) return false;
    depois = fimCData + 3;
  }
  aFim = aTexto.find(fecho, depois);
  // Without a closing tag aFim is npos, so callers may use the two positions only after a true
  // result.
  return aFim != std::string::npos;
}

std::string valorTag(const std::string& aXml, const char* aNome) {
  std::string valor;
  // The result of LerValorXPath is dropped: callers tell a missing tag only by an empty value, the
  // same as a tag that is there but empty.
  LerValorXPath(aXml, std::string("//*[local-name()=\"") + aNome + "\"]", valor);
  return valor;
}

}  // namespace

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasMetropolis() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSMetropolis>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeMetropolis>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsMetropolis>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaMetropolis>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLAbrasf22>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeMetropolis>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsMetropolis>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeMetropolis>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeMetropolis>(), true},
  };
}

void TqbkMetropolisCollection::RegisterItems() {
  // The inherited rows go in first, so that the collection's own come after them.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasMetropolis());
}

// ---- routines of the unit --------------------------------------------------------------------------

std::string ExtrairNfseDadosMsg(const std::string& aTexto) {
  // Only nullopt falls back to the whole text; an nfseDadosMsg that is present but empty gives an
  // empty message.
  return embrulho::ConteudoElemento(aTexto).value_or(aTexto);
}

std::string TextoNfseDadosMsg(const std::string& aRequisicao) {
  std::size_t inicio = 0, fim = 0;
  if (!spanNfseDadosMsg(aRequisicao, inicio, fim)) return {};
  // Trimmed so that line breaks between the tag and the CDATA section in a template do not hide
  // its marker.
  const std::string conteudo = fb::trim(aRequisicao.substr(inicio, fim - inicio));
  if (fb::startsWith(conteudo, kCData)) {
    const std::size_t f = conteudo.find("]]>");
    // With "<![CDATA[<a/>]]>" the end marker is at 13, so 13 - 9 = 4 characters are taken from
    // position 9: "<a/>". They are copied as they stand, with no unescaping.
    return conteudo.substr(9, f == std::string::npos ? std::string::npos : f - 9);
  }
  return fb::engine::DesescaparXml(conteudo);
}

std::string SubstituirNfseDadosMsg(const std::string& aRequisicao, const std::string& aMensagem,
                                   const std::string& aModelo) {
  std::size_t inicio = 0, fim = 0;
  if (!spanNfseDadosMsg(aRequisicao, inicio, fim))
    throw EqbkNFSeException("O modelo \"" + aModelo + "\" não tem o elemento nfseDadosMsg com o pedido de cancelamento.");
  const std::string conteudo = fb::trim(aRequisicao.substr(inicio, fim - inicio));
  // The signed order is put in as the template held it; it is never a format text.
  const std::string novo = fb::startsWith(conteudo, kCData) ? std::string(kCData) + aMensagem + "]]>"
                                                            : fb::xml::escapeText(aMensagem);
  // The span lies between the two tags, so both tags stay; white space around the old content goes
  // with it.
  return aRequisicao.substr(0, inicio) + novo + aRequisicao.substr(fim);
}

// An XML character reference to the carriage return, kept as text and not as the character itself.
std::string TqbkRetornaStringQuebraDeLinhaMetropolis::RetornaQuebraDeLinhaPadrao() { return "&#xd;"; }

// ---- the send and the queries ------------------------------------------------------------------------

void TqbkEnviarLoteRPSMetropolis::GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                                                     const std::string& aResposta) {
  // The inherited routine gets the inner message because in the request the RPS are text, not
  // elements it could find. The reply is passed on untouched.
  TqbkEnviarLoteRPSAbrasf::GerarPonteirosRps(aComponente, ExtrairNfseDadosMsg(aRequisicao), aResposta);
}

std::string TqbkEnviarLoteRPSMetropolis::ObterIdentificadorEnvio(const std::string& aXml) {
  // Inside a CDATA section the message is plain text to an XPath; with the markers gone its tags
  // become elements that valorTag can find.
  const std::string xml = fb::engine::RemoveCData(aXml);
  const std::string lote = valorTag(xml, "NumeroLote");
  return lote.empty() ? valorTag(xml, "Numero") : lote;
}

std::string TqbkConsultarNFSePorRpsMetropolis::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string xml = fb::engine::RemoveCData(aXml);
  const std::string numero = valorTag(xml, "Numero");
  // Without a number there is no identifier, rather than a name made of dashes. Number 15, series
  // A and type 1 give "15-A-1"; a missing series gives "15--1".
  if (numero.empty()) return {};
  return numero + "-" + valorTag(xml, "Serie") + "-" + valorTag(xml, "Tipo");
}

std::string TqbkConsultarLoteRpsMetropolis::ObterIdentificadorEnvio(const std::string& aXml) {
  return valorTag(fb::engine::RemoveCData(aXml), "Protocolo");
}

// ---- the cancellation ------------------------------------------------------------------------------

TqbkValoresCancelamento LerValoresCancelamento(TqbkCancelarNFSeAbrasf22& aComando, TqbkCustomNFSe* aComponente) {
  std::string numero, codigo;
  // The parameters are read outside ComoExcecaoNFSe so that a missing one keeps its own exception
  // type; moved inside, it would be converted like the other failures.
  aComando.Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string ibge = aComando.Parametros().GetValue("CodigoMunicipioIBGE");
  aComando.Parametros().GetValueChecked("CodigoCancelamento", true, codigo, std::string());
  const std::string inscricao = aComponente->GetInscricaoMunicipal();
  return ComoExcecaoNFSe([&] {
    if (ibge.empty()) ibge = aComponente->ObterCodigoIBGE();
    // Asked of the command passed in, so each command using this function sets its own default:
    // for TqbkCancelarNFSeMetropolis a code of "0" or " 0 " becomes "2".
    if (fb::trim(codigo) == "0") codigo = aComando.RetornaCodigoCancelamentoPadrao();
    const std::string cnpj = aComponente->GetCNPJ();
    // Any length other than 14 takes the Cpf.xml block, an empty document included.
    const char* const nomeDocumento = cnpj.size() == 14 ? "Cnpj.xml" : "Cpf.xml";
    const auto texto = [](const std::string& v) { return fb::xml::escapeText(v); };
    TqbkValoresCancelamento v;
    v.numero = texto(numero);
    // This block is markup, so only the document number inside it is escaped; escaping the whole
    // would turn its tags into text.
    v.documento = TqbkCustomNFSe::RemoverQuebrasDeLinha(
        TqbkCustomNFSe::PreencherTemplate(aComponente->LoadTemplate(nomeDocumento), nomeDocumento, texto(cnpj)));
    v.inscricao = texto(inscricao);
    v.ibge = texto(ibge);
    v.codigo = texto(codigo);
    return v;
  });
}

std::string TqbkCancelarNFSeMetropolis::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const TqbkValoresCancelamento v = LerValoresCancelamento(*this, aComponente);
  return ComoExcecaoNFSe([&] {
    const std::string nome = RetornaNomeArquivoTemplate();
    // Line breaks are taken out of the template before it is filled, so the values themselves are
    // not altered. Values go in by position and must keep the order of the template's
    // placeholders.
    const std::string requisicao =
        TqbkCustomNFSe::PreencherTemplate(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome,
                                          "C1", v.numero, v.documento, v.inscricao, v.ibge, v.codigo);
    std::size_t inicio = 0, fim = 0;
    // Checked before the certificate is used. TextoNfseDadosMsg returns an empty text both for a
    // missing element and for an empty one, so it could not tell them apart.
    if (!spanNfseDadosMsg(requisicao, inicio, fim))
      throw EqbkNFSeException("O modelo \"" + nome + "\" não tem o elemento nfseDadosMsg com o pedido de cancelamento.");
    const std::string pedido = AssinarPedidoCancelamento(aComponente, TextoNfseDadosMsg(requisicao));
    return EnveloparSoap(aComponente, SubstituirNfseDadosMsg(requisicao, pedido, nome));
  });
}

std::string TqbkCancelarNFSeMetropolis::AssinarPedidoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // A new signer for each call, released on return, so none of these settings carries over to
  // another signature.
  const auto assinador = std::make_unique<TqbkQuoin>();
  assinador->UsarCertificadoDe(aComponente);
  assinador->RemoverAcentos = false;
  assinador->TipoNo = 4;  // the element is named on the signer itself
  assinador->Assinador().SetNomeElemento("InfPedidoCancelamento");
  assinador->IdTag = "id";
  assinador->ModoAssinatura2 = 3;
  assinador->ModoAssinatura = 0;
  // The reference must equal the identifier MontarXMLEnvio gives the template as its first value;
  // change both together.
  return assinador->Assinar(aXml, "C1");
}

std::string TqbkCancelarNFSeMetropolis::ObterIdentificadorEnvio(const std::string& aXml) {
  std::size_t inicio = 0, fim = 0;
  if (!spanNfseDadosMsg(aXml, inicio, fim)) return {};
  // The XPath runs on the message taken out of its wrapper, since in the request itself the order
  // is only text.
  return TextoXPathEnvio(TextoNfseDadosMsg(aXml), ComandoIdentificadorCancelamento());
}

std::string TqbkCancelarNFSeMetropolis::RetornaCodigoCancelamentoPadrao() { return "2"; }

// ---- print register and proxies ------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeMetropolis::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj,
                                                                       const std::string& aNumero,
                                                                       const std::string& aSerie,
                                                                       const std::string& aTipo) {
  return TqbkGerarRegisterXmlNFSeAbrasf::ObterRpsDoArquivoDeLog(ExtrairNfseDadosMsg(aLog), aCnpj, aNumero, aSerie,
                                                                aTipo);
}

void TqbkConsultarNota_ProxyNFSeMetropolis::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the common base item directly and bypasses the inherited note query, so that query is
  // never run: the command ends in an exception.
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.");
}

void TqbkConsultarLote_ProxyNFSeMetropolis::ClassificarRetornoLote(TqbkCustomNFSe* aComponente,
                                                                   const std::string& aXml, std::string& aTipo,
                                                                   std::string& aSituacao) {
  // The inherited classification comes first, and a lot it finds to hold notes is final. Otherwise
  // the message below, even as part of a longer Mensagem, replaces whatever was decided; without
  // it the inherited result stands.
  TqbkConsultarLote_ProxyNFSeAbrasf::ClassificarRetornoLote(aComponente, aXml, aTipo, aSituacao);
  if (aTipo == "LoteNotas") return;
  std::string mensagem;
  if (LerValorXPath(aXml, "//*[local-name()=\"Mensagem\"]", mensagem) &&
      fb::ifind(mensagem, kProtocoloNaoProcessado) != std::string::npos) {
    aTipo = "ListaErros";
    aSituacao = "2";
  }
}

}  // namespace fb::nfse::metropolis
