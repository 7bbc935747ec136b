/*
 * Serves a provider that takes a lot synchronously and cancels notes, and refuses the queries, the
 * asynchronous send and the Tx2 generation with fixed messages. Sending and cancelling fill a
 * template with the registration, the password from the Extras and their own values, wrap it in
 * SOAP, and later unwrap a reply whose XML arrives as escaped text. The cancellation proxy splits
 * the note key into number and verification code and sets them on the cancel command, which must
 * happen before that command builds its request. A sent lot counts as accepted when the reply
 * holds a note number.
 */
#include "fiscal/nfse/providers/qbkIssMapCollection.h"

#include <cctype>

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::issmap {

// Shared by the Tx2 command and its proxy, so both refuse in the same words.
const char* const kMensagemTx2 =
    "Geração de XML por Tx2 não disponível para este padrão. Utilize o NFSeTrellis";
const char* const kMensagemAssincrono = "Envio Assíncrono de NFS-e não disponível para este padrão.";
const char* const kMensagemNaoSuportada = "Essa operação não é suportada para esta cidade.";
const char* const kMensagemRegistroRps = "A impressão de RPS não está disponível para este padrão";
const char* const kMensagemRegistro =
    "Essa operação não é suportada para esta cidade. Utilize o ExportarImpressaoParaPDF para obter o PDF do XML. "
    "Veja o exemplo na documentação.";

namespace {

// Stands in for a protocol: the send's reply is read for the note's number, and GerarPonteirosRps
// takes it as the sign of success.
const char* const kXPathNumeroNota = "//*[local-name()=\"Nota\"]/*[local-name()=\"Numero\"]";
// Second sentence of both key errors, after a carriage return; in its sample key, "555" is the
// number and "ASGABASD" the verification code.
const char* const kSegundaFraseChave =
    "A chave do cancelamento é formada pelo Numéro da NFSe e o Código Verificação no seguinte formato: 555_ASGABASD.";

// The breaks are taken out of the template before it is filled, so this step does not touch those
// inside the values.
std::string Modelo(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

// The Extras' value, trimmed; required: an empty one fails with the Extras message.
std::string Extra(const std::string& aExtras, const char* aNome, bool aObrigatorio) {
  std::string v;
  LerParametroExtra(aExtras, aNome, false, v);
  v = fb::trim(v);
  // The first read does not insist, so that a value of spaces alone can be trimmed and found
  // empty. Reading again from empty Extras, now as required, raises the usual missing-parameter
  // error instead of one worded here.
  if (v.empty() && aObrigatorio) LerParametroExtra(std::string(), aNome, true, v);
  return v;
}

// The password goes into the request's Senha element, masked in every log and message.
std::string SenhaIssMap(const std::string& aExtras) {
  const std::string senha = Extra(aExtras, "Senha", true);
  // The mask is registered by element name, not by value, and before the caller builds the
  // request, so it is in place by the time the request can be logged.
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("Senha"));
  return senha;
}

std::string Xml(const std::string& aTexto) { return TqbkCustomNFSe::EscaparXml(aTexto); }

// Removes the markers and keeps what they enclose, so the lot becomes ordinary nested elements
// that an XPath can reach instead of one block of text.
std::string SemCData(const std::string& aXml) {
  return fb::replaceAll(fb::replaceAll(aXml, "<![CDATA[", ""), "]]>", "");
}

}  // namespace

// Looks for the declaration in this one form; one with double quotes or another encoding stays in
// the text.
std::string RemoverDeclaracaoIssMap(const std::string& aTexto) {
  return SubstituirSemCaixa(aTexto, "<?xml version='1.0' encoding='ISO-8859-1'?>", "");
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasIssMap() {
  // The refused operations have rows too: a row dropped here would leave whatever the ABRASF set
  // registered under that alias.
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_IssMap>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSIssMap>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeIssMap>(), true},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRpsIssMap>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsIssMap>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeIssMap>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsIssMap>(), true},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasIssMap>(), true},
      // Registered twice by the provider; the second replaces the first.
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoIssMap>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeIssMap>(), true},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoIssMap>(), true},
      {"ObterPdfExporta", Comando<TqbkObterPDFExporta>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeIssMap>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeIssMap>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeIssMap>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeIssMap>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeIssMap>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeIssMap>(), true},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeIssMap>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeIssMap>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeIssMap>(), true},
  };
}

void TqbkIssMapCollection::RegisterItems() {
  // Must run first, since the rows added next replace those of the same alias.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasIssMap());
}

// ---- refusals --------------------------------------------------------------------------------------

void TqbkGerarXMLPorTX2_IssMap::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemTx2);
}
void TqbkGerarXMLPorTX2_ProxyNFSeIssMap::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemTx2);
}
// This and the other refusals throw without calling a base step, so no request is built and no
// parameter is read.
void TqbkConsultarSituacaoLoteRpsIssMap::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada);
}
void TqbkConsultarLoteRpsIssMap::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada);
}
void TqbkConsultarNFSeIssMap::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada);
}
void TqbkConsultarNFSePorRpsIssMap::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada);
}
void TqbkConsultarNotasTomadasIssMap::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada);
}
void TqbkEnviar_ProxyNFSeIssMap::InternalExecute(TqbkCustomNFSe*) {
  // An exception type of its own, so a caller can tell a missing asynchronous send from an
  // operation that is not supported at all.
  throw EqbkNFSeEnvioAssincronoInexistente(kMensagemAssincrono);
}
void TqbkConsultarNota_ProxyNFSeIssMap::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada);
}
void TqbkConsultarLote_ProxyNFSeIssMap::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada);
}
void TqbkConsultarNFSePorRPS_ProxyNFSeIssMap::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada);
}
void TqbkConsultarNotasTomadas_ProxyNFSeIssMap::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada);
}

void TqbkGerarRegisterXmlNFSeIssMap::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Both branches refuse; the print mode only picks the message, and outside RPS printing that
  // message points to the PDF export.
  if (aComponente->GetConfiguracoesImpressao().GetModoImpressao() == printRPS)
    throw EqbkNFSeOperacaoIndisponivelException(kMensagemRegistroRps);
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemRegistro);
}

// Nothing is signed here: the XML is required and handed back unchanged, so a caller that signs
// before sending can keep the same sequence of calls.
void TqbkAssinar_ProxyNFSeIssMap::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(xml);
}

// ---- EnviarLoteRPS ---------------------------------------------------------------------------------

TqbkEnviarLoteRPSIssMap::TqbkEnviarLoteRPSIssMap()
    : TqbkEnviarLoteRPSAbrasf({"", "enviar_lote_rps_", "", "RecepcionarLoteRps.xml", 0,
                               std::vector<std::string>{"XML", "Extras"}, "//*[local-name()=\"NumeroLote\"]"}) {}

std::string TqbkEnviarLoteRPSIssMap::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string& inscricao = aComponente->GetInscricaoMunicipal();
  const std::string senha = SenhaIssMap(Parametros().GetValue("Extras"));
  // The lot goes into the template as markup, so it is stripped of CDATA markers and not escaped,
  // unlike the password, which is plain text.
  const std::string xml = SemCData(Parametros().GetValue("XML"));
  const std::string nome = RetornaNomeArquivoTemplate();
  const std::string x =
      TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome, inscricao, TqbkCustomNFSe::EscaparXml(senha), xml);
  return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
}

std::string TqbkEnviarLoteRPSIssMap::TratarRespostaServidor(TqbkCustomNFSe*, const std::string& aResposta) {
  // The order matters. The body is cut out while its content is still escaped, so the inner XML
  // cannot be confused with the envelope's; the declaration can be matched only after unescaping,
  // because until then it begins with "&lt;?xml".
  return RemoverDeclaracaoIssMap(DesescaparXml(ExtrairCorpoSoap(aResposta)));
}

std::string TqbkEnviarLoteRPSIssMap::NormalizarRetornoEnvio(TqbkCustomNFSe*, const std::string& aResposta) {
  // The reply already has its final form after TratarRespostaServidor, so this step hands it on as
  // it is.
  return aResposta;
}

std::string TqbkEnviarLoteRPSIssMap::RetornaXPathProtocolo() { return kXPathNumeroNota; }

void TqbkEnviarLoteRPSIssMap::GerarPonteirosRps(TqbkCustomNFSe*, const std::string& aRequisicao,
                                                const std::string& aResposta) {
  // The request arrives in its SOAP envelope; the body is taken out and freed of CDATA markers so
  // that ObterChavesRps can find the note's elements.
  const std::string requisicao = SemCData(ExtrairCorpoSoap(aRequisicao));
  std::string numero;
  LerValorXPath(RemoverDeclaracaoIssMap(aResposta), RetornaXPathProtocolo(), numero);
  numero = fb::trim(numero);
  // No number, or "0", means no note was issued, so no pointer files are written; "0" is compared
  // after trimming.
  if (numero.empty() || numero == "0") return;
  std::vector<std::string> chaves;
  ObterChavesRps(requisicao, chaves);
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

// Gives one key per request, made of the registration and the PASNF number. The list is cleared
// first, so it holds no old keys even when a missing value raises.
void TqbkEnviarLoteRPSIssMap::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  aChaves.clear();
  std::string inscricao, numero;
  if (!LerValorXPath(aXml, "//*[local-name()=\"Nota\"]//*[local-name()=\"InscricaoMunicipal\"]", inscricao))
    throw EqbkNFSeException(
        "Erro ao processar o retorno do envio: não foi possível encontrar a Inscrição Municipal do Prestador no XML de "
        "envio");
  // LerValorChavePasnf.
  if (!LerValorXPath(aXml, "//*[local-name()=\"Nota\"]//*[local-name()=\"PASNF\"]/*[local-name()=\"Numero\"]", numero))
    throw EqbkNFSeException("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"Numero\"");
  // Registration and number go in as two separate parts, in this order; the pointer's name depends
  // on both.
  aChaves.push_back(fb::engine::ChavePonteiro({{inscricao}, {numero}}));
}

// ---- CancelarNFSe ----------------------------------------------------------------------------------

TqbkCancelarNFSeIssMap::TqbkCancelarNFSeIssMap()
    : TqbkCancelarNFSeAbrasf({"CancelarNFSe", "cancelar_nfse_", "", "CancelarNfse.xml", 5,
                              std::vector<std::string>{"Extras", "NumeroNFSe", "CodigoVerificacao", "NumeroPasNf"}, ""}) {}

std::string TqbkCancelarNFSeIssMap::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  const std::string& inscricao = aComponente->GetInscricaoMunicipal();
  const std::string senha = SenhaIssMap(extras);
  // The proxy hands its own "NumeroPasNf" here: it wins, the Extras' serves when it is empty.
  std::string pasnf = fb::trim(Parametros().GetValue("NumeroPasNf"));
  // The Extras' value becomes required only at this point, so a number handed over by the proxy is
  // enough even when the Extras have none.
  if (pasnf.empty()) pasnf = Extra(extras, "NumeroPasNf", true);
  // The cancellation date is the day the request is built; the caller cannot choose another.
  const std::string hoje = fb::formatDateTime("yyyy-mm-dd", fb::DateTime::now());
  std::string numero, verificacao;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  Parametros().GetValueChecked("CodigoVerificacao", true, verificacao, std::string());
  std::string codigo = Extra(extras, "CodigoCancelamento", false);
  // An empty code and "0" both become "6", while a given "2" stays "2". The reason below has a
  // default as well, so neither is required in the Extras.
  if (codigo.empty() || codigo == "0") codigo = "6";
  std::string motivo = Extra(extras, "MotivoCancelamento", false);
  if (motivo.empty()) motivo = "NFSe cancelada a pedido do prestador.";
  const std::string nome = RetornaNomeArquivoTemplate();
  // Nine values matched to the template by position, with the registration both first and third; a
  // value added or moved here needs the same change in the template.
  const std::string x = TqbkCustomNFSe::PreencherTemplate(
      Modelo(aComponente, nome), nome, inscricao, TqbkCustomNFSe::EscaparXml(senha), inscricao, Xml(pasnf), hoje,
      Xml(numero), Xml(verificacao), Xml(motivo), Xml(codigo));
  return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
}

std::string TqbkCancelarNFSeIssMap::TratarRespostaServidor(TqbkCustomNFSe*, const std::string& aResposta) {
  // Unwrapped in the same order as the send's reply: envelope off, text unescaped, then the
  // declaration removed.
  return RemoverDeclaracaoIssMap(DesescaparXml(TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta)));
}

// ---- the print link --------------------------------------------------------------------------------

std::string TqbkObterLinkImpressaoIssMap::ObterLinkImpressao(const std::string& aXml) {
  const std::string link = fb::replaceAll(TqbkObterLinkImpressao::ObterLinkImpressao(aXml), "&amp;", "&");
  std::string r;
  // White space is dropped wherever it stands, not just at the ends, so a link broken over two
  // lines is joined again: "a=1&amp;b=2" with a break inside comes out as "a=1&b=2". The cast is
  // needed because isspace is undefined for negative char values.
  for (const char ch : link)
    if (!std::isspace(static_cast<unsigned char>(ch))) r += ch;
  return r;
}

std::string TqbkObterLinkImpressaoIssMap::RetornaModeloLink() { return "//*[local-name()=\"url\"]"; }

std::string TqbkObterLinkImpressaoIssMap::RetornaXPathLink() { return "url"; }

// ---- the proxies -----------------------------------------------------------------------------------

std::string TqbkEnviarSincrono_ProxyNFSeIssMap::PrepararXmlEnvio(TqbkCustomNFSe*, const std::string& aXml) { return aXml; }

std::string TqbkEnviarSincrono_ProxyNFSeIssMap::TratarRespostaSincrona(TqbkCustomNFSe*, const std::string& aResposta) {
  // Nothing is added for the synchronous reply; the unwrapping belongs to TratarRespostaServidor
  // of "EnviarLoteRPS".
  return aResposta;
}

std::string TqbkEnviarSincrono_ProxyNFSeIssMap::RetornaXPathCodigoErro() {
  return "//*[local-name()=\"Erro\"]/*[local-name()=\"Codigo\"]";
}

void TqbkCancelarNota_ProxyNFSeIssMap::RegisterParams() {
  // Starts from the root item's parameters, then adds the three this proxy reads; number and
  // verification code are not among them because they come out of "ChaveNota".
  TqbkCollectionItem::RegisterParams();
  for (const char* nome : {"ChaveNota", "Extras", "NumeroPasNf"}) Parametros().RegistrarParametro(nome);
}

std::string TqbkCancelarNota_ProxyNFSeIssMap::ObterNumeroNFSeChave() {
  // The number is what stands before the first underscore: "555_ASGABASD" gives "555", while
  // "_ASGABASD" has an empty first part and fails.
  const std::vector<std::string> partes = fb::split(Parametros().GetValue("ChaveNota"), '_');
  if (partes.empty() || fb::trim(partes[0]).empty())
    throw EqbkNFSeCollectionException(
        std::string("Erro ao obter valor da chave do Cancelamento de NFSe. O Número da NFSe não informado.\r") +
        kSegundaFraseChave);
  return partes[0];
}

std::string TqbkCancelarNota_ProxyNFSeIssMap::ObterCodigoVerificacaoChave() {
  const std::vector<std::string> partes = fb::split(Parametros().GetValue("ChaveNota"), '_');
  // A key without an underscore, such as "555", has a single part and fails here, as does "555_"
  // with nothing after it.
  if (partes.size() < 2 || fb::trim(partes[1]).empty())
    throw EqbkNFSeCollectionException(
        std::string("Erro ao obter valor da chave do Cancelamento de NFSe. O Código Verificação não informado.\r") +
        kSegundaFraseChave);
  return partes[1];
}

void TqbkCancelarNota_ProxyNFSeIssMap::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  // Both parts are taken from the key before the command is touched, so a malformed key raises
  // with the command's parameters unchanged.
  const std::string numero = ObterNumeroNFSeChave();
  const std::string verificacao = ObterCodigoVerificacaoChave();
  TqbkParams& p = aComponente->ObterComando(RetornaComandoCancelamento())->Parametros();
  p.SetValue("Extras", Parametros().GetValue("Extras"));
  p.SetValue("NumeroNFSe", numero);
  p.SetValue("CodigoVerificacao", verificacao);
  // May be empty: the cancel command then looks for "NumeroPasNf" in the Extras copied above, and
  // fails if it is missing there too.
  p.SetValue("NumeroPasNf", Parametros().GetValue("NumeroPasNf"));
}

std::string TqbkCancelarNota_ProxyNFSeIssMap::RetornaXPathSucessoCancelamento() {
  // Success is judged by the presence of this element, whatever its namespace prefix.
  return "//*[local-name()=\"Cancelamento\"]";
}

std::string TqbkCancelarNota_ProxyNFSeIssMap::RetornaXPathMensagemRetorno() { return "//*[local-name()=\"Erros\"]"; }

std::string TqbkCancelarNota_ProxyNFSeIssMap::XmlSelectMotivoFalhaCancelamento() {
  // The double slashes accept an Erro at any depth under Erros and a Descricao at any depth under
  // that Erro.
  return "//*[local-name()=\"Erros\"]//*[local-name()=\"Erro\"]//*[local-name()=\"Descricao\"]";
}

}  // namespace fb::nfse::issmap
