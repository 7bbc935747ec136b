/*
 * Talks to a service whose request is a single operation with login fields inside the message, on
 * top of the ABRASF 2.2 commands. Generation writes placeholders and renames the root. The send
 * command then fills in login and execution mode, wraps the message in SOAP and, once a validation
 * code comes back, writes pointer files keyed by CNPJ, block and detail. Query and cancellation
 * fill templates by position, with login data from the "Extras" parameter. Operations the service
 * lacks are refused by exception, and synchronous replies are judged by their return code.
 */
#include "fiscal/nfse/providers/qbkSIAPPACollection.h"

#include <exception>

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::siappa {

namespace {

const char* const kIndisponivel = "Essa operação não é suportada para esta cidade.";
const char* const kRaiz = "ws_gera_nfse_x_pnfse";
const char* const kXPathValidacao = "//*[local-name()=\"ws_001_out_nfse_codigo_validacao\"]";
const char* const kXPathDetalhe = "//*[local-name()=\"ws_001_in_pnfse_det_seq\"]";
const char* const kDescricao = "ws_003_out_nfse_desc_detalhada";

// Values pass through here before being joined to markup, so "A&B" stays text instead of opening a
// reference.
std::string texto(const std::string& aValor) { return fb::engine::EscaparXml(aValor); }

// The generated root (the mapping's element, whose name cannot hold the ".") as the service's
// operation.
std::string nomearOperacao(const std::string& aXml) {
  // The searches include the closing ">", so a root that already ends in ".Execute" does not
  // match, and running this twice changes nothing. A root written with attributes would not match
  // either.
  std::string r = fb::replaceAll(aXml, std::string("<") + kRaiz + ">", std::string("<") + kRaiz + ".Execute>");
  return fb::replaceAll(r, std::string("</") + kRaiz + ">", std::string("</") + kRaiz + ".Execute>");
}

// Line breaks are stripped from the template before it is filled, so breaks inside the values
// survive this step. The values carry no names: their order must follow the template's
// placeholders.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

std::string extraObrigatorio(const std::string& aExtras, const char* aNome) {
  std::string v;
  LerParametroExtra(aExtras, aNome, true, v);
  v = fb::trim(v);
  // A value made of blanks counts as missing, because the check runs after trimming.
  if (v.empty()) throw CreateFmt<EqbkNFSeCheckParams>("Parâmetro Extra \"%s\" não possui valor", aNome);
  return v;
}

// The outcome of the read is dropped, so callers treat an empty string as "nothing usable here"
// and cannot tell an absent node from a blank one.
std::string valorXPath(const std::string& aXml, const std::string& aXPath) {
  std::string v;
  LerValorXPath(aXml, aXPath, v);
  return fb::trim(v);
}

}  // namespace

// Tells whether the "&" at aPos starts a complete character or entity reference. "&" followed by
// "lt;" or "#233;" gives true, while "& B" and "&#;" give false, since at least one character must
// stand before the ";". Only the shape is tested; an entity name is not looked up.
bool ComecaReferencia(const std::string& aTexto, std::size_t aPos) {
  std::size_t p = aPos + 1;
  if (p < aTexto.size() && aTexto[p] == '#') {
    ++p;
    // An "x" after "#" switches the scan to hexadecimal digits, so "#xE9;" is accepted while
    // "#E9;" is not.
    bool hex = p < aTexto.size() && (aTexto[p] == 'x' || aTexto[p] == 'X');
    if (hex) ++p;
    const std::size_t inicio = p;
    while (p < aTexto.size() && (hex ? std::isxdigit(static_cast<unsigned char>(aTexto[p]))
                                     : std::isdigit(static_cast<unsigned char>(aTexto[p]))))
      ++p;
    return p > inicio && p < aTexto.size() && aTexto[p] == ';';
  }
  const std::size_t inicio = p;
  while (p < aTexto.size() && (std::isalnum(static_cast<unsigned char>(aTexto[p])) || aTexto[p] == '_')) ++p;
  return p > inicio && p < aTexto.size() && aTexto[p] == ';';
}

// Reads the login from the extras, which the send, query and cancellation builders call before
// they put a password in a message. The password elements are therefore registered as secrets
// before such a message exists.
LoginSiappa ObterLoginSiappa(const std::string& aExtras) {
  LoginSiappa l;
  try {
    l.inscricao = extraObrigatorio(aExtras, "InscricaoSequencial");
    l.senha = extraObrigatorio(aExtras, "Senha");
  } catch (const std::exception&) {
    // Whichever of the two values is missing or blank, the caller gets the same login message
    // instead of the specific one.
    throw EqbkNFSeCheckParams(kMensagemLogin);
  }
  // Each operation has its own password element.
  for (const char* elemento : {"ws_001_in_pnfse_senha", "ws_002_in_pnfse_senha", "ws_003_in_pnfse_senha"})
    fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element(elemento));
  return l;
}

std::string OpcaoExecucao(const TqbkCustomNFSe* aComponente) {
  // Any environment other than production yields "T". The send command uses the same two letters
  // when it rewrites its own XML.
  return aComponente->GetAmbiente() == akProducao ? "D" : "T";
}

fb::engine::PartesChavePonteiro PartesChaveSiappa(const std::string& aCnpj, const std::string& aBloco,
                                                  const std::string& aDetalhe) {
  return {{aCnpj}, {aBloco}, {aDetalhe}};
}

// Makes the detailed description loadable as XML when the service returns raw markup inside it. A
// content of "A & B <br>" has its "&", "<" and ">" escaped, while references already complete are
// kept, so a second pass changes nothing. Text outside the element is copied as it is.
std::string EscaparDescricaoDetalhada(const std::string& aResposta) {
  const std::string abre = std::string("<") + kDescricao + ">";
  const std::string fecha = std::string("</") + kDescricao + ">";
  std::string r;
  // Marks the first position not yet copied to the result, and each search resumes from there.
  std::size_t inicio = 0;
  for (std::size_t a = aResposta.find(abre); a != std::string::npos; a = aResposta.find(abre, inicio)) {
    const std::size_t conteudo = a + abre.size();
    const std::size_t b = aResposta.find(fecha, conteudo);
    // An element that never closes ends the loop, and the final append copies it unescaped with
    // the rest of the reply.
    if (b == std::string::npos) break;
    // Copies up to and including the opening tag, so the loop below handles the content alone.
    r.append(aResposta, inicio, conteudo - inicio);
    for (std::size_t i = conteudo; i < b; ++i) {
      const char ch = aResposta[i];
      // Each character is decided separately. The text given to the reference test is cut at the
      // closing tag, so a reference must end inside the description to count.
      if (ch == '<') r += "&lt;";
      else if (ch == '>') r += "&gt;";
      else if (ch == '&' && !ComecaReferencia(aResposta.substr(0, b), i)) r += "&amp;";
      else r.push_back(ch);
    }
    r += fecha;
    inicio = b + fecha.size();
  }
  r.append(aResposta, inicio, std::string::npos);
  return r;
}

TqbkLinhasColecao LinhasSIAPPA() {
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_Siappa>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeSiappa>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSSiappa>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsSiappa>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeSiappa>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsSiappa>(), true},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoSiappa>()},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeSiappa>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentSiappa>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeSiappa>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeSiappa>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeSiappa>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeSiappa>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeSiappa>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeSiappa>(), true},
  };
}

void TqbkSIAPPACollection::RegisterItems() {
  TqbkAbrasf22Collection::RegisterItems();
  // These rows come after the inherited ones because those flagged true are meant to take the
  // place of a base command of the same name.
  AdicionarLinhas(LinhasSIAPPA());
}

// ---- GerarXMLPorTX2 ------------------------------------------------------------------------------

void TqbkGerarXMLPorTX2_Siappa::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  // The XML is changed in place, and the rename happens before the base handles line delimiters.
  // ObterChavesRps later searches for the renamed operation, so skipping this would leave the
  // pointer key without its CNPJ.
  aXml = nomearOperacao(aXml);
  TqbkGerarXMLPorTX2_Abrasf22::SubstituirDelimitadorLinha(aComponente, aXml);
}

void TqbkGerarXMLPorTX2_ProxyNFSeSiappa::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  aXml = nomearOperacao(aXml);
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22::SubstituirDelimitadorLinha(aComponente, aXml);
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

void TqbkEnviarLoteRPSSiappa::RegisterParams() {
  TqbkEnviarLoteRPSAbrasf22::RegisterParams();
  // Registered only when the base has not already done so, which avoids a second parameter of the
  // same name.
  if (!Parametros().Exists("Extras")) Parametros().RegistrarParametro("Extras");
}

std::string TqbkEnviarLoteRPSSiappa::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Read first, so an incomplete login stops the send before the XML is touched.
  const LoginSiappa login = ObterLoginSiappa(Parametros().GetValue("Extras"));
  std::string xml;
  Parametros().GetValueChecked("XML", false, xml, std::string());
  // Runs before the login is inserted, so this pass cannot alter characters of the password. The
  // flag is fixed here, whereas cancellation follows the component's setting.
  xml = TratarCaracteres(xml, true);
  // The values go in as XML text: a "&" or "<" of the password cannot break the message.
  xml = fb::replaceAll(xml, "<ws_001_in_pnfse_senha>?</ws_001_in_pnfse_senha>",
                       "<ws_001_in_pnfse_senha>" + texto(login.senha) + "</ws_001_in_pnfse_senha>");
  // As with the password above, just the literal "?" placeholder is replaced. A message that
  // already carries a value keeps it.
  xml = fb::replaceAll(xml, "<ws_001_in_prest_insc_seq>?</ws_001_in_prest_insc_seq>",
                       "<ws_001_in_prest_insc_seq>" + texto(login.inscricao) + "</ws_001_in_prest_insc_seq>");
  // Generated XML is expected with "T" in this element. Outside production it stays so, and
  // production turns that exact "T" into "D".
  if (aComponente->GetAmbiente() == akProducao)
    xml = fb::replaceAll(xml, "<ws_001_in_opcao_execucao>T</ws_001_in_opcao_execucao>",
                         "<ws_001_in_opcao_execucao>D</ws_001_in_opcao_execucao>");
  return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, xml));
}

std::string TqbkEnviarLoteRPSSiappa::ObterIdentificadorEnvio(const std::string& aXml) {
  // CDATA wrapping is removed first because XPath sees the content of such a section as plain
  // text, not as elements.
  return valorXPath(fb::engine::RemoveCData(aXml), kXPathDetalhe);
}

void TqbkEnviarLoteRPSSiappa::GerarPonteirosRps(TqbkCustomNFSe*, const std::string& aRequisicao,
                                                const std::string& aResposta) {
  // The carriage-return reference is removed before parsing so that it cannot end up in the value
  // compared below.
  const std::string validacao = valorXPath(fb::replaceAll(aResposta, "&#xD;", ""), kXPathValidacao);
  // A missing or zero validation code is taken as no note issued, so no pointer file is written.
  if (validacao.empty() || validacao == "0") return;
  std::vector<std::string> chaves;
  // The key comes from the request, not the reply, and the pointer file leads to the send log.
  ObterChavesRps(fb::engine::RemoveCData(aRequisicao), chaves);
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

// Leaves exactly one key in aChaves on success. Any missing part throws before the push, so the
// list stays empty rather than holding a partial key.
void TqbkEnviarLoteRPSSiappa::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  aChaves.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(ExtrairCorpoSoap(aXml));
  // The full path is required here: the operation with its ".Execute" suffix, then the input
  // structure, then the CNPJ.
  if (!doc.SelectNode("//*[local-name()=\"ws_gera_nfse_x_pnfse.Execute\"]/*[local-name()=\"Sdt_ws_001_in_gera_nfse_x_"
                      "pnfse\"]/*[local-name()=\"ws_001_in_prest_cnpj\"]"))
    throw EqbkNFSeException(
        "Erro ao processar o retorno do envio: não foi possível encontrar a inscrição sequencial no XML de envio");
  const std::string cnpj = fb::trim(doc.GetNode().text());
  std::string valores[2];
  const char* const nomes[2] = {"ws_001_in_pnfse_bloco_seq", "ws_001_in_pnfse_det_seq"};
  // Block and detail are looked up anywhere in the body, unlike the CNPJ. With block 2 and detail
  // 15, the key is built from the CNPJ, "2" and "15", in that order.
  for (int k = 0; k < 2; ++k) {
    if (!doc.SelectNode(fb::formatMessage("//*[local-name()=\"%s\"]", nomes[k])))
      throw CreateFmt<EqbkNFSeException>("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"",
                                         nomes[k]);
    valores[k] = fb::trim(doc.GetNode().text());
  }
  aChaves.push_back(fb::engine::ChavePonteiro(PartesChaveSiappa(cnpj, valores[0], valores[1])));
}

// ---- ConsultarNFSePorRPS -------------------------------------------------------------------------

void TqbkConsultarNFSePorRpsSiappa::RegisterParams() {
  TqbkConsultarNFSePorRpsAbrasf22::RegisterParams();
  if (!Parametros().Exists("Extras")) Parametros().RegistrarParametro("Extras");
}

std::string TqbkConsultarNFSePorRpsSiappa::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // The parameter checks run inside the wrapper too, so their failures pass through it. In the
  // cancellation below they happen before it.
  return ComoExcecaoNFSe([&] {
    const std::string extras = Parametros().GetValue("Extras");
    std::string serie, numero;
    Parametros().GetValueChecked("SerieRPS", true, serie, std::string());
    Parametros().GetValueChecked("NumeroRPS", true, numero, std::string());
    const LoginSiappa login = ObterLoginSiappa(extras);
    const std::string preNota = extraObrigatorio(extras, "CodigoPreNota");
    const std::string email = extraObrigatorio(extras, "EnvioEmail");
    // Positional order: registration, CNPJ, password, series, number, pre-note code, e-mail
    // option. Swapping two of them would still build a message, only with values in the wrong
    // elements.
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                    {texto(login.inscricao), texto(aComponente->GetCNPJ()), texto(login.senha),
                                     texto(fb::trim(serie)), texto(fb::trim(numero)), texto(preNota), texto(email)});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarNFSePorRpsSiappa::ObterIdentificadorEnvio(const std::string& aXml) {
  std::string xml = fb::engine::RemoveCData(aXml);
  std::string d = valorXPath(xml, "//*[local-name()=\"ws_003_in_pnfse_det_seq\"]");
  // Extraction is tried just when the direct search finds nothing, and xml is replaced so that the
  // block below is read from the same text as the detail.
  if (d.empty()) {
    // The message may travel escaped inside its operation.
    xml = ExtrairConteudoEscapado(xml);
    d = valorXPath(xml, "//*[local-name()=\"ws_003_in_pnfse_det_seq\"]");
  }
  // Without a detail there is no identifier at all, instead of one starting with "-". Detail 15 in
  // block 2 gives "15-2", the reverse of the order used in the pointer key.
  if (d.empty()) return {};
  return d + "-" + valorXPath(xml, "//*[local-name()=\"ws_003_in_pnfse_bloco_seq\"]");
}

// ---- CancelarNFSe --------------------------------------------------------------------------------

void TqbkCancelarNFSeSiappa::RegisterParams() {
  TqbkCancelarNFSeAbrasf22::RegisterParams();
  for (const char* nome : {"CodigoNota", "CodigoAtividade", "Mes", "Ano", "Extras"})
    if (!Parametros().Exists(nome)) Parametros().RegistrarParametro(nome);
}

std::string TqbkCancelarNFSeSiappa::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  std::string numero, codigoNota, atividade, mes, ano;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  Parametros().GetValueChecked("CodigoNota", true, codigoNota, std::string());
  Parametros().GetValueChecked("CodigoAtividade", true, atividade, std::string());
  Parametros().GetValueChecked("Mes", true, mes, std::string());
  Parametros().GetValueChecked("Ano", true, ano, std::string());
  const std::string cnpj = aComponente->GetCNPJ();
  // Login and pre-note data are checked after the direct parameters and before the template is
  // loaded, so a missing item ends the call with its own exception.
  const LoginSiappa login = ObterLoginSiappa(extras);
  const std::string bloco = extraObrigatorio(extras, "BlocoPreNota");
  const std::string sequencia = extraObrigatorio(extras, "SequenciaPreNota");
  const std::string preNota = extraObrigatorio(extras, "CodigoPreNota");
  return ComoExcecaoNFSe([&] {
    // Thirteen positional values: the eighth is the fixed "10" and the last is the execution mode,
    // "D" or "T". The month and year go in as received, with escaping only.
    const std::string x = preencher(
        aComponente, RetornaNomeArquivoTemplate(),
        {texto(login.inscricao), texto(cnpj), texto(login.senha), texto(bloco), texto(sequencia), texto(preNota),
         texto(numero), "10", texto(atividade), texto(codigoNota), texto(mes), texto(ano), OpcaoExecucao(aComponente)});
    // Character treatment comes after filling, so it also covers the inserted values, and it obeys
    // the component's accent setting.
    return EnveloparSoap(aComponente,
                         TratarCaracteres(TratarXmlEntrada(aComponente, x),
                                                       aComponente->GetRemoverAcentos()));
  });
}

std::string TqbkCancelarNFSeSiappa::ComandoIdentificadorCancelamento() {
  return "//*[local-name()=\"ws_002_in_nfse_numero\"]";
}

std::string TqbkCancelarNFSeSiappa::ObterIdentificadorEnvio(const std::string& aXml) {
  // Uses the note number from the request, through the same path that is offered to the base as
  // the cancellation identifier.
  return valorXPath(fb::engine::RemoveCData(aXml), ComandoIdentificadorCancelamento());
}

// ---- refusals ------------------------------------------------------------------------------------

void TqbkConsultarLoteRpsSiappa::InternalExecute(TqbkCustomNFSe*) {
  // Thrown without running the inherited execution, so parameters are not even examined.
  throw EqbkNFSeOperacaoIndisponivelException(kIndisponivel);
}

void TqbkConsultarNota_ProxyNFSeSiappa::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kIndisponivel);
}

void TqbkEnviar_ProxyNFSeSiappa::InternalExecute(TqbkCustomNFSe*) {
  // Uses a different exception type from the refusals above, which lets callers tell "no
  // asynchronous send" from an unsupported operation.
  throw EqbkNFSeEnvioAssincronoInexistente("Envio Assíncrono de NFS-e não disponível para este padrão.");
}

// ---- print ---------------------------------------------------------------------------------------

std::string TqbkObterLinkImpressaoSiappa::ObterLinkImpressao(const std::string& aXml) {
  const std::string xml = ExtrairCData(aXml);
  std::string link;
  // Well-formed input is read by XPath. Anything else, such as a fragment, falls back to a text
  // search for the tag, and an empty link from either way is an error.
  if (fb::engine::IsValidXml(xml))
    LerValorXPath(xml, RetornaModeloLink(), link);
  else
    link = ExtrairConteudoTag(RetornaXPathLink(), xml);
  link = fb::trim(link);
  if (link.empty()) throw EqbkNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
  return link;
}

std::string TqbkObterLinkImpressaoSiappa::RetornaModeloLink() {
  return "//*[local-name()=\"ws_003_out_nfse_url_emissao\"]";
}

// Returns a bare tag name for the text search, despite the method's name. The XPath is the one in
// RetornaModeloLink, so the two cannot be swapped.
std::string TqbkObterLinkImpressaoSiappa::RetornaXPathLink() { return "ws_003_out_nfse_url_emissao"; }

std::string TqbkGerarRegisterXmlNFSeSiappa::GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                                 const std::string& aRpsLogEnvio) {
  fb::engine::TqbkXPath doc;
  doc.LoadXML(TqbkSOAPItem::ConteudoMensagem(aXml, ComandoNodeNfse()));
  // The reply to a send is rejected up front with an explanation, since printing works from the
  // query by RPS.
  if (doc.SelectNode("//*[local-name()=\"ws_gera_nfse_x_pnfse.ExecuteResponse\"]"))
    throw EqbkNFSeImpressaoException(
        "Não é possível imprimir uma NFSe utilizando o xml de retorno do envio, utilize o xml da consulta de NFSe por RPS");
  // The base gets the XML as received; the document loaded above serves only for the check.
  return TqbkGerarRegisterXmlNFSeAbrasf::GerarRegisterXmlNFSe(aComponente, aXml, aRpsLogEnvio);
}

std::string TqbkGerarRegisterXmlNFSeSiappa::ComandoNodeNfse() {
  return "//*[local-name()=\"Sdt_ws_003_out_cons_nfse_x_pnfse\"]";
}

std::string TqbkGerarRegisterXmlNFSeSiappa::ComandoNodeRps() {
  return "//*[local-name()=\"Sdt_ws_001_in_gera_nfse_x_pnfse\"]";
}

// The "%d" is left in place for whoever uses the path to fill in the position.
std::string TqbkGerarRegisterXmlNFSeSiappa::ComandoNodeNfsePorIndice() { return ComandoNodeNfse() + "[%d]"; }

void TqbkExtractEscapedContentSiappa::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  // The content goes back exactly as given: nothing is extracted or unescaped here.
  SetResponse(xml);
}

// ---- signing, query and cancellation proxies ----------------------------------------------------

void TqbkAssinar_ProxyNFSeSiappa::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  // No signer is involved in this method. The XML goes through the "CorrigirXml" command, is
  // compacted and then gets the component's accent treatment. The parameter must be set before
  // that command runs, because its response is the text used from here on.
  TqbkCollectionItem* corrigir = aComponente->ObterComando("CorrigirXml");
  corrigir->Parametros().SetValue("XML", xml);
  corrigir->InternalExecute(aComponente);
  xml = fb::engine::CompactXml(corrigir->GetResponse());
  SetResponse(TratarCaracteres(xml, aComponente->GetRemoverAcentos()));
}

void TqbkConsultarNFSePorRPS_ProxyNFSeSiappa::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The query command reads the login from its own "Extras", so they are handed over before the
  // inherited execution.
  aComponente->ObterComando("ConsultarNFSePorRPS")->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(aComponente);
  // Done last, on the finished response, so the caller receives a description that can be parsed.
  SetResponse(EscaparDescricaoDetalhada(GetResponse()));
}

void TqbkCancelarNota_ProxyNFSeSiappa::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  // The key holds number, activity, note code, month and year, in positions 0 to 4. They are read
  // before the first SetValue, so a failure in reading leaves the cancellation command's
  // parameters unchanged.
  const std::string valores[5] = {ObterValorChave(0), ObterValorChave(1), ObterValorChave(2), ObterValorChave(3),
                                  ObterValorChave(4)};
  TqbkParams& p = aComponente->ObterComando(RetornaComandoCancelamento())->Parametros();
  p.SetValue("Extras", Parametros().GetValue("Extras"));
  p.SetValue("NumeroNFSe", valores[0]);
  p.SetValue("CodigoAtividade", valores[1]);
  p.SetValue("CodigoNota", valores[2]);
  p.SetValue("Mes", valores[3]);
  p.SetValue("Ano", valores[4]);
}

std::string TqbkCancelarNota_ProxyNFSeSiappa::RetornaXPathSucessoCancelamento() {
  return "//*[local-name()=\"ws_002_out_codigo_retorno\"]";
}

// Points at the return code, not at a text. CancelamentoFalha depends on this, while the readable
// reason comes from XmlSelectMotivoFalhaCancelamento.
std::string TqbkCancelarNota_ProxyNFSeSiappa::RetornaXPathMensagemRetorno() { return RetornaXPathSucessoCancelamento(); }

std::string TqbkCancelarNota_ProxyNFSeSiappa::XmlSelectMotivoFalhaCancelamento() {
  return "//*[local-name()=\"ws_002_out_msg_retorno\"]";
}

bool TqbkCancelarNota_ProxyNFSeSiappa::CancelamentoSucesso(const std::string& aResposta) {
  std::string v;
  // The node must be found and hold "0". A reply without it counts as neither success nor failure,
  // because CancelamentoFalha also needs the node; a code of "5" is a failure.
  return LerValorXPath(aResposta, RetornaXPathSucessoCancelamento(), v) && fb::trim(v) == "0";
}

bool TqbkCancelarNota_ProxyNFSeSiappa::CancelamentoFalha(const std::string& aResposta) {
  std::string v;
  return LerValorXPath(aResposta, RetornaXPathMensagemRetorno(), v) && fb::trim(v) != "0";
}

// ---- EnviarSincrono_ViaProxy ---------------------------------------------------------------------

std::string TqbkEnviarSincrono_ProxyNFSeSiappa::RetornaXPathCodigoErro() {
  return "//*[local-name()=\"Sdt_ws_001_out_gera_nfse_x_pnfse\"]/*[local-name()=\"ws_001_out_codigo_retorno\"]";
}

std::string TqbkEnviarSincrono_ProxyNFSeSiappa::RetornaXPathNumeroNfseSincrono() {
  return "//*[local-name()=\"Sdt_ws_001_out_gera_nfse_x_pnfse\"]/*[local-name()=\"ws_001_out_nfse_numero\"]";
}

std::string TqbkEnviarSincrono_ProxyNFSeSiappa::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                      const std::string& aResposta,
                                                                      TqbkCollectionItem* aComando) {
  const std::string tratada = TratarRespostaSincrona(aComponente, aResposta);
  const std::string codigo = valorXPath(tratada, RetornaXPathCodigoErro());
  // A reply with no return code is handled like code "0" and passed on. Any other code discards
  // the treated reply and builds the result from the command instead.
  if (codigo.empty() || codigo == "0") return MontarRetornoEnvioSincrono(aComponente, tratada);
  return RetornoSemProtocolo(aComando);
}

std::string TqbkEnviarSincrono_ProxyNFSeSiappa::MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente,
                                                                           const std::string& aResposta) {
  // The wrapper is added on request through the extras; otherwise the reply goes back untouched.
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  // Just the root element is kept, because the text is placed inside another document, where an
  // XML declaration would be invalid.
  const std::string xml = ObterElementoRaiz(RestaurarQuebrasDeLinha(aComponente, aResposta));
  const std::string numero = valorXPath(xml, RetornaXPathNumeroNfseSincrono());
  // A note number of "123" gives "LoteNotas", while an absent number or "0" gives "undefined",
  // even though the return code was accepted.
  const char* tipo = !numero.empty() && numero != "0" ? "LoteNotas" : "undefined";
  return std::string("<EnviarLoteSincrono><Header><TipoRetorno>") + tipo +
         "</TipoRetorno></Header><EnvioLoteSincrono>" + xml + "</EnvioLoteSincrono></EnviarLoteSincrono>";
}

}  // namespace fb::nfse::siappa
