/*
 * Implements the FGMAISS provider's NFS-e commands: sending a lot, querying, cancelling, and the
 * proxies in front of them. A proxy takes the credentials from its Extras, or hands the Extras on
 * whole, and writes them as parameters of the direct command that ObterComando returns. That
 * direct command fills an XML template, or the empty elements of the caller's XML, and carries out
 * the exchange. The two meet only in those parameters, so they must be written before the direct
 * command runs. The outcome of a send or cancellation is judged by XPath on the okk element of the
 * reply.
 */
#include "fiscal/nfse/providers/qbkFGMaissCollection.h"

#include <cctype>
#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::fgmaiss {

namespace {

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";

// Line breaks are removed from the template before the values go in, so a break inside a value,
// such as a multi-line observacao, is not touched by this step. The values carry no names: their
// position in the vector is all that tells them apart, so a caller's order must follow the
// template's.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

// Lets a single Extras entry be read inside an expression. An optional entry that is absent comes
// back as empty text, which callers use as the sign to fall back or to leave a parameter blank.
std::string extra(const std::string& aExtras, const char* aNome, bool aObrigatorio) {
  std::string v;
  LerParametroExtra(aExtras, aNome, aObrigatorio, v);
  return v;
}

// The proxies serve production only: the service has no homologation server.
void exigirProducao(TqbkCustomNFSe* aComponente) {
  // Only akHomologacao is refused. The send, query and cancellation proxies call this first, so
  // the refusal comes before they read credentials or change another command's parameters.
  if (aComponente->GetAmbiente() == akHomologacao)
    throw EqbkNFSeProxyException(
        "Não existem servidores de Homologação para esse município.\r\n"
        "Para testar a comunicação, utilize as seguintes configurações:\r\n"
        "Componente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao");
}

// Replaces the first occurrence only; later ones stay as they are, and a text without aDe comes
// back unchanged. TratarXmlEntrada relies on this to touch a single usr element.
std::string substituirPrimeira(const std::string& aTexto, const std::string& aDe, const std::string& aPara) {
  const auto p = aTexto.find(aDe);
  if (p == std::string::npos) return aTexto;
  std::string r = aTexto;
  r.replace(p, aDe.size(), aPara);
  return r;
}

// The municipality's CNPJ of the parameter, else of the city.
std::string cnpjPrefeitura(TqbkCustomNFSe* aComponente, const std::string& aValor) {
  // Used by the template commands. A given value is used exactly as the caller wrote it, without
  // adding the mask, and the city is consulted only when the value is empty, so a missing city key
  // does no harm while the parameter is present.
  return aValor.empty() ? ObterCnpjPrefeitura(aComponente) : aValor;
}

// Runs another command of the same component directly and returns the reply it stored, so the
// calling proxy can publish that text as its own response.
std::string executar(TqbkCustomNFSe* aComponente, TqbkCollectionItem* aComando) {
  aComando->InternalExecute(aComponente);
  return aComando->GetResponse();
}

}  // namespace

std::string ObterCnpjPrefeitura(TqbkCustomNFSe* aComponente) {
  // The empty default makes an absent key and a blank one end in the same exception, instead of a
  // request that goes out without the municipality's CNPJ.
  const std::string cnpj = LerChaveCidade(aComponente, "CnpjPrefeitura", "");
  if (cnpj.empty())
    throw EqbkNFSeCollectionException("CNPJ da Prefeitura de " + aComponente->GetCidade() + " não encontrado.");
  return cnpj;
}

std::string MascararCnpj(const std::string& aCnpj) {
  // The length is the only test. A CNPJ already masked has 18 characters and passes through, so
  // masking twice does no harm. For example, 12345678000195 is cut into 12, 345, 678, 0001 and 95
  // and becomes 12.345.678/0001-95.
  if (aCnpj.size() != 14) return aCnpj;
  return aCnpj.substr(0, 2) + "." + aCnpj.substr(2, 3) + "." + aCnpj.substr(5, 3) + "/" + aCnpj.substr(8, 4) + "-" +
         aCnpj.substr(12, 2);
}

void ValidarNumeroNFSeFGMaiss(const std::string& aNumero) {
  // The trimmed copy serves the check alone; the caller's text is not changed and goes into the
  // template as given, surrounding spaces included.
  std::string n = fb::trim(aNumero);
  // One leading sign is accepted and does not count towards the length: "+12" is checked as "12",
  // while "+" alone becomes empty and is refused.
  if (!n.empty() && (n[0] == '-' || n[0] == '+')) n.erase(0, 1);
  // At most 18 digits are let through, a length that always fits a signed 64-bit integer.
  bool ok = !n.empty() && n.size() <= 18;
  // The cast matters: isdigit has undefined behaviour for a negative char, which an accented
  // letter can be where char is signed.
  for (char ch : n) ok = ok && std::isdigit(static_cast<unsigned char>(ch));
  if (!ok) throw EqbkNFSeCheckParams("Valor inválido para o parâmetro NumeroNFSe");
}

// The secret is tied to the element name, not to a password value, so one call covers whatever the
// pass element later holds. The commands call it before they build the request text.
void RegistrarSenhaFGMaiss() { fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("pass")); }

// The proxies find their direct commands by these names: "EnviarLoteRPS", "ConsultarNFSe" and
// "ConsultarNFSePorRPS" are passed to ObterComando as literals below. Renaming a row here without
// changing the matching literal breaks its proxy.
TqbkLinhasColecao LinhasFGMaiss() {
  return {
      {"CorrigirXml", Comando<TqbkCorrigeXmlFGMAISS>()},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSFGMAISS>()},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeFGMAISS>()},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeFGMAISS>()},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeFGMAISS>()},
      {"RetornaChave", Comando<TqbkRetornaChaveAbrasf>()},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentFGMAISS>()},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoFGMAISS>()},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaFGMAISS>()},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>()},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>()},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsFGMAISS>()},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>()},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeFGMAISS>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeFGMAISS>()},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeFGMAISS>()},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeFGMAISS>()},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeFGMAISS>()},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeFGMAISS>()},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeFGMAISS>()},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeFGMAISS>()},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>()},
  };
}

void TqbkFGMaissCollection::RegisterItems() {
  // The ABRASF 1.x list is not taken: only the collection's own rows.
  TqbkNFSeCollection::RegisterItems();
  AdicionarLinhas(LinhasFGMaiss());
}

void TqbkCorrigeXmlFGMAISS::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls TqbkXMLItem by name, which skips the InternalExecute of the direct parent
  // TqbkCorrigeXmlAbrasf; only the character treatment below shapes the response.
  TqbkXMLItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(TratarCaracteres(xml, aComponente->GetRemoverAcentos()));
}

// ---- the send --------------------------------------------------------------------------------------

TqbkEnviarLoteRPSFGMAISS::TqbkEnviarLoteRPSFGMAISS()
    : TqbkEnviarLoteRPSAbrasf({"", "enviar_lote_rps_", "", "", 0,
                               std::vector<std::string>{"XML", "login", "senha", "cnpj_prefeitura"}, ""}) {}

// Completes the caller's XML by text replacement, without parsing it, so the rest of the lot keeps
// its exact form. All parameters are read and checked before the first replacement.
std::string TqbkEnviarLoteRPSFGMAISS::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  std::string login, senha;
  Parametros().GetValueChecked("login", true, login, std::string());
  Parametros().GetValueChecked("senha", true, senha, std::string());
  RegistrarSenhaFGMaiss();
  const std::string informado = Parametros().GetValue("cnpj_prefeitura");
  // Only a CNPJ given as a parameter is masked here; the one from the city key goes in as it is
  // stored there.
  const std::string prefeitura = informado.empty() ? ObterCnpjPrefeitura(aComponente) : MascararCnpj(informado);
  if (aComponente->GetValidarEsquemaAntesEnvio())
    throw EqbkNFSeOperacaoIndisponivelException(
        "A opção de validar esquema antes do envio não está disponível para esta cidade.");
  // The usr content is stripped of dots, slashes and hyphens and then masked again, so plain and
  // masked input end alike: both 12345678000195 and 12.345.678/0001-95 are sent in the second
  // form. Content that does not have 14 characters after stripping is sent stripped and without a
  // mask.
  const std::string usr = ExtrairConteudoTag("usr", aXml);
  std::string limpo = usr;
  for (const char* c : {".", "/", "-"}) limpo = fb::replaceAll(limpo, c, "");
  limpo = MascararCnpj(limpo);
  // The search needs the element written exactly as <usr>content</usr>. With attributes or a
  // prefix on the tag nothing matches and the XML stays as it came.
  std::string xml = substituirPrimeira(aXml, "<usr>" + usr + "</usr>", "<usr>" + limpo + "</usr>");
  // An empty element is filled whether it is written "<n></n>" or "<n/>" (as the TX2 generation
  // writes it).
  xml = fb::engine::FillFirstEmptyElement(xml, "usuario", EscaparXml(login));
  // The password is escaped because it is pasted in as text: an & or < in it would otherwise break
  // the XML.
  xml = fb::engine::FillFirstEmptyElement(xml, "pass", EscaparXml(senha));
  return fb::engine::FillFirstEmptyElement(xml, "prf", EscaparXml(prefeitura));
}

std::string TqbkEnviarLoteRPSFGMAISS::ObterIdentificadorEnvio(const std::string& aXml) {
  return TextoXPathEnvio(aXml, "//*[local-name()=\"ctr\"]");
}

void TqbkEnviarLoteRPSFGMAISS::ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  // The exchange of every SOAP command (logs named by the request's ctr); no pointer files.
  TqbkSOAPItem::ExecutarEnvio(aComponente, aRequisicao);
}

std::string TqbkEnviarLoteRPSFGMAISS::TratarRespostaServidor(TqbkCustomNFSe*, const std::string& aResposta) {
  // The service may answer text the XML parser refuses (an okk typed with an undeclared prefix):
  // the reply is kept as text, from its XML declaration on.
  for (const char* declaracao :
       {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"}) {
    // The UTF-8 declaration is looked for through the whole reply before the ISO-8859-1 one is
    // tried, so it wins even when it stands later in the text. Whatever precedes the match is
    // dropped.
    if (const auto p = aResposta.find(declaracao); p != std::string::npos) return aResposta.substr(p);
  }
  // Without either exact declaration, for instance one written with single quotes, the reply is
  // kept whole.
  return aResposta;
}

// ---- queries and the cancellation ------------------------------------------------------------------

TqbkConsultarNFSeFGMAISS::TqbkConsultarNFSeFGMAISS()
    : TqbkConsultarNFSeAbrasf({"ConsultarNFSe", "consultar_nfse_", "", "ConsultarNfse.xml", 4,
                               std::vector<std::string>{"login", "senha", "NumeroNFSe", "cnpj_prefeitura",
                                                        "cnpj_emitente", "tipo"},
                               ""}) {}

// The number is checked before the credentials are asked for, so a bad number is reported first.
// The filled template is then wrapped in the SOAP envelope.
std::string TqbkConsultarNFSeFGMAISS::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero, login, senha;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  ValidarNumeroNFSeFGMaiss(numero);
  Parametros().GetValueChecked("login", true, login, std::string());
  Parametros().GetValueChecked("senha", true, senha, std::string());
  RegistrarSenhaFGMaiss();
  const std::string prefeitura = cnpjPrefeitura(aComponente, Parametros().GetValue("cnpj_prefeitura"));
  // Only the filling of the template runs inside ComoExcecaoNFSe; the parameter checks above stand
  // outside it and their exceptions leave with their own types.
  const std::string x = ComoExcecaoNFSe([&] {
    return preencher(aComponente, RetornaNomeArquivoTemplate(),
                     {EscaparXml(login), EscaparXml(senha), EscaparXml(prefeitura), EscaparXml(aComponente->GetCNPJ()),
                      EscaparXml(numero), EscaparXml(Parametros().GetValue("tipo"))});
  });
  return EnveloparSoap(aComponente, x);
}

// Goes through RetornaXPathNumeroNfse, which this class overrides to select ctr, so changing that
// XPath also changes how the request is identified.
std::string TqbkConsultarNFSeFGMAISS::ObterIdentificadorEnvio(const std::string& aXml) {
  return TextoXPathEnvio(aXml, RetornaXPathNumeroNfse());
}

TqbkCancelarNFSeFGMAISS::TqbkCancelarNFSeFGMAISS()
    : TqbkCancelarNFSeAbrasf({"CancelarNFSe", "cancelar_nfse_", "", "CancelarNfse.xml", 5,
                              std::vector<std::string>{"NumeroNFSe", "login", "senha", "cnpj_prefeitura",
                                                       "cnpj_emitente", "tipo", "observacao"},
                              ""}) {}

// Follows the same steps as the query, with one more required value: observacao is read before the
// template is filled, so a cancellation without a reason stops before a request exists.
std::string TqbkCancelarNFSeFGMAISS::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero, login, senha, observacao;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  ValidarNumeroNFSeFGMaiss(numero);
  Parametros().GetValueChecked("login", true, login, std::string());
  Parametros().GetValueChecked("senha", true, senha, std::string());
  RegistrarSenhaFGMaiss();
  Parametros().GetValueChecked("observacao", true, observacao, std::string());
  const std::string prefeitura = cnpjPrefeitura(aComponente, Parametros().GetValue("cnpj_prefeitura"));
  const std::string x = ComoExcecaoNFSe([&] {
    return preencher(aComponente, RetornaNomeArquivoTemplate(),
                     {EscaparXml(login), EscaparXml(senha), EscaparXml(prefeitura), EscaparXml(aComponente->GetCNPJ()),
                      EscaparXml(numero), EscaparXml(Parametros().GetValue("tipo")), EscaparXml(observacao)});
  });
  return EnveloparSoap(aComponente, x);
}

TqbkConsultarNFSePorRpsFGMAISS::TqbkConsultarNFSePorRpsFGMAISS()
    : TqbkConsultarNFSePorRpsAbrasf({"ConsultarNFsePorRps", "consultar_nfse_rps_", "", "ConsultarNfsePorRps.xml", 3,
                                     std::vector<std::string>{"NumeroRPS", "SerieRPS", "TipoRPS", "Extras"}, ""}) {}

// Unlike the query by note number, the credentials come out of the Extras text and the RPS number
// is only required, not checked to be an integer.
std::string TqbkConsultarNFSePorRpsFGMAISS::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  std::string numero;
  Parametros().GetValueChecked("NumeroRPS", true, numero, std::string());
  const std::string login = extra(extras, "login", true);
  const std::string senha = extra(extras, "senha", true);
  RegistrarSenhaFGMaiss();
  const std::string prefeitura = cnpjPrefeitura(aComponente, extra(extras, "cnpj_prefeitura", false));
  const std::string x = ComoExcecaoNFSe([&] {
    return preencher(aComponente, RetornaNomeArquivoTemplate(),
                     {EscaparXml(login), EscaparXml(senha), EscaparXml(prefeitura), EscaparXml(aComponente->GetCNPJ()),
                      EscaparXml(numero)});
  });
  return EnveloparSoap(aComponente, x);
}

std::string TqbkConsultarNFSePorRpsFGMAISS::ObterIdentificadorEnvio(const std::string& aXml) {
  // The message is taken out of its CDATA section first, because an XPath sees CDATA as plain text
  // and would find no ctr element inside it.
  return TextoXPathEnvio(ExtrairCData(aXml), "//*[local-name()=\"ctr\"]");
}

// ---- small commands --------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeFGMAISS::GerarRegisterXmlNFSe(TqbkCustomNFSe*, const std::string&,
                                                                  const std::string&) {
  throw EqbkNFSeOperacaoIndisponivelException(
      "Essa operação não é suportada para esta cidade.Para impressão, utilize o comando auxiliar "
      "ObterLinkImpressaoNfse.");
}

// The base call skips the direct parent's own processing, so the checked XML is returned just as
// it was given.
void TqbkExtractEscapedContentFGMAISS::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(xml);
}

std::string TqbkGerarXMLPorTX2_ProxyNFSeFGMAISS::RealizarDelimitacaoLoteRps(const std::string& aXml) {
  const std::string delimitador = extra(Parametros().GetValue("Extras"), "Delimitador", false);
  // Trimming happens only when there is a delimiter. With Delimitador "|", the text " <a/> "
  // becomes "|<a/>|"; without one it comes back with its spaces.
  return delimitador.empty() ? aXml : delimitador + fb::trim(aXml) + delimitador;
}

// Keeps the signing step callable for clients that always run it: the text passes through to the
// send.
void TqbkAssinar_ProxyNFSeFGMAISS::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  SetResponse(Parametros().GetValue("XML"));
}

void TqbkEnviar_ProxyNFSeFGMAISS::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeEnvioAssincronoInexistente("Envio Assíncrono de NFS-e não disponível para este padrão.");
}

void TqbkConsultarLote_ProxyNFSeFGMAISS::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

// ---- the proxies -----------------------------------------------------------------------------------

void TqbkEnviarSincrono_ProxyNFSeFGMAISS::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The order matters: environment check, then the required Extras, then the parameters of
  // EnviarLoteRPS, and last the inherited flow, which needs them in place. An absent
  // cnpj_prefeitura is written as empty text, which makes TratarXmlEntrada fall back to the city
  // key.
  exigirProducao(aComponente);
  const std::string extras = Parametros().GetValue("Extras");
  const std::string senha = extra(extras, "senha", true);
  const std::string login = extra(extras, "login", true);
  TqbkParams& p = aComponente->ObterComando("EnviarLoteRPS")->Parametros();
  p.SetValue("senha", senha);
  p.SetValue("login", login);
  p.SetValue("cnpj_prefeitura", extra(extras, "cnpj_prefeitura", false));
  TqbkEnviarSincrono_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkEnviarSincrono_ProxyNFSeFGMAISS::PrepararXmlEnvio(TqbkCustomNFSe*, const std::string& aXml) {
  return fb::trim(aXml);
}

// Complements RetornaXPathNumeroNfseSincrono: "OK" matches there, while any other text, even "ok",
// matches here. An okk without text matches neither, since a comparison with an empty node-set is
// false in XPath.
std::string TqbkEnviarSincrono_ProxyNFSeFGMAISS::RetornaXPathCodigoErro() {
  return "//*[local-name() = \"okk\" and text() != \"OK\"]";
}

std::string TqbkEnviarSincrono_ProxyNFSeFGMAISS::RetornaXPathNumeroNfseSincrono() {
  return "//*[local-name() = \"okk\" and text() = \"OK\"]";
}

void TqbkConsultarNota_ProxyNFSeFGMAISS::InternalExecute(TqbkCustomNFSe* aComponente) {
  exigirProducao(aComponente);
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string extras = Parametros().GetValue("Extras");
  // Each parameter is written, even when the Extras lack it, so an absent optional entry replaces
  // an earlier value with empty text. NumeroNota changes its name to NumeroNFSe on the way, and
  // its format is checked by ConsultarNFSe itself.
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSe");
  TqbkParams& p = consulta->Parametros();
  p.SetValue("login", extra(extras, "login", true));
  p.SetValue("senha", extra(extras, "senha", true));
  p.SetValue("cnpj_prefeitura", extra(extras, "cnpj_prefeitura", false));
  p.SetValue("cnpj_emitente", extra(extras, "cnpj_emitente", false));
  p.SetValue("tipo", extra(extras, "tipo", false));
  p.SetValue("NumeroNFSe", Parametros().GetValue("NumeroNota"));
  SetResponse(executar(aComponente, consulta));
}

void TqbkConsultarNFSePorRPS_ProxyNFSeFGMAISS::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSePorRPS");
  // The four names are the same on both sides. The Extras go over unopened because
  // ConsultarNFSePorRPS reads the credentials from them itself.
  for (const char* nome : {"NumeroRPS", "SerieRPS", "TipoRPS", "Extras"})
    consulta->Parametros().SetValue(nome, Parametros().GetValue(nome));
  SetResponse(executar(aComponente, consulta));
}

void TqbkCancelarNota_ProxyNFSeFGMAISS::InternalExecute(TqbkCustomNFSe* aComponente) {
  exigirProducao(aComponente);
  TqbkCancelarNota_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

// Everything is read into locals before the cancellation command is touched, so a failed read
// leaves that command's parameters as they were. observacao is required here because CancelarNFSe
// requires it too.
void TqbkCancelarNota_ProxyNFSeFGMAISS::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  const std::string login = extra(extras, "login", true);
  const std::string senha = extra(extras, "senha", true);
  const std::string numero = ObterNumeroNFSe();
  const std::string prefeitura = extra(extras, "cnpj_prefeitura", false);
  const std::string emitente = extra(extras, "cnpj_emitente", false);
  const std::string tipo = extra(extras, "tipo", false);
  const std::string observacao = extra(extras, "observacao", true);
  TqbkParams& p = aComponente->ObterComando(RetornaComandoCancelamento())->Parametros();
  p.SetValue("login", login);
  p.SetValue("senha", senha);
  p.SetValue("NumeroNFSe", numero);
  p.SetValue("cnpj_prefeitura", prefeitura);
  p.SetValue("cnpj_emitente", emitente);
  p.SetValue("tipo", tipo);
  p.SetValue("observacao", observacao);
}

std::string TqbkCancelarNota_ProxyNFSeFGMAISS::RetornaXPathSucessoCancelamento() {
  return "//*[local-name() = \"okk\" and contains(text(), \"http://\")]";
}

// The exact opposite of the success test, so an okk matches one of the two and never both. An
// empty okk counts as a message, since contains() on missing text is false.
std::string TqbkCancelarNota_ProxyNFSeFGMAISS::RetornaXPathMensagemRetorno() {
  return "//*[local-name() = \"okk\" and not (contains(text(), \"http://\"))]";
}

std::string TqbkCancelarNota_ProxyNFSeFGMAISS::XmlSelectMotivoFalhaCancelamento() {
  return RetornaXPathMensagemRetorno();
}

}  // namespace fb::nfse::fgmaiss
