/*
 * Builds and signs NFS-e lots. A command takes its parameters, AssinarXmlLote creates a driver,
 * loads it with the component's certificate and options, and signs first the RPS and then the lot
 * around them. The driver only holds settings: they reach its signer at the start of each signing,
 * so a field changed between two signings takes effect on the second. One driver serves both
 * rounds of a lot, with TipoNo switched in between. The proxy command shares this signing path but
 * skips the building of the lot.
 */
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

#include <exception>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"

namespace fb::nfse {

namespace {

// Kind 4 sets no element name, so the signer keeps the one it already has.
constexpr int kTipoNoSemElemento = 4;
// Kind 26 switches the signer to its WS-Security mode instead of naming an element.
constexpr int kTipoNoWsSecurity = 26;

// Guards both signature options: with a value such as -1 or 4 the setter is not called, and the
// signer keeps the value it had.
bool entreZeroETres(int v) { return v >= 0 && v <= 3; }

}  // namespace

// The position in the list is the TipoNo, so entries may only be appended: one inserted in the
// middle would renumber every kind after it. The range check follows the list's size, but its
// message spells out 0 to 35 and has to be changed along with the list.
const std::vector<std::string>& ElementosTipoNo() {
  static const std::vector<std::string> nomes = {
      "Rps",                              // 0
      "InfRps",                           // 1
      "LoteRPS",                          // 2
      "InfDeclaracaoPrestacaoServico",    // 3
      "",                                 // 4: no element
      "InfPedidoCancelamento",            // 5
      "InfRpsComplementar",               // 6
      "DadosComplementares",              // 7
      "ConsultarSituacaoLoteRpsEnvio",    // 8
      "ConsultarLoteRpsEnvio",            // 9
      "ConsultarNfseRpsEnvio",            // 10
      "ConsultarNfseEnvio",               // 11
      "CancelarNfseEnvio",                // 12
      "PedidoEnvioLoteRPS",               // 13
      "PedidoConsultaNFe",                // 14
      "PedidoConsultaNFePeriodo",         // 15
      "PedidoConsultaLote",               // 16
      "PedidoInformacoesLote",            // 17
      "PedidoCancelamentoNFe",            // 18
      "PedidoConsultaCNPJ",               // 19
      "enviarLoteRpsEnvio",               // 20
      "esConsultarNfseEnvio",             // 21
      "esConsultarLoteRpsEnvio",          // 22
      "esConsultarNfsePorRpsEnvio",       // 23
      "esCancelarNfseEnvio",              // 24
      "esConsultarSituacaoLoteRpsEnvio",  // 25
      "WsSecurity",                       // 26
      "EnviarLoteRpsEnvio",               // 27
      "CancelarNfse",                     // 28
      "nfse",                             // 29
      "PedidoConsultaLoteNFTS",           // 30
      "PedidoConsultaNFTS",               // 31
      "PedidoCancelamentoNFTS",           // 32
      "PedidoEnvioLoteNFTS",              // 33
      "ValoresServico",                   // 34
      "ConsultaNfseRecebida",             // 35
  };
  return nomes;
}

// A NumeroLote holding only blanks counts as missing, so the search goes on to the RPS number.
// With a blank NumeroLote and a first RPS numbered 12, the result is "12".
std::string NumeroLotePadrao(const std::string& aXml) {
  std::string numero;
  if (LerValorXPath(aXml, "//*[local-name()=\"NumeroLote\"]", numero) && !fb::trim(numero).empty())
    return fb::trim(numero);
  // The parentheses make [1] pick the first identification of the whole document; without them it
  // would pick the first one under each parent.
  LerValorXPath(aXml, "(//*[local-name()=\"IdentificacaoRps\"])[1]/*[local-name()=\"Numero\"]", numero);
  return fb::trim(numero);
}

// The two outputs are written only when the result is true; on false they keep what the caller had
// in them.
bool SelecoesRpsDaMensagem(const std::string& aRaiz, const std::string& aXPathNoRps,
                           const std::string& aXPathIdentificacao, std::string& aNos, std::string& aIdentificacao) {
  for (const char* r : {"EnviarLoteRpsEnvio", "GerarNfseEnvio", "EnviarLoteRpsSincronoEnvio", "SubstituirNfseEnvio",
                        "RecepcionarLoteRps"})
    if (fb::iequals(aRaiz, r)) {
      aNos = aXPathNoRps;
      aIdentificacao = aXPathIdentificacao;
      return true;
    }
  if (!fb::iequals(aRaiz, "EnvioDadosComplementares")) return false;
  aNos = "//*[local-name()=\"InfRPSComplementar\"]";
  aIdentificacao = "//*[local-name()=\"RPSComplementar\"][%d]//*[local-name()=\"IdentificacaoRps\"]";
  return true;
}

// ---- TqbkQuoin ----------------------------------------------------------------------------------

TqbkQuoin::TqbkQuoin() : assinador_(std::make_unique<fb::platform::TNFSeAssinador>()) {}

TqbkQuoin::~TqbkQuoin() = default;

// Created on first use and kept for the driver's lifetime; the driver owns the object behind the
// returned reference.
fb::platform::TqbkNFSeKarstUtils& TqbkQuoin::GetKarstUtils() {
  if (!karstUtils_) karstUtils_ = std::make_unique<fb::platform::TqbkNFSeKarstUtils>();
  return *karstUtils_;
}

std::string TqbkQuoin::TratarCaracteres(const std::string& aXml) { return GetKarstUtils().TratarCaracteres(aXml, RemoverAcentos); }

// Copies the values into the driver's fields; the signer sees nothing until the next signing. A
// certificate changed in the component later needs another call.
void TqbkQuoin::UsarCertificadoDe(TqbkCustomNFSe* aComponente) {
  TipoCertificado = static_cast<int>(aComponente->GetTipoCertificado());
  PinCode = aComponente->GetPinCode();
  NomeCertificado = aComponente->GetCertStrings().Text();
  CaminhoCertificado = aComponente->GetCaminhoCertificado();
  SenhaCertificado = aComponente->GetSenhaCertificado();
}

// Kept apart from ConfigurarServidor because signing plain text needs the certificate but no
// IdTag, element or valid TipoNo.
void TqbkQuoin::EntregarCertificado() {
  fb::platform::TNFSeAssinador& a = *assinador_;
  a.SetTipoCertificado(TipoCertificado);
  a.SetPinCode(PinCode);
  a.SetNomeCertificado(NomeCertificado);
  a.SetCaminhoCertificado(CaminhoCertificado);
  a.SetSenhaCertificado(SenhaCertificado);
}

// Checks TipoNo before anything is handed over, since it is used as an index into the element
// names below.
void TqbkQuoin::ConfigurarServidor() {
  if (TipoNo < 0 || TipoNo >= static_cast<int>(ElementosTipoNo().size()))
    throw CreateFmt<EqbkNFSeSignatureException>("TipoNo %d inválido: os tipos de nó vão de 0 a 35", TipoNo);
  fb::platform::TNFSeAssinador& a = *assinador_;
  // Set on every call, true or false, so that a signing of kind 26 does not leave its mode on for
  // the next one.
  a.SetWsSecurity(TipoNo == kTipoNoWsSecurity);
  EntregarCertificado();
  a.SetIdTag(IdTag);
  if (entreZeroETres(ModoAssinatura)) a.SetModoAssinatura(ModoAssinatura);
  if (TipoNo != kTipoNoSemElemento && TipoNo != kTipoNoWsSecurity) a.SetNomeElemento(ElementosTipoNo()[TipoNo]);
  if (entreZeroETres(ModoAssinatura2)) a.SetModoAssinatura2(ModoAssinatura2);
}

// Goes through AssinarVarios with a list of one, even when the reference is empty, so an override
// of AssinarVarios also changes single signings.
std::string TqbkQuoin::Assinar(const std::string& aXml, const std::string& aReferencia) {
  return AssinarVarios(aXml, {aReferencia});
}

std::string TqbkQuoin::AssinarVarios(const std::string& aXml, const std::vector<std::string>& aReferencias) {
  ConfigurarServidor();
  try {
    return assinador_->AssinarVarios(TratarCaracteres(aXml), aReferencias);
  } catch (const EqbkNFSeException&) {
    // The component's own exceptions pass through with their type; any other standard exception
    // becomes a signature exception carrying the same message.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeSignatureException(e.what());
  }
}

std::string TqbkQuoin::ProcessarTexto(const std::string& aTexto) {
  EntregarCertificado();
  try {
    return assinador_->AssinarTexto(aTexto);
  } catch (const std::exception& e) {
    throw EqbkNFSeSignatureException(e.what());
  }
}

// Works in two passes: the first builds an identifier per RPS, the second writes them as
// attributes. The position in the node list, counted from 1, is what ties an RPS to its
// identification, so both selections must list the RPS in the same order.
std::string TqbkQuoin::AssinarRpsComplementar(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  const fb::xml::Node raiz = doc.GetRootNode();
  std::string xpathNos, xpathIdentificacao;
  if (!SelecoesRpsDaMensagem(raiz ? raiz.localName() : std::string(), XPathNoRps, XPathIdentificacaoRps, xpathNos,
                             xpathIdentificacao))
    return doc.GetXML();

  // The attribute name comes from the component's configuration, not from the driver's IdTag
  // field, so changing that field alone does not change what is written here.
  const std::string idTag = aComponente->GetConfiguracoesWebService().IdTag;
  if (doc.SelectNodes(xpathNos)) {
    const fb::xml::NodeList nos = doc.GetNodeList();
    // The identification of each position is found from a list of the RPS made once, not by a
    // query over the whole lot per RPS; the identifiers are set once every one is known.
    std::vector<std::string> identificadores;
    doc.SetIndexedSelections(true);
    for (std::size_t i = 0; i < nos.size(); ++i) {
      const int posicao = static_cast<int>(i + 1);
      fb::xml::Node identificacao;
      if (doc.SelectNode(fb::formatMessage(xpathIdentificacao, posicao))) identificacao = doc.GetNode();
      // An RPS without identification would take the identifier of the one before it, and two
      // RPS of the lot one reference: refused.
      std::string identificador;
      // Joins the trimmed child texts in document order: 12, A and 1 give "12_A_1". An empty child
      // after the first value still adds its underscore (12, empty, 1 give "12__1"), while empty
      // children before it add nothing.
      if (identificacao)
        for (const fb::xml::Node& filho : identificacao.childElements()) {
          const std::string t = fb::trim(filho.text());
          if (!identificador.empty())
            identificador += "_" + t;
          else
            identificador = t;
        }
      if (identificador.empty())
        throw CreateFmt<EqbkNFSeException>("A RPS %d do lote não possui IdentificacaoRps para formar o seu identificador",
                                           static_cast<int>(i + 1));
      identificadores.push_back(identificador);
    }
    doc.SetIndexedSelections(false);
    for (std::size_t i = 0; i < nos.size(); ++i) {
      fb::xml::Node no = nos[i];
      no.setAttribute(idTag, identificadores[i]);
    }
  }
  return doc.GetXML();
}

// ---- TqbkAssinarXML -----------------------------------------------------------------------------

void TqbkAssinarXML::RegisterParams() {
  TqbkXMLItem::RegisterParams();
  Parametros().RegistrarParametro("NumeroLote", "");
}

// When a lot is built, this step runs twice: on the incoming XML and again on the finished lot in
// AssinarXmlLote. An override must therefore accept its own output.
std::string TqbkAssinarXML::CorrigirXml(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return aComponente->CorrigirXmlCidade(aXml);
}

void TqbkAssinarXML::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  std::string numeroLote, xml;
  Parametros().GetValueChecked("NumeroLote", false, numeroLote, "");
  Parametros().GetValueChecked("XML", false, xml, "");
  const std::string cnpj = aComponente->GetCNPJ();
  const std::string im = aComponente->GetInscricaoMunicipal();

  // Comes before the lot number and the ListaRps are read, so both are taken from the corrected
  // text.
  xml = CorrigirXml(aComponente, xml);
  // The robot hands over a lot without its number: the schema refuses an empty NumeroLote.
  if (fb::trim(numeroLote).empty()) numeroLote = NumeroLotePadrao(xml);
  const std::string listaRps = ObterXmlTag(xml, "ListaRps");
  // Line breaks are removed before the template is filled, so only the template's own text is
  // affected, not the RPS put into it.
  const std::string modelo = TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate("EnviarLoteRpsEnvio.xml"));
  const int quantidade = TqbkCustomNFSe::ObterQuantidadeRps(listaRps);
  std::string lote = TqbkCustomNFSe::PreencherTemplate(modelo, "EnviarLoteRpsEnvio.xml",
                                                        aComponente->GetConfiguracoesWebService().IdTag, numeroLote, cnpj,
                                                        im, std::to_string(quantidade), listaRps, std::string());
  AssinarXmlLote(lote, aComponente);
  SetResponse(lote);
}

// TipoNo is not set here: AssinarXmlLote assigns it before each round, so an override has to
// change it through RetornaTipoNoRps and RetornaTipoNoLote.
void TqbkAssinarXML::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  aAssinador->UsarCertificadoDe(aComponente);
  aAssinador->IdTag = aComponente->GetConfiguracoesWebService().IdTag;
  aAssinador->RemoverAcentos = aComponente->GetRemoverAcentos();
}

// The RPS must be signed before the lot: their signatures lie inside it, and adding them
// afterwards would change the content the lot's signature covers.
void TqbkAssinarXML::AssinarXmlLote(std::string& aXml, TqbkCustomNFSe* aComponente) {
  std::unique_ptr<TqbkQuoin> assinador = CriarAssinador();
  std::vector<std::string> ids;
  ConfigurarAssinador(assinador.get(), aComponente);
  std::string xml = CorrigirXml(aComponente, aXml);
  const TConfiguracoesWebService& w = aComponente->GetConfiguracoesWebService();

  if (w.GerarAssinaturaRps) {
    assinador->TipoNo = RetornaTipoNoRps();
    // Has to precede ObterIdsRps, which collects the references from the XML, including the
    // attributes written here.
    if (w.IdRpsAutomatico) xml = assinador->AssinarRpsComplementar(aComponente, xml);
    aComponente->ObterIdsRps(xml, ids, RetornaXPathIdRps());
    // Every RPS on one parse of the lot: the text that signing them one after another gives.
    if (!ids.empty()) xml = assinador->AssinarVarios(xml, ids);
  }

  if (w.GerarAssinaturaXml) {
    assinador->TipoNo = RetornaTipoNoLote();
    if (w.UsarIdLoteRps) {
      std::string id;
      const std::string lote = "//*[local-name()=\"" + RetornaElementoLote() + "\"]";
      // An Id already on the lot element is used as the reference. Only when there is none does
      // the element receive "L1", before signing, so that the reference has a target.
      if (!LerValorXPath(xml, lote + "/@" + assinador->IdTag, id)) {
        fb::engine::TqbkXPath doc;
        doc.LoadXML(xml);
        if (!doc.SelectNode(lote))
          throw EqbkNFSeSignatureException("Não foi possível localizar a tag do lote (LoteRps) no XML");
        fb::xml::Node lote = doc.GetNode();
        lote.setAttribute(assinador->IdTag, "L1");
        id = "L1";
        xml = doc.GetXML();
      }
      // The driver treats the characters once more inside Assinar, so the treatment must leave
      // already treated text as it is.
      xml = TratarCaracteres(xml, aComponente->GetRemoverAcentos());
      xml = assinador->Assinar(xml, id);
    } else {
      // Without a lot Id, both the attribute name and the reference are passed empty. The name may
      // be cleared only now, because signing the RPS above still needed it.
      assinador->IdTag.clear();
      xml = TratarCaracteres(xml, aComponente->GetRemoverAcentos());
      xml = assinador->Assinar(xml, std::string());
    }
  }
  // Assigned only at the end, so an exception on the way leaves the caller's text as it was. With
  // both signing options off, the caller still receives the corrected XML.
  aXml = xml;
}

// ---- TqbkAssinar_ProxyNFSe_Quoin ----------------------------------------------------------------

void TqbkAssinar_ProxyNFSe_Quoin::RegisterParams() {
  // Its own two parameters, not the lot number of the command above.
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("XML", "");
  Parametros().RegistrarParametro("Extras", "");
}

// Signs the given XML without filling a template or looking for a lot number. A failure to read
// the required XML parameter keeps its own exception type, because it happens outside the try;
// failures while signing, including an RPS without identification, come out as signature
// exceptions.
void TqbkAssinar_ProxyNFSe_Quoin::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, "");
  try {
    AssinarXmlLote(xml, aComponente);
    SetResponse(xml);
  } catch (const std::exception& e) {
    throw EqbkNFSeSignatureException(e.what());
  }
}

}  // namespace fb::nfse
