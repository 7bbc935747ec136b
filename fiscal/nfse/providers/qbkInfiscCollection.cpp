/*
 * Implements the NFS-e commands of the INFISC standard, from building requests to reading replies
 * and reprinting notes. A request usually takes its parameters, fills a city template, has the
 * order signed by AssinarPedidoInfisc and is then placed in a SOAP envelope; the signed part must
 * be complete before it is wrapped. Proxy commands prepare the lot or turn the reply into a small
 * result document with a header. Issuer CNPJ, note number and model identify a note: the send
 * command builds pointer keys from them, and the register command uses the same three to find the
 * sent note in the logs.
 */
#include "fiscal/nfse/providers/qbkInfiscCollection.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::infisc {

namespace fs = std::filesystem;

namespace {

// The element name has a hyphen. Input may carry it as "NFS_e", which has to be rewritten before
// this path can find anything.
const char* const kXPathNfse = "//*[local-name()=\"NFS-e\"]";
// Shared by the direct and the proxy send, so both read the same element as the lot's protocol.
const char* const kXPathCLote = "//*[local-name()=\"confirmaLote\"]/*[local-name()=\"cLote\"]";
const char* const kMensagemNaoSuportada = "Essa operação não é suportada para cidades do padrão INFISC";

// Callers treat an empty result as "not given" and put their own default in its place.
std::string parametroInfisc(TqbkCollectionItem& aItem, const char* aNome, bool aObrigatorio) {
  std::string v;
  aItem.Parametros().GetValueChecked(aNome, aObrigatorio, v, std::string());
  return v;
}

// A template of the city, filled; without its line breaks when aSemQuebras.
std::string modeloInfisc(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores,
                         bool aSemQuebras = true) {
  std::string t = aComponente->LoadTemplate(aNome);
  // Breaks are taken out of the template before the values go in, so this step cannot alter a line
  // break inside a value.
  if (aSemQuebras) t = TqbkCustomNFSe::RemoverQuebrasDeLinha(t);
  return TqbkCustomNFSe::PreencherTemplateArgs(t, aNome, aValores);
}

// The first child element of aNo named aNome (null when none).
fb::xml::Node filhoInfisc(const fb::xml::Node& aNo, const std::string& aNome) {
  // Looks at direct children only, so an element of the same name deeper down is not returned. A
  // null node gives null, which lets callers chain lookups without checking each step.
  if (!aNo) return {};
  for (const fb::xml::Node& f : aNo.childElements())
    if (f.localName() == aNome) return f;
  return {};
}

// The first descendant element of aNo named aNome, in document order (null when none).
fb::xml::Node descendenteInfisc(const fb::xml::Node& aNo, const std::string& aNome) {
  if (!aNo) return {};
  // Each child is tested before its own descendants, and those before the next sibling; that order
  // is what makes the result the first in the document.
  for (const fb::xml::Node& f : aNo.childElements()) {
    if (f.localName() == aNome) return f;
    if (fb::xml::Node d = descendenteInfisc(f, aNome)) return d;
  }
  return {};
}

// An absent element and a blank one look the same to callers: both give an empty string.
std::string textoInfisc(const fb::xml::Node& aNo) { return aNo ? fb::trim(aNo.text()) : std::string(); }

// The issuer's CNPJ of one NFS-e element: its emit's, else its prest's (empty when neither).
std::string cnpjEmitente(const fb::xml::Node& aNfse) {
  const fb::xml::Node inf = descendenteInfisc(aNfse, "infNFSe");
  // The order sets the precedence: prest is tried only when emit is missing or its CNPJ is blank.
  for (const char* parte : {"emit", "prest"})
    if (std::string c = textoInfisc(descendenteInfisc(descendenteInfisc(inf, parte), "CNPJ")); !c.empty()) return c;
  return {};
}

// nNFS-e or mod of one NFS-e element (its infNFSe/Id child); empty when absent.
std::string valorId(const fb::xml::Node& aNfse, const std::string& aNome) {
  // The last step takes a direct child of Id, while infNFSe and Id themselves may sit at any
  // depth.
  return textoInfisc(filhoInfisc(descendenteInfisc(descendenteInfisc(aNfse, "infNFSe"), "Id"), aNome));
}

// Lets numbers be compared whatever their padding: "000000123" gives "123". A text of zeros only
// gives an empty string, so "0" and "000" also compare equal.
std::string semZerosEsquerda(const std::string& aTexto) {
  const std::size_t p = aTexto.find_first_not_of('0');
  return p == std::string::npos ? std::string() : aTexto.substr(p);
}

// A number of a disablement: digits only, blanks around allowed. A disablement cannot be undone,
// so a text such as "12x" or "1e3" is refused whole, never read up to its first other character.
long long numeroInutilizacao(const std::string& aTexto) {
  const std::string t = fb::trim(aTexto);
  // The digits-only test runs before parsing, so a sign is refused as well: " 12 " gives 12, "-5"
  // throws. Digits that parseInteger cannot turn into a number end in the same error.
  const std::optional<long long> n =
      !t.empty() && t.find_first_not_of("0123456789") == std::string::npos ? fb::parseInteger(t) : std::nullopt;
  if (!n) throw EqbkNFSeException(fb::formatMessage("'%s' is not a valid integer value", aTexto));
  return *n;
}

// A range order without the bounds the caller left blank: the numbers and dates of a range are
// optional, and an empty date is no date, so an empty element would make the whole order invalid.
std::string semLimitesVazios(std::string aPedido) {
  // Removes only the exact pair of tags with nothing between them:
  // "<notaInicial>5</notaInicial><notaFinal></notaFinal>" keeps just its first element. A signed
  // order must pass through here before signing, since a later removal would change what the
  // signature covers.
  for (const char* nome : {"notaInicial", "notaFinal", "emissaoInicial", "emissaoFinal"})
    aPedido = fb::replaceAll(aPedido, std::string("<") + nome + "></" + nome + ">", "");
  return aPedido;
}

bool contemSemCaixa(const std::string& aTexto, std::string_view aParte) {
  return fb::ifind(aTexto, aParte) != std::string::npos;
}

}  // namespace

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasInfisc() {
  // These names are how commands reach one another: signing, for instance, runs
  // "GerarAssinaturaAdicional" by name, so renaming that row breaks it. Signing and number
  // disablement each serve both their direct and their proxy name with one class, while rows with
  // an Abrasf class use the shared command unchanged.
  return {
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaInfisc>()},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeInfisc>()},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeInfisc>()},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeInfisc>()},
      {"CorrigirXml", Comando<TqbkCorrigeXmlAbrasf>()},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf>()},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeInfisc>()},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRpsAbrasf>()},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeInfisc>()},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeInfisc>()},
      {"InutilizarNumeracao_ViaProxy", Comando<TqbkInutilizaInfisc>()},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>()},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>()},
      {"AssinarXML", Comando<TqbkAssinar_ProxyNFSeInfisc>()},
      {"GerarAssinaturaAdicional", Comando<TqbkGerarAssinaturaAdicionalInfisc>()},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeInfisc>()},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsInfisc>()},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsInfisc>()},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeInfisc>()},
      {"ConsultarStatusNota", Comando<TqbkSituacaoNotaInfisc>()},
      {"ConsultarLotePng", Comando<TqbkConsultaLotePngInfisc>()},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSInfisc>()},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeInfisc>()},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbrasf>()},
      {"RetornaChave", Comando<TqbkRetornaChaveAbrasf>()},
      {"InutilizarNumeracao", Comando<TqbkInutilizaInfisc>()},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>()},
  };
}

void TqbkInfiscCollection::RegisterItems() {
  // Not the ABRASF 1.x list: only the collection's own rows.
  TqbkNFSeCollection::RegisterItems();
  AdicionarLinhas(LinhasInfisc());
}

// Makes a reply parseable when its message texts contain angle brackets. Once the body is
// unescaped, such brackets would read as markup, so they are dropped inside each mot and
// everything else is copied as it stands.
std::string TqbkInfiscCollection::CorrigirMensagensRetorno(const std::string& aTexto) {
  std::string texto = TqbkCustomNFSe::DesescaparXml(ExtrairCorpoSoap(aTexto));
  // An XML declaration may stand only at the start of a document, so one carried inside the body
  // has to go. Only the first with exactly this spelling is removed here.
  if (const std::size_t p = texto.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"); p != std::string::npos)
    texto.erase(p, std::string_view("<?xml version=\"1.0\" encoding=\"UTF-8\"?>").size());
  std::string r;
  r.reserve(texto.size());
  std::size_t i = 0;
  while (i < texto.size()) {
    // Matches the plain tag alone; a mot with a prefix or attributes is copied through unchanged.
    if (texto.compare(i, 5, "<mot>") == 0) {
      const std::size_t fim = texto.find("</mot>", i + 5);
      // A mot that is never closed: the rest of the text as it is.
      if (fim == std::string::npos) {
        r.append(texto, i, std::string::npos);
        break;
      }
      // The offsets 5 and 6 used here are the lengths of "<mot>" and "</mot>".
      std::string conteudo = texto.substr(i + 5, fim - i - 5);
      // Only the brackets go and the words stay: "<mot>Campo <vServ> vazio</mot>" becomes
      // "<mot>Campo vServ vazio</mot>".
      std::erase_if(conteudo, [](char c) { return c == '<' || c == '>'; });
      r += "<mot>" + conteudo + "</mot>";
      i = fim + 6;
      continue;
    }
    r += texto[i++];
  }
  return r;
}

// ---- signing -------------------------------------------------------------------------------------

std::string TqbkQuoinInfisc::TratarCaracteres(const std::string& aXml) {
  // With TratarTexto off, the text is signed exactly as received; that is for callers that have
  // already treated the characters.
  return TratarTexto ? TqbkQuoin::TratarCaracteres(aXml) : aXml;
}

void TqbkQuoinInfisc::ConfigurarServidor() {
  TqbkQuoin::ConfigurarServidor();
  // Set after the base configuration, so the element name given here is the last one applied.
  Assinador().SetNomeElemento(NomeElemento);
}

// The one signing routine for the orders and lots built here. aElemento names the element to sign,
// and aTratar tells whether the signer should still treat the characters. Each call makes its own
// signer, so no setting carries over from one order to the next.
std::string AssinarPedidoInfisc(TqbkCustomNFSe* aComponente, const std::string& aXml, const std::string& aElemento,
                                int aModo, bool aTratar) {
  const auto assinador = std::make_unique<TqbkQuoinInfisc>();
  assinador->UsarCertificadoDe(aComponente);
  // With signatures turned off the order comes back unchanged, and callers wrap and send it the
  // same way.
  if (!aComponente->GetConfiguracoesWebService().GerarAssinaturaXml) return aXml;
  // The element by its name: kind 4 names none, so the name given here is the one signed.
  assinador->TipoNo = 4;
  assinador->NomeElemento = aElemento;
  assinador->ModoAssinatura2 = 3;
  assinador->ModoAssinatura = aModo;
  assinador->IdTag.clear();
  assinador->RemoverAcentos = aComponente->GetRemoverAcentos();
  assinador->TratarTexto = aTratar;
  // Whatever standard exception the signer raises leaves as an NFS-e exception with the same
  // message, so callers have one type to handle.
  try {
    return assinador->Assinar(aXml, "vazio");
  } catch (const std::exception& e) {
    throw EqbkNFSeException(e.what());
  }
}

// The widths 14 and 9, the fill "0" and the order of the parts must stay equal to those
// ExtrairRpsDosArquivosDeLog uses to look for the pointer file; otherwise notes sent earlier could
// not be found for printing.
std::string ChavePonteiroInfisc(const std::string& aCnpj, const std::string& aNumero, const std::string& aModelo) {
  return fb::engine::ChavePonteiro({{aCnpj, 14, '0'}, {aNumero, 9, '0'}, {aModelo}});
}

std::string TqbkBaseInfiscItem::AssinarPedido(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                              const std::string& aElemento) {
  return AssinarPedidoInfisc(aComponente, aXml, aElemento);
}

// ---- own SOAP commands ---------------------------------------------------------------------------

TqbkSituacaoNotaInfisc::TqbkSituacaoNotaInfisc()
    : TqbkBaseInfiscItem(TqbkDadosSoap{"", "consulta_situacao_nota_", "", "ConsultarSituacaoNfse.xml", 4,
                                       std::vector<std::string>{"CNPJ", "ChaveAcesso"}}) {}

std::string TqbkSituacaoNotaInfisc::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Read outside the wrapper below, so an error about this required parameter leaves as it was
  // thrown.
  const std::string chave = parametroInfisc(*this, "ChaveAcesso", true);
  return ComoExcecaoNFSe([&] {
    std::string cnpj = parametroInfisc(*this, "CNPJ", false);
    // An empty parameter means the company configured in the component.
    if (cnpj.empty()) cnpj = aComponente->GetCNPJ();
    std::string x = EnveloparSoap(
        aComponente, TratarXmlEntrada(aComponente, modeloInfisc(aComponente, RetornaNomeArquivoTemplate(), {cnpj, chave})));
    // Done last, on the finished envelope, so it covers the template, the values and the wrapping
    // together.
    TratarQuebrasDeLinha(aComponente, x);
    return x;
  });
}

TqbkConsultaLotePngInfisc::TqbkConsultaLotePngInfisc()
    : TqbkBaseInfiscItem(TqbkDadosSoap{
          "", "consulta_lote_png_", "", "ConsultarLotePng.xml", 4,
          std::vector<std::string>{"CNPJ", "NumeroNfseInicial", "NumeroNfseFinal", "DataInicial", "DataFinal", "SerieNfse"}}) {}

std::string TqbkConsultaLotePngInfisc::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // This query is sent unsigned, so its text may still be changed at each step up to the envelope.
  return ComoExcecaoNFSe([&] {
    std::string cnpj = parametroInfisc(*this, "CNPJ", false);
    if (cnpj.empty()) cnpj = aComponente->GetCNPJ();
    // The first number is required, while the last number and both dates may be blank and then
    // lose their elements. The series is not among the elements semLimitesVazios drops, so a blank
    // one stays in the order as an empty element.
    const std::string inicial = parametroInfisc(*this, "NumeroNfseInicial", true);
    const std::string x = semLimitesVazios(
        modeloInfisc(aComponente, RetornaNomeArquivoTemplate(),
                     {cnpj, inicial, parametroInfisc(*this, "NumeroNfseFinal", false),
                      parametroInfisc(*this, "DataInicial", false), parametroInfisc(*this, "DataFinal", false),
                      parametroInfisc(*this, "SerieNfse", false)}));
    return TqbkCustomNFSe::RemoverQuebrasDeLinha(EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x)));
  });
}

TqbkInutilizaInfisc::TqbkInutilizaInfisc()
    : TqbkBaseInfiscItem(TqbkDadosSoap{
          "", "inutiliza_nfse", "", "InutilizarNfse.xml", 4,
          std::vector<std::string>{"CNPJContribuinte", "NumeroNfseInicial", "NumeroNfseFinal", "SerieNfse"}}) {}

// Disables a range of note numbers. Both bounds are checked before anything is built; the list of
// numbers is then placed in an order, the order is signed, and the signed order goes inside the
// ws:inutilizacao request.
std::string TqbkInutilizaInfisc::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    std::string cnpj = parametroInfisc(*this, "CNPJContribuinte", false);
    if (cnpj.empty()) cnpj = aComponente->GetCNPJ();
    // Date and time come from a single reading of the clock, so the pair stays consistent even if
    // midnight passes in between.
    const fb::DateTime agora = fb::DateTime::now();
    const std::string data = fb::formatDateTime("yyyy-mm-dd", agora);
    const std::string hora = fb::formatDateTime("hh:nn", agora);
    // The required values are all read before either number is parsed, so a missing one is
    // reported ahead of a malformed one.
    const std::string textoInicial = parametroInfisc(*this, "NumeroNfseInicial", true);
    const std::string textoFinal = parametroInfisc(*this, "NumeroNfseFinal", true);
    const std::string serie = parametroInfisc(*this, "SerieNfse", true);
    const long long inicial = numeroInutilizacao(textoInicial);
    const long long final_ = numeroInutilizacao(textoFinal);
    // Equal bounds are valid and disable one number. Past this check neither bound is negative and
    // the last is not below the first, so the subtraction that follows cannot overflow. That
    // difference is one less than the count, as 10 to 12 differ by 2 but hold three numbers, hence
    // the ">=" against the limit.
    if (final_ < inicial) throw EqbkNFSeInutilizarException("O número inicial deve ser menor ou igual ao número final.");
    // One element per number: a range without bound would build a request of any size.
    if (final_ - inicial >= kMaximoInutilizacao)
      throw CreateFmt<EqbkNFSeException>(
          "A faixa de %d a %d tem mais de %d números: inutilize no máximo %d números por pedido.", inicial, final_,
          kMaximoInutilizacao, kMaximoInutilizacao);
    std::string lista;
    // The series is caller's text going into an attribute, where a quote or ampersand would break
    // the XML. The numbers need no escaping, being rewritten from integers: "007" goes out as "7".
    const std::string serieAtributo = TqbkCustomNFSe::EscaparXml(serie);
    for (long long n = inicial; n <= final_; ++n)
      lista += "<inutilizar numero=\"" + std::to_string(n) + "\" serie=\"" + serieAtributo + "\"/>";
    // The template is filled with the whole list before signing, so the signature covers every
    // number.
    const std::string pedido =
        AssinarPedidoInfisc(aComponente, modeloInfisc(aComponente, RetornaNomeArquivoTemplate(), {cnpj, data, hora, lista}),
                            "solicitacaoInutilizacao", 2, true);
    // The municipal web service's namespace, bound to "ws" as in every template: nothing
    // published gives it, so the city's servers file names it (SoapURI).
    const std::string requisicao = "<ws:inutilizacao xmlns:ws=\"" + TqbkCustomNFSe::EscaparXml(aComponente->SoapURICidade()) +
                                   "\"><xml>" + pedido + "</xml></ws:inutilizacao>";
    return TqbkCustomNFSe::RemoverQuebrasDeLinha(EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, requisicao)));
  });
}

// ---- the ABRASF-derived commands -----------------------------------------------------------------

TqbkConsultarNFSeInfisc::TqbkConsultarNFSeInfisc()
    : TqbkConsultarNFSeAbrasf(TqbkDadosSoap{
          "ConsultarNFSe", "consultar_nfse_", "", "ConsultarNfse.xml", 4,
          std::vector<std::string>{"NumeroNfse", "NumeroNfseInicial", "NumeroNfseFinal", "DataInicial", "DataFinal",
                                   "SerieNfse"}}) {}

// Takes the note's access key, not its plain number, as the identifier in the reply. Names are
// compared exactly, and the lot query looks for "chvAcessoNFSe", without the hyphen.
std::string TqbkConsultarNFSeInfisc::RetornaXPathNumeroNfse() { return "//*[local-name()=\"chvAcessoNFS-e\"]"; }

// Serves two queries, one for a range and one for a single note, each with an inner template that
// is signed and an outer one that carries it.
std::string TqbkConsultarNFSeInfisc::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    const std::string cnpj = aComponente->GetCNPJ();
    const std::string numero = parametroInfisc(*this, "NumeroNfse", false);
    const std::string inicial = parametroInfisc(*this, "NumeroNfseInicial", false);
    const std::string final_ = parametroInfisc(*this, "NumeroNfseFinal", false);
    const std::string dataInicial = parametroInfisc(*this, "DataInicial", false);
    const std::string dataFinal = parametroInfisc(*this, "DataFinal", false);
    const std::string serie = parametroInfisc(*this, "SerieNfse", false);
    // A range needs both dates, both numbers, or just a series. Numbers 10 to 20 make a range, but
    // 10 with no end, dates or series falls back to the single-note query, which uses NumeroNfse
    // alone. When a range is chosen, NumeroNfse is ignored.
    const bool faixa =
        (!dataInicial.empty() && !dataFinal.empty()) || (!inicial.empty() && !final_.empty()) || !serie.empty();
    std::string requisicao;
    if (faixa) {
      const std::string pedido = AssinarPedidoInfisc(
          aComponente,
          semLimitesVazios(modeloInfisc(aComponente, "ConsultarNfseFaixa.xml",
                                        {cnpj, inicial, final_, dataInicial, dataFinal, serie})),
          "pedidoLoteNFSe");
      // The false keeps the outer template's own line breaks; the inner one had its breaks removed
      // before it was signed.
      requisicao = modeloInfisc(aComponente, "obterLoteNotaFiscal.xml", {pedido}, false);
    } else {
      // The single-note order carries only the CNPJ and the number; any half-given bound is left
      // out of it.
      const std::string pedido = AssinarPedidoInfisc(
          aComponente, modeloInfisc(aComponente, "ConsultarNfse.xml", {cnpj, numero}), "pedidoNFSe");
      requisicao = modeloInfisc(aComponente, "obterNotaFiscal.xml", {pedido}, false);
    }
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, requisicao));
  });
}

// Refuses the direct query before reading any parameter, so nothing is built.
std::string TqbkConsultarNFSePorRpsInfisc::MontarXMLEnvio(TqbkCustomNFSe*) {
  throw EqbkNFSeCollectionException(kMensagemNaoSuportada);
}

TqbkConsultarLoteRpsInfisc::TqbkConsultarLoteRpsInfisc()
    : TqbkConsultarLoteRpsAbrasf(TqbkDadosSoap{"ConsultarLoteRps", "consultar_lote_rps_", "", "ConsultarLoteRps.xml", 2,
                                               std::vector<std::string>{"Protocolo", "Extras"},
                                               "//*[local-name()=\"cLote\"]"}) {}

std::string TqbkConsultarLoteRpsInfisc::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string protocolo = parametroInfisc(*this, "PROTOCOLO", true);
  return ComoExcecaoNFSe([&] {
    // Here the characters are treated before signing, so the signature covers the treated text.
    // After it the order is only placed in the outer template and the envelope.
    const std::string pedido = AssinarPedidoInfisc(
        aComponente,
        TratarXmlEntrada(aComponente,
                         modeloInfisc(aComponente, RetornaNomeArquivoTemplate(), {aComponente->GetCNPJ(), protocolo})),
        "pedidoStatusLote");
    return EnveloparSoap(aComponente, modeloInfisc(aComponente, "obterCriticaLote.xml", {pedido}, false));
  });
}

TqbkCancelarNFSeInfisc::TqbkCancelarNFSeInfisc()
    : TqbkCancelarNFSeAbrasf(TqbkDadosSoap{"CancelarNFSe", "cancelar_nfse_", "", "CancelarNfse.xml", 5,
                                           std::vector<std::string>{"NumeroNFSe", "MotivoCancelamento"}}) {}

// The cancelled note is identified in the reply by its access key, as in the note query.
std::string TqbkCancelarNFSeInfisc::ComandoIdentificadorCancelamento() {
  return "//*[local-name()=\"chvAcessoNFS-e\"]";
}

std::string TqbkCancelarNFSeInfisc::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = parametroInfisc(*this, "NumeroNFSe", true);
  return ComoExcecaoNFSe([&] {
    std::string motivo = fb::trim(parametroInfisc(*this, "MotivoCancelamento", false));
    // A reason that is missing or made of blanks is sent as "1". The proxy cancellation relies on
    // this, since it passes an empty reason on when the caller gave none.
    if (motivo.empty()) motivo = "1";
    // The three values are escaped because they enter the template as element text. The signed
    // order goes into the next template without escaping, since there it has to remain markup.
    const std::string pedido = AssinarPedidoInfisc(
        aComponente,
        modeloInfisc(aComponente, "PedidoCancelarNfse.xml",
                     {TqbkCustomNFSe::EscaparXml(aComponente->GetCNPJ()), TqbkCustomNFSe::EscaparXml(numero),
                      TqbkCustomNFSe::EscaparXml(motivo)}),
        "pedCancelaNFSe", 0, true);
    return EnveloparSoap(aComponente,
                         TratarXmlEntrada(aComponente, modeloInfisc(aComponente, RetornaNomeArquivoTemplate(), {pedido})));
  });
}

std::string TqbkEnviarLoteRPSInfisc::RetornaXPathProtocolo() { return kXPathCLote; }

// Builds one pointer key per note of the sent XML, in document order. The list is emptied first,
// and a message without notes leaves it empty without raising an error.
void TqbkEnviarLoteRPSInfisc::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  aChaves.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(ConteudoMensagem(aXml, kXPathNfse));
  std::string primeiro;
  // The first CNPJ anywhere in the message is kept as a fallback for notes that name no issuer of
  // their own.
  if (doc.SelectNode("//*[local-name()=\"CNPJ\"]")) primeiro = fb::trim(doc.GetNode().text());
  if (!doc.SelectNodes(kXPathNfse)) return;
  for (const fb::xml::Node& nfse : doc.GetNodeList()) {
    // Each note under its own issuer, as the register reads it back.
    std::string cnpj = cnpjEmitente(nfse);
    // The fallback applies note by note, so in a lot of several issuers each note that names its
    // own keeps it.
    if (cnpj.empty()) cnpj = primeiro;
    if (cnpj.empty())
      throw EqbkNFSeException(
          "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do Prestador no XML de envio");
    // Holds the number and then the model, in the order of the loop below; the key built after it
    // relies on those positions.
    std::vector<std::string> partes;
    for (const char* campo : {"nNFS-e", "mod"}) {
      const fb::xml::Node no = filhoInfisc(descendenteInfisc(descendenteInfisc(nfse, "infNFSe"), "Id"), campo);
      // Only a missing element is an error; one that is present but blank goes into the key as an
      // empty part.
      if (!no)
        throw CreateFmt<EqbkNFSeException>(
            "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"", campo);
      partes.push_back(fb::trim(no.text()));
    }
    aChaves.push_back(ChavePonteiroInfisc(cnpj, partes[0], partes[1]));
  }
}

// ---- proxy commands ------------------------------------------------------------------------------

std::string TqbkEnviar_ProxyNFSeInfisc::RetornaXPathProtocolo() { return kXPathCLote; }

void TqbkEnviarSincrono_ProxyNFSeInfisc::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the root item's step, not that of the ABRASF parent, so no send happens before the
  // refusal.
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeEnvioSincronoInexistente("Envio Síncrono de NFS-e não disponível para este padrão");
}

std::string TqbkConsultarLote_ProxyNFSeInfisc::RetornaXPathNumeroNfseLote() {
  // Both names differ from those of the single-note query: the parent is "NFSe" and the key
  // "chvAcessoNFSe", neither with a hyphen.
  return "//*[local-name()=\"NFSe\"]/*[local-name()=\"chvAcessoNFSe\"]";
}

// Derives one lot situation from the sit codes found anywhere in the reply. A reply with both a
// 100 and a 200 gives "5", 100 alone "4", 200 or 300 without 100 "3". The 217 counts only when
// none of those is present, and with no known code the result is cleared so no earlier value
// survives.
void TqbkConsultarLote_ProxyNFSeInfisc::ObterSituacaoLote(TqbkCustomNFSe*, const std::string& aResposta,
                                                          std::string& aSituacao) {
  // These are plain text searches, so a sit with a prefix, attributes or inner blanks is not
  // recognised, and an escaped reply has to be unescaped first.
  const bool s100 = contemSemCaixa(aResposta, "<sit>100</sit>");
  const bool s200 = contemSemCaixa(aResposta, "<sit>200</sit>");
  const bool s300 = contemSemCaixa(aResposta, "<sit>300</sit>");
  const bool s217 = contemSemCaixa(aResposta, "<sit>217</sit>");
  if (s100 && (s200 || s300))
    aSituacao = "5";
  else if (s100)
    aSituacao = "4";
  else if (s200 || s300)
    aSituacao = "3";
  else if (s217)
    aSituacao = "2";
  else
    aSituacao.clear();
}

std::string TqbkConsultarLote_ProxyNFSeInfisc::MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente,
                                                                         const std::string& aResposta) {
  // The reply repaired first, with the header or without.
  std::string texto = aResposta;
  // An escaped 200 shows that the result travels as text inside the envelope. It is unescaped and
  // its messages cleaned here, because later searches look for real "<sit>" tags.
  if (texto.find("&lt;sit&gt;200&lt;/sit&gt;") != std::string::npos)
    texto = TqbkInfiscCollection::CorrigirMensagensRetorno(texto);
  // This spelling, with lower-case "utf-8", is not the one CorrigirMensagensRetorno removes. No
  // declaration may remain, because the text ends up inside another element.
  texto = fb::replaceAll(texto, "<?xml version=\"1.0\" encoding=\"utf-8\"?>", "");
  // Without the header the caller gets the repaired text here, still in its envelope if it came
  // with one.
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return texto;
  // A SOAP fault keeps its envelope; other replies are reduced to their content.
  if (!contemSemCaixa(texto, "</faultstring>"))
    texto = TqbkCustomNFSe::ExtrairConteudoXml(TqbkCustomNFSe::RemoverEnvelopeSoap(texto));
  // A bare ampersand is not well-formed XML, so each one is escaped for the steps below and turned
  // back just before the result is assembled. An ampersand already escaped makes the same round
  // trip: "&amp;" becomes "&amp;amp;" and then "&amp;" again.
  texto = fb::replaceAll(texto, "&", "&amp;");
  texto = ObterElementoRaiz(RestaurarQuebrasDeLinha(aComponente, texto));
  // The list of notes is built while the ampersands are still escaped, so it has to come before
  // they are turned back.
  const std::string notas = MontarListaNotas(aComponente, texto);
  const bool s100 = contemSemCaixa(texto, "<sit>100</sit>");
  const bool s200 = contemSemCaixa(texto, "<sit>200</sit>");
  const bool s300 = contemSemCaixa(texto, "<sit>300</sit>");
  const bool s217 = contemSemCaixa(texto, "<sit>217</sit>");
  // Uses the same precedence as ObterSituacaoLote, so type and situation agree. A lone 217 is
  // typed "ListaErros" although its situation is "2", and a reply with no known code stays
  // "undefined" with an empty situation.
  std::string tipo = "undefined";
  if (s100 && (s200 || s300))
    tipo = "LoteNotasTratamentoIndividual";
  else if (s100)
    tipo = "LoteNotas";
  else if (s200 || s300 || s217)
    tipo = "ListaErros";
  std::string situacao;
  // Reads the same text as the flags above, not the raw reply, so both judge identical content.
  ObterSituacaoLote(aComponente, texto, situacao);
  texto = fb::replaceAll(texto, "&amp;", "&");
  return "<ConsultarLote><Header><TipoRetorno>" + tipo + "</TipoRetorno><SituacaoLote>" + situacao + "</SituacaoLote>" +
         notas + "</Header><ConsultaLote>" + texto + "</ConsultaLote></ConsultarLote>";
}

// Passes the values on through the cancellation command's own parameters, so this has to happen
// before that command runs.
void TqbkCancelarNota_ProxyNFSeInfisc::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  const std::string numero = ObterNumeroNFSe();
  std::string motivo;
  // The reason is optional here; left empty, it gets its default in the cancellation command.
  LerParametroExtra(Parametros().GetValue("Extras"), "MotivoCancelamento", false, motivo);
  TqbkCollectionItem* cancelar = aComponente->ObterComando(RetornaComandoCancelamento());
  cancelar->Parametros().SetValue("NumeroNFSe", numero);
  cancelar->Parametros().SetValue("MotivoCancelamento", motivo);
}

std::string TqbkCancelarNota_ProxyNFSeInfisc::MontarRetornoCancelamento(TqbkCustomNFSe*, const std::string& aResposta) {
  // Without the header the reply is handed back untouched, envelope included.
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  const std::string texto =
      ObterElementoRaiz(TqbkCustomNFSe::ExtrairConteudoXml(TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta)));
  // Accepts either of two result elements, so the same reading serves both forms of the reply.
  const std::string base = "//*[local-name()=\"resAnulaNFSe\" or local-name()=\"resCancelaNFSe\"]";
  // Starts as "undefined", which remains when the reply has neither a known sit nor a fault, so an
  // unclear reply is not reported as a refusal.
  std::string sit, obs, cancelada = "undefined";
  LerValorXPath(texto, base + "//*[local-name()=\"sit\"]", sit);
  sit = fb::trim(sit);
  // Only 100 counts as cancelled. A 200, a 300 or a SOAP fault counts as refused, and only then is
  // the message read, so Obs stays empty after a success.
  if (sit == "100") {
    cancelada = "true";
  } else if (sit == "200" || sit == "300" || contemSemCaixa(texto, "<faultstring")) {
    cancelada = "false";
    LerValorXPath(texto, base + "//*[local-name()=\"mot\"]", obs);
  }
  // Obs is plain text and must be escaped to fit in an element, while the reply is already XML and
  // goes in as it is.
  return "<CancelarNota><Header><Cancelada>" + cancelada + "</Cancelada><Obs>" + TqbkCustomNFSe::EscaparXml(obs) +
         "</Obs></Header><Cancelamento>" + texto + "</Cancelamento></CancelarNota>";
}

std::string TqbkGerarXMLPorTX2_ProxyNFSeInfisc::RetornaXPathRps() { return kXPathNfse; }

void TqbkGerarXMLPorTX2_ProxyNFSeInfisc::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::SubstituirDelimitadorLinha(aComponente, aXml);
  // Matching up to ">" renames opening tags without attributes, closing tags, and longer names
  // with the same ending: "nNFS_e>" becomes "nNFS-e>". Without the rename, RetornaXPathRps would
  // not match the notes.
  aXml = RealizarDelimitacaoLoteRps(fb::replaceAll(aXml, "NFS_e>", "NFS-e>"));
}

// Prepares a lot and signs it. The order matters: names, characters, computed references and
// layout must all be final before signing, because any later change would invalidate the
// signature.
void TqbkAssinar_ProxyNFSeInfisc::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml = parametroInfisc(*this, "XML", true);
  // With signing off the XML is returned exactly as given, so tag names and empty references are
  // not completed either.
  if (!aComponente->GetConfiguracoesWebService().GerarAssinaturaXml) {
    SetResponse(xml);
    return;
  }
  // Repeated here because this command also takes XML that did not come from the TX2 conversion;
  // text already renamed is left as it is.
  xml = fb::replaceAll(xml, "NFS_e>", "NFS-e>");
  xml = TratarCaracteres(xml, aComponente->GetRemoverAcentos());
  // Only the layout between tags goes: a value of several lines is signed as the user wrote it.
  xml = GetKarstUtils().LimparXmlFinal(GetKarstUtils().LimparXml(CompletarNotasLote(aComponente, xml)));
  // The false stops the signer from treating the characters again, since that was done above.
  SetResponse(AssinarPedidoInfisc(aComponente, xml, "envioLote", 2, false));
}

// Fills in the computed reference of each note that still carries the placeholder, and sets the
// environment of those same notes. Notes with any other refNF, or with none, are left alone.
std::string TqbkAssinar_ProxyNFSeInfisc::CompletarNotasLote(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  fb::xml::Document doc = fb::xml::Document::parse(aXml);
  std::vector<fb::xml::Node> notas;
  // A std::function lets the lambda call itself. The notes are gathered first and edited
  // afterwards, so the tree does not change during the walk.
  std::function<void(const fb::xml::Node&)> juntar = [&](const fb::xml::Node& n) {
    for (const fb::xml::Node& f : n.childElements()) {
      if (f.localName() == "NFS-e") notas.push_back(f);
      juntar(f);
    }
  };
  // The walk visits only the children of the node it is given, so a document whose root is itself
  // a note needs this separate check.
  if (doc.root().localName() == "NFS-e") notas.push_back(doc.root());
  juntar(doc.root());
  TqbkCollectionItem* adicional = nullptr;
  const std::string ambiente = aComponente->GetAmbiente() == akProducao ? "1" : "2";
  for (const fb::xml::Node& nota : notas) {
    fb::xml::Node ref = descendenteInfisc(nota, "refNF");
    if (!ref || ref.text() != kRefNFVazio) continue;
    // Fetched on the first note that needs it and then reused, so a lot with no placeholders never
    // asks for the command.
    if (!adicional) adicional = aComponente->ObterComando("GerarAssinaturaAdicional");
    const std::string cMun = textoInfisc(descendenteInfisc(nota, "cMun"));
    TqbkParams& p = adicional->Parametros();
    // The first two digits of an IBGE municipality code are the state: "4305108" gives "43". An
    // absent cMun gives an empty text, not an error.
    p.SetValue("UFPrestador", cMun.substr(0, 2));
    // Takes the first CNPJ in the note's document order, whichever element holds it.
    p.SetValue("CNPJPrestador", textoInfisc(descendenteInfisc(nota, "CNPJ")));
    p.SetValue("Modelo", textoInfisc(descendenteInfisc(nota, "mod")));
    p.SetValue("Serie", textoInfisc(descendenteInfisc(nota, "serie")));
    p.SetValue("nNFS_e", textoInfisc(descendenteInfisc(nota, "nNFS-e")));
    p.SetValue("cNFS_e", textoInfisc(descendenteInfisc(nota, "cNFS-e")));
    // The command reads the parameters just set, so they are rewritten in full for each note
    // before it runs; one left unset would keep the previous note's value.
    ref.setText(aComponente->ExecutarComando("GerarAssinaturaAdicional"));
    if (fb::xml::Node amb = descendenteInfisc(nota, "ambienteEmi")) amb.setText(ambiente);
  }
  return doc.root().xml();
}

void TqbkGerarAssinaturaAdicionalInfisc::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  // These names must match those set by CompletarNotasLote and those read when the command runs.
  for (const char* p : {"UFPrestador", "CNPJPrestador", "Modelo", "Serie", "nNFS_e", "cNFS_e"})
    Parametros().RegistrarParametro(p);
}

void TqbkGerarAssinaturaAdicionalInfisc::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // Fills with zeros on the left and never cuts: "7" at width 3 gives "007", while "1234" stays as
  // it is.
  auto preencher = [](const std::string& v, std::size_t n) { return v.size() >= n ? v : std::string(n - v.size(), '0') + v; };
  // Joins the parts in a fixed order without separators, so their widths matter. With a two-digit
  // state, a 14-digit CNPJ and a two-digit model, the total is 2+14+2+3+9+9 = 39 characters.
  // State, CNPJ and model are not padded here and must arrive at full length.
  SetResponse(Parametros().GetValue("UFPrestador") + Parametros().GetValue("CNPJPrestador") +
              Parametros().GetValue("Modelo") + preencher(Parametros().GetValue("Serie"), 3) +
              preencher(Parametros().GetValue("nNFS_e"), 9) + preencher(Parametros().GetValue("cNFS_e"), 9));
}

// ---- GerarRegisterXml ----------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeInfisc::ComandoNodeRps() { return "//*[local-name()=\"envioLote\"]"; }
std::string TqbkGerarRegisterXmlNFSeInfisc::ComandoNodeNfse() { return kXPathNfse; }
// The NFS-e element itself (nNFS-e sits in NFS-e/infNFSe/Id): each record carries its own note,
// not the reply around every note.
std::string TqbkGerarRegisterXmlNFSeInfisc::ComandoNodeNfsePorIndice() {
  // The index has no parentheses around the selection, so it counts notes among the children of
  // one parent. The three steps up lead from nNFS-e through Id and infNFSe to the note, and a note
  // without that number is not selected.
  return ComandoNodeNfse() + "[%d]//*[local-name()=\"nNFS-e\"]/../../..";
}
// The candidates by local names alone: issuer, number and model are compared in code.
std::string TqbkGerarRegisterXmlNFSeInfisc::ComandoSelecaoRpsChave() { return kXPathNfse; }

std::string TqbkGerarRegisterXmlNFSeInfisc::ObterValorNo(fb::engine::TqbkXPath& aSelecao, const std::string& aPai,
                                                         int aIndice, const std::string& aFilho) {
  // The field is sought at any depth below aPai, within the infNFSe of note aIndice. When nothing
  // matches, the result is an empty string.
  const std::string xpath = fb::formatMessage(
      ComandoNodeNfse() + "[%d]//*[local-name()=\"infNFSe\"]//*[local-name()=\"%s\"]//*[local-name()=\"%s\"]", aIndice,
      aPai, aFilho);
  return aSelecao.SelectNode(xpath) ? aSelecao.GetNode().text() : std::string();
}

void TqbkGerarRegisterXmlNFSeInfisc::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                   int aIndice, const std::string& aRpsLogEnvio) {
  AbrirTag("Rps");
  // Follows the same emit-then-prest order as cnpjEmitente. The two must agree, because the value
  // read here is compared with the one read from the log.
  std::string cnpj = fb::trim(ObterValorNo(aSelecao, "emit", aIndice, "CNPJ"));
  if (cnpj.empty()) cnpj = fb::trim(ObterValorNo(aSelecao, "prest", aIndice, "CNPJ"));
  const std::string numero = fb::trim(ObterValorNo(aSelecao, "Id", aIndice, "nNFS-e"));
  const std::string modelo = fb::trim(ObterValorNo(aSelecao, "Id", aIndice, "mod"));
  // The model travels in the series argument, and the type argument stays empty.
  const std::string rps = ExtrairRpsDosArquivosDeLog(cnpj, numero, modelo, {}, aComponente, aRpsLogEnvio);
  // When no sent note is found, the Rps element is still written, only empty, so the record keeps
  // its shape.
  if (!rps.empty()) AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(rps)));
  FecharTag("Rps");
}

// Tells whether a note in a log is the one wanted. Padding is ignored for CNPJ and number, so
// "000000123" equals "123", but the model must match exactly.
bool TqbkGerarRegisterXmlNFSeInfisc::CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj,
                                                      const std::string& aNumero, const std::string& aSerie,
                                                      const std::string&) {
  // aSerie carries the model here.
  const auto pad = [](const std::string& v) { return v.size() >= 14 ? v : std::string(14 - v.size(), '0') + v; };
  // A note without an issuer is refused outright; padded to 14 zeros, its empty text could
  // otherwise equal another empty or all-zero CNPJ.
  const std::string cnpj = cnpjEmitente(aNo);
  return !cnpj.empty() && pad(cnpj) == pad(aCnpj) && semZerosEsquerda(valorId(aNo, "nNFS-e")) == semZerosEsquerda(aNumero) &&
         valorId(aNo, "mod") == aSerie;
}

std::string TqbkGerarRegisterXmlNFSeInfisc::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj,
                                                                   const std::string& aNumero, const std::string& aSerie,
                                                                   const std::string& aTipo) {
  // A log kept unchanged through the run is parsed once, and each note's search starts after the
  // last one found.
  fb::engine::TqbkXPath& doc = LogsLidos().Documento(aLog, kXPathNfse);
  // The search uses the full key comparison and not the position of the note, so the log may hold
  // its notes in another order than the reply.
  const fb::xml::Node no = LogsLidos().Procurar(doc, ComandoSelecaoRpsChave(), [&](const fb::xml::Node& aNo) {
    return CompararChaveRps(aNo, aCnpj, aNumero, aSerie, aTipo);
  });
  return no ? no.xml(true) : std::string();
}

// Finds the sent note for one printed note, either in the log text supplied or through the pointer
// file written under its key. Not finding one is normal and gives an empty string; only real
// failures throw.
std::string TqbkGerarRegisterXmlNFSeInfisc::ExtrairRpsDosArquivosDeLog(const std::string& aCnpj,
                                                                       const std::string& aNumero,
                                                                       const std::string& aSerie, const std::string&,
                                                                       TqbkCustomNFSe* aComponente,
                                                                       const std::string& aRpsLogEnvio) {
  // With any part of the key missing no note can be identified, so neither log nor disk is
  // searched.
  if (aCnpj.empty() || aNumero.empty() || aSerie.empty()) return {};
  try {
    // A log supplied by the caller takes precedence: the pointer files are not consulted even when
    // this log lacks the note.
    if (!fb::trim(aRpsLogEnvio).empty()) return ObterRpsDoArquivoDeLog(aRpsLogEnvio, aCnpj, aNumero, aSerie, {});
    const std::string arquivo = fb::engine::ArquivoPonteiro(aComponente->GetDiretorioXmlImpressao(),
                                                            {{aCnpj, 14, '0'}, {aNumero, 9, '0'}, {aSerie}});
    std::error_code ec;
    // The overload with an error code does not throw, so a missing or unreachable pointer counts
    // as "no RPS" and printing goes on.
    if (arquivo.empty() || !fs::is_regular_file(arquivo, ec)) return {};
    // The pointer holds the path of the lot's log, not the note itself; trimming removes a line
    // end that would spoil the path.
    const std::string log = fb::trim(fb::readFile(arquivo));
    if (log.empty()) return {};
    // The lot's log, named by the pointer of each of its notes, is read once a run.
    return ObterRpsDoArquivoDeLog(
        LogsLidos().Lido(fb::engine::resolvePath(log), [](const std::string& aNome) { return fb::readFile(aNome); }),
        aCnpj, aNumero, aSerie, {});
  } catch (const EqbkNFSeImpressaoException&) {
    // Print exceptions pass through unchanged. The handler below would rebuild them from the
    // message alone and lose any more specific type.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeImpressaoException(e.what());
  }
}

}  // namespace fb::nfse::infisc
