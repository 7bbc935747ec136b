/*
 * Runs the NFS-e commands of cities on the Cecam layout, as overrides on the ABRASF 2.x commands.
 * The send, query and cancel proxies prepare the parameters: they insert the password or split the
 * note key, then pass the work to EnviarLoteRPS, ConsultarNFSe or CancelarNFSe, obtained from the
 * component. Those three commands build the request, from the given XML or a filled template, and
 * put it in the SOAP envelope. The password is read from the Extras "Senha" through LerSenha,
 * which also registers the element it must be hidden in. Operations the layout does not offer
 * throw before anything is built.
 */
#include "fiscal/nfse/providers/qbkCecamCollection.h"

#include <exception>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::cecam {

namespace {

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
const char* const kEnvioAssincrono = "Envio Assíncrono não disponível para o padrão Cecam. Utilize o envio Síncrono.";
const char* const kDadosNotaFiscal = "//*[local-name()=\"DadosNotaFiscal\"]";
// Matches an Erro directly inside another Erro, so an outer Erro with no inner one does not count
// as an error.
const char* const kErro = "//*[local-name()=\"Erro\"]/*[local-name()=\"Erro\"]";
// The angle brackets are part of the marker, so it stands for the whole text of an element and not
// for a piece of a longer text.
const char* const kMarcaDescricao = ">##DISCRIMINACAO##<";

std::string texto(const std::string& aValor) { return fb::engine::EscaparXml(aValor); }

// Line breaks are removed from the template before the values go in, so this step leaves breaks
// inside a value alone. The values must follow the order of the template's placeholders, and the
// caller escapes those that are plain text.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

// The text of the first node of the XPath in the request (read whole when it loads, else what its
// CDATA section or escaped content holds).
std::string valorEnvio(const std::string& aXml, const char* aXPath) { return TqbkSOAPItem::TextoXPathEnvio(aXml, aXPath); }

}  // namespace

// ---- the password ------------------------------------------------------------------------------------

std::string TqbkUtilsCecam::InserirSenha(const std::string& aXml, const std::string& aSenha) {
  // The password is escaped first: "a&b" goes in as "a&amp;b" and cannot break the header. XML
  // without a Header end tag comes back unchanged.
  return fb::replaceAll(aXml, "</Header>", "<Chave>" + texto(aSenha) + "</Chave></Header>");
}

// The blank test trims in both modes, but the result is trimmed only with aAparar: without it "
// abc " keeps its spaces, while a value of spaces alone is still refused. The secret is registered
// by element name, not by value, so a template that carried the password under a name other than
// Chave would not be covered.
std::string TqbkUtilsCecam::LerSenha(const std::string& aExtras, bool aAparar) {
  std::string senha;
  LerParametroExtra(aExtras, "Senha", true, senha);
  if (aAparar) senha = fb::trim(senha);
  if (fb::trim(senha).empty()) throw EqbkNFSeCheckParams("Parâmetro Extra \"Senha\" não possui valor");
  // Sent as the header's Chave.
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("Chave"));
  return senha;
}

// ---- the collection ----------------------------------------------------------------------------------

TqbkLinhasColecao LinhasCecam() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSCecam>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeCecam>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeCecam>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeCecam>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentCecam>(), true},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlCecam>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaCecam>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeCecam>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLCecam>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeCecam>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeCecam>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeCecam>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeCecam>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeCecam>(), true},
  };
}

void TqbkCecamCollection::RegisterItems() {
  // The 2.x rows go in first so that the rows added after them can take over the aliases they
  // share.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasCecam());
}

// ---- EnviarLoteRPS -----------------------------------------------------------------------------------

void TqbkEnviarLoteRPSCecam::RegisterParams() {
  TqbkEnviarLoteRPSAbrasf22::RegisterParams();
  // Registered only when the parent class has not done so already.
  if (!Parametros().Exists("Extras")) Parametros().RegistrarParametro("Extras");
}

// Does not add the password: EnviarSincrono_ViaProxy puts it in the headers beforehand, so XML
// given straight to this command must already carry its Chave. The characters are treated before
// the envelope is added, which keeps the envelope itself out of that treatment.
std::string TqbkEnviarLoteRPSCecam::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string xml;
  Parametros().GetValueChecked("XML", false, xml, std::string());
  xml = TratarCaracteres(TratarXmlEntrada(aComponente, xml), true);
  return EnveloparSoap(aComponente, xml);
}

std::string TqbkEnviarLoteRPSCecam::ObterIdentificadorEnvio(const std::string& aXml) {
  return valorEnvio(aXml, "//*[local-name()=\"ID\"]");
}

// ---- ConsultarNFSe -----------------------------------------------------------------------------------

void TqbkConsultarNFSeCecam::RegisterParams() {
  TqbkConsultarNFSeAbrasf::RegisterParams();
  if (!Parametros().Exists("Extras")) Parametros().RegistrarParametro("Extras");
}

// The parameter checks run inside the wrapper too, so a missing number or password surfaces as the
// same exception type as a failure while building. The password is used untrimmed here, unlike in
// the send and the cancellation.
std::string TqbkConsultarNFSeCecam::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    std::string numero, extras;
    Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
    Parametros().GetValueChecked("Extras", true, extras, std::string());
    const std::string senha = TqbkUtilsCecam::LerSenha(extras, false);
    const std::string cnpj = texto(aComponente->GetCNPJ());
    // The CNPJ and the number each fill two places of the template, so both number fields hold the
    // same note and the query returns no wider range.
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                    {cnpj, cnpj, texto(senha), texto(numero), texto(numero)});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarNFSeCecam::ObterIdentificadorEnvio(const std::string& aXml) {
  return valorEnvio(aXml, "//*[local-name()=\"NumeroNFInicial\"]");
}

// ---- CancelarNFSe ------------------------------------------------------------------------------------

void TqbkCancelarNFSeCecam::RegisterParams() {
  TqbkCancelarNFSeAbrasf22::RegisterParams();
  if (!Parametros().Exists("ChaveValidacao")) Parametros().RegistrarParametro("ChaveValidacao");
}

// Parameters are checked before the wrapper is entered, so those errors keep their own type; only
// failures while filling the template or adding the envelope are converted. The checks run in the
// order number, validation key, password, and the first one missing is the one reported.
std::string TqbkCancelarNFSeCecam::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  std::string numero, chave, motivo;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  Parametros().GetValueChecked("ChaveValidacao", true, chave, std::string());
  const std::string senha = TqbkUtilsCecam::LerSenha(extras, true);
  LerParametroExtra(extras, "MotivoCancelamento", false, motivo);
  motivo = fb::trim(motivo);
  // A reason that is absent or only spaces becomes the default text, so the template's reason
  // field is not left blank.
  if (motivo.empty()) motivo = kMotivoPadrao;
  return ComoExcecaoNFSe([&] {
    const std::string cnpj = texto(aComponente->GetCNPJ());
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                    {cnpj, cnpj, texto(senha), texto(numero), texto(chave), texto(motivo)});
    return EnveloparSoap(aComponente, x);
  });
}

std::string TqbkCancelarNFSeCecam::ObterIdentificadorEnvio(const std::string& aXml) {
  return valorEnvio(aXml, "//*[local-name()=\"NumeroNF\"]");
}

// ---- GerarRegisterXml --------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeCecam::ComandoNodeNfse() { return kDadosNotaFiscal; }

// The same node serves as note and as RPS, because one DadosNotaFiscal stands for both in this
// layout's reply.
std::string TqbkGerarRegisterXmlNFSeCecam::ComandoNodeRps() { return kDadosNotaFiscal; }

// The parentheses matter: without them [2] would mean the second match under each parent, not the
// second of the document. XPath positions start at 1.
std::string TqbkGerarRegisterXmlNFSeCecam::ComandoNodeNfsePorIndice() {
  // Counted over the document, as ContarNfse counts them.
  return std::string("(") + kDadosNotaFiscal + ")[%d]";
}

// Selects the candidates only by having a Header child. The CNPJ is left out of the expression,
// since CompararChaveRps compares it in code.
std::string TqbkGerarRegisterXmlNFSeCecam::ComandoSelecaoRpsChave() {
  return "//*[local-name()=\"NFEEletronica\"][*[local-name()=\"Header\"]]";
}

std::string TqbkGerarRegisterXmlNFSeCecam::NormalizarInfNfse(const std::string& aXml) {
  std::string xml;
  if (fb::ifind(aXml, "&amp;lt;") != std::string::npos) {
    // Handles a reply escaped twice: "&amp;lt;" becomes "&lt;" here, and the content is extracted
    // from that form in the next step. Letter case is ignored in both replacements.
    xml = SubstituirSemCaixa(SubstituirSemCaixa(aXml, "&amp;lt;", "&lt;"), "&amp;gt;", "&gt;");
    xml = fb::replaceAll(ExtrairCData(xml), ">|", ">");
    xml = SubstituirSemCaixa(xml, "<?xml version=\"1.0\"?>", "");
  }
  if (fb::ifind(xml, "<DadosNotaFiscal>") == std::string::npos) throw EqbkNFSeImpressaoException(kMensagemImpressao);
  return xml;
}

void TqbkGerarRegisterXmlNFSeCecam::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int,
                                                  const std::string& aRpsLogEnvio) {
  AbrirTag("Rps");
  // The send writes no pointer files: an RPS comes only from the request log the caller gives.
  if (!aRpsLogEnvio.empty()) {
    // The CNPJ is taken from the reply and trimmed, since CompararChaveRps compares it with an
    // equally trimmed text. The three "1" arguments only fill the places of the number, series and
    // type, which that comparison ignores.
    std::string cnpj;
    LerValorXPath(aSelecao.GetXML(), "//*[local-name()=\"CNPJCPFPrestador\"]", cnpj);
    cnpj = fb::trim(cnpj);
    const std::string rps = ExtrairRpsDosArquivosDeLog(cnpj, "1", "1", "1", aComponente, aRpsLogEnvio);
    if (!rps.empty()) AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(rps)));
  }
  FecharTag("Rps");
}

// Only direct children are examined: Header under the node, then CNPJCPFPrestador under Header. A
// CNPJ elsewhere in the message cannot cause a match, and the three unnamed parameters play no
// part.
bool TqbkGerarRegisterXmlNFSeCecam::CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj,
                                                     const std::string&, const std::string&, const std::string&) {
  for (const fb::xml::Node& cabecalho : aNo.childElements()) {
    if (cabecalho.localName() != "Header") continue;
    for (const fb::xml::Node& filho : cabecalho.childElements())
      if (filho.localName() == "CNPJCPFPrestador" && fb::trim(filho.text()) == aCnpj) return true;
  }
  return false;
}

// ---- simple commands ---------------------------------------------------------------------------------

void TqbkExtractEscapedContentCecam::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the common base directly, so the ABRASF parent's own version of this step does not run.
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  xml = TqbkCustomNFSe::ExtrairConteudoXml(xml);
  // The description arrives unescaped with the rest: written back as XML text, so "&" and "<" of
  // the service's description keep the document well formed.
  if (const std::string descricao = fb::engine::ExtrairConteudoTag("TextoItem", xml); !descricao.empty()) {
    // An element whose whole text equals the description is replaced, then written back escaped:
    // "Troca & reparo" ends as "Troca &amp; reparo". Longer texts that merely contain the
    // description stay as they are. An empty description skips the step, since it would match
    // every empty element.
    xml = fb::replaceAll(xml, ">" + descricao + "<", kMarcaDescricao);
    xml = fb::replaceAll(xml, kMarcaDescricao, ">" + texto(descricao) + "<");
  }
  SetResponse(xml);
}

void TqbkCorrigeCaracteresXmlCecam::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(fb::engine::RemoveCData(xml));
}

// ---- proxies -----------------------------------------------------------------------------------------

void TqbkEnviarSincrono_ProxyNFSeCecam::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string extras = Parametros().GetValue("Extras");
  const std::string senha = TqbkUtilsCecam::LerSenha(extras, true);
  // The password goes in before the message is prepared, because preparing escapes it and the
  // Header end tag could then no longer be found.
  const std::string xml = PrepararXmlEnvio(aComponente, TqbkUtilsCecam::InserirSenha(Parametros().GetValue("XML"), senha));
  RepassarAoEnvio(aComponente, xml, extras);
}

std::string TqbkEnviarSincrono_ProxyNFSeCecam::EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // aXml is already escaped when it arrives, so only the CNPJ is escaped here; escaping the
  // message again would double it.
  return preencher(aComponente, RetornaNomeArquivoTemplate(), {texto(aComponente->GetCNPJ()), aXml});
}

std::string TqbkEnviarSincrono_ProxyNFSeCecam::RetornaXPathCodigoErro() { return kErro; }

std::string TqbkEnviarSincrono_ProxyNFSeCecam::RetornaXPathNumeroNfseSincrono() {
  return std::string(kDadosNotaFiscal) + "/*[local-name()=\"NumeroNF\"]";
}

void TqbkAssinarXMLCecam::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(xml);
}

void TqbkConsultarNota_ProxyNFSeCecam::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string numero;
  Parametros().GetValueChecked("NumeroNota", true, numero, std::string());
  // Runs the query command itself and hands back its response unchanged. The Extras must be passed
  // on, because the query reads the password from its own parameters.
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSe");
  consulta->Parametros().SetValue("NumeroNFSe", numero);
  consulta->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  consulta->InternalExecute(aComponente);
  SetResponse(consulta->GetResponse());
}

// Splits the note key by position: "15_ABCD" gives number 15 and validation key ABCD. The Extras
// go along because CancelarNFSe reads both the password and the cancellation reason from them.
void TqbkCancelarNota_ProxyNFSeCecam::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  const std::string numero = ObterValorChave(0);
  const std::string chave = ObterValorChave(1);
  TqbkParams& p = aComponente->ObterComando(RetornaComandoCancelamento())->Parametros();
  p.SetValue("NumeroNFSe", numero);
  p.SetValue("ChaveValidacao", chave);
  p.SetValue("Extras", Parametros().GetValue("Extras"));
}

std::string TqbkCancelarNota_ProxyNFSeCecam::RetornaXPathSucessoCancelamento() {
  return "//*[local-name()=\"NotaFiscal\"]/*[local-name()=\"NumeroNF\"]";
}

std::string TqbkCancelarNota_ProxyNFSeCecam::RetornaXPathMensagemRetorno() { return kErro; }

std::string TqbkCancelarNota_ProxyNFSeCecam::XmlSelectMotivoFalhaCancelamento() { return kErro; }

void TqbkEnviar_ProxyNFSeCecam::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kEnvioAssincrono);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeCecam::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarLote_ProxyNFSeCecam::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

}  // namespace fb::nfse::cecam
