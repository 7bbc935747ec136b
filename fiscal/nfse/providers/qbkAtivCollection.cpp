/*
 * Talks to a service whose calls share one envelope: an operation code, the login, a digest of the
 * password and the message as CDATA. The base commands build the message and wrap it, while the
 * proxy commands take credentials from "Extras", load them into a base command, run it and
 * interpret its reply. Results are recognised by the text of the NOTA element. RPS numbers are
 * sent in a dashed 12-digit form and reduced to plain digits for log names and comparisons, so
 * both conversions must stay each other's counterpart.
 */
#include "fiscal/nfse/providers/qbkAtivCollection.h"

#include <exception>
#include <filesystem>

#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkMD5.h"

namespace fb::nfse::ativ {

namespace {

// NOTA plays three parts in this unit: the RPS of a request, the note of a reply and the text that
// tells how an operation ended.
const char* const kXPathNota = "//*[local-name()=\"NOTA\"]";
const char* const kXPathRps = "//*[local-name()=\"RPS\"]";

// Line breaks leave the template before the values go in, so breaks inside a value are not touched
// here. Values are matched by position and are not escaped: the caller does that where it is
// needed.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

std::string extraObrigatorio(const std::string& aExtras, const char* aNome) {
  std::string v;
  LerParametroExtra(aExtras, aNome, true, v);
  return v;
}

// An extra that is absent comes back as an empty string; extraObrigatorio is the variant for those
// that must be present.
std::string extra(const std::string& aExtras, const char* aNome) {
  std::string v;
  LerParametroExtra(aExtras, aNome, false, v);
  return v;
}

// The result of the search is not reported, so a missing element and a blank one look the same.
// Callers test for an empty string.
std::string valorXPath(const std::string& aXml, const std::string& aXPath) {
  std::string v;
  LerValorXPath(aXml, aXPath, v);
  return fb::trim(v);
}

// The text of the first RPS element of a request, its message taken out of the operation's CDATA.
std::string rpsDaRequisicao(const std::string& aXml) {
  return fb::trim(TqbkSOAPItem::TextoXPathEnvio(aXml, kXPathRps));
}

[[noreturn]] void naoSuportada() { throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada); }

void executar(TqbkCustomNFSe* aComponente, TqbkCollectionItem* aComando) { aComando->InternalExecute(aComponente); }

}  // namespace

// ---- routines of the unit ------------------------------------------------------------------------

std::string TqbkAtivUtils::MontarOperacao(int aCodigo, const std::string& aUsuario, TqbkCustomNFSe* aComponente,
                                          const std::string& aMensagem, const std::string& aSenha) {
  // The password goes as its digest, the SENHA element: as good as the password itself.
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("SENHA"));
  // The plain password goes no further than this line; the template receives the digest.
  const std::string resumo = MD5Print(MD5String(aSenha));
  // The login is escaped, but the message is not, since it stands in a CDATA section. A closing
  // mark inside it would end that section early, so it is split over two: the first section ends
  // after the two brackets and the next begins with the greater-than sign, and a parser joins them
  // back to the same text.
  return preencher(aComponente, "operacao.xml",
                   {std::to_string(aCodigo), EscaparXml(aUsuario), resumo, fb::replaceAll(aMensagem, "]]>", "]]]]><![CDATA[>")});
}

// Gives the form the service expects: "123" is padded to 000000000123 and becomes
// "0000-0000-0123". A number already in that form loses its dashes, passes the same checks and
// comes out unchanged.
std::string TqbkAtivUtils::FormatarNumeroRps(const std::string& aNumero) {
  std::string n = fb::trim(aNumero);
  // The service's own form (as a converted reply gives it in a cancellation key) is the same number.
  if (n.size() == 14 && n[4] == '-' && n[9] == '-') n = n.substr(0, 4) + n.substr(5, 4) + n.substr(10);
  // Runs after the dashes are gone, so dashes in other positions are rejected along with letters.
  // The limit of 12 also protects the padding below: 12 - n.size() is unsigned and would wrap to a
  // huge count for a longer number.
  if (n.empty() || n.size() > 12 || n.find_first_not_of("0123456789") != std::string::npos)
    throw CreateFmt<EqbkNFSeException>("\"%s\" não é um número de RPS válido", aNumero);
  const std::string d = std::string(12 - n.size(), '0') + n;
  return d.substr(0, 4) + "-" + d.substr(4, 4) + "-" + d.substr(8, 4);
}

// Undoes FormatarNumeroRps: "0000-0000-0123" becomes "123". A number made of zeros becomes "0", so
// an empty result is kept for "no number at all", which the callers test for.
std::string TqbkAtivUtils::NumeroRpsSimples(const std::string& aTexto) {
  std::string n = fb::replaceAll(fb::trim(aTexto), "-", "");
  if (n.empty()) return n;
  const std::size_t p = n.find_first_not_of('0');
  return p == std::string::npos ? std::string("0") : n.substr(p);
}

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasAtiv() {
  // With no ABRASF list underneath, commands used unchanged from ABRASF need a row here as well.
  // "EnviarLoteRPS" and "ConsultarNFSePorRPS" are also looked up by these names from the proxy
  // commands below, so the names must match on both sides.
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_Abrasf>()},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSAtiv>()},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsAtiv>()},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeAtiv>()},
      {"CorrigirXml", Comando<TqbkCorrigeXmlAbrasf>()},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaAtiv>()},
      {"RetornaChave", Comando<TqbkRetornaChaveAbrasf>()},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbrasf>()},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAtiv>()},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRpsAtiv>()},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>()},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>()},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeAtiv>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeAtiv>()},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeAtiv>()},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeAtiv>()},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeAtiv>()},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeAtiv>()},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeAtiv>()},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAtiv>()},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeAtiv>()},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>()},
  };
}

void TqbkAtivCollection::RegisterItems() {
  // Not the ABRASF 1.x list: only the collection's own commands exist.
  TqbkNFSeCollection::RegisterItems();
  AdicionarLinhas(LinhasAtiv());
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

TqbkEnviarLoteRPSAtiv::TqbkEnviarLoteRPSAtiv()
    : TqbkEnviarLoteRPSAbrasf({"", "enviar_lote_rps_", "", "", 0, std::vector<std::string>{"XML", "Extras", "Login", "Senha"},
                               "//*[local-name()=\"LOTE\"]"}) {}

// The XML is treated first, with accents handled as the component is set, and wrapped afterwards.
// MontarOperacao thus splits closing CDATA marks in the final text.
std::string TqbkEnviarLoteRPSAtiv::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string login = Parametros().GetValue("Login");
  const std::string senha = Parametros().GetValue("Senha");
  const std::string xml =
      TratarCaracteres(TratarXmlEntrada(aComponente, Parametros().GetValue("XML")), aComponente->GetRemoverAcentos());
  return EnveloparSoap(aComponente, TqbkAtivUtils::MontarOperacao(opEmissao, login, aComponente, xml, senha));
}

// ---- CancelarNFSe --------------------------------------------------------------------------------

TqbkCancelarNFSeAtiv::TqbkCancelarNFSeAtiv()
    : TqbkCancelarNFSeAbrasf({"CancelarNFSe", "cancelar_nfse_", "", "CancelarNfse.xml", 5,
                              std::vector<std::string>{"NumeroRPS", "Login", "Senha", "Lote", "NumeroNFSe"}, ""}) {}

std::string TqbkCancelarNFSeAtiv::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Formatted outside ComoExcecaoNFSe and before a template is loaded, so an invalid number is
  // reported with its own message.
  const std::string rps = TqbkAtivUtils::FormatarNumeroRps(Parametros().GetValue("NumeroRPS"));
  return ComoExcecaoNFSe([&] {
    // Registration and lot are escaped because they are free text. The RPS number needs no
    // escaping: after FormatarNumeroRps it holds digits and dashes only.
    const std::string pedido =
        preencher(aComponente, RetornaNomeArquivoTemplate(),
                  {EscaparXml(aComponente->GetInscricaoMunicipal()), EscaparXml(Parametros().GetValue("Lote")), rps});
    return EnveloparSoap(aComponente,
                         TqbkAtivUtils::MontarOperacao(opCancelamento, Parametros().GetValue("Login"), aComponente,
                                                       pedido, Parametros().GetValue("Senha")));
  });
}

// NumeroNFSe is not part of the request; it serves here to identify the log. Without it the RPS
// number is read back from the request and stripped of its padding.
std::string TqbkCancelarNFSeAtiv::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string nfse = fb::trim(Parametros().GetValue("NumeroNFSe"));
  if (!nfse.empty()) return nfse;
  return TqbkAtivUtils::NumeroRpsSimples(rpsDaRequisicao(aXml));
}

// ---- ConsultarNFSePorRPS -------------------------------------------------------------------------

TqbkConsultarNFSePorRpsAtiv::TqbkConsultarNFSePorRpsAtiv()
    : TqbkConsultarNFSePorRpsAbrasf({"ConsultarNFsePorRps", "consultar_nfse_rps_", "", "ConsultarNfsePorRps.xml", 3,
                                     std::vector<std::string>{"NumeroRPS", "SerieRPS", "TipoRPS", "Login", "Senha", "Lote"},
                                     ""}) {}

// The service finds the RPS by registration, lot and number. SerieRPS and TipoRPS are accepted as
// parameters but do not enter the message.
std::string TqbkConsultarNFSePorRpsAtiv::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string rps = TqbkAtivUtils::FormatarNumeroRps(Parametros().GetValue("NumeroRPS"));
  const std::string consulta =
      preencher(aComponente, RetornaNomeArquivoTemplate(),
                {EscaparXml(aComponente->GetInscricaoMunicipal()), EscaparXml(Parametros().GetValue("Lote")), rps});
  return EnveloparSoap(aComponente, TqbkAtivUtils::MontarOperacao(opConsultaRps, Parametros().GetValue("Login"),
                                                                  aComponente, consulta, Parametros().GetValue("Senha")));
}

std::string TqbkConsultarNFSePorRpsAtiv::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string numero = TqbkAtivUtils::NumeroRpsSimples(rpsDaRequisicao(aXml));
  // The suffix is fixed: RPS "0000-0000-0123" gives "123-1-1". With no number the result stays
  // empty, so that a bare "-1-1" is not used as an identifier.
  return numero.empty() ? std::string() : numero + "-1-1";
}

// ---- small commands ------------------------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaAtiv::RetornaQuebraDeLinhaPadrao() { return {}; }

// Removing the CDATA markers is the one change made to the XML here.
void TqbkCorrigeCaracteresXmlAtiv::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(fb::engine::RemoveCData(xml));
}

void TqbkConsultarSituacaoLoteRpsAtiv::InternalExecute(TqbkCustomNFSe*) { naoSuportada(); }
void TqbkConsultarLote_ProxyNFSeAtiv::InternalExecute(TqbkCustomNFSe*) { naoSuportada(); }
void TqbkConsultarNota_ProxyNFSeAtiv::InternalExecute(TqbkCustomNFSe*) { naoSuportada(); }

// Throws before a parameter is read, with the message about the asynchronous mode and not the
// general one of naoSuportada.
void TqbkEnviar_ProxyNFSeAtiv::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemAssincrono);
}

// Nothing is signed: the XML comes back as given. The parameter is still required, so a call
// without XML fails here as it would in a real signing step.
void TqbkAssinar_ProxyNFSeAtiv::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(xml);
}

// ---- EnviarSincrono_ViaProxy ---------------------------------------------------------------------

void TqbkEnviarSincrono_ProxyNFSeAtiv::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string xml = Parametros().GetValue("XML");
  const std::string extras = Parametros().GetValue("Extras");
  // Both credentials are required, and they are read before the inner command is touched, so a
  // missing one stops the send with nothing changed.
  const std::string login = extraObrigatorio(extras, "Login");
  const std::string senha = extraObrigatorio(extras, "Senha");
  // Delegates to the base send. All four of its parameters are set, so none keeps a value from an
  // earlier use of the command.
  TqbkCollectionItem* envio = aComponente->ObterComando("EnviarLoteRPS");
  TqbkParams& p = envio->Parametros();
  p.SetValue("Extras", extras);
  p.SetValue("XML", xml);
  p.SetValue("Login", login);
  p.SetValue("Senha", senha);
  executar(aComponente, envio);
  SetResponse(MontarRetornoSincrono(aComponente, envio->GetResponse(), envio));
}

std::string TqbkEnviarSincrono_ProxyNFSeAtiv::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                    const std::string& aResposta,
                                                                    TqbkCollectionItem* aComando) {
  // The reply is judged by its CDATA content: without the text of an issued note it takes the road
  // of a reply with no protocol, built from the command that was run.
  if (fb::ifind(ExtrairCData(aResposta), kTextoEmitida) == std::string::npos) return RetornoSemProtocolo(aComando);
  return MontarRetornoEnvioSincrono(aComponente, TratarRespostaSincrona(aComponente, aResposta));
}

std::string TqbkEnviarSincrono_ProxyNFSeAtiv::MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente,
                                                                         const std::string& aResposta) {
  // The header is optional and asked for through "Extras"; without it the treated reply is the
  // answer.
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  // The reply is placed inside a new document below, so just its root element is used: an XML
  // declaration may not stand inside another element.
  const std::string xml = ObterElementoRaiz(RestaurarQuebrasDeLinha(aComponente, aResposta));
  const std::string nota = valorXPath(xml, "//*[local-name()=\"NFSE\"]/*[local-name()=\"NOTA\"]");
  // Text in NFSE/NOTA decides first: with the issued text it is "LoteNotas", with another text
  // "ListaErros". If that is empty, an ERRO with text under NOTAS/NOTA also gives "ListaErros". A
  // reply that fits neither stays "undefined".
  std::string tipo = "undefined";
  if (!nota.empty())
    tipo = fb::ifind(nota, kTextoEmitida) != std::string::npos ? "LoteNotas" : "ListaErros";
  else if (!valorXPath(xml, "//*[local-name()=\"NFSE\"]/*[local-name()=\"NOTAS\"]/*[local-name()=\"NOTA\"]/"
                            "*[local-name()=\"ERRO\"]")
                .empty())
    tipo = "ListaErros";
  return "<EnviarLoteSincrono><Header><TipoRetorno>" + tipo + "</TipoRetorno></Header><EnvioLoteSincrono>" + xml +
         "</EnvioLoteSincrono></EnviarLoteSincrono>";
}

// ---- CancelarNota_ViaProxy -----------------------------------------------------------------------

void TqbkCancelarNota_ProxyNFSeAtiv::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  const std::string login = extraObrigatorio(extras, "Login");
  const std::string senha = extraObrigatorio(extras, "Senha");
  const std::string nfse = extra(extras, "NumeroNFSe");
  // The note's key supplies the RPS number in part 0 and the lot in part 1. A blank part is taken
  // from "Extras", where it is then required, so a key without a lot still works if the caller
  // sends "Lote".
  std::string rps = ObterValorChave(0);
  std::string lote = ObterValorChave(1);
  if (fb::trim(rps).empty()) rps = extraObrigatorio(extras, "NumeroRPS");
  if (fb::trim(lote).empty()) lote = extraObrigatorio(extras, "Lote");
  TqbkParams& p = aComponente->ObterComando(RetornaComandoCancelamento())->Parametros();
  p.SetValue("NumeroRPS", rps);
  p.SetValue("Login", login);
  p.SetValue("Senha", senha);
  p.SetValue("Lote", lote);
  // Optional, and set even when empty. The cancellation command then names its log by the RPS
  // number instead.
  p.SetValue("NumeroNFSe", nfse);
}

std::string TqbkCancelarNota_ProxyNFSeAtiv::RetornaXPathSucessoCancelamento() {
  return "//*[local-name()=\"NFSE\"]//*[local-name()=\"NOTA\"]";
}

// The same element carries the confirmation or the reason for a refusal, so both lookups share one
// path.
std::string TqbkCancelarNota_ProxyNFSeAtiv::XmlSelectMotivoFalhaCancelamento() {
  return RetornaXPathSucessoCancelamento();
}

// The comparison is case-sensitive, unlike the search for the issued text in the synchronous send.
bool TqbkCancelarNota_ProxyNFSeAtiv::CancelamentoSucesso(const std::string& aResposta) {
  return valorXPath(aResposta, RetornaXPathSucessoCancelamento()).find(kTextoCancelada) != std::string::npos;
}

// Any text in NOTA counts, including that of a successful cancellation. CancelamentoSucesso
// therefore has to be asked first; a true result here means failure only once success is ruled
// out.
bool TqbkCancelarNota_ProxyNFSeAtiv::CancelamentoFalha(const std::string& aResposta) {
  return !valorXPath(aResposta, RetornaXPathSucessoCancelamento()).empty();
}

// ---- ConsultarNFSePorRPS_ViaProxy ----------------------------------------------------------------

void TqbkConsultarNFSePorRPS_ProxyNFSeAtiv::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string extras = Parametros().GetValue("Extras");
  const std::string login = extraObrigatorio(extras, "Login");
  const std::string senha = extraObrigatorio(extras, "Senha");
  // The lot comes from "Extras" because the proxy call itself carries just the number, series and
  // type of the RPS.
  const std::string lote = extraObrigatorio(extras, "Lote");
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSePorRPS");
  TqbkParams& p = consulta->Parametros();
  // Copied under the same names, so the query command's parameter names and these must stay equal.
  for (const char* nome : {"NumeroRPS", "SerieRPS", "TipoRPS"}) p.SetValue(nome, Parametros().GetValue(nome));
  p.SetValue("Login", login);
  p.SetValue("Senha", senha);
  p.SetValue("Lote", lote);
  executar(aComponente, consulta);
  SetResponse(consulta->GetResponse());
}

// ---- GerarXMLPorTX2_ViaProxy ---------------------------------------------------------------------

void TqbkGerarXMLPorTX2_ProxyNFSeAtiv::LerArquivoTx2(TqbkCustomNFSe* aComponente) {
  // Counts the RPS before the inherited read, so a TX2 with two of them is refused before it is
  // converted. A path that leads to no file leaves the text empty, passes the count and is left to
  // the inherited reader.
  const std::string arquivo = Parametros().GetValue("ArquivoTX2");
  std::string texto;
  std::error_code ec;
  if (fb::ifind(arquivo, "formato=tx2") != std::string::npos)
    texto = arquivo;  // a TX2 given as text is counted too
  else if (std::filesystem::is_regular_file(fb::engine::resolvePath(arquivo), ec))
    texto = fb::readFile(fb::engine::resolvePath(arquivo));
  // In upper case the marker is found however it is written in the TX2.
  texto = fb::upper(texto);
  const std::size_t primeiro = texto.find("INCLUIRRPS");
  // The second search starts one character after the first hit, so it finds a further occurrence
  // and not the same one.
  if (primeiro != std::string::npos && texto.find("INCLUIRRPS", primeiro + 1) != std::string::npos)
    throw EqbkNFSeOperacaoIndisponivelException(kMensagemLote);
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::LerArquivoTx2(aComponente);
}

std::string TqbkGerarXMLPorTX2_ProxyNFSeAtiv::RetornaXPathRps() { return kXPathNota; }

// ---- GerarRegisterXml ----------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeAtiv::ComandoNodeRps() { return kXPathNota; }
std::string TqbkGerarRegisterXmlNFSeAtiv::ComandoNodeNfse() { return kXPathNota; }
// The parentheses make the index count over the whole document. Without them [2] would mean the
// second NOTA within its own parent, and notes under separate parents would each be number 1.
std::string TqbkGerarRegisterXmlNFSeAtiv::ComandoNodeNfsePorIndice() {
  return std::string("(") + kXPathNota + ")[%d]";
}

// An empty selection is an error and not a count of zero.
int TqbkGerarRegisterXmlNFSeAtiv::ContarRps(fb::engine::TqbkXPath& aSelecao) {
  if (!aSelecao.SelectNodes(ComandoNodeRps())) throw EqbkNFSeImpressaoException("Não foi possível encontrar RPS na lista");
  return static_cast<int>(aSelecao.GetNodeList().size());
}

// Writes the Rps element for the note at aIndice, copying the note with the same RPS number from
// the request log. Without a number, a log or a match the element is still opened and closed, but
// stays empty.
void TqbkGerarRegisterXmlNFSeAtiv::ObterChaveRps(TqbkCustomNFSe*, fb::engine::TqbkXPath& aSelecao, int aIndice,
                                                 const std::string& aRpsLogEnvio) {
  AbrirTag("Rps");
  // Both sides are reduced to plain digits before comparing, so "0000-0000-0123" in the reply
  // matches "123" in the log.
  const std::string numero = TqbkAtivUtils::NumeroRpsSimples(
      aSelecao.SelectNode(fb::formatMessage(ComandoNodeNfsePorIndice(), aIndice) + "/*[local-name()=\"RPS\"]")
          ? aSelecao.GetNode().text()
          : std::string());
  // An empty number must not reach the comparison: it would equal that of a logged note without an
  // RPS element.
  if (!numero.empty() && !fb::trim(aRpsLogEnvio).empty()) {
    fb::engine::TqbkXPath log;
    log.LoadXML(TqbkSOAPItem::ConteudoMensagem(aRpsLogEnvio, kXPathNota));
    if (log.SelectNodes(kXPathNota)) {
      for (const fb::xml::Node& nota : log.GetNodeList()) {
        std::string rps;
        for (const fb::xml::Node& filho : nota.childElements())
          if (filho.localName() == "RPS") rps = filho.text();
        if (TqbkAtivUtils::NumeroRpsSimples(rps) == numero) {
          // The copy drops its namespaces because it moves from the request into the register's
          // own document. The first match ends the search.
          AdicionarTexto(ElementoSemNamespaces(nota));
          break;
        }
      }
    }
  }
  FecharTag("Rps");
}

}  // namespace fb::nfse::ativ
