/*
 * Builds and sends the ABRASF requests: the lot, the queries by protocol, RPS or filter, and the
 * cancellation. MontarXMLEnvio fills a city template with positional values, passes the message
 * through TratarXmlEntrada and then through EnveloparSoap; the lot skips the template because it
 * arrives complete. After a lot is sent, its answer is searched for a protocol, and when there is
 * one, pointer files are made from the RPS keys in the request. Small virtual methods supply the
 * registration, filters and XPaths, so a provider can replace one part and keep the sequence.
 */
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"

#include <exception>
#include <utility>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse {

namespace {

// Matching by local-name() finds the element under any prefix or namespace, which differ from city
// to city.
const char* const kXPathProtocolo = "//*[local-name()=\"Protocolo\"]";
const char* const kXPathNumero = "//*[local-name()=\"Numero\"]";
const char* const kXPathRps = "//*[local-name()=\"Rps\"]";

// The component's CNPJ as the city's queries carry it.
std::string documento(TqbkCustomNFSe* aComponente) {
  return AjustarDocumentoCidade(aComponente->GetCidade(), aComponente->GetCNPJ());
}

// A template of the city without its line breaks.
std::string modelo(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  // Line breaks are removed before the template is filled, so this step cannot alter the values or
  // the signed text put in later.
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

// A 1.x identification (taker, intermediary) filled from a template that writes the document in
// Cnpj: a document of 11 digits is a CPF and goes in Cpf.
std::string documentoIdentificacao(std::string aFiltro, const std::string& aDocumento) {
  // "12345678901" has 11 characters, all digits, and moves to Cpf; a CNPJ of 14 digits stays in
  // Cnpj.
  const bool cpf = aDocumento.size() == 11 && fb::onlyDigits(aDocumento) == aDocumento;
  const std::string cnpj = "<Cnpj>" + aDocumento + "</Cnpj>";
  // The search is for the whole element with its value, so the filter must already be filled and
  // another Cnpj in it is left alone. When the template writes the element differently, the filter
  // comes back unchanged.
  if (const auto p = aFiltro.find(cnpj); cpf && p != std::string::npos)
    aFiltro.replace(p, cnpj.size(), "<Cpf>" + aDocumento + "</Cpf>");
  return aFiltro;
}

// The registration is optional in the 1.x identifications, never empty: an empty one is left out.
std::string semInscricaoVazia(std::string aFiltro) {
  static const std::string vazio = "<InscricaoMunicipal></InscricaoMunicipal>";
  // The case of the tags is ignored, but the tags must be adjacent: an element holding even a
  // blank is kept.
  if (const auto p = fb::ifind(aFiltro, vazio); p != std::string::npos) aFiltro.erase(p, vazio.size());
  return aFiltro;
}

// The request of a query by protocol: template (the document, IM, protocol), wrapped.
std::string consultaPorProtocolo(TqbkSOAPItemInscricaoAbrasf& aItem, TqbkCustomNFSe* aComponente,
                                 const std::string& aParametro) {
  std::string protocolo;
  // The protocol is read outside ComoExcecaoNFSe, so the error for a missing parameter is raised
  // directly by GetValueChecked.
  aItem.Parametros().GetValueChecked(aParametro, true, protocolo, std::string());
  return ComoExcecaoNFSe([&] {
    const std::string nome = aItem.RetornaNomeArquivoTemplate();
    // The values go in by position: document, registration, protocol. A provider's template must
    // keep its places in this order.
    const std::string x = TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, nome), nome, documento(aComponente),
                                                            aItem.InscricaoMunicipalRequisicao(aComponente), protocolo);
    // The treatment comes before the envelope, so it works on the message and not on the SOAP
    // markup around it.
    return aItem.EnveloparSoap(aComponente, aItem.TratarXmlEntrada(aComponente, x));
  });
}

}  // namespace

namespace raizes_abrasf {
namespace {
// The list is taken by value and extended, so each service names its own roots and gets the
// rejection list as the last one.
std::vector<std::string> comRecusas(std::vector<std::string> aRaizes) {
  aRaizes.emplace_back("ListaMensagemRetorno");
  return aRaizes;
}
}  // namespace
std::vector<std::string> EnvioLote() {
  return comRecusas({"EnviarLoteRpsResposta", "EnviarLoteRpsSincronoResposta", "GerarNfseResposta"});
}
std::vector<std::string> SituacaoLote() { return comRecusas({"ConsultarSituacaoLoteRpsResposta"}); }
std::vector<std::string> ConsultaLote() { return comRecusas({"ConsultarLoteRpsResposta"}); }
// The answer to the query by RPS has two spellings, with and without "Por", and both are listed.
std::vector<std::string> ConsultaPorRps() { return comRecusas({"ConsultarNfseRpsResposta", "ConsultarNfsePorRpsResposta"}); }
std::vector<std::string> ConsultaNfse() {
  return comRecusas({"ConsultarNfseResposta", "ConsultarNfseServicoPrestadoResposta", "ConsultarNfseServicoTomadoResposta",
                     "ConsultarNfseFaixaResposta"});
}
std::vector<std::string> Cancelamento() { return comRecusas({"CancelarNfseResposta"}); }
}  // namespace raizes_abrasf

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

TqbkEnviarLoteRPSAbrasf::TqbkEnviarLoteRPSAbrasf()
    : TqbkSOAPItem({"", "enviar_lote_rps_", "", "", 0, std::nullopt, "//*[local-name()=\"NumeroLote\"]"}) {}

// The lot comes in as the finished message that "AssinarXML" produces, so there is no template to
// fill here, only the treatment and the envelope.
std::string TqbkEnviarLoteRPSAbrasf::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string xml;
  Parametros().GetValueChecked("XML", false, xml, std::string());
  return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, xml));
}

void TqbkEnviarLoteRPSAbrasf::ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  // The send stays outside the try below: a failure to send must reach the caller, while a failure
  // in the later bookkeeping must not.
  TqbkSOAPItem::ExecutarEnvio(aComponente, aRequisicao);
  // The city has answered and the logs hold the lot: raising now would have an accepted lot sent
  // again. The rule holds here, in the caller, so a provider's own pointer step keeps it too.
  try {
    GerarPonteirosRps(aComponente, aRequisicao, NormalizarRetornoEnvio(aComponente, GetResponse()));
  } catch (const std::exception& e) {
    // The exception object is built but not thrown, so the error stops here and the city's answer
    // remains the response of the command.
    EqbkNFSeXmlInvalidoServico registro(e.what());
  }
}

std::string TqbkEnviarLoteRPSAbrasf::NormalizarRetornoEnvio(TqbkCustomNFSe*, const std::string& aResposta) {
  return ExtrairConteudoEscapado(aResposta);
}

std::string TqbkEnviarLoteRPSAbrasf::RetornaXPathProtocolo() { return kXPathProtocolo; }

void TqbkEnviarLoteRPSAbrasf::GerarPonteirosRps(TqbkCustomNFSe*, const std::string& aRequisicao,
                                                const std::string& aResposta) {
  // "&#xD;" is a carriage return written as a character reference; it is removed before the answer
  // is searched.
  const std::string resposta = fb::replaceAll(aResposta, "&#xD;", "");
  std::string protocolo;
  // An answer without a protocol, such as a list of rejections, ends the step quietly: no pointer
  // files are made for that lot. An empty protocol or "0" is treated the same way below.
  if (!LerValorXPath(resposta, RetornaXPathProtocolo(), protocolo)) return;
  protocolo = fb::trim(protocolo);
  if (protocolo.empty() || protocolo == "0") return;
  std::vector<std::string> chaves;
  // The keys are read from the request that was sent; the answer serves only to show that the lot
  // got a protocol. They are all collected before any pointer file is made, so one RPS with a
  // missing key part leaves the whole lot without pointers.
  ObterChavesRps(ConteudoMensagem(aRequisicao, kXPathRps), chaves);
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

void TqbkEnviarLoteRPSAbrasf::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  // A provider whose RPS element has another name can call the same routine with its own XPath.
  ObterChavesRpsSelecionados(aXml, kXPathRps, aChaves);
}

namespace {

// An RPS's pointer key parts, found in one walk of its node: the first Cnpj below a Prestador, and
// the first Numero, Serie and Tipo that are children of an IdentificacaoRps (each in document
// order, the RPS node itself neither the Prestador nor the IdentificacaoRps).
struct PartesChaveRps {
  // Nodes are kept instead of texts so that "not found" (a null node) differs from "found but
  // empty".
  fb::xml::Node cnpj;
  // The places are Numero, Serie and Tipo, the order of the nomes arrays in procurarPartesChave
  // and ObterChavesRpsSelecionados; all three must change together.
  fb::xml::Node valores[3];
};

void procurarPartesChave(const fb::xml::Node& aNo, bool aDentroPrestador, bool aPaiIdentificacao,
                         PartesChaveRps& aPartes) {
  static const char* const nomes[3] = {"Numero", "Serie", "Tipo"};
  // Each child is tested before its own children are walked, and a part already found is not
  // overwritten, so the first match in document order stays.
  for (fb::xml::Node f = aNo.firstChild(); f; f = f.nextSibling()) {
    if (f.type() != fb::xml::NodeType::Element) continue;
    const std::string nome = f.localName();
    if (aDentroPrestador && !aPartes.cnpj && nome == "Cnpj") aPartes.cnpj = f;
    if (aPaiIdentificacao)
      for (int k = 0; k < 3; ++k)
        if (!aPartes.valores[k] && nome == nomes[k]) aPartes.valores[k] = f;
    // The two flags travel differently. Being inside a Prestador holds for all deeper levels, so
    // Prestador/CpfCnpj/Cnpj is found. The IdentificacaoRps flag is set anew at each level and
    // covers direct children only, which keeps the Numero of an address from being taken as the
    // RPS number.
    procurarPartesChave(f, aDentroPrestador || nome == "Prestador", nome == "IdentificacaoRps", aPartes);
  }
}

}  // namespace

void TqbkEnviarLoteRPSAbrasf::ObterChavesRpsSelecionados(const std::string& aXml, const char* aXPathRps,
                                                         std::vector<std::string>& aChaves) {
  // The list is emptied first, so keys from an earlier call do not mix in, and a message without a
  // matching RPS gives an empty list and no error.
  aChaves.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  if (!doc.SelectNodes(aXPathRps)) return;
  // Each RPS's values are read in one walk of its own node: a query from the document's top per
  // RPS would walk the whole lot once for each of them, and a query a value would walk the RPS
  // once a value.
  for (const fb::xml::Node& rps : doc.GetNodeList()) {
    PartesChaveRps partes;
    procurarPartesChave(rps, false, false, partes);
    // An RPS whose Prestador has no Cnpj raises, as the key cannot be formed without it.
    if (!partes.cnpj)
      throw EqbkNFSeException(
          "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do Prestador no XML de envio");
    const char* const nomes[3] = {"Numero", "Serie", "Tipo"};
    std::string valores[3];
    for (int k = 0; k < 3; ++k) {
      // The element must exist but may be empty: an empty Serie passes and goes into the key as
      // empty text.
      if (!partes.valores[k])
        throw CreateFmt<EqbkNFSeException>(
            "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"", nomes[k]);
      valores[k] = partes.valores[k].text();
    }
    // There is one key per RPS, in document order; equal keys are not merged.
    aChaves.push_back(fb::engine::ChavePonteiroRps(partes.cnpj.text(), valores[0], valores[1], valores[2]));
  }
}

// ---- the registration of the query and cancel requests -------------------------------------------

std::string TqbkSOAPItemInscricaoAbrasf::InscricaoMunicipalRequisicao(TqbkCustomNFSe* aComponente) {
  // The queries and the cancellation in this unit get the registration through this method, so a
  // provider that must send another value, or none, overrides it once.
  return aComponente->GetInscricaoMunicipal();
}

// ---- ConsultarSituacaoLoteRPS and ConsultarLoteRPS -------------------------------------------------

TqbkConsultarSituacaoLoteRpsAbrasf::TqbkConsultarSituacaoLoteRpsAbrasf()
    : TqbkSOAPItemInscricaoAbrasf({"ConsultarSituacaoLoteRps", "consultar_situacao_lote_rps_", "",
                                   "ConsultarSituacaoLoteRps.xml", 1, std::vector<std::string>{"Protocolo"},
                                   kXPathProtocolo}) {}

std::string TqbkConsultarSituacaoLoteRpsAbrasf::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Both protocol queries share this routine; the template name set in each constructor decides
  // which request comes out.
  return consultaPorProtocolo(*this, aComponente, "Protocolo");
}

TqbkConsultarLoteRpsAbrasf::TqbkConsultarLoteRpsAbrasf()
    : TqbkSOAPItemInscricaoAbrasf({"ConsultarLoteRps", "consultar_lote_rps_", "", "ConsultarLoteRPS.xml", 2,
                                   std::vector<std::string>{"Protocolo"}, kXPathProtocolo}) {}

std::string TqbkConsultarLoteRpsAbrasf::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Parameter names are matched without regard to case.
  return consultaPorProtocolo(*this, aComponente, "PROTOCOLO");
}

// ---- ConsultarNFSePorRPS -------------------------------------------------------------------------

TqbkConsultarNFSePorRpsAbrasf::TqbkConsultarNFSePorRpsAbrasf()
    : TqbkSOAPItemInscricaoAbrasf({"ConsultarNFsePorRps", "consultar_nfse_rps_", "", "ConsultarNfsePorRps.xml", 3,
                                   std::vector<std::string>{"NumeroRPS", "SerieRPS", "TipoRPS"}, ""}) {}

std::string TqbkConsultarNFSePorRpsAbrasf::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string serie = Parametros().GetValue("SerieRPS");
  const std::string tipo = Parametros().GetValue("TipoRPS");
  return ComoExcecaoNFSe([&] {
    const std::string nome = RetornaNomeArquivoTemplate();
    // Here the RPS number, series and type come before the document and registration, unlike in
    // the protocol queries, and the template's places must follow.
    const std::string x =
        TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, nome), nome, numero, serie, tipo, documento(aComponente),
                                          InscricaoMunicipalRequisicao(aComponente));
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarNFSePorRpsAbrasf::ObterIdentificadorEnvio(const std::string& aXml) {
  // The number decides whether there is an identifier at all. Numero 15, Serie A and Tipo 1 give
  // "15-A-1"; without a number the result is empty even if the other two are present.
  const std::string numero = TextoXPathEnvio(aXml, kXPathNumero);
  if (numero.empty()) return {};
  return fb::formatMessage("%s-%s-%s", numero, TextoXPathEnvio(aXml, "//*[local-name()=\"Serie\"]"),
                           TextoXPathEnvio(aXml, "//*[local-name()=\"Tipo\"]"));
}

// ---- ConsultarNFSe -------------------------------------------------------------------------------

TqbkConsultarNFSeAbrasf::TqbkConsultarNFSeAbrasf()
    : TqbkSOAPItemInscricaoAbrasf(
          {"ConsultarNFSe", "consultar_nfse_", "", "ConsultarNfse.xml", 4,
           std::vector<std::string>{"NumeroNFSe", "DataInicial", "DataFinal", "TomadorCPFCNPJ", "TomadorIM",
                                    "IntermediarioRazaoSocial", "IntermediarioCPFCNPJ", "IntermediarioIM"},
           ""}) {}

std::string TqbkConsultarNFSeAbrasf::RetornaXPathNumeroNfse() { return "//*[local-name()=\"NumeroNfse\"]"; }

std::string TqbkConsultarNFSeAbrasf::ObterIdentificadorEnvio(const std::string& aXml) {
  return TextoXPathEnvio(aXml, RetornaXPathNumeroNfse());
}

std::string TqbkConsultarNFSeAbrasf::MontarFiltroNumeroNfse(TqbkCustomNFSe* aComponente, const std::string& aNumero) {
  return TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, "NumeroNfse.xml"), "NumeroNfse.xml", aNumero);
}

std::string TqbkConsultarNFSeAbrasf::MontarFiltroPeriodoEmissao(TqbkCustomNFSe* aComponente,
                                                                const std::string& aDataInicial,
                                                                const std::string& aDataFinal) {
  return TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, "PeriodoEmissao.xml"), "PeriodoEmissao.xml",
                                           aDataInicial, aDataFinal);
}

std::string TqbkConsultarNFSeAbrasf::MontarFiltroTomador(TqbkCustomNFSe* aComponente, const std::string& aCpfCnpj,
                                                         const std::string& aInscricaoMunicipal) {
  // The template is filled first, because the change from Cnpj to Cpf looks for the element with
  // the document already in it.
  return documentoIdentificacao(TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, "Tomador.xml"), "Tomador.xml",
                                                                  aCpfCnpj, aInscricaoMunicipal),
                                aCpfCnpj);
}

std::string TqbkConsultarNFSeAbrasf::MontarFiltroIntermediario(TqbkCustomNFSe* aComponente,
                                                               const std::string& aRazaoSocial,
                                                               const std::string& aCpfCnpj,
                                                               const std::string& aInscricaoMunicipal) {
  return documentoIdentificacao(
      TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, "IntermediarioServico.xml"), "IntermediarioServico.xml",
                                        aRazaoSocial, aCpfCnpj, aInscricaoMunicipal),
      aCpfCnpj);
}

std::string TqbkConsultarNFSeAbrasf::DocumentoPrestador(TqbkCustomNFSe* aComponente) { return documento(aComponente); }

// A provider can change this treatment for the taker alone; the intermediary's filter calls
// semInscricaoVazia directly.
std::string TqbkConsultarNFSeAbrasf::TratarFiltroTomador(const std::string& aFiltro) { return semInscricaoVazia(aFiltro); }

std::string TqbkConsultarNFSeAbrasf::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    // Every value goes in as XML text.
    TqbkParams& p = Parametros();
    // A name such as "A & B" goes in as "A &amp; B". The escaping must happen here, on the raw
    // values: the filters built from them are markup, and escaping those would turn their tags
    // into text.
    const auto texto = [&](const char* aNome) { return fb::xml::escapeText(p.GetValue(aNome)); };
    std::string numero = texto("NumeroNFSe");
    const std::string dataInicial = texto("DataInicial"), dataFinal = texto("DataFinal");
    const std::string tomadorDocumento = texto("TomadorCPFCNPJ"), tomadorIM = texto("TomadorIM");
    const std::string intermediarioNome = texto("IntermediarioRazaoSocial");
    const std::string intermediarioDocumento = texto("IntermediarioCPFCNPJ");
    const std::string intermediarioIM = texto("IntermediarioIM");

    // From here on numero holds the filter's XML instead of the number, or stays empty when no
    // number was given.
    if (!numero.empty()) numero = MontarFiltroNumeroNfse(aComponente, numero);
    std::string periodo;
    // The period needs both dates; with one of them missing it is left out without an error.
    if (!dataInicial.empty() && !dataFinal.empty())
      periodo = MontarFiltroPeriodoEmissao(aComponente, dataInicial, dataFinal);
    // An empty IM of the taker or the intermediary leaves no empty element.
    std::string tomador;
    // The taker's document decides whether the filter exists: a registration given alone is
    // ignored. The intermediary follows the same rule, so its name and registration are dropped
    // when its document is empty.
    if (!tomadorDocumento.empty())
      tomador = TratarFiltroTomador(MontarFiltroTomador(aComponente, tomadorDocumento, tomadorIM));
    std::string intermediario;
    if (!intermediarioDocumento.empty())
      intermediario = semInscricaoVazia(
          MontarFiltroIntermediario(aComponente, intermediarioNome, intermediarioDocumento, intermediarioIM));

    const std::string nome = RetornaNomeArquivoTemplate();
    // The four filters are always passed, empty ones included, so that each keeps its position in
    // the template.
    const std::string x = TqbkCustomNFSe::PreencherTemplate(
        modelo(aComponente, nome), nome, DocumentoPrestador(aComponente), InscricaoMunicipalRequisicao(aComponente),
        numero, periodo, tomador, intermediario);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

// ---- CancelarNFSe --------------------------------------------------------------------------------

TqbkCancelarNFSeAbrasf::TqbkCancelarNFSeAbrasf()
    : TqbkSOAPItemInscricaoAbrasf({"CancelarNFSe", "cancelar_nfse_", "", "CancelarNfse.xml", 5,
                                   std::vector<std::string>{"NumeroNFSe", "CodigoMunicipioIBGE", "CodigoCancelamento"},
                                   ""}) {}

std::string TqbkCancelarNFSeAbrasf::ComandoIdentificadorCancelamento() { return kXPathNumero; }

std::string TqbkCancelarNFSeAbrasf::ObterIdentificadorEnvio(const std::string& aXml) {
  return TextoXPathEnvio(aXml, ComandoIdentificadorCancelamento());
}

std::string TqbkCancelarNFSeAbrasf::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string ibge = Parametros().GetValue("CodigoMunicipioIBGE");
  const std::string codigo = Parametros().GetValue("CodigoCancelamento");
  // A missing city code becomes "0", so the request does not carry an empty value in that place.
  if (ibge.empty()) ibge.push_back('0');  // (an assignment of "0" here trips a false -Wrestrict of GCC 12)
  return ComoExcecaoNFSe([&] {
    const char* const nomePedido = "PedidoCancelamento.xml";
    const std::string pedido = modelo(aComponente, nomePedido);
    const bool usarId = aComponente->GetConfiguracoesWebService().UsarIdCancelamento;
    // For note 123 the Id is "Cancelamento_123" and the signature's reference "#Cancelamento_123".
    // Without UsarIdCancelamento the reference is empty, which in XML Signature means the whole
    // document.
    const std::string id = std::string("Cancelamento_").append(numero);
    const std::string assinatura = TqbkCustomNFSe::RemoverQuebrasDeLinha(TqbkCustomNFSe::PreencherTemplate(
        aComponente->GetSignatureInfo(), "signature_info.xml", "Assinatura_Cancelamento",
        usarId ? std::string("#").append(id) : std::string()));
    const std::string cnpj = aComponente->GetCNPJ(), im = InscricaoMunicipalRequisicao(aComponente);
    // With the Id the template takes seven values, without it six, and the Id comes first. The
    // setting and the city's PedidoCancelamento.xml must therefore agree, or every value lands one
    // place off.
    std::string requisicao =
        usarId ? TqbkCustomNFSe::PreencherTemplate(pedido, nomePedido, id, numero, cnpj, im, ibge, codigo, assinatura)
               : TqbkCustomNFSe::PreencherTemplate(pedido, nomePedido, numero, cnpj, im, ibge, codigo, assinatura);
    // The line breaks must go before the signature step, since a signature covers white space too
    // and removing it afterwards would change the digest.
    requisicao = TqbkCustomNFSe::RemoverQuebrasDeLinha(requisicao);
    aComponente->ValidarAssinatura(requisicao);

    const std::string nome = RetornaNomeArquivoTemplate();
    // The signed request is inserted whole into a template already cleared of line breaks, so no
    // further clearing is done on it here.
    const std::string x =
        TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, nome), nome, TratarPedidoAssinado(aComponente, requisicao));
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

// An override receives the request after the signature step; a change inside the signed content
// would make the signature no longer match.
std::string TqbkCancelarNFSeAbrasf::TratarPedidoAssinado(TqbkCustomNFSe*, const std::string& aPedido) { return aPedido; }

}  // namespace fb::nfse
