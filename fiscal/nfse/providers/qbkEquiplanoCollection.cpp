/*
 * Talks to a municipal service whose queries and cancellation are small signed XML orders placed
 * in a message template and a SOAP envelope. The lot takes another road: generated with an es
 * prefix, signed by AssinarXML, then validated and sent as it is. An accepted lot leaves pointer
 * files keyed by CNPJ, RPS number and issuer, and the register XML later follows them back to the
 * send log to recover each RPS. The proxy commands set parameters on the plain commands and run
 * those, so both sides depend on the same command and parameter names.
 */
#include "fiscal/nfse/providers/qbkEquiplanoCollection.h"

#include <exception>
#include <filesystem>
#include <memory>

#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::equiplano {

namespace fs = std::filesystem;

namespace {

// The kinds of ElementosTipoNo the orders and the lot are signed as.
constexpr int kTipoLote = 20;
constexpr int kTipoConsultarNfse = 21;
constexpr int kTipoConsultarLoteRps = 22;
constexpr int kTipoConsultarNfsePorRps = 23;
constexpr int kTipoCancelarNfse = 24;
constexpr int kTipoConsultarSituacaoLoteRps = 25;

// These paths compare local names, so they match whatever namespace or prefix the document uses,
// including a lot whose root already has the es prefix.
const char* const kXPathRps = "//*[local-name()=\"rps\"]";
const char* const kXPathNrLote = "//*[local-name()=\"nrLote\"]";
const char* const kXPathPrestador = "//*[local-name()=\"prestador\"]";

// The text of aNome's first child element of aNo, trimmed; empty when there is none.
std::string textoFilhoEquiplano(const fb::xml::Node& aNo, const std::string& aNome) {
  // Looks at direct children only, so an element of the same name nested deeper is never taken for
  // the RPS's own field.
  for (const fb::xml::Node& f : aNo.childElements())
    if (f.localName() == aNome) return fb::trim(f.text());
  return {};
}

// The trimmed text of the first descendant element of aNo named aNome, in document order; empty
// when there is none.
std::string textoDescendenteEquiplano(const fb::xml::Node& aNo, const std::string& aNome) {
  for (const fb::xml::Node& f : aNo.childElements()) {
    if (f.localName() == aNome) return fb::trim(f.text());
    // A nested match with blank text counts as nothing found and the search goes on with the next
    // sibling, while a blank match among the direct children ends the search at this level.
    if (std::string t = textoDescendenteEquiplano(f, aNome); !t.empty()) return t;
  }
  return {};
}

// aInserir placed before the first "</rps>" (any case) of aRps; aRps unchanged without one.
std::string inserirNoRps(const std::string& aRps, const std::string& aInserir) {
  // Callers that need the insertion must check for the closing tag themselves, as ExtrairRpsDoLog
  // does, since a text without it comes back with no sign that nothing was added.
  const std::size_t p = fb::ifind(aRps, "</rps>");
  if (p == std::string::npos) return aRps;
  return aRps.substr(0, p) + aInserir + aRps.substr(p);
}

// Builds the environment element that both register XML paths add to each RPS. Production gives 0
// and every other environment gives 1.
std::string tpAmbiente(TqbkCustomNFSe* aComponente) {
  return aComponente->GetAmbiente() == akProducao ? "<tpAmbiente>0</tpAmbiente>" : "<tpAmbiente>1</tpAmbiente>";
}

std::string parametro(TqbkCollectionItem& aItem, const char* aNome, bool aObrigatorio, const std::string& aPadrao = {}) {
  std::string v;
  aItem.Parametros().GetValueChecked(aNome, aObrigatorio, v, aPadrao);
  return v;
}

// A template of the city without its line breaks, filled.
std::string preencherSemQuebras(TqbkCustomNFSe* aComponente, const std::string& aNome,
                                const std::vector<std::string>& aValores) {
  // The line breaks are removed after filling, so those inside the values go too. The result is
  // therefore on one line before it is signed.
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(
      TqbkCustomNFSe::PreencherTemplateArgs(aComponente->LoadTemplate(aNome), aNome, aValores));
}

}  // namespace

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasEquiplano() {
  // The names are also the keys the proxy commands look up at run time: AssinarXML, ConsultaLote,
  // ConsultarNFSe and ConsultarNFSePorRPS are fetched by text, so renaming one of these rows
  // breaks its proxy without a compile error. Both TX2 rows share one class, so a lot gets the
  // same es prefix on either road.
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2Equiplano>(), true},
      {"AssinarXML", Comando<TqbkAssinarXMLEquiplano>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultaNfseEquiplano>(), true},
      {"ConsultaLote", Comando<TqbkConsultaLoteEquiplano>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultaNfsePorRpsEquiplano>(), true},
      {"CancelarNFSe", Comando<TqbkCancelaNfseEquiplano>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnvioLoteRpsEquiplano>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeEquiplano>(), true},
      {"ConsultarSituacaoLoteRps", Comando<TqbkConsultarSituacaoLoteRpsEquiplano>(), true},
      {"RetornaCampoComum", Comando<TqbkRetornaCampoComumEquiplano>(), true},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlEquiplano>(), true},
      {"CorrigirXml", Comando<TqbkCorrigeXmlEquiplano>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaEquiplano>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeEquiplano>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2Equiplano>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeEquiplano>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeEquiplano>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeEquiplano>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNFSe_ProxyNFSeEquiplano>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnvioLoteRps_ProxyNFSeEquiplano>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeEquiplano>(), true},
  };
}

void TqbkEquiplanoCollection::RegisterItems() {
  // The inherited ABRASF rows go in first and the city's rows after them; keep that order, as the
  // two sets may share names.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasEquiplano());
}

// ---- routines of the unit --------------------------------------------------------------------------

std::string LerIdEntidade(TqbkCustomNFSe* aComponente) { return LerChaveCidade(aComponente, "IdEntidade"); }

// Signs one order with a signer made for this call, so no setting carries over to the next order.
// It is a free function because ConsultarSituacaoLoteRps descends from another base class and must
// sign exactly as the others do. The signer is released even when signing throws.
std::string AssinarPedidoEquiplano(TqbkCustomNFSe* aComponente, const std::string& aXml, int aTipoNo,
                                   const std::string& aNome) {
  const auto assinador = std::make_unique<TqbkQuoin>();
  assinador->UsarCertificadoDe(aComponente);
  assinador->RemoverAcentos = aComponente->GetRemoverAcentos();
  assinador->TipoNo = aTipoNo;
  // Orders are signed in mode 1, while the lot is signed in mode 3 by TqbkAssinarXMLEquiplano; the
  // two are set apart and must not be merged.
  assinador->ModoAssinatura2 = 1;
  assinador->IdTag = aNome;
  return assinador->Assinar(aXml, aNome);
}

// Moves the root's default namespace to the es prefix: enviarLoteRpsEnvio with xmlns="X" becomes
// es:enviarLoteRpsEnvio with xmlns:es="X". The children keep their plain names and so are no
// longer in that namespace. Running it twice is harmless, because a prefixed root no longer
// matches either search.
std::string PrefixarLoteEquiplano(const std::string& aXml) {
  std::string xml = aXml;
  // The opening tag is recognised only with xmlns as its first attribute after a single blank, in
  // any letter case. The closing tag is searched separately, so the input has to arrive in that
  // form for the two to stay paired.
  if (const std::size_t p = fb::ifind(xml, "<enviarLoteRpsEnvio xmlns=\""); p != std::string::npos)
    xml.replace(p, std::string_view("<enviarLoteRpsEnvio xmlns=\"").size(), "<es:enviarLoteRpsEnvio xmlns:es=\"");
  if (const std::size_t p = fb::ifind(xml, "</enviarLoteRpsEnvio>"); p != std::string::npos)
    xml.replace(p, std::string_view("</enviarLoteRpsEnvio>").size(), "</es:enviarLoteRpsEnvio>");
  return xml;
}

// ---- TqbkBaseEquiplanoItem -----------------------------------------------------------------------

std::string TqbkBaseEquiplanoItem::TratarRespostaServidor(TqbkCustomNFSe*, const std::string& aResposta) {
  // The service's escaped carriage returns become real ones here, whereas ConsultarSituacaoLoteRps
  // drops them in its own TratarRetorno.
  return SubstituirSemCaixa(aResposta, "&#xd;", "\r");
}

std::string TqbkBaseEquiplanoItem::AssinarPedido(TqbkCustomNFSe* aComponente, const std::string& aXml, int aTipoNo,
                                                 const std::string& aNome) {
  return AssinarPedidoEquiplano(aComponente, aXml, aTipoNo, aNome);
}

// Common road of the queries and the cancellation: fill the inner order, sign it, put it into the
// message template, then add the envelope. aValores is positional and must follow the order of the
// places in the template aModelo.
std::string TqbkBaseEquiplanoItem::MontarPedidoAssinado(TqbkCustomNFSe* aComponente, const std::string& aModelo,
                                                        const std::vector<std::string>& aValores, int aTipoNo,
                                                        bool aSemQuebrasExterno) {
  // The order is signed before it is wrapped, so the signer sees the order alone, already without
  // line breaks, and not the message around it.
  const std::string pedido = AssinarPedido(aComponente, preencherSemQuebras(aComponente, aModelo, aValores), aTipoNo, "");
  const std::string externo = RetornaTemplateMensagem();
  std::string mensagem = TqbkCustomNFSe::PreencherTemplate(aComponente->LoadTemplate(externo), externo, pedido);
  // This pass covers the whole message, signed order included. ConsultarNFSe passes false and
  // keeps the breaks of its outer template; the lot query, the query by RPS and the cancellation
  // pass true.
  if (aSemQuebrasExterno) mensagem = TqbkCustomNFSe::RemoverQuebrasDeLinha(mensagem);
  return EnveloparSoap(aComponente, mensagem);
}

// ---- ConsultarNFSe -------------------------------------------------------------------------------

TqbkConsultaNfseEquiplano::TqbkConsultaNfseEquiplano()
    : TqbkBaseEquiplanoItem(TqbkDadosSoap{"esConsultarNfse", "consultar_nfse_", "esConsultarNfse", "ConsultarNfse.xml",
                                          8, std::nullopt, "//*[local-name()=\"nrNfse\"]"}) {}

// The constructor gives no parameter list for this command, unlike its siblings, so the three
// filters are registered here. None of them is required when read.
void TqbkConsultaNfseEquiplano::RegisterParams() {
  TqbkBaseEquiplanoItem::RegisterParams();
  Parametros().RegistrarParametro("NumeroNfse");
  Parametros().RegistrarParametro("DtInicial");
  Parametros().RegistrarParametro("DtFinal");
}

std::string TqbkConsultaNfseEquiplano::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = parametro(*this, "NumeroNfse", false);
  const std::string inicial = parametro(*this, "DtInicial", false);
  const std::string final_ = parametro(*this, "DtFinal", false);
  // The two filters exclude each other, and a single date beside a number is already enough to
  // refuse the query. Callers that reuse this command must clear the dates before asking by
  // number, as ConsultarNota_ViaProxy does.
  if (!numero.empty() && (!inicial.empty() || !final_.empty()))
    throw EqbkNFSeCollectionException(
        "Não é possível realizar uma consulta de NFSe buscando por NFSe e por período. Favor especificar ou somente o "
        "número da NFSe ou período da NFSe.");
  const std::string filtroNumero = numero.empty() ? std::string() : preencherSemQuebras(aComponente, "nrNfse.xml", {numero});
  // The period needs both dates: with only DtInicial filled the fragment stays empty and the order
  // carries no period. An unused filter still takes its place in the value list as an empty text,
  // so the positions after it do not shift.
  const std::string filtroPeriodo = (inicial.empty() || final_.empty())
                                        ? std::string()
                                        : preencherSemQuebras(aComponente, "periodoEmissao.xml", {inicial, final_});
  return MontarPedidoAssinado(aComponente, "PedidoConsultaNfse.xml",
                              {aComponente->GetInscricaoMunicipal(), aComponente->GetCNPJ(), LerIdEntidade(aComponente),
                               filtroNumero, filtroPeriodo, ""},
                              kTipoConsultarNfse, false);
}

// ---- ConsultaLote --------------------------------------------------------------------------------

TqbkConsultaLoteEquiplano::TqbkConsultaLoteEquiplano()
    : TqbkBaseEquiplanoItem(TqbkDadosSoap{"esConsultarLoteRps", "consultar_lote_rps_", "esConsultarLoteRps",
                                          "ConsultarLoteRps.xml", 8, std::vector<std::string>{"NumeroLote"},
                                          "//*[local-name()=\"nrLoteRps\"]"}) {}

std::string TqbkConsultaLoteEquiplano::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // The lot number is the nrLote the city returned for the send, which the proxy side hands around
  // under the name Protocolo.
  const std::string lote = parametro(*this, "NumeroLote", true);
  return MontarPedidoAssinado(aComponente, "PedidoConsultaLoteRps.xml",
                              {aComponente->GetInscricaoMunicipal(), aComponente->GetCNPJ(), LerIdEntidade(aComponente),
                               lote, ""},
                              kTipoConsultarLoteRps, true);
}

// ---- ConsultarNFSePorRPS -------------------------------------------------------------------------

TqbkConsultaNfsePorRpsEquiplano::TqbkConsultaNfsePorRpsEquiplano()
    : TqbkBaseEquiplanoItem(TqbkDadosSoap{"esConsultarNfsePorRps", "consultar_nfse_rps_", "esConsultarNfsePorRps",
                                          "ConsultarNfsePorRps.xml", 8,
                                          std::vector<std::string>{"NumeroNfse", "NumeroRPS", "NrEmissorRps"},
                                          "//*[local-name()=\"nrRps\"]"}) {}

std::string TqbkConsultaNfsePorRpsEquiplano::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string rps = parametro(*this, "NumeroRPS", true);
  std::string emissor = parametro(*this, "NrEmissorRps", false);
  // An RPS issuer that is missing or only blanks becomes 1, so a caller that knows just the RPS
  // number can still query.
  if (fb::trim(emissor).empty()) emissor = "1";
  // This template takes the RPS number and issuer first and the registration, CNPJ and entity
  // after them, the reverse of the other orders; do not copy the value list from one command to
  // another.
  return MontarPedidoAssinado(aComponente, "PedidoConsultaNfsePorRps.xml",
                              {rps, emissor, aComponente->GetInscricaoMunicipal(), aComponente->GetCNPJ(),
                               LerIdEntidade(aComponente), ""},
                              kTipoConsultarNfsePorRps, true);
}

// ---- CancelarNFSe --------------------------------------------------------------------------------

TqbkCancelaNfseEquiplano::TqbkCancelaNfseEquiplano()
    : TqbkBaseEquiplanoItem(TqbkDadosSoap{"esCancelarNfse", "cancelar_nfse_", "esCancelarNfse", "CancelarNfse.xml", 8,
                                          std::vector<std::string>{"NumeroNfse", "MotivoCancelamento"},
                                          "//*[local-name()=\"nrNfse\"]"}) {}

std::string TqbkCancelaNfseEquiplano::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = parametro(*this, "NumeroNFSe", true);
  // A standard text is handed to the reader as the default reason, for callers that have none of
  // their own. The cancellation proxy may pass an empty reason, since it is optional in the
  // Extras.
  const std::string motivo = parametro(*this, "MotivoCancelamento", true, "Cancelamento NFse");
  return MontarPedidoAssinado(aComponente, "PedidoCancelaNfse.xml",
                              {aComponente->GetInscricaoMunicipal(), aComponente->GetCNPJ(), LerIdEntidade(aComponente),
                               numero, motivo, ""},
                              kTipoCancelarNfse, true);
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

TqbkEnvioLoteRpsEquiplano::TqbkEnvioLoteRpsEquiplano()
    : TqbkBaseEquiplanoItem(TqbkDadosSoap{"envioLoteRPS", "enviar_lote_rps_", "envioLoteRPS", "RecepcionarLoteRps.xml",
                                          8, std::vector<std::string>{"XML", "CNPJPrestador"},
                                          "//*[local-name()=\"nrLote\"]"}) {}

// Builds the send from a lot that must already be signed, as nothing is signed here. It also fixes
// cnpjEnvio_, which ObterChavesRps uses after the reply, so this method has to run before
// ExecutarEnvio.
std::string TqbkEnvioLoteRpsEquiplano::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // A blank parameter takes the component's CNPJ for this run only: the parameter stays blank, so a
  // later send for another company never keys its pointer files with this one's CNPJ.
  cnpjEnvio_ = parametro(*this, "CNPJPrestador", false);
  if (fb::trim(cnpjEnvio_).empty()) cnpjEnvio_ = aComponente->GetCNPJ();
  const std::string xml = parametro(*this, "XML", true);
  // The city's own schema folder; the first error after "...esquema " and a blank.
  TqbkCollectionUtils::ValidarEsquemaCidade(aComponente, xml, kNamespaceEquiplano, kEsquemaLote);
  const std::string nome = RetornaTemplateMensagem();
  // The template loses its line breaks before the lot goes in, so that step cannot touch the lot's
  // text. AjustarLinhasXml then works on the filled message as a whole.
  const std::string mensagem = TqbkCustomNFSe::AjustarLinhasXml(TqbkCustomNFSe::PreencherTemplate(
      TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome, xml));
  return EnveloparSoap(aComponente, mensagem);
}

void TqbkEnvioLoteRpsEquiplano::ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  // The send comes first and may throw as usual; only what follows the city's answer is shielded
  // by the try block.
  TqbkBaseEquiplanoItem::ExecutarEnvio(aComponente, aRequisicao);
  // The city has answered and the logs hold the lot: a failure to write the pointer files is
  // recorded, never raised, so an accepted lot is not sent again.
  try {
    // The keys are taken from the request and the proof of acceptance from the reply, so both are
    // passed on. The reply is taken out of its CDATA first, since otherwise its elements would be
    // plain text to the XPath search.
    GerarPonteirosRps(aComponente, aRequisicao, fb::engine::ExtrairCData(GetResponse()));
  } catch (const std::exception& e) {
    EqbkNFSeXmlInvalidoServico registro(e.what());
  }
}

void TqbkEnvioLoteRpsEquiplano::GerarPonteirosRps(TqbkCustomNFSe*, const std::string& aRequisicao,
                                                  const std::string& aResposta) {
  std::string lote;
  // A reply without a lot number, such as one that lists errors, means the lot was not taken, so
  // no pointer is written for it.
  if (!LerValorXPath(aResposta, kXPathNrLote, lote) || fb::trim(lote).empty()) return;
  std::vector<std::string> chaves;
  // All keys are collected before the first file is written. If one RPS lacks a field, the
  // exception leaves the whole lot without pointers instead of with part of them.
  ObterChavesRps(aRequisicao, chaves);
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

// Produces one key per RPS from the CNPJ of this send, nrRps and nrEmissorRps. For CNPJ C, RPS 12
// and issuer 1 the parts are C, 12 and 1, in that order. LerPonteiroRps builds its file name from
// the same three parts, so a change of order or content here must be made there too.
void TqbkEnvioLoteRpsEquiplano::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  aChaves.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(ConteudoMensagem(aXml, kXPathRps));
  // A message without any RPS gives an empty key list and no error.
  if (!doc.SelectNodes(kXPathRps)) return;
  for (const fb::xml::Node& rps : doc.GetNodeList()) {
    std::vector<std::string> partes;
    for (const char* campo : {"nrRps", "nrEmissorRps"}) {
      const std::string valor = textoDescendenteEquiplano(rps, campo);
      // Both fields are mandatory, because a key with an empty part could not be told from that of
      // another RPS. During a send this exception is caught by ExecutarEnvio and does not undo the
      // result.
      if (valor.empty())
        throw CreateFmt<EqbkNFSeException>(
            "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"", campo);
      partes.push_back(valor);
    }
    aChaves.push_back(fb::engine::ChavePonteiro({{cnpjEnvio_}, {partes[0]}, {partes[1]}}));
  }
}

// ---- ConsultarSituacaoLoteRps --------------------------------------------------------------------

TqbkConsultarSituacaoLoteRpsEquiplano::TqbkConsultarSituacaoLoteRpsEquiplano()
    : TqbkConsultarSituacaoLoteRpsAbrasf(TqbkDadosSoap{"ConsultarSituacaoLoteRps", "consultar_situacao_lote_rps_", "",
                                                       "ConsultarSituacaoLoteRps.xml", 1,
                                                       std::vector<std::string>{"Protocolo"},
                                                       "//*[local-name()=\"Protocolo\"]"}) {}

// Replaces the inherited signing with the city's own, so this order gets the same signer settings
// as those built on TqbkBaseEquiplanoItem.
std::string TqbkConsultarSituacaoLoteRpsEquiplano::AssinarPedido(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                                 int aTipoNo, const std::string& aNome) {
  return AssinarPedidoEquiplano(aComponente, aXml, aTipoNo, aNome);
}

// Follows the same steps as MontarPedidoAssinado, which this class does not inherit: fill, sign,
// wrap, envelope. Here the template loses its breaks before filling, so a break inside a value
// would remain in the signed order.
std::string TqbkConsultarSituacaoLoteRpsEquiplano::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  try {
    const std::string protocolo = parametro(*this, "Protocolo", true);
    const std::string interno = "PedidoConsultarSituacaoLoteRps.xml";
    const std::string pedido = AssinarPedido(
        aComponente,
        TqbkCustomNFSe::PreencherTemplate(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(interno)),
                                          interno, aComponente->GetInscricaoMunicipal(), aComponente->GetCNPJ(),
                                          LerIdEntidade(aComponente), protocolo, std::string()),
        kTipoConsultarSituacaoLoteRps, "");
    const std::string externo = RetornaNomeArquivoTemplate();
    return EnveloparSoap(aComponente,
                         TqbkCustomNFSe::PreencherTemplate(aComponente->LoadTemplate(externo), externo, pedido));
  } catch (const EqbkNFSeException&) {
    throw;
  } catch (const std::exception& e) {
    // Failures of other types, for instance from the template or the certificate, are turned into
    // the engine's exception with their message kept. The engine's own exceptions pass through
    // above with their exact type.
    throw EqbkNFSeException(e.what());
  }
}

std::string TqbkConsultarSituacaoLoteRpsEquiplano::TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) {
  return fb::replaceAll(aResposta, "&#xd;", "");
}

// ---- AssinarXML ----------------------------------------------------------------------------------

void TqbkAssinarXMLEquiplano::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("XML");
  Parametros().RegistrarParametro("ElementoXML");
}

void TqbkAssinarXMLEquiplano::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  try {
    // Lines are trimmed before signing because the signature covers the text as it stands;
    // changing white space inside the signed part afterwards would invalidate it.
    std::string xml = fb::engine::TrimXmlLines(parametro(*this, "XML", true));
    // The lot is signed in place: xml enters unsigned and leaves with the signature, ready to be
    // the response.
    AssinarXmlLote(xml, aComponente);
    SetResponse(xml);
  } catch (const EqbkNFSeSignatureException&) {
    throw;
  } catch (const std::exception& e) {
    // Other failures become a signature exception, so a caller can catch one type for everything
    // that goes wrong in this step.
    throw EqbkNFSeSignatureException(e.what());
  }
}

void TqbkAssinarXMLEquiplano::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  // The inherited settings go first so that the mode set next is the one that stays.
  TqbkAssinarXML::ConfigurarAssinador(aAssinador, aComponente);
  aAssinador->ModoAssinatura2 = 3;
}

// ---- TX2, CorrigirXml and the small commands -------------------------------------------------------

void TqbkGerarXMLPorTX2Equiplano::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::SubstituirDelimitadorLinha(aComponente, aXml);
  // The root is renamed while the lot is being generated, ahead of signing, since renaming an
  // element covered by a signature would invalidate it. The inherited delimiter handling has
  // already run on the text at this point.
  aXml = PrefixarLoteEquiplano(aXml);
}

std::string TqbkGerarXMLPorTX2Equiplano::RetornaXPathRps() { return kXPathRps; }

void TqbkCorrigeXmlEquiplano::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // Gives an existing lot the same root as the TX2 road. A text without the expected root, or one
  // already prefixed, is returned unchanged.
  SetResponse(PrefixarLoteEquiplano(parametro(*this, "XML", false)));
}

void TqbkCorrigeCaracteresXmlEquiplano::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  SetResponse(fb::engine::RemoveCData(parametro(*this, "XML", true)));
}

std::string TqbkRetornaCampoComumEquiplano::RetornaXPathNumeroRps() {
  // The position counts among the matching children of one parent, starting at 1, not across the
  // whole document. With three nfse elements side by side, index 2 reads the nrRps of the second.
  // The three names share one count, so the same path serves a lot, a reply and a query by RPS.
  return "//*[local-name()=\"rps\" or local-name()=\"nfse\" or "
         "local-name()=\"esConsultarNfsePorRpsEnvio\"][%d]/*[local-name()=\"nrRps\"]";
}
std::string TqbkRetornaCampoComumEquiplano::RetornaXPathSerieRps() { return "//*[local-name()=\"\"]"; }
std::string TqbkRetornaCampoComumEquiplano::RetornaXPathTipoRps() { return "//*[local-name()=\"\"]"; }
std::string TqbkRetornaCampoComumEquiplano::RetornaXPathNumeroNfseIndice() {
  return "//*[local-name()=\"nfse\"][%d]/*[local-name()=\"nrNfse\"]";
}
std::string TqbkRetornaCampoComumEquiplano::RetornaXPathCnpjPrestador() {
  return "//*[local-name()=\"prestador\"][%d]//*[local-name()=\"nrCnpj\" or local-name()=\"cnpj\"]";
}
std::string TqbkRetornaCampoComumEquiplano::RetornaXPathDocumentoTomador() {
  return "//*[local-name()=\"tomador\"][%d]//*[local-name()=\"documento\"]//*[local-name()=\"nrDocumento\"]";
}
std::string TqbkRetornaCampoComumEquiplano::RetornaXPathRazaoSocialTomador() {
  return "//*[local-name()=\"tomador\"][%d]//*[local-name()=\"nmTomador\"]";
}
// The quantity is the one the lot declares in qtRps; the rps elements themselves are not counted
// by this path.
std::string TqbkRetornaCampoComumEquiplano::RetornaXPathQuantidadeRps() { return "//*[local-name()=\"qtRps\"]"; }
std::string TqbkRetornaCampoComumEquiplano::RetornaXPathDataEmissao() {
  return "//*[local-name()=\"nfse\"][%d]/*[local-name()=\"dtEmissaoNfs\"]";
}

// ---- GerarRegisterXml ----------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeEquiplano::ComandoNodeNfse() { return "//*[local-name()=\"nfse\"]"; }
std::string TqbkGerarRegisterXmlNFSeEquiplano::ComandoNodeRps() { return kXPathRps; }
// The caller fills the index, which is 1 for the first nfse under its parent.
std::string TqbkGerarRegisterXmlNFSeEquiplano::ComandoNodeNfsePorIndice() { return ComandoNodeNfse() + "[%d]"; }
// The candidates by local names alone: the reply's nrRps is compared in code (CompararChaveRps).
std::string TqbkGerarRegisterXmlNFSeEquiplano::ComandoSelecaoRpsChave() { return kXPathRps; }

bool TqbkGerarRegisterXmlNFSeEquiplano::CompararChaveRps(const fb::xml::Node& aNo, const std::string&,
                                                         const std::string& aNumero, const std::string&,
                                                         const std::string&) {
  // Only the RPS number decides. The CNPJ, series and type are ignored, which is why
  // ExtrairRpsDoLog can pass them empty. The comparison is textual, so 012 does not match 12.
  return textoFilhoEquiplano(aNo, "nrRps") == fb::trim(aNumero);
}

std::string TqbkGerarRegisterXmlNFSeEquiplano::ObterValorCampoNfse(fb::engine::TqbkXPath& aSelecao, int aIndice,
                                                                   const std::string& aCampo) {
  // Searches at any depth inside the chosen note and takes the first match. A missing field gives
  // an empty text, the same as an empty element, and the text is not trimmed here.
  const std::string xpath = fb::formatMessage(ComandoNodeNfse() + "[%d]//*[local-name()=\"%s\"]", aIndice, aCampo);
  return aSelecao.SelectNode(xpath) ? aSelecao.GetNode().text() : std::string();
}

std::string TqbkGerarRegisterXmlNFSeEquiplano::LerPonteiroRps(TqbkCustomNFSe* aComponente, const std::string& aCnpj,
                                                              const std::string& aNrRps,
                                                              const std::string& aNrEmissorRps) {
  // The name is built from the same three parts as the keys of the send. The CNPJ comes from the
  // component, so a lot sent with a different CNPJPrestador is found only when the component holds
  // that CNPJ.
  const std::string arquivo =
      fb::engine::ArquivoPonteiro(aComponente->GetDiretorioXmlImpressao(), {{aCnpj}, {aNrRps}, {aNrEmissorRps}});
  std::error_code ec;
  // The error code overload keeps an unreadable path from throwing; it simply counts as no
  // pointer.
  if (arquivo.empty() || !fs::is_regular_file(arquivo, ec)) return {};
  // The file's content is itself a path, that of the send log, which ObterRps resolves and reads.
  // An empty file has the same effect as a missing one.
  return fb::trim(fb::readFile(arquivo));
}

std::string TqbkGerarRegisterXmlNFSeEquiplano::ExtrairRpsDoLog(TqbkCustomNFSe* aComponente, const std::string& aLog,
                                                               const std::string& aNrRps) {
  fb::engine::TqbkXPath doc;
  // The log holds the SOAP request with the lot possibly inside CDATA; without removing that
  // wrapper the rps elements could not be selected.
  doc.LoadXML(fb::engine::RemoveCData(aLog));
  std::string rps;
  if (doc.SelectNodes(ComandoSelecaoRpsChave()))
    for (const fb::xml::Node& no : doc.GetNodeList())
      if (CompararChaveRps(no, {}, aNrRps, {}, {})) {
        // The element is copied as text at once, because the same document object is used again
        // below to select the prestador. The first RPS with the number wins and the search stops.
        rps = no.xml(true);
        break;
      }
  if (rps.empty()) throw EqbkNFSeImpressaoException("Não foi possível encontrar o RPS no arquivo de log");
  // Both conditions are checked because the insertion below would otherwise fail silently: without
  // a closing rps tag, inserirNoRps returns the text as it was, and the register would lack its
  // prestador.
  if (fb::ifind(rps, "</rps>") == std::string::npos || !doc.SelectNode(kXPathPrestador))
    throw EqbkNFSeImpressaoException("Não foi possível encontrar o nó prestador no RPS");
  // In the lot the prestador stands outside the rps, so it is brought in here. Each insertion goes
  // right before the closing tag, so an RPS with content A ends as A, prestador, tpAmbiente.
  return inserirNoRps(inserirNoRps(rps, doc.GetNode().xml(true)), tpAmbiente(aComponente));
}

std::string TqbkGerarRegisterXmlNFSeEquiplano::ObterRps(TqbkCustomNFSe* aComponente, const std::string& aNrRps,
                                                        const std::string& aNrEmissorRps,
                                                        const std::string& aRpsLogEnvio) {
  try {
    // A log handed in by the caller takes precedence and the pointer files are not consulted. In
    // that case an RPS that is not in the log is an error, not an empty result.
    if (!fb::trim(aRpsLogEnvio).empty()) return ExtrairRpsDoLog(aComponente, aRpsLogEnvio, aNrRps);
    const std::string ponteiro = LerPonteiroRps(aComponente, aComponente->GetCNPJ(), aNrRps, aNrEmissorRps);
    // No pointer is an ordinary case, for example a note whose lot was not sent from this
    // installation, and gives an empty text. A pointer whose log cannot be read or lacks the RPS
    // raises the printing exception instead.
    if (ponteiro.empty()) return {};
    return ExtrairRpsDoLog(aComponente, fb::readFile(fb::engine::resolvePath(ponteiro)), aNrRps);
  } catch (const EqbkNFSeImpressaoException&) {
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeImpressaoException(e.what());
  }
}

void TqbkGerarRegisterXmlNFSeEquiplano::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                      int aIndice, const std::string& aRpsLogEnvio) {
  // The values are trimmed because they become parts of the pointer's file name and are compared
  // as text.
  const std::string nrRps = fb::trim(ObterValorCampoNfse(aSelecao, aIndice, "nrRps"));
  const std::string nrEmissor = fb::trim(ObterValorCampoNfse(aSelecao, aIndice, "nrEmissorRps"));
  const std::string rps = ObterRps(aComponente, nrRps, nrEmissor, aRpsLogEnvio);
  // A note whose RPS was not found adds nothing to the register. Otherwise the RPS is added
  // without namespaces, reduced to its root element so that no XML prolog lands in the middle of
  // the document.
  if (!rps.empty())
    AdicionarTexto(SubstituirQuebrasDeLinha(aComponente, ObterElementoRaiz(RemoverNamespaces(rps))));
}

// Builds the register from a lot that has no notes yet, one record per RPS. The lot itself is the
// source, so neither pointers nor logs are read.
std::string TqbkGerarRegisterXmlNFSeEquiplano::GerarRegisterXmlRps(TqbkCustomNFSe* aComponente,
                                                                   const std::string& aXml) {
  fb::engine::TqbkXPath selecao;
  selecao.LoadXML(RemoverNamespaces(aXml));
  ContarRps(selecao);
  std::string prestador;
  // The lot's single prestador is copied as text before the next selection replaces this one. When
  // it is missing the records are written without it, whereas ExtrairRpsDoLog refuses that case.
  if (selecao.SelectNode(kXPathPrestador)) prestador = selecao.GetNode().xml(true);
  XmlRegistro = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  AbrirTag(RetornaSecaoImpressao());
  selecao.SelectNodes(ComandoNodeRps());
  for (const fb::xml::Node& no : selecao.GetNodeList()) {
    AbrirTag(RetornaSecaoRegistro());
    // Each record gets its own copy of the prestador followed by tpAmbiente, the same layout that
    // ExtrairRpsDoLog produces, so what reads the register finds one form from either source.
    AdicionarTexto(inserirNoRps(inserirNoRps(ObterElementoRaiz(no.xml(true)), prestador), tpAmbiente(aComponente)));
    FecharTag(RetornaSecaoRegistro());
  }
  FecharTag(RetornaSecaoImpressao());
  return fb::engine::NormalizeXml(XmlRegistro);
}

// ---- proxy commands ------------------------------------------------------------------------------

void TqbkAssinar_ProxyNFSeEquiplano::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string xml = fb::engine::TrimXmlLines(parametro(*this, "XML", true));
  TqbkCollectionItem* assinar = aComponente->ObterComando("AssinarXML");
  // The parameters are set on the command object and the command is then run by name, so this
  // relies on ObterComando giving the instance that ExecutarComando uses. The same holds for the
  // query proxies below.
  assinar->Parametros().SetValue("XML", xml);
  assinar->Parametros().SetValue("ElementoXML", "enviarLoteRpsEnvio");
  SetResponse(aComponente->ExecutarComando("AssinarXML"));
}

std::string TqbkEnvioLoteRps_ProxyNFSeEquiplano::PrepararXmlEnvio(TqbkCustomNFSe*, const std::string& aXml) {
  // The lot is passed on untouched: it is expected to be signed already, and an edit inside the
  // signed part would invalidate the signature.
  return aXml;
}

// The lot number plays the part of the protocol for this city. ConsultarLote_ViaProxy depends on
// that when it passes the Protocolo it receives as NumeroLote.
std::string TqbkEnvioLoteRps_ProxyNFSeEquiplano::RetornaXPathProtocolo() { return kXPathNrLote; }

void TqbkEnviarSincrono_ProxyNFSeEquiplano::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // The refusal comes after the base execution, so problems raised there are reported first;
  // nothing is sent in this method.
  throw EqbkNFSeEnvioSincronoInexistente("Envio Síncrono de NFS-e não disponível para este padrão");
}

void TqbkConsultarLote_ProxyNFSeEquiplano::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultaLote");
  // The caller's protocol is the nrLote returned by the send, so it goes in as the lot number
  // without conversion.
  consulta->Parametros().SetValue("NumeroLote", Parametros().GetValue("Protocolo"));
  consulta->InternalExecute(aComponente);
  // The raw reply is not returned as it is: MontarRetornoConsultaLote turns it into the proxy's
  // answer, using the paths and the classification defined below.
  SetResponse(MontarRetornoConsultaLote(aComponente, consulta->GetResponse()));
}

std::string TqbkConsultarLote_ProxyNFSeEquiplano::RetornaXPathNumeroNfseLote() {
  return "//*[local-name()=\"nfse\"]/*[local-name()=\"nrNfse\"]";
}

std::string TqbkConsultarLote_ProxyNFSeEquiplano::RetornaXPathCodigoErro() {
  return "//*[local-name()=\"erro\"]/*[local-name()=\"cdMensagem\"]";
}

std::string TqbkConsultarLote_ProxyNFSeEquiplano::RetornaXPathNfseCancelada() {
  // Starts at the cancellation date and climbs two levels, through cancelamento to the element
  // that holds it, to read the nrNfse there. Notes without a cancellation date are therefore not
  // listed.
  return "//*[local-name()=\"cancelamento\"]/*[local-name()=\"dtCancelamento\"]/../../*[local-name()=\"nrNfse\"]";
}

void TqbkConsultarLote_ProxyNFSeEquiplano::ClassificarRetornoLote(TqbkCustomNFSe*, const std::string& aXml,
                                                                  std::string& aTipo, std::string& aSituacao) {
  std::string valor;
  // Notes are tested first, so a reply that has both a note number and an error is classed as
  // LoteNotas with situation 4. A note element whose number is empty does not count and falls
  // through to the error test.
  if (LerValorXPath(aXml, RetornaXPathNumeroNfseLote(), valor) && !valor.empty()) {
    aTipo = "LoteNotas";
    aSituacao = "4";
  } else if (LerValorXPath(aXml, RetornaXPathCodigoErro(), valor)) {
    aTipo = "ListaErros";
    // Only error code 1604 gives situation 2; any other code, even an empty one, gives 3. The code
    // is trimmed first, so blanks around it do not change the result.
    aSituacao = fb::trim(valor) == "1604" ? "2" : "3";
  } else {
    // A reply with neither notes nor errors is not treated as a failure: it gets situation 1 and
    // the type undefined.
    aTipo = "undefined";
    aSituacao = "1";
  }
}

void TqbkConsultarNota_ProxyNFSeEquiplano::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string numero = parametro(*this, "NumeroNota", true);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSe");
  consulta->Parametros().SetValue("NumeroNfse", numero);
  // The command object may still hold dates from an earlier query by period. Left there, they
  // would make ConsultarNFSe refuse this one, since a number and a date may not go together.
  consulta->Parametros().SetValue("DtInicial", "");
  consulta->Parametros().SetValue("DtFinal", "");
  SetResponse(aComponente->ExecutarComando("ConsultarNFSe"));
}

void TqbkConsultarNFSePorRPS_ProxyNFSeEquiplano::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string rps = Parametros().GetValue("NumeroRPS");
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSePorRPS");
  consulta->Parametros().SetValue("NumeroNfse", "");
  // Only the RPS number is passed on; the issuer is left to the command, which uses 1 when its
  // parameter is blank.
  consulta->Parametros().SetValue("NumeroRPS", rps);
  SetResponse(aComponente->ExecutarComando("ConsultarNFSePorRPS"));
}

void TqbkCancelarNFSe_ProxyNFSeEquiplano::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  const std::string numero = ObterNumeroNFSe();
  std::string motivo;
  // The reason is optional, so motivo stays empty when the Extras do not carry it, and that empty
  // value is still written to the command to replace one from an earlier cancellation.
  LerParametroExtra(Parametros().GetValue("Extras"), "MotivoCancelamento", false, motivo);
  // The command is looked up through the inherited name, so this method only fills its parameters
  // and does not run it.
  TqbkCollectionItem* cancelar = aComponente->ObterComando(RetornaComandoCancelamento());
  cancelar->Parametros().SetValue("NumeroNfse", numero);
  cancelar->Parametros().SetValue("MotivoCancelamento", motivo);
}

std::string TqbkCancelarNFSe_ProxyNFSeEquiplano::RetornaXPathSucessoCancelamento() {
  return "//*[local-name()=\"sucesso\"]";
}

std::string TqbkCancelarNFSe_ProxyNFSeEquiplano::RetornaXPathMensagemRetorno() {
  return "//*[local-name()=\"mensagemRetorno\"]";
}

std::string TqbkCancelarNFSe_ProxyNFSeEquiplano::XmlSelectMotivoFalhaCancelamento() {
  // The full path from mensagemRetorno down is required, so an erro element elsewhere in the reply
  // is not reported as the reason of the failure.
  return "//*[local-name()=\"mensagemRetorno\"]/*[local-name()=\"listaErros\"]/*[local-name()=\"erro\"]/"
         "*[local-name()=\"dsMensagem\"]";
}

}  // namespace fb::nfse::equiplano
