/*
 * Replaces the ABRASF 2.2 commands that differ for a municipal system which wants the prestador's
 * password inside the message and answers with a retorno code. The proxies copy their parameters
 * into the SOAP commands held by the component, run them and shape the reply. ObterSenhaConsist
 * supplies the password for the send, validation, query and cancellation messages, and
 * RetornoConsist reads the code that decides the synchronous send, where "0" means accepted. A
 * send with any other code is followed by a call to the validation service. Asynchronous send, lot
 * query, query by RPS and RPS printing are refused with an exception.
 */
#include "fiscal/nfse/providers/qbkConsistCollection.h"

#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::consist {

namespace {

// Goes into the cancellation message when the caller's reason is blank.
const char* const kMotivoPadrao = "NFSe cancelada a pedido do prestador.";
const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";

// Runs a command as the proxies do: straight through its InternalExecute.
std::string executar(TqbkCustomNFSe* aComponente, TqbkCollectionItem* aComando) {
  // The reply is read back from the command object itself, which belongs to the component and is
  // reused, so parameters must be set before this call and nothing here deletes the pointer.
  aComando->InternalExecute(aComponente);
  return aComando->GetResponse();
}

// Line breaks are stripped from the template before the values go in, so those inside a value are
// not touched by that step. Values are matched by position and are not escaped here: callers pass
// them through EscaparXml, in the template's order.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

// The message of "XML" with the password, accents removed (whatever the city's setting), in the
// SOAP body: the send and the validation build it alike.
std::string montarMensagem(TqbkSOAPItem& aItem, TqbkCustomNFSe* aComponente) {
  const std::string xml = aItem.Parametros().GetValue("XML");
  // Read before any XML is built, so a blank password stops the command before a message exists.
  const std::string senha = ObterSenhaConsist(aItem.Parametros().GetValue("Extras"));
  return aItem.EnveloparSoap(aComponente, aItem.TratarCaracteres(InserirSenhaConsist(xml, senha), true));
}

// The closing tag is searched for without regard to case and without a prefix, since a prefixed
// one would not match.
bool falhaSoap(const std::string& aResposta) { return fb::ifind(aResposta, "</faultstring>") != std::string::npos; }

}  // namespace

// A missing Senha and one of blanks only end in the same exception, because the value is read as
// optional and tested after trimming; " 1234 " gives "1234". The senha element is registered as a
// secret here, before a caller can write the password into a message.
std::string ObterSenhaConsist(const std::string& aExtras) {
  std::string senha;
  LerParametroExtra(aExtras, "Senha", false, senha);
  senha = fb::trim(senha);
  if (senha.empty()) throw EqbkNFSeCheckParams("Parâmetro Senha é obrigatório.");
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("senha"));
  return senha;
}

// The password is placed directly after each closing InsMunicipal, matched by exact case and
// without a prefix. Without that element the XML is refused, as the message would otherwise go out
// with no password. The value is escaped here, so callers hand it over raw.
std::string InserirSenhaConsist(const std::string& aXml, const std::string& aSenha) {
  const std::string marca = "</InsMunicipal>";
  if (aXml.find(marca) == std::string::npos)
    throw EqbkNFSeException(
        "O XML de envio não possui o elemento InsMunicipal: a senha do prestador vai logo após ele (<senha>).");
  return fb::replaceAll(aXml, marca, marca + "<senha>" + EscaparXml(aSenha) + "</senha>");
}

// The literal ax21 prefix is tried first, then a retorno element under whatever namespace. Empty
// means no such element was found; callers comparing with "0" therefore treat an unreadable reply
// as not accepted.
std::string RetornoConsist(const std::string& aResposta) {
  if (aResposta.find("<ax21:retorno>") != std::string::npos) return ExtrairConteudoTag("ax21:retorno", aResposta);
  std::string valor;
  if (LerValorXPath(aResposta, "//*[local-name()=\"retorno\"]", valor)) return valor;
  return std::string();
}

// The aliases are the names the proxies pass to ObterComando, so ValidarNFSe and ConsultarNFSe
// must keep their spelling here for the synchronous send and the note query to find them.
TqbkLinhasColecao LinhasConsist() {
  return {
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeConsist>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeConsist>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSConsist>(), true},
      {"ValidarNFSe", Comando<TqbkValidarNFSeConsist>()},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoConsist>()},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeConsist>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeConsist>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeConsist>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeConsist>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeConsist>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeConsist>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeConsist>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeConsist>(), true},
  };
}

void TqbkConsistCollection::RegisterItems() {
  // The base's rows go in first, so that those of LinhasConsist are applied over a complete ABRASF
  // 2.2 list.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasConsist());
}

// ---- the send and its validation -------------------------------------------------------------------

void TqbkEnviarLoteRPSConsist::RegisterParams() {
  TqbkEnviarLoteRPSAbrasf22::RegisterParams();
  // Registered only when the base has not done so already, which avoids a second parameter of the
  // same name.
  if (!Parametros().Exists("Extras")) Parametros().RegistrarParametro("Extras");
}

std::string TqbkEnviarLoteRPSConsist::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return montarMensagem(*this, aComponente);
}

TqbkValidarNFSeConsist::TqbkValidarNFSeConsist()
    : TqbkSOAPItem({"ValidarNFSe", "validar_nfse_", "urn:ValidaNFe", "", 8, std::vector<std::string>{"XML", "Extras"},
                    ""}) {}

std::string TqbkValidarNFSeConsist::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return montarMensagem(*this, aComponente);
}

// ---- the query and the cancellation ----------------------------------------------------------------

TqbkConsultarNFSeConsist::TqbkConsultarNFSeConsist()
    : TqbkConsultarNFSeAbrasf22({"ConsultarNFSe", "consultar_nfse_", "", "ConsultarNfse.xml", 4,
                                 std::vector<std::string>{"NumeroNFSe", "DataInicial", "DataFinal", "TomadorCPFCNPJ",
                                                          "TomadorIM", "IntermediarioRazaoSocial",
                                                          "IntermediarioCPFCNPJ", "IntermediarioIM",
                                                          "CompetenciaDataInicial", "CompetenciaDataFinal", "Pagina",
                                                          "Extras"},
                                 ""}) {}

// The number and the password are read inside the try, so a missing one also surfaces as
// EqbkNFSeException with its message kept, unlike in the cancellation.
std::string TqbkConsultarNFSeConsist::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  try {
    std::string numero;
    Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
    const std::string senha = ObterSenhaConsist(Parametros().GetValue("Extras"));
    const std::string x = preencher(aComponente, "ConsultarNfse.xml",
                                    {EscaparXml(aComponente->GetInscricaoMunicipal()), EscaparXml(senha),
                                     EscaparXml(numero)});
    return EnveloparSoap(aComponente, x);
  } catch (const std::exception& e) {
    throw EqbkNFSeException(e.what());
  }
}

std::string TqbkConsultarNFSeConsist::ObterIdentificadorEnvio(const std::string&) {
  return Parametros().GetValue("NumeroNFSe");
}

TqbkCancelarNFSeConsist::TqbkCancelarNFSeConsist()
    : TqbkCancelarNFSeAbrasf22({"CancelarNFSe", "cancelar_nfse_", "", "CancelarNfse.xml", 5,
                                std::vector<std::string>{"Extras", "MotivoCancelamento", "NumeroNFSe"}, ""}) {}

// The number and the password are read before the try, so their exceptions keep their own type;
// only failures while building the message are turned into EqbkNFSeException.
std::string TqbkCancelarNFSeConsist::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  const std::string senha = ObterSenhaConsist(Parametros().GetValue("Extras"));
  try {
    std::string motivo = Parametros().GetValue("MotivoCancelamento");
    // Trimming serves the test only: a reason that is not blank is sent with its spaces as given.
    if (fb::trim(motivo).empty()) motivo = kMotivoPadrao;
    const std::string x = preencher(aComponente, "CancelarNfse.xml",
                                    {EscaparXml(aComponente->GetInscricaoMunicipal()), EscaparXml(senha),
                                     EscaparXml(numero), EscaparXml(motivo)});
    // The reason is free text, so accents are removed from the filled message before it is
    // wrapped.
    return EnveloparSoap(aComponente, TratarCaracteres(x, true));
  } catch (const std::exception& e) {
    throw EqbkNFSeException(e.what());
  }
}

std::string TqbkCancelarNFSeConsist::ObterIdentificadorEnvio(const std::string&) {
  return Parametros().GetValue("NumeroNFSe");
}

// The reply passes through untouched; interpreting it is left to the cancellation proxy's
// MontarRetornoCancelamento.
std::string TqbkCancelarNFSeConsist::TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) { return aResposta; }

void TqbkGerarRegisterXmlNFSeConsist::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(
      "Impressão de RPS não suportada. Para impressão de NFSe utilize o comando auxiliar ObterLinkImpressaoNfse");
}

// ---- the proxies -----------------------------------------------------------------------------------

void TqbkEnviarSincrono_ProxyNFSeConsist::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the root item's version by name, skipping the ABRASF proxy's own send, which this method
  // replaces.
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string xml = Parametros().GetValue("XML");
  const std::string extras = Parametros().GetValue("Extras");
  TqbkCollectionItem* envio = ObterComandoEnvio(aComponente);
  envio->Parametros().SetValue("XML", xml);
  envio->Parametros().SetValue("Extras", extras);
  const std::string resposta = executar(aComponente, envio);
  // A SOAP fault is reported as it is and not validated, since it carries no verdict on the note.
  // With retorno "0" the reply goes to MontarRetornoSincrono; "1" or an empty code falls through
  // to the validation.
  if (falhaSoap(resposta) || RetornoConsist(TratarRespostaSincrona(aComponente, resposta)) == "0") {
    SetResponse(MontarRetornoSincrono(aComponente, resposta, envio));
    return;
  }
  // Rejected: the validation service lists why. Its answer only explains the rejection, so the
  // result stays a failure whatever it says.
  TqbkCollectionItem* validacao = aComponente->ObterComando("ValidarNFSe");
  // The caller's XML, still without the password, is reused with the operation name swapped in
  // opening and closing tags alike; the validation command inserts the password itself.
  validacao->Parametros().SetValue("XML", fb::replaceAll(xml, "EmiteNFe", "ValidaNFe"));
  validacao->Parametros().SetValue("Extras", extras);
  executar(aComponente, validacao);
  SetResponse(RetornoSemProtocolo(validacao));
}

// Tests the treated reply again instead of relying on the caller: a fault comes back unwrapped,
// "0" goes on to the header step, and another code is answered from the command through
// RetornoSemProtocolo.
std::string TqbkEnviarSincrono_ProxyNFSeConsist::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                       const std::string& aResposta,
                                                                       TqbkCollectionItem* aComando) {
  const std::string tratada = TratarRespostaSincrona(aComponente, aResposta);
  if (falhaSoap(tratada)) return tratada;
  const std::string retorno = RetornoConsist(tratada);
  if (retorno == "0") return MontarRetornoEnvioSincrono(aComponente, tratada);
  return RetornoSemProtocolo(aComando);
}

std::string TqbkEnviarSincrono_ProxyNFSeConsist::MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente,
                                                                            const std::string& aResposta) {
  // Without the header option in Extras the caller gets the reply with no wrapper.
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  // The root element is taken out because the text is embedded in another document, where an XML
  // declaration would not be allowed.
  const std::string xml = ObterElementoRaiz(RestaurarQuebrasDeLinha(aComponente, aResposta));
  // A retorno of "0" yields LoteNotas, while "1" or a missing code yields ListaErros.
  const char* tipo = fb::iequals(RetornoConsist(xml), "0") ? "LoteNotas" : "ListaErros";
  return std::string("<EnviarLoteSincrono><Header><TipoRetorno>") + tipo +
         "</TipoRetorno></Header><EnvioLoteSincrono>" + xml + "</EnvioLoteSincrono></EnviarLoteSincrono>";
}

// The proxy's NumeroNota becomes the command's NumeroNFSe, and Extras must travel along because
// the query takes the password from it.
void TqbkConsultarNota_ProxyNFSeConsist::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string numero;
  Parametros().GetValueChecked("NumeroNota", true, numero, std::string());
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSe");
  consulta->Parametros().SetValue("NumeroNFSe", numero);
  consulta->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  SetResponse(executar(aComponente, consulta));
}

void TqbkCancelarNota_ProxyNFSeConsist::RegisterParams() {
  TqbkCancelarNota_ProxyNFSeAbrasf22::RegisterParams();
  if (!Parametros().Exists("MotivoCancelamento")) Parametros().RegistrarParametro("MotivoCancelamento");
}

void TqbkCancelarNota_ProxyNFSeConsist::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string chave, motivo;
  Parametros().GetValueChecked("ChaveNota", true, chave, std::string());
  const std::string extras = Parametros().GetValue("Extras");
  // The reason is optional here: left empty, it reaches CancelarNFSe, which puts kMotivoPadrao in
  // its place.
  LerParametroExtra(extras, "MotivoCancelamento", false, motivo);
  TqbkCollectionItem* cancelamento = aComponente->ObterComando(RetornaComandoCancelamento());
  cancelamento->Parametros().SetValue("Extras", extras);
  // ChaveNota is used whole as the NFS-e number, with no splitting into parts.
  cancelamento->Parametros().SetValue("NumeroNFSe", chave);
  cancelamento->Parametros().SetValue("MotivoCancelamento", motivo);
  SetResponse(MontarRetornoCancelamento(aComponente, executar(aComponente, cancelamento)));
}

// Hands the XML back unsigned, so a caller following the usual sign-then-send sequence can go on
// unchanged.
void TqbkAssinar_ProxyNFSeConsist::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  SetResponse(Parametros().GetValue("XML"));
}

// Refused before a parameter is read; EnviarSincrono_ViaProxy is the sending proxy that works in
// this collection.
void TqbkEnviar_ProxyNFSeConsist::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Envio Assíncrono de NFS-e não disponível para este padrão.");
}

void TqbkConsultarLote_ProxyNFSeConsist::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeConsist::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

}  // namespace fb::nfse::consist
