/*
 * Registers the commands of a municipal system that takes plain XML posts, and runs them in two
 * layers. The proxies receive the caller's parameters, copy them to a message command found by its
 * alias and take over its response. The message command builds the XML, with the municipality's
 * CNPJ and the password inside, and posts it through the one send method they share. The password
 * travels from proxy to command within the Extras and is checked only when the message is built.
 * Notes and their RPS are afterwards matched by element names without regard to namespace.
 */
#include "fiscal/nfse/providers/qbkAgiliCollection.h"

#include <exception>
#include <string>
#include <vector>

#include "common/Text.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkDSFCollection.h"
#include "fiscal/nfse/qbkNFSeRest.h"

namespace fb::nfse::agili {

namespace {

// Shared by the two refused queries, by lot and by RPS; the asynchronous send has its own text.
const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";

// The Extras' "Senha", trimmed and required; a secret of the run, sent as the ChaveDigital.
std::string Senha(const std::string& aExtras) {
  // The emptiness test comes after the trim, so a password of blanks only is refused like a
  // missing one. The element name is registered as a secret before the value is returned, hence
  // before any message holding it exists.
  std::string senha;
  LerParametroExtra(aExtras, "Senha", false, senha);
  senha = fb::trim(senha);
  if (senha.empty()) throw EqbkNFSeCheckParams("Parâmetro Senha é obrigatório.");
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("ChaveDigital"));
  return senha;
}

// Read without a default, unlike the cancellation code, which falls back to "2".
std::string CnpjPrefeitura(TqbkCustomNFSe* aComponente) { return LerChaveCidade(aComponente, "CnpjPrefeitura"); }

// Line breaks are taken out of the template before it is filled, so this step cannot alter a break
// inside a value, such as a cancellation reason.
std::string Modelo(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

// The text of the first element of that local name below the node (the node itself included).
std::string TextoDescendente(const fb::xml::Node& aNo, const std::string& aNome) {
  // Depth first, in document order. A matching element with no text does not end the search: the
  // caller's loop sees an empty string and goes on to the next sibling, so an empty Numero
  // followed by one holding 7 gives 7.
  if (aNo.localName() == aNome) return aNo.text();
  for (const fb::xml::Node& f : aNo.childElements())
    if (std::string t = TextoDescendente(f, aNome); !t.empty()) return t;
  return {};
}

// Same walk as TextoDescendente, but the first match ends it even when it has no text. A node that
// tests false means not found, so callers must test the result before using it.
fb::xml::Node Descendente(const fb::xml::Node& aNo, const std::string& aNome) {
  if (aNo.localName() == aNome) return aNo;
  for (const fb::xml::Node& f : aNo.childElements())
    if (fb::xml::Node d = Descendente(f, aNome)) return d;
  return {};
}

}  // namespace

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasAgili() {
  // The aliases are the keys the proxies look up with ObterComando, so "ConsultarNFSe" must stay
  // spelled as it is there. An alias absent from this table keeps its ABRASF 1.x command.
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSAgili>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeAgili>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNfseAgili>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeAgili>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaAgili>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeAgili>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeAgili>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeAgili>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeAgili>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAgili>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeAgili>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeAgili>(), true},
  };
}

// The base rows must be in place first, because the rows added afterwards replace them by alias.
void TqbkAgiliCollection::RegisterItems() {
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasAgili());
}

// ---- the message commands ----------------------------------------------------------------------------

std::string TqbkAgiliItem::EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  // The address is resolved outside the try, so a failure to find it keeps its own exception type
  // and is not reported as a communication error.
  const std::string url = aComponente->ObterUrlServico(RetornaTipoServico(), RetornaNomeServico());
  try {
    // The request as built, from memory: the log on disk is its masked copy.
    TqbkRequisicaoRest r;
    r.Url = url;
    r.Corpo = aRequisicao;
    // The constant applies only when the command has no time-out of its own: 60000 ms, one minute.
    r.TimeOut = GetDados().TimeOut.value_or(kTimeOutAgili);
    // The reply is kept as the city wrote it, whatever its status; a failed status whose body is
    // no XML of the service (a server's or a proxy's error page, nothing), and a body that is no
    // message of the service (nothing, a page, markup cut short or nested too deep), are no reply.
    return CorpoXmlDaResposta(EnviarRest(aComponente, r));
  } catch (const EqbkNFSeComunicationServerErrorException&) {
    // Already the right type: passing it on untouched keeps the prefix below from being put on its
    // message.
    throw;
  } catch (const std::exception& e) {
    // Other standard exceptions from the post or from the check of the reply leave here as one
    // type, with the original text after the prefix.
    throw EqbkNFSeComunicationServerErrorException(std::string("Ocorreu um erro durante a comunicação com o servidor: ") +
                                                   e.what());
  }
}

// No template is named because the message is the caller's own XML, completed by MontarXMLEnvio.
TqbkEnviarLoteRPSAgili::TqbkEnviarLoteRPSAgili()
    : TqbkAgiliItem({.NomeServico = "", .PrefixoArquivoLog = "enviar_lote_rps_", .SoapActionName = "",
                     .NomeArquivoTemplate = "", .TipoServico = 0, .Parametros = std::vector<std::string>{"XML", "Extras"},
                     .XPathIdentificador = "//*[local-name()=\"Numero\"]",
                     .RaizesResposta = {"GerarNfseResposta", "ListaMensagemRetorno"}}) {}

// Both insertions look for the literal opening tag, so the caller's XML must carry
// DeclaracaoPrestacaoServico and IdentificacaoPrestador without prefix or attributes. The password
// is demanded before the XML is touched.
std::string TqbkEnviarLoteRPSAgili::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string xml;
  Parametros().GetValueChecked("XML", false, xml, std::string());
  const std::string senha = Senha(Parametros().GetValue("Extras"));
  // Both values go in as XML text.
  xml = fb::replaceAll(xml, "<DeclaracaoPrestacaoServico>",
                       "<UnidadeGestora>" + EscaparXml(CnpjPrefeitura(aComponente)) +
                           "</UnidadeGestora><DeclaracaoPrestacaoServico>");
  return fb::replaceAll(xml, "<IdentificacaoPrestador>",
                        "<IdentificacaoPrestador><ChaveDigital>" + EscaparXml(senha) + "</ChaveDigital>");
}

// The identifier is read from NumeroNfseInicial because the query asks for a range of notes, and
// the expected reply root is that of a range too.
TqbkConsultarNFSeAgili::TqbkConsultarNFSeAgili()
    : TqbkAgiliItem({.NomeServico = "ConsultarNFSe", .PrefixoArquivoLog = "consultar_nfse_", .SoapActionName = "",
                     .NomeArquivoTemplate = "ConsultarNfse.xml", .TipoServico = 4,
                     .Parametros = std::vector<std::string>{"XML", "NumeroNFSe", "Extras"},
                     .XPathIdentificador = "//*[local-name()=\"NumeroNfseInicial\"]",
                     .RaizesResposta = {"ConsultarNfseFaixaResposta", "ListaMensagemRetorno"}}) {}

std::string TqbkConsultarNFSeAgili::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    std::string numero;
    Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
    const std::string senha = Senha(Parametros().GetValue("Extras"));
    const std::string nome = RetornaNomeArquivoTemplate();
    // The values are positional and must follow the order of the template's placeholders. The
    // number goes in twice, as both ends of the range: note 15 is asked for as 15 to 15.
    return TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome, EscaparXml(CnpjPrefeitura(aComponente)),
                                             EscaparXml(senha), EscaparXml(aComponente->GetCNPJ()),
                                             EscaparXml(aComponente->GetInscricaoMunicipal()), EscaparXml(numero),
                                             EscaparXml(numero));
  });
}

TqbkCancelarNfseAgili::TqbkCancelarNfseAgili()
    : TqbkAgiliItem({.NomeServico = "CancelarNFSe", .PrefixoArquivoLog = "cancelar_nfse_", .SoapActionName = "",
                     .NomeArquivoTemplate = "CancelarNfse.xml", .TipoServico = 5,
                     .Parametros = std::vector<std::string>{"NumeroNFSe", "CodigoCancelamento", "MotivoCancelamento",
                                                            "Extras"},
                     .XPathIdentificador = "//*[local-name()=\"Numero\"]",
                     .RaizesResposta = {"CancelarNfseResposta", "ListaMensagemRetorno"}}) {}

// The required number and the password are checked before the template is loaded, so a missing one
// stops the cancellation early.
std::string TqbkCancelarNfseAgili::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string codigo = Parametros().GetValue("CodigoCancelamento");
  std::string motivo = Parametros().GetValue("MotivoCancelamento");
  const std::string senha = Senha(Parametros().GetValue("Extras"));
  const std::string prefeitura = CnpjPrefeitura(aComponente);
  return ComoExcecaoNFSe([&] {
    // An empty code is taken from the city's configuration first and is "2" only when the city
    // names none; a code given by the caller wins over both.
    if (codigo.empty()) codigo = LerChaveCidade(aComponente, "CodigoCancelamento", "2");
    if (motivo.empty()) motivo = kMotivoPadrao;
    const std::string nome = RetornaNomeArquivoTemplate();
    // The order differs from the query's: here the note number comes before the password. Swapping
    // two arguments would still compile and put values in the wrong elements.
    return TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome, EscaparXml(prefeitura), EscaparXml(numero),
                                             EscaparXml(senha), EscaparXml(aComponente->GetCNPJ()),
                                             EscaparXml(aComponente->GetInscricaoMunicipal()), EscaparXml(codigo),
                                             EscaparXml(motivo));
  });
}

// ---- the register --------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeAgili::ComandoNodeRps() {
  return "//*[local-name()=\"DeclaracaoPrestacaoServico\"]";
}
std::string TqbkGerarRegisterXmlNFSeAgili::ComandoNodeNfse() { return "//*[local-name()=\"Nfse\"]"; }
// The parentheses make the index count over the whole document. Without them, [2] would mean the
// second Nfse within its own parent. XPath positions start at 1.
std::string TqbkGerarRegisterXmlNFSeAgili::ComandoNodeNfsePorIndice() { return "(//*[local-name()=\"Nfse\"])[%d]"; }
// Selects every candidate without any key value; CompararChaveRps then decides which one belongs
// to the note.
std::string TqbkGerarRegisterXmlNFSeAgili::ComandoSelecaoRpsChave() {
  return "//*[local-name()=\"DeclaracaoPrestacaoServico\"]";
}

bool TqbkGerarRegisterXmlNFSeAgili::CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj,
                                                      const std::string& aNumero, const std::string& aSerie,
                                                      const std::string& aTipo) {
  // The key's values are compared in code, never put into a selection.
  const fb::xml::Node identificacao = Descendente(aNo, "IdentificacaoRps");
  const fb::xml::Node prestador = Descendente(aNo, "IdentificacaoPrestador");
  // A candidate lacking either block cannot be identified and never matches.
  if (!identificacao || !prestador) return false;
  // Compared as exact text: "01" is not "1". An absent Serie reads as empty and so matches only an
  // empty series in the key.
  if (TextoDescendente(identificacao, "Numero") != aNumero || TextoDescendente(identificacao, "Serie") != aSerie ||
      TextoDescendente(identificacao, "Tipo") != aTipo)
    return false;
  std::string documento = TextoDescendente(prestador, "Cnpj");
  if (documento.empty()) documento = TextoDescendente(prestador, "Cpf");
  // Both documents are filled with zeros to 14 characters, so CNPJ and CPF go through one
  // comparison. The emptiness test is needed because an empty document would otherwise become 14
  // zeros and equal an empty key.
  return !documento.empty() && PreencherTexto(documento, 14, '0', true) == PreencherTexto(aCnpj, 14, '0', true);
}

// These are the ten characters of two XML character references, carriage return and line feed, not
// the control characters themselves.
std::string TqbkRetornaStringQuebraDeLinhaAgili::RetornaQuebraDeLinhaPadrao() { return "&#xD;&#xA;"; }

// ---- the proxies -----------------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeAgili::InternalExecute(TqbkCustomNFSe*) {
  // Thrown before any parameter is read, so the caller gets this answer whatever was passed.
  throw EqbkNFSeOperacaoIndisponivelException("Envio Assíncrono de NFS-e não disponível para este padrão.");
}

void TqbkConsultarLote_ProxyNFSeAgili::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeAgili::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkEnviarSincrono_ProxyNFSeAgili::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Checked first, so in homologation nothing is read or handed on. The text is the one the DSF
  // collection uses.
  if (aComponente->GetAmbiente() == akHomologacao) throw EqbkNFSeProxyException(dsf::kMensagemHomologacao);
  TqbkCollectionItem::InternalExecute(aComponente);
  RepassarAoEnvio(aComponente, Parametros().GetValue("XML"), Parametros().GetValue("Extras"));
}

std::string TqbkEnviarSincrono_ProxyNFSeAgili::RetornaXPathNumeroNfseSincrono() {
  // Child steps from the root of the reply down pick the note's own Numero; a descendant search
  // could return another one, such as the number of the RPS.
  return "//*[local-name()=\"GerarNfseResposta\"]/*[local-name()=\"Nfse\"]/*[local-name()=\"Numero\"]";
}

// InternalExecute reads both names, so they are registered here on top of the base's parameters.
void TqbkConsultarNota_ProxyNFSeAgili::RegisterParams() {
  TqbkConsultaBase_ProxyNFSeAbrasf::RegisterParams();
  Parametros().RegistrarParametro("NumeroNota");
  Parametros().RegistrarParametro("Extras");
}

void TqbkConsultarNota_ProxyNFSeAgili::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string numero;
  Parametros().GetValueChecked("NumeroNota", true, numero, std::string());
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSe");
  // The Extras go over whole, since the query command takes the password out of them itself.
  consulta->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  consulta->Parametros().SetValue("NumeroNFSe", numero);
  consulta->InternalExecute(aComponente);
  SetResponse(consulta->GetResponse());
}

// Code and reason are optional and are set on the command even when empty: the empty value is what
// makes its MontarXMLEnvio choose the defaults. The password stays in the Extras, passed on whole.
void TqbkCancelarNota_ProxyNFSeAgili::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string chave, codigo, motivo;
  Parametros().GetValueChecked("ChaveNota", true, chave, std::string());
  const std::string extras = Parametros().GetValue("Extras");
  LerParametroExtra(extras, "CodigoCancelamento", false, codigo);
  LerParametroExtra(extras, "MotivoCancelamento", false, motivo);
  TqbkCollectionItem* cancelar = aComponente->ObterComando(RetornaComandoCancelamento());
  TqbkParams& p = cancelar->Parametros();
  p.SetValue("Extras", extras);
  p.SetValue("NumeroNFSe", chave);
  p.SetValue("CodigoCancelamento", codigo);
  p.SetValue("MotivoCancelamento", motivo);
  cancelar->InternalExecute(aComponente);
  SetResponse(MontarRetornoCancelamento(aComponente, cancelar->GetResponse()));
}

std::string TqbkCancelarNota_ProxyNFSeAgili::RetornaXPathSucessoCancelamento() {
  return "//*[local-name()=\"CancelarNfseResposta\"]/*[local-name()=\"PedidoCancelamento\"]";
}

// This provider's messages carry no signature, so the step only demands a non-empty XML and gives
// it back as the response.
void TqbkAssinar_ProxyNFSeAgili::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(xml);
}

}  // namespace fb::nfse::agili
