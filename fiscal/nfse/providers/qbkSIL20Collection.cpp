/*
 * Builds the command list of a provider whose lots hold one RPS, and the overrides that set it
 * apart from the ABRASF classes it derives from. Sending notes the RPS number of the request and
 * appends it to the protocol in the reply; the lot query splits that protocol again, sends the
 * first part and uses the second to pick one note out of the answer. The two commands share no
 * field: the protocol text is their link. Signing writes the same fixed Id on what it signs, so
 * the one-RPS check is made when signing, when sending and when reading a TX2.
 */
#include "fiscal/nfse/providers/qbkSIL20Collection.h"

#include <exception>
#include <filesystem>
#include <functional>

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkBlumenauCollection.h"

namespace fb::nfse::sil20 {

namespace {

// Both declarations are matched as exact text, quotes included, so one written with other quotes
// or spacing stays in the reply.
const char* const kDeclaracaoIso = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
const char* const kDeclaracaoUtf8 = "<?xml version='1.0' encoding='UTF-8'?>";

// Every element below aNo (aNo included) whose local name is aNome, in document order.
void descendentes(const fb::xml::Node& aNo, const std::string& aNome, std::vector<fb::xml::Node>& aLista) {
  // The element is tested before its children, which gives document order. The walk goes on below
  // a match, so nested elements of the same name are listed too.
  if (aNo.type() == fb::xml::NodeType::Element && aNo.localName() == aNome) aLista.push_back(aNo);
  for (fb::xml::Node f = aNo.firstChild(); f; f = f.nextSibling()) descendentes(f, aNome, aLista);
}

// The text of the first child named aFilho of any of the elements named aPai below aNo, for each
// such child.
bool algumValor(const fb::xml::Node& aNo, const std::string& aPai, const std::string& aFilho,
                const std::function<bool(const std::string&)>& aConfere) {
  // Only direct children of a parent are read. The text is trimmed before the test, and the search
  // stops at the first value the callback accepts; with no parent or no such child the answer is
  // false.
  std::vector<fb::xml::Node> pais;
  descendentes(aNo, aPai, pais);
  for (const fb::xml::Node& p : pais)
    for (const fb::xml::Node& f : p.childElements())
      if (f.localName() == aFilho && aConfere(fb::trim(f.text()))) return true;
  return false;
}

// A document as the register's key compares it: padded on the left with "0" to 14, without "/",
// "-" and ".".
std::string documentoChave(const std::string& aDocumento) {
  // Trimming comes first so that blanks do not count towards the 14. "12.345.678/0001-95" has 18
  // characters, gets no zero and ends as "12345678000195"; a bare "12345678901" becomes
  // "00012345678901".
  std::string d = fb::trim(aDocumento);
  if (d.size() < 14) d = std::string(14 - d.size(), '0') + d;
  std::string r;
  for (char ch : d)
    if (ch != '/' && ch != '-' && ch != '.') r += ch;
  return r;
}

// The shared body of the refused commands: it throws before a component or a parameter is touched.
void recusar() { throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada); }

}  // namespace

// ---- routines of the unit ------------------------------------------------------------------------

std::vector<std::string> TqbkUtilsSIL20::Dividir(const std::string& aTexto, const std::string& aDelimitadores) {
  // Starting with one empty piece means the result is never empty, so ProtocoloServicoSIL20 may
  // read index 0 even for an empty protocol. "a__b" cut at "_" gives "a", "" and "b".
  std::vector<std::string> r(1);
  for (char ch : aTexto) {
    if (aDelimitadores.find(ch) != std::string::npos)
      r.emplace_back();
    else
      r.back() += ch;
  }
  return r;
}

std::string MensagemHomologacaoSIL20() {
  return "Não existem servidores de Homologação para esse município.\r\n"
         "Para testar a comunicação, utilize as seguintes configurações:\r\n"
         "Componente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao";
}

void RecusarHomologacaoSIL20(TqbkCustomNFSe* aComponente) {
  // A null component passes without refusal; only one set to homologation throws.
  if (aComponente && aComponente->GetAmbiente() == akHomologacao) throw EqbkNFSeProxyException(MensagemHomologacaoSIL20());
}

int ContarRpsSIL20(const std::string& aXml) {
  // A text that does not load counts as 0, so RecusarLoteSIL20 lets it through: it refuses only
  // what it can read as more than one RPS.
  if (!fb::xml::Document::isWellFormed(aXml)) return 0;
  const fb::xml::Document doc = fb::xml::Document::parse(aXml);
  std::vector<fb::xml::Node> listas, rps;
  descendentes(doc.root(), "ListaRps", listas);
  for (const fb::xml::Node& l : listas)
    for (const fb::xml::Node& f : l.childElements())
      if (f.localName() == "Rps") rps.push_back(f);
  // A ListaRps decides alone, even an empty one, which gives 0. Only a message with no list
  // reaches the count of declarations, and there rps is still empty because no list has filled it.
  if (!listas.empty()) return static_cast<int>(rps.size());
  descendentes(doc.root(), "InfDeclaracaoPrestacaoServico", rps);
  return static_cast<int>(rps.size());
}

void RecusarLoteSIL20(const std::string& aXml) {
  if (ContarRpsSIL20(aXml) > 1) throw EqbkNFSeOperacaoIndisponivelException(kMensagemLoteSIL20);
}

// "A9_57" gives "A9"; a protocol without "_" comes back whole.
std::string ProtocoloServicoSIL20(const std::string& aProtocolo) { return TqbkUtilsSIL20::Dividir(aProtocolo, "_")[0]; }

// The cut is at the first "_" only, so "A9_57" gives "57" and "A9_5_7" gives "5_7". An empty
// result makes the lot query skip its search for a note.
std::string NumeroRpsProtocoloSIL20(const std::string& aProtocolo) {
  const std::size_t p = aProtocolo.find('_');
  return p == std::string::npos ? std::string() : aProtocolo.substr(p + 1);
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasSIL20() {
  // The first column is the name a command is looked up by, so a row may change its class but not
  // its name. ABRASF classes stand here directly where the provider changes nothing.
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSSIL20>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsSIL20>(), true},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteSIL20>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsSIL20>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaSIL20>(), true},
      {"CorrigirXml", Comando<TqbkCorrigeXmlAbrasf>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbrasf>(), true},
      {"RetornaChave", Comando<TqbkRetornaChaveAbrasf>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeSil20>(), true},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>(), true},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLSIL20>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeSIL20>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeSIL20>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeSIL20>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeSIL20>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeSIL20>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeSIL20>(), true},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeSIL20>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeSIL20>(), true},
  };
}

void TqbkSIL20Collection::RegisterItems() {
  // The base registers first, and the provider's rows are added to what it leaves.
  TqbkNFSeCollection::RegisterItems();
  AdicionarLinhas(LinhasSIL20());
}

// ---- EnviarLoteRPS -----------------------------------------------------------------------------------

void TqbkEnviarLoteRPSSIL20::RegisterParams() {
  TqbkEnviarLoteRPSAbrasf22::RegisterParams();
  Parametros().RegistrarParametro("Extras");
}

std::string TqbkEnviarLoteRPSSIL20::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // Both refusals come before the template is filled, so a refused component or lot never gets a
  // request built.
  RecusarHomologacaoSIL20(aComponente);
  RecusarLoteSIL20(aXml);
  std::string requisicao;
  FormatarTemplate(aComponente, aXml, requisicao, "RecepcionarLoteRps.xml");
  return requisicao;
}

void TqbkEnviarLoteRPSSIL20::ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  // The RPS number the protocol will carry: the first Numero of the request as the city's
  // "CorrigirXml" leaves it.
  numeroRps_ = ExtrairConteudoTag("Numero", fb::engine::RemoveCData(aComponente->CorrigirXmlCidade(aRequisicao)));
  // The ABRASF exchange; a lot the city accepted is not reported as failed when its pointer files
  // cannot be written (recorded in the exception log there).
  TqbkEnviarLoteRPSAbrasf22::ExecutarEnvio(aComponente, aRequisicao);
}

std::string TqbkEnviarLoteRPSSIL20::TratarRespostaServidor(TqbkCustomNFSe*, const std::string& aResposta) {
  // Unescaping comes first: while the inner message is still escaped, the closing Protocolo tag is
  // not there to be replaced. With RPS number 57, a protocol "A9" leaves here as "A9_57", the form
  // that the lot query takes apart.
  std::string r = TqbkCustomNFSe::DesescaparXml(aResposta);
  r = fb::replaceAll(r, "</Protocolo>", "_" + numeroRps_ + "</Protocolo>");
  // After unescaping, the declaration of the inner message would stand in the middle of the
  // envelope, where XML allows none, so it is removed.
  r = fb::replaceAll(r, kDeclaracaoIso, "");
  return fb::replaceAll(r, kDeclaracaoUtf8, "");
}

// ---- ConsultarLoteRPS --------------------------------------------------------------------------------

TqbkConsultarLoteRpsSIL20::TqbkConsultarLoteRpsSIL20()
    : TqbkConsultarLoteRpsAbrasf({"ConsultarLoteRps", "consultar_lote_rps_", "", "ConsultarLoteRps.xml", 2,
                                  std::vector<std::string>{"Protocolo", "Extras"}, ""}) {}

std::string TqbkConsultarLoteRpsSIL20::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  try {
    std::string protocolo;
    Parametros().GetValueChecked("PROTOCOLO", true, protocolo, std::string());
    const std::string nome = RetornaNomeArquivoTemplate();
    const std::string documento =
        TqbkCustomNFSe::RemoverQuebrasDeLinha(MontarFragmentoDocumento(aComponente, aComponente->GetCNPJ()));
    // The values follow the order of the template's places. The document fragment is already XML
    // and goes in as it is, while the registration and the protocol are plain texts and are
    // escaped.
    const std::string x = TqbkCustomNFSe::PreencherTemplate(
        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome, documento,
        TqbkCustomNFSe::EscaparXml(aComponente->GetInscricaoMunicipal()),
        TqbkCustomNFSe::EscaparXml(ProtocoloServicoSIL20(protocolo)));
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  } catch (const std::exception& e) {
    // A missing protocol, a template that fails to load and an error in the envelope all reach the
    // caller as this one type, with the first message kept.
    throw EqbkNFSeCheckParams(e.what());
  }
}

std::string TqbkConsultarLoteRpsSIL20::ObterIdentificadorEnvio(const std::string&) {
  // The RPS number is cut off here too, so the identifier is the protocol as the service knows it.
  return ProtocoloServicoSIL20(Parametros().GetValue("Protocolo"));
}

std::string TqbkConsultarLoteRpsSIL20::TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  // A SOAP fault says what failed: it is answered as it came.
  if (fb::ifind(aResposta, "</faultstring>") != std::string::npos) return aResposta;
  // The number comes from the protocol the caller gave, not from the reply, so a protocol without
  // "_" can find no note.
  const std::string numero = NumeroRpsProtocoloSIL20(Parametros().GetValue("Protocolo"));
  const std::string r = fb::replaceAll(TqbkCustomNFSe::DesescaparXml(aResposta), kDeclaracaoIso, "");
  // The CompNfse of the RPS: candidates by name, the number compared here (a value from outside
  // never becomes XPath).
  std::string nota;
  // With no RPS number, or a reply that does not parse, the search is skipped and the answer built
  // below is the one with situation 3.
  if (!numero.empty() && fb::xml::Document::isWellFormed(r)) {
    const fb::xml::Document doc = fb::xml::Document::parse(r);
    std::vector<fb::xml::Node> notas;
    descendentes(doc.root(), "CompNfse", notas);
    for (const fb::xml::Node& n : notas)
      if (algumValor(n, "IdentificacaoRps", "Numero", [&](const std::string& v) { return v == numero; })) {
        // The first note that matches wins and ends the search; later ones with the same number
        // are not looked at.
        nota = n.xml(true);
        break;
      }
  }
  // No note of the RPS is a lot with errors (situation 3), told by a code of this system.
  const std::string resultado =
      !nota.empty()
          ? "<ConsultarLoteRpsResposta><SituacaoLoteRps>4</SituacaoLoteRps><ListaNfse>" + nota +
                "</ListaNfse></ConsultarLoteRpsResposta>"
          : std::string("<ConsultarLoteRpsResposta><SituacaoLoteRps>3</SituacaoLoteRps><ListaMensagemRetorno>"
                        "<MensagemRetorno><Codigo>") +
                kCodigoLoteInexistente +
                "</Codigo><Mensagem>Número de lote inexistente na base de dados</Mensagem><Correcao>Confira se o lote "
                "foi enviado e informe o número correto. Verifique o número do protocolo.</Correcao></MensagemRetorno>"
                "</ListaMensagemRetorno></ConsultarLoteRpsResposta>";
  // The result built above is wrapped again, so callers get an envelope whichever of the two
  // answers was chosen.
  return EnveloparSoap(aComponente, resultado);
}

// ---- refusals, the line break and the register --------------------------------------------------------

void TqbkConsultarSituacaoLoteSIL20::InternalExecute(TqbkCustomNFSe*) { recusar(); }

std::string TqbkRetornaStringQuebraDeLinhaSIL20::RetornaQuebraDeLinhaPadrao() { return "&#xd;"; }

bool TqbkGerarRegisterXmlNFSeSil20::CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj,
                                                     const std::string& aNumero, const std::string&,
                                                     const std::string& aTipo) {
  if (!aNo) return false;
  auto igual = [](const std::string& aValor) { return [aValor](const std::string& v) { return v == aValor; }; };
  // Number and type must both be found, as exact text after trimming: "07" does not match "7".
  if (!algumValor(aNo, "IdentificacaoRps", "Numero", igual(aNumero)) ||
      !algumValor(aNo, "IdentificacaoRps", "Tipo", igual(aTipo)))
    return false;
  // Both sides go through documentoChave, so a key with a mask equals the same document without
  // one.
  const std::string documento = documentoChave(aCnpj);
  return algumValor(aNo, "CpfCnpj", "Cnpj", [&](const std::string& v) { return documentoChave(v) == documento; });
}

// ---- signing ---------------------------------------------------------------------------------------

std::string TqbkQuoinSIL20::AssinarRpsComplementar(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  const fb::xml::Node raiz = doc.GetRootNode();
  // A document without a root gives an empty name, which matches none of the message names below.
  const std::string nome = raiz ? raiz.localName() : std::string();
  std::string xpath;
  for (const char* r : {"EnviarLoteRpsEnvio", "GerarNfseEnvio", "EnviarLoteRpsSincronoEnvio", "SubstituirNfseEnvio",
                        "RecepcionarLoteRps"})
    if (fb::iequals(nome, r)) xpath = "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
  if (fb::iequals(nome, "EnvioDadosComplementares")) xpath = "//*[local-name()=\"InfRPSComplementar\"]";
  // A root that is none of the known messages gets no Id and is given back as the parser writes
  // it.
  if (xpath.empty()) return doc.GetXML();
  // The attribute's name comes from the city's configuration; only its value, "1", is fixed here.
  // This relies on the lot having been checked for a single RPS, since several would share the Id.
  const std::string idTag = aComponente->GetConfiguracoesWebService().IdTag;
  if (doc.SelectNodes(xpath))
    for (fb::xml::Node no : doc.GetNodeList()) no.setAttribute(idTag, "1");
  return doc.GetXML();
}

void TqbkAssinarXMLSIL20::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  // The base configures the signer first; the two settings after it must come later or the base
  // could overwrite them.
  TqbkAssinarXMLAbrasf22::ConfigurarAssinador(aAssinador, aComponente);
  aAssinador->ModoAssinatura2 = 3;
  aAssinador->RemoverAcentos = false;
}

std::string TqbkAssinarXMLSIL20::TratarCaracteres(const std::string& aXml, bool) {
  // The flag received is dropped and false is passed on, so the text that is signed keeps its
  // accents.
  return TqbkAssinarXMLAbrasf22::TratarCaracteres(aXml, false);
}

void TqbkAssinarXMLSIL20::AssinarXmlLote(std::string& aXml, TqbkCustomNFSe* aComponente) {
  // The count comes before any change to aXml, so a refused lot is left as the caller gave it.
  RecusarLoteSIL20(aXml);
  const TConfiguracoesWebService& w = aComponente->GetConfiguracoesWebService();
  if (w.GerarAssinaturaXml && w.UsarIdLoteRps) {
    fb::engine::TqbkXPath doc;
    doc.LoadXML(aXml);
    if (doc.SelectNode("//*[local-name()=\"LoteRps\"]")) {
      fb::xml::Node lote = doc.GetNode();
      // An Id already present is kept. The attribute has to be there before the base signs, and
      // aXml is rewritten only when it was really added.
      if (!lote.attribute(w.IdTag)) {
        lote.setAttribute(w.IdTag, "1");
        aXml = doc.GetXML();
      }
    }
  }
  TqbkAssinarXMLAbrasf22::AssinarXmlLote(aXml, aComponente);
}

// ---- proxies -----------------------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeSIL20::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The refusal comes first, so in homologation the ABRASF proxy never starts.
  RecusarHomologacaoSIL20(aComponente);
  TqbkEnviar_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

// No preparation is made: what the caller passed, signature included, reaches the send command
// unchanged.
std::string TqbkEnviar_ProxyNFSeSIL20::PrepararXmlEnvio(TqbkCustomNFSe*, const std::string& aXml) { return aXml; }

void TqbkEnviarSincrono_ProxyNFSeSIL20::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeEnvioSincronoInexistente(kMensagemSincrono);
}

void TqbkConsultarLote_ProxyNFSeSIL20::InternalExecute(TqbkCustomNFSe* aComponente) {
  RecusarHomologacaoSIL20(aComponente);
  TqbkConsultarLote_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeSIL20::InternalExecute(TqbkCustomNFSe* aComponente) {
  RecusarHomologacaoSIL20(aComponente);
  TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkConsultarNota_ProxyNFSeSIL20::InternalExecute(TqbkCustomNFSe*) { recusar(); }
void TqbkCancelarNota_ProxyNFSeSIL20::InternalExecute(TqbkCustomNFSe*) { recusar(); }
void TqbkConsultarNotasTomadas_ProxyNFSeSIL20::InternalExecute(TqbkCustomNFSe*) { recusar(); }

void TqbkGerarXMLPorTX2_ProxyNFSeSIL20::LerArquivoTx2(TqbkCustomNFSe* aComponente) {
  // The base reads first and the count follows, still ahead of the generation. Two "INCLUIRRPS"
  // commands give 2 and are refused; none or one goes on.
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::LerArquivoTx2(aComponente);
  // The TX2 given as text is counted too, its commands as the TX2 reader takes them.
  if (blumenau::ContarInclusoesRps(Parametros().GetValue("ArquivoTX2")) > 1)
    throw EqbkNFSeOperacaoIndisponivelException(kMensagemLoteSIL20);
}

}  // namespace fb::nfse::sil20
